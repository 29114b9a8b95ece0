#include "window/card_picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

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
        if (shared.picture.isNull()) {  // failed to decode aside
            close(m_hFile);
            m_hFile = -1;
            return false;
        }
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
    std::erase(WaitingAside(), this);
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

SFileStamp SFileStamp::Of(const struct stat& st) {
    return SFileStamp{static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_size),
                      st.st_mtim.tv_sec,
                      st.st_mtim.tv_nsec,
                      st.st_ctim.tv_sec,
                      st.st_ctim.tv_nsec};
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
    m_opened = SFileStamp::Of(st);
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

CCardPicture::SShared CCardPicture::DecodeBytes(const char* data, std::size_t size, QSize drawn) {
    // Qt's own limit, a second guard for the decoders that declare no size up front. It is
    // process-wide and QT_IMAGEIO_MAXALLOC can change it, so it is set again for every picture.
    QImageReader::setAllocationLimit(kMaxPictureMegabytes);
    QByteArray bytes = QByteArray::fromRawData(data, static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    SShared decoded{{}, QImage(), false};
    if (!DeclaredSizeFits(reader) || !JpegScansWithinLimit(data, size)) return decoded;
    const QSize scaled = ScaledDecodeSize(reader.format(), reader.size(), drawn);
    if (scaled.isValid()) reader.setScaledSize(scaled);
    decoded.bOwnSize = !scaled.isValid();
    if (!reader.read(&decoded.picture)) decoded.picture = QImage();
    return decoded;
}

bool CCardPicture::Decode() {
    SShared decoded = DecodeBytes(m_pData, m_dwSize, m_drawnSize);
    std::free(m_pData);
    m_pData = nullptr;
    if (decoded.picture.isNull()) {
        Refuse();
        return false;
    }
    m_pPicture = std::move(decoded.picture);
    m_bOwnSize = decoded.bOwnSize;
    return true;
}

bool CCardPicture::SlowToDecode() const {
    if (m_dwSize > kDecodeAsideBytes) return true;
    // The header alone: a small file may declare many pixels (each progressive scan of a JPEG
    // goes over all of them, whatever size it is decoded at).
    QFile file;
    if (!file.open(m_hFile, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return false;
    QImageReader reader(&file);
    const QSize size = reader.size();
    file.close();
    lseek(m_hFile, 0, SEEK_SET);
    return size.isValid() && qint64{size.width()} * size.height() > kDecodeAsidePixels;
}

std::vector<CCardPicture::SAside>& CCardPicture::DecodingAside() {
    static std::vector<SAside> decoding;
    return decoding;
}

std::vector<CCardPicture*>& CCardPicture::WaitingAside() {
    static std::vector<CCardPicture*> waiting;
    return waiting;
}

void CCardPicture::StartDecodeAside() {
    const SFileStamp stamp = m_opened;
    const QSize drawn = m_drawnSize;
    m_waitingFor = stamp;
    if (std::find(WaitingAside().begin(), WaitingAside().end(), this) == WaitingAside().end())
        WaitingAside().push_back(this);
    const bool covered =
        std::any_of(DecodingAside().begin(), DecodingAside().end(), [&](const SAside& aside) {
            return aside.stamp == stamp && aside.drawn.width() >= drawn.width() &&
                   aside.drawn.height() >= drawn.height();
        });
    const int fd = m_hFile;
    m_hFile = -1;
    if (covered) {
        close(fd);
        return;
    }
    DecodingAside().push_back({stamp, drawn});
    const std::uint32_t size = m_dwSize;
    QThreadPool::globalInstance()->start([fd, size, stamp, drawn] {
        SShared decoded{stamp, QImage(), false};
        std::vector<char> bytes;
        std::size_t got = 0;
        try {
            bytes.resize(size);
            while (got < size) {
                const ssize_t n = pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
        } catch (const std::bad_alloc&) {
            got = 0;
        }
        close(fd);
        if (got == size) {
            SShared picture = DecodeBytes(bytes.data(), size, drawn);
            decoded.picture = std::move(picture.picture);
            decoded.bOwnSize = picture.bOwnSize;
        }
        // Back on the windows' thread, which alone touches the lists.
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) return;
        QMetaObject::invokeMethod(
            application,
            [decoded, drawn] {
                std::erase_if(DecodingAside(), [&](const SAside& aside) {
                    return aside.stamp == decoded.stamp && aside.drawn == drawn;
                });
                std::vector<SShared>& pictures = SharedPictures();
                std::erase_if(pictures, [&](const SShared& shared) {
                    return shared.stamp == decoded.stamp || shared.picture.isDetached();
                });
                pictures.push_back(decoded);
                // Failed files are remembered while unchanged; a few of them.
                constexpr std::ptrdiff_t kFailedKept = 16;
                const auto failed = [](const SShared& shared) { return shared.picture.isNull(); };
                while (std::count_if(pictures.begin(), pictures.end(), failed) > kFailedKept)
                    pictures.erase(std::find_if(pictures.begin(), pictures.end(), failed));
                std::vector<CCardPicture*> waiting;
                for (CCardPicture* picture : WaitingAside())
                    if (picture->m_waitingFor == decoded.stamp) waiting.push_back(picture);
                for (CCardPicture* picture : waiting) {
                    // Each may load again, or be gone, by the time its turn comes.
                    if (std::find(WaitingAside().begin(), WaitingAside().end(), picture) ==
                            WaitingAside().end() ||
                        picture->m_waitingFor != decoded.stamp)
                        continue;
                    picture->m_waitingFor.reset();
                    if (picture->m_decodedAside) picture->m_decodedAside();
                }
            },
            Qt::QueuedConnection);
    });
}

bool CCardPicture::Load(const std::string& path) {
    m_waitingFor.reset();
    if (!Open(path)) return false;
    if (TakeShared()) return true;
    if (m_hFile < 0) return false;  // known to fail, unchanged
    if (m_decodedAside && m_bOpenedSettled && SlowToDecode()) {
        StartDecodeAside();
        return false;
    }
    if (!(Allocate() && Read() && Decode())) return false;
    Share();
    return true;
}
