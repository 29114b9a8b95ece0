#include "window/card_picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImageReader>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

// A decoded picture is refused above 128 MiB of 32-bit pixels, so that a small file declaring a
// huge size (a decompression bomb) fails like an undecodable one, before any of it is allocated.
constexpr int kMaxPictureMegabytes = 128;
constexpr qint64 kMaxPictureBytes = qint64{kMaxPictureMegabytes} * 1024 * 1024;

// Reads only the header. A format that declares a size must declare a usable one.
bool DeclaredSizeFits(QImageReader& reader) {
    if (!reader.supportsOption(QImageIOHandler::Size)) return true;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return false;
    return qint64{size.width()} * size.height() * 4 <= kMaxPictureBytes;
}

// libjpeg decodes each scan of a progressive JPEG over the whole picture before it shows any of
// it, so a small file of thousands of empty scans keeps it busy for seconds (55 KB of 5000 scans
// over 8192 x 4096: 15 s). Encoders write about ten; a JPEG with more than this many scans is
// refused like an undecodable one.
constexpr int kMaxJpegScans = 100;

// Whether a JPEG has at most kMaxJpegScans scans (SOS segments), counted as libjpeg finds them:
// header segments skipped by their lengths, the entropy-coded data after a scan header up to the
// next marker that is not a restart, nothing after the end of the picture (EOI). Other formats
// have no scans to count.
bool JpegScansWithinLimit(const char* data, std::size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    if (n < 2 || p[0] != 0xFF || p[1] != 0xD8) return true;
    std::size_t at = 2;
    int scans = 0;
    while (at + 1 < n) {
        if (p[at] != 0xFF || p[at + 1] == 0xFF) {  // bytes between segments, or fill before a marker
            ++at;
            continue;
        }
        const unsigned char marker = p[at + 1];
        at += 2;
        if (marker == 0xD9) break;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (at + 1 >= n) break;
        const std::size_t length = static_cast<std::size_t>(p[at]) << 8 | p[at + 1];
        if (length < 2) break;
        at += length;
        if (marker != 0xDA) continue;
        if (++scans > kMaxJpegScans) return false;
        while (at + 1 < n && !(p[at] == 0xFF && p[at + 1] != 0x00 && (p[at + 1] < 0xD0 || p[at + 1] > 0xD7)))
            ++at;
    }
    return true;
}

// The size to decode a picture of `own` size at so that it covers `drawn`: the smallest of the
// sizes libjpeg decodes to directly (M/8 of its own, 1 <= M < 8; Qt's reader chooses M from the
// size asked for, and rounding down makes it choose exactly M), or nothing for its own size.
// Other formats decode whole and are not scaled.
QSize ScaledDecodeSize(const QByteArray& format, QSize own, QSize drawn) {
    if (format != "jpeg" || drawn.isEmpty() || !own.isValid()) return {};
    for (int m = 1; m < 8; ++m) {
        const QSize size(own.width() * m / 8, own.height() * m / 8);
        if (size.width() >= drawn.width() && size.height() >= drawn.height()) return size;
    }
    return {};
}

}  // namespace

std::vector<CCardPicture::SShared>& CCardPicture::SharedPictures() {
    static std::vector<SShared> pictures;
    return pictures;
}

bool CCardPicture::Covers(QSize size) const {
    if (m_pPicture.isNull()) return false;
    return m_bOwnSize || (m_pPicture.width() >= size.width() && m_pPicture.height() >= size.height());
}

bool CCardPicture::TakeShared() {
    // A file changed in the tick it was opened in may change again with the same stamp.
    if (!m_bOpenedSettled) return false;
    for (const SShared& shared : SharedPictures()) {
        if (!(shared.stamp == m_opened)) continue;
        const QSize size = shared.picture.size();
        const bool covers =
            shared.bOwnSize || (!m_drawnSize.isEmpty() && size.width() >= m_drawnSize.width() &&
                                size.height() >= m_drawnSize.height());
        if (!covers) return false;
        m_pPicture = shared.picture;
        m_bOwnSize = shared.bOwnSize;
        close(m_hFile);
        m_hFile = -1;
        return true;
    }
    return false;
}

void CCardPicture::Share() const {
    if (!m_bOpenedSettled || m_pPicture.isNull()) return;
    std::vector<SShared>& pictures = SharedPictures();
    std::erase_if(pictures, [this](const SShared& shared) {
        return shared.picture.isDetached() || shared.stamp == m_opened;
    });
    pictures.push_back({m_opened, m_pPicture, m_bOwnSize});
}

CCardPicture::~CCardPicture() {
    if (m_hFile >= 0) close(m_hFile);
    std::free(m_pData);
}

void CCardPicture::Fail() {
    m_pPicture = QImage();
    if (m_hFile >= 0) {
        close(m_hFile);
        m_hFile = -1;
    }
    std::free(m_pData);
    m_pData = nullptr;
}

void CCardPicture::Refuse() {
    if (m_bOpenedSettled) m_refused = m_opened;
    Fail();
}

bool CCardPicture::Open(std::string path) {
    Fail();  // every load gives up the picture held before it
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    // File times come from the coarse clock; read before the status, so that any change after
    // it is stamped with this tick or a later one.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    m_hFile = fd;
    m_opened = SFileStamp{static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::int64_t>(st.st_size),
                          st.st_mtim.tv_sec,
                          st.st_mtim.tv_nsec,
                          st.st_ctim.tv_sec,
                          st.st_ctim.tv_nsec};
    m_bOpenedSettled = st.st_ctim.tv_sec < now.tv_sec ||
                       (st.st_ctim.tv_sec == now.tv_sec && st.st_ctim.tv_nsec < now.tv_nsec);
    if (m_refused && *m_refused == m_opened) {  // the same bad file, unchanged
        Fail();
        return false;
    }
    // A card picture is a JPEG, far smaller than its decoded pixels: a file larger than a
    // decoded picture may be cannot be one, and is refused before any of it is read.
    if (st.st_size > kMaxPictureBytes) {
        Refuse();
        return false;
    }
    m_dwSize = static_cast<std::uint32_t>(st.st_size);
    return true;
}

bool CCardPicture::Allocate() {
    if (m_dwSize == 0) {  // an empty file has nothing to decode
        Refuse();
        return false;
    }
    m_pData = static_cast<char*>(std::malloc(m_dwSize));
    if (m_pData == nullptr) {
        Fail();
        return false;
    }
    return true;
}

bool CCardPicture::Read() {
    std::uint32_t got = 0;
    while (got < m_dwSize) {
        const ssize_t n = read(m_hFile, m_pData + got, m_dwSize - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::uint32_t>(n);
    }
    close(m_hFile);
    m_hFile = -1;
    // A short read (the file shrank) would leave part of the block unfilled: not a picture.
    if (got != m_dwSize) {
        Fail();
        return false;
    }
    return true;
}

bool CCardPicture::Decode() {
    // Qt's own limit, a second guard for the decoders that declare no size up front. It is
    // process-wide and QT_IMAGEIO_MAXALLOC can change it, so it is set again for every picture.
    QImageReader::setAllocationLimit(kMaxPictureMegabytes);
    QByteArray bytes = QByteArray::fromRawData(m_pData, static_cast<qsizetype>(m_dwSize));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage image;
    bool ok = DeclaredSizeFits(reader) && JpegScansWithinLimit(m_pData, m_dwSize);
    if (ok) {
        const QSize scaled = ScaledDecodeSize(reader.format(), reader.size(), m_drawnSize);
        if (scaled.isValid()) reader.setScaledSize(scaled);
        m_bOwnSize = !scaled.isValid();
        ok = reader.read(&image) && !image.isNull();
    }
    buffer.close();
    std::free(m_pData);
    m_pData = nullptr;
    if (!ok) {
        Refuse();
        return false;
    }
    m_pPicture = std::move(image);
    return true;
}

bool CCardPicture::Load(const std::string& path) {
    if (!Open(path)) return false;
    if (TakeShared()) return true;
    if (!(Allocate() && Read() && Decode())) return false;
    Share();
    return true;
}
