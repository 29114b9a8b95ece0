// Loading card pictures from good, missing and damaged files, and what a failed load leaves.
#include "window/card_picture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/static_control.h"
#include "res/resources.h"

namespace {

// Four quadrants of different colours, so that a decoded picture can be compared where it counts.
QImage Quadrants(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    const int w = size.width() / 2, h = size.height() / 2;
    QPainter painter(&image);
    painter.fillRect(0, 0, w, h, Qt::red);
    painter.fillRect(w, 0, size.width() - w, h, Qt::green);
    painter.fillRect(0, h, w, size.height() - h, Qt::blue);
    painter.fillRect(w, h, size.width() - w, size.height() - h, Qt::yellow);
    return image;
}

// Fine detail all over, so that a JPEG's scan data far outweighs its headers.
QImage Noise(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    std::uint32_t state = 12345;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            image.setPixel(x, y, 0xFF000000u | (state >> 8));
        }
    }
    return image;
}

QByteArray Encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

QByteArray ProgressiveJpeg(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

// Offset of the first byte after the two-byte marker `code` among a JPEG's header segments, or
// -1. Walks the segments by their lengths, so bytes inside tables are never taken for a marker.
qsizetype FindJpegSegment(const QByteArray& jpeg, unsigned char code) {
    qsizetype at = 2;  // after SOI
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == code) return at + 2;
        if (marker == 0xDA) return -1;  // the scan data starts: no header segment after it
        at += 2 + (static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]));
    }
    return -1;
}

void PutBigEndian16(QByteArray& bytes, qsizetype at, int value) {
    bytes[at] = static_cast<char>(value >> 8);
    bytes[at + 1] = static_cast<char>(value & 0xFF);
}

// The same baseline JPEG, its frame header declaring another size; the scan data is untouched,
// so it runs out long before a large declared size is filled.
QByteArray JpegDeclaring(QByteArray jpeg, int width, int height) {
    const qsizetype sof = FindJpegSegment(jpeg, 0xC0);
    EXPECT_GE(sof, 0) << "no baseline frame header";
    if (sof < 0) return jpeg;
    PutBigEndian16(jpeg, sof + 3, height);  // after the length (2) and the sample precision (1)
    PutBigEndian16(jpeg, sof + 5, width);
    return jpeg;
}

std::uint32_t Crc32(const char* data, qsizetype size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= static_cast<unsigned char>(data[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The same PNG, its header chunk declaring another size, with the chunk's checksum made right
// again so that the reader does not stop at the checksum.
QByteArray PngDeclaring(QByteArray png, int width, int height) {
    const qsizetype ihdr = png.indexOf("IHDR");  // the first chunk, right after the signature
    EXPECT_EQ(ihdr, 12);
    const auto put32 = [&](qsizetype at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) png[at + k] = static_cast<char>(v >> (24 - 8 * k));
    };
    put32(ihdr + 4, static_cast<std::uint32_t>(width));
    put32(ihdr + 8, static_cast<std::uint32_t>(height));
    put32(ihdr + 17, Crc32(png.constData() + ihdr, 17));  // over the type and the 13 data bytes
    return png;
}

// The same BMP, its info header declaring another size.
QByteArray BmpDeclaring(QByteArray bmp, int width, int height) {
    const auto put32 = [&](qsizetype at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) bmp[at + k] = static_cast<char>(v >> (8 * k));
    };
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    return bmp;
}

bool Near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

int OpenDescriptors() {
    const std::filesystem::directory_iterator all("/proc/self/fd");
    return static_cast<int>(std::distance(begin(all), end(all)));
}

// Reads of one file as the kernel reports them (inotify), so that a test sees whether a load
// read the file at all.
class CReadWatch {
public:
    explicit CReadWatch(const std::string& path) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, path.c_str(), IN_ACCESS), 0);
    }
    ~CReadWatch() { close(m_fd); }
    CReadWatch(const CReadWatch&) = delete;
    CReadWatch& operator=(const CReadWatch&) = delete;

    // Whether the file was read since the last call.
    bool Read() {
        bool read = false;
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(sizeof(inotify_event))) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                read |= (event->mask & IN_ACCESS) != 0;
                at += event->len;
            }
        }
        return read;
    }

private:
    int m_fd;
};

// Waits until the clock that stamps file changes has passed the file's change time, as it has
// for any file not changed in the last few milliseconds.
void WaitTillChangeTimePassed(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    for (int i = 0; i < 1000; ++i) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec ||
            (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the clock did not pass the change time of " << path;
}

class CardPictureTest : public testing::Test {
protected:
    std::string Write(const char* name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(QString::fromUtf8(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path.toStdString();
    }
    // An object that holds a picture, so that each case also shows that a load gives it up.
    void HoldAPicture(CCardPicture& picture) {
        ASSERT_TRUE(picture.Load(Write("held.png", Encode(Quadrants(QSize(10, 10)), "PNG"))));
    }

    QTemporaryDir m_dir;
    const QImage m_quadrants = Quadrants(QSize(24, 32));
};

TEST_F(CardPictureTest, ValidPicturesLoadAtTheirSize) {
    struct SCase {
        const char* name;
        QByteArray bytes;
        bool lossless;
    };
    const SCase cases[] = {
        {"card.jpg", Encode(m_quadrants, "JPG"), false},
        {"progressive.jpg", ProgressiveJpeg(m_quadrants), false},
        {"card.png", Encode(m_quadrants, "PNG"), true},
        {"card.bmp", Encode(m_quadrants, "BMP"), true},
        {"png-named.jpg", Encode(m_quadrants, "PNG"), true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CCardPicture picture;
        HoldAPicture(picture);
        const int descriptors = OpenDescriptors();
        ASSERT_TRUE(picture.Load(Write(c.name, c.bytes)));
        EXPECT_EQ(OpenDescriptors(), descriptors);
        ASSERT_TRUE(picture.HasPicture());
        const QImage got = picture.Picture().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(got.size(), m_quadrants.size());
        if (c.lossless) {
            EXPECT_EQ(got, m_quadrants);
        } else {
            for (QPoint p : {QPoint(3, 3), QPoint(20, 3), QPoint(3, 28), QPoint(20, 28)})
                EXPECT_TRUE(Near(got.pixelColor(p), m_quadrants.pixelColor(p))) << p.x() << "," << p.y();
        }
    }
}

// Each of these fails like an undecodable file, also when the object held a picture before:
// no picture afterwards, and no file left open.
TEST_F(CardPictureTest, UnusableFilesLeaveNoPicture) {
    const QByteArray jpeg = Encode(m_quadrants, "JPG");
    const QByteArray png = Encode(m_quadrants, "PNG");
    const QByteArray bmp = Encode(m_quadrants, "BMP");
    struct SCase {
        const char* what;
        std::optional<QByteArray> bytes;  // none: no file at all
    };
    const SCase cases[] = {
        {"missing file", std::nullopt},
        {"empty file", QByteArray("")},
        {"text named .jpg", QByteArray("Not a picture, only some text.\n")},
        {"JPEG header only", jpeg.left(FindJpegSegment(jpeg, 0xDA))},
        {"JPEG declaring 0 x 32", JpegDeclaring(jpeg, 0, 32)},
        {"JPEG declaring 30000 x 30000", JpegDeclaring(jpeg, 30000, 30000)},
        {"PNG declaring 30000 x 30000", PngDeclaring(png, 30000, 30000)},
        {"BMP declaring 30000 x 30000", BmpDeclaring(bmp, 30000, 30000)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path =
            c.bytes ? Write("bad.jpg", *c.bytes) : m_dir.filePath(QStringLiteral("none.jpg")).toStdString();
        CCardPicture picture;
        HoldAPicture(picture);
        const int descriptors = OpenDescriptors();
        EXPECT_FALSE(picture.Load(path));
        EXPECT_FALSE(picture.HasPicture());
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
}

// The limit is 128 MiB at four bytes a pixel, whatever the picture's own depth and whatever
// allocation limit the process has set for its other readers. A gray JPEG, one byte a pixel,
// declaring a size at the limit decodes (the decoder fills it from the little data there is).
TEST_F(CardPictureTest, TheSizeLimitCountsFourBytesAPixel) {
    const QByteArray gray = Encode(m_quadrants.convertToFormat(QImage::Format_Grayscale8), "JPG");
    struct SCase {
        int width, height;
        bool loads;
    };
    const int processLimit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(0);  // no limit of Qt's own
    for (const SCase& c : {SCase{8192, 4096, true}, SCase{8192, 4097, false}, SCase{4097, 8192, false},
                           SCase{65535, 65535, false}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        CCardPicture picture;
        EXPECT_EQ(picture.Load(Write("gray.jpg", JpegDeclaring(gray, c.width, c.height))), c.loads);
        EXPECT_EQ(picture.HasPicture(), c.loads);
        if (c.loads) {
            EXPECT_EQ(picture.Picture().size(), QSize(c.width, c.height));
        }
        QImageReader::setAllocationLimit(0);
    }
    QImageReader::setAllocationLimit(processLimit);
}

// A progressive JPEG's scans are each decoded over the whole picture, so their number is limited
// to 100; scan markers inside a header segment (a thumbnail in the metadata) are not scans.
TEST_F(CardPictureTest, AJpegMayHaveAHundredScans) {
    const QByteArray progressive = ProgressiveJpeg(m_quadrants.convertToFormat(QImage::Format_Grayscale8));
    const QByteArray headers = progressive.left(FindJpegSegment(progressive, 0xDA) - 2);
    // A first scan of the DC coefficients of the one component, with one byte of data.
    const QByteArray dcScan = QByteArray::fromHex("ffda000801010000000000");
    const auto withScans = [&](int scans, const QByteArray& before = QByteArray()) {
        return headers + before + dcScan.repeated(scans) + QByteArray::fromHex("ffd9");
    };
    QByteArray metadata = QByteArray::fromHex("ffe1") + QByteArray(2, '\0') + dcScan.repeated(200);
    PutBigEndian16(metadata, 2, static_cast<int>(metadata.size() - 2));
    struct SCase {
        const char* what;
        QByteArray bytes;
        bool loads;
    };
    const SCase cases[] = {
        {"100 scans", withScans(100), true},
        {"101 scans", withScans(101), false},
        {"5000 scans", withScans(5000), false},
        {"one scan after 200 in the metadata", withScans(1, metadata), true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CCardPicture picture;
        EXPECT_EQ(picture.Load(Write("scans.jpg", c.bytes)), c.loads);
        EXPECT_EQ(picture.HasPicture(), c.loads);
    }
}

// A file larger than a decoded picture may be (128 MiB) is refused by Open, before anything is
// allocated or read: a sparse file of gigabytes costs nothing.
TEST_F(CardPictureTest, AFileLargerThanAPictureMayBeIsRefusedUnread) {
    constexpr off_t kLimit = off_t{128} << 20;
    struct SCase {
        off_t size;
        bool opens;
    };
    for (const SCase& c : {SCase{kLimit, true}, SCase{kLimit + 1, false}, SCase{off_t{3} << 30, false},
                           SCase{off_t{5} << 30, false}}) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes");
        const std::string path = Write("huge.jpg", QByteArray());
        ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        CReadWatch watch(path);
        CCardPicture picture;
        HoldAPicture(picture);
        const int descriptors = OpenDescriptors();
        EXPECT_EQ(picture.Open(path), c.opens);
        EXPECT_FALSE(picture.HasPicture());
        if (!c.opens) {
            EXPECT_EQ(OpenDescriptors(), descriptors);
            EXPECT_FALSE(picture.Load(path));
        }
        EXPECT_FALSE(watch.Read());
    }
}

// A load that failed for what the file holds is remembered for that file while it is unchanged:
// loading it again fails without reading it. Any change (a write, a new time, chmod) and the
// file is read again; a good file is read on every load.
TEST_F(CardPictureTest, AFailedLoadOfAnUnchangedFileIsNotReadAgain) {
    const QByteArray png = Encode(m_quadrants, "PNG");
    struct SCase {
        const char* what;
        QByteArray bytes;
    };
    for (const SCase& c : {SCase{"text", QByteArray("Not a picture.\n")}, SCase{"empty", QByteArray()},
                           SCase{"PNG header only", png.left(33)}}) {
        SCOPED_TRACE(c.what);
        const std::string path = Write("bad.jpg", c.bytes);
        WaitTillChangeTimePassed(path);
        CReadWatch watch(path);
        CCardPicture picture;
        EXPECT_FALSE(picture.Load(path));
        EXPECT_EQ(watch.Read(), !c.bytes.isEmpty());
        HoldAPicture(picture);
        EXPECT_FALSE(picture.Load(path));  // unchanged: not read again, and no picture held
        EXPECT_FALSE(picture.HasPicture());
        EXPECT_FALSE(watch.Read());
        EXPECT_TRUE(CCardPicture().Open(path));  // remembered by that object alone

        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);  // touch
        EXPECT_FALSE(picture.Load(path));
        EXPECT_EQ(watch.Read(), !c.bytes.isEmpty());
        // Changed just now, the file may change again within the same tick of the file clock,
        // unseen: remembered only by a load after that tick.
        WaitTillChangeTimePassed(path);
        EXPECT_FALSE(picture.Load(path));
        watch.Read();
        EXPECT_FALSE(picture.Load(path));
        EXPECT_FALSE(watch.Read());

        ASSERT_EQ(chmod(path.c_str(), 0640), 0);  // a change of the status alone
        EXPECT_TRUE(picture.Open(path));

        Write("bad.jpg", png);  // mended in place: the same file, new contents
        EXPECT_TRUE(picture.Load(path));
        EXPECT_TRUE(picture.Load(path));
        EXPECT_TRUE(watch.Read());
    }
}

// A JPEG is decoded at the smallest eighth of its size that covers the size it is drawn at (the
// decoder skips the rest of the work); drawn at no size, or in another format, at its own size.
TEST_F(CardPictureTest, AJpegIsDecodedAtTheEighthThatCoversTheDrawnSize) {
    const QImage big = Quadrants(QSize(2640, 3800));
    const std::string jpeg = Write("big.jpg", Encode(big, "JPG"));
    const std::string png = Write("big.png", Encode(big, "PNG"));
    struct SCase {
        const std::string& path;
        QSize drawn;
        QSize decoded;
    };
    const SCase cases[] = {
        {jpeg, QSize(132, 190), QSize(330, 475)},      // 1/8
        {jpeg, QSize(330, 475), QSize(330, 475)},      // exactly 1/8
        {jpeg, QSize(331, 190), QSize(660, 950)},      // 2/8
        {jpeg, QSize(700, 1000), QSize(990, 1425)},    // 3/8
        {jpeg, QSize(2400, 3500), QSize(2640, 3800)},  // beyond 7/8: its own size
        {jpeg, QSize(), QSize(2640, 3800)},           {png, QSize(132, 190), QSize(2640, 3800)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.path + " drawn at " + std::to_string(c.drawn.width()) + "x" +
                     std::to_string(c.drawn.height()));
        CCardPicture picture;
        picture.SetDrawnSize(c.drawn);
        ASSERT_TRUE(picture.Load(c.path));
        const QImage& decoded = picture.Picture();
        EXPECT_EQ(decoded.size(), c.decoded);
        EXPECT_TRUE(picture.Covers(c.drawn.isEmpty() ? c.decoded : c.drawn));
        const int w = decoded.width(), h = decoded.height();
        EXPECT_GT(qRed(decoded.pixel(w / 4, h / 4)), 200);            // red quadrant
        EXPECT_GT(qBlue(decoded.pixel(w / 4, h * 3 / 4)), 200);       // blue quadrant
        EXPECT_GT(qGreen(decoded.pixel(w * 3 / 4, h * 3 / 4)), 200);  // yellow quadrant
    }
}

// The query window's frame and the viewers of one unchanged file hold one decoded picture, read
// and decoded once; a window drawing it larger than that picture covers decodes it again, and a
// changed file is read anew.
TEST_F(CardPictureTest, WindowsShowingOneFileShareOneDecodedPicture) {
    const std::string path = Write("shared.jpg", Encode(Quadrants(QSize(2640, 3800)), "JPG"));
    WaitTillChangeTimePassed(path);
    CReadWatch watch(path);
    CCardPicture frame, viewer, bigViewer;
    frame.SetDrawnSize(QSize(res::kPictureWidth, res::kPictureHeight));
    viewer.SetDrawnSize(QSize(res::kPictureFrameWidth, res::kPictureFrameHeight));
    bigViewer.SetDrawnSize(QSize(700, 1000));
    ASSERT_TRUE(frame.Load(path));
    EXPECT_TRUE(watch.Read());
    ASSERT_TRUE(viewer.Load(path));
    EXPECT_FALSE(watch.Read()) << "the frame's picture covers the viewer's size";
    EXPECT_EQ(viewer.Picture().constBits(), frame.Picture().constBits());
    ASSERT_TRUE(bigViewer.Load(path));
    EXPECT_TRUE(watch.Read());
    EXPECT_EQ(bigViewer.Picture().size(), QSize(990, 1425));
    ASSERT_TRUE(viewer.Load(path));  // the larger picture serves the smaller sizes as well
    EXPECT_FALSE(watch.Read());
    EXPECT_EQ(viewer.Picture().constBits(), bigViewer.Picture().constBits());

    Write("shared.jpg", Encode(Quadrants(QSize(264, 380)), "JPG"));
    WaitTillChangeTimePassed(path);
    watch.Read();
    ASSERT_TRUE(frame.Load(path));
    EXPECT_TRUE(watch.Read());
    EXPECT_EQ(frame.Picture().size(), QSize(132, 190));  // 4/8
    EXPECT_NE(frame.Picture().constBits(), viewer.Picture().constBits());
}

// For the windows a picture of many pixels is read and decoded on a thread of its own: the load
// returns at once with no picture, and each window waiting for it is told once it is decoded,
// then takes it without reading the file again. A big file that does not decode is tried once.
TEST_F(CardPictureTest, AVeryLargePictureIsDecodedAsideForTheWindows) {
    const std::string path = Write("huge.jpg", Encode(Quadrants(QSize(2100, 2100)), "JPG"));
    const std::string bad = Write("huge-bad.jpg", QByteArray(3 * 1024 * 1024, 'x'));
    WaitTillChangeTimePassed(path);
    WaitTillChangeTimePassed(bad);
    CCardPicture frame, viewer;
    int frameTold = 0, viewerTold = 0;
    frame.SetDrawnSize(QSize(res::kPictureWidth, res::kPictureHeight));
    viewer.SetDrawnSize(QSize(100, 150));
    frame.DecodeAside([&] { ++frameTold; });
    viewer.DecodeAside([&] { ++viewerTold; });
    EXPECT_FALSE(frame.Load(path));
    EXPECT_FALSE(frame.HasPicture());
    EXPECT_FALSE(viewer.Load(path));  // the frame's decoding covers the viewer's size too
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameTold == 1 && viewerTold == 1; }, 30000));
    CReadWatch watch(path);
    EXPECT_TRUE(frame.Load(path));
    EXPECT_TRUE(viewer.Load(path));
    EXPECT_FALSE(watch.Read());
    EXPECT_EQ(frame.Picture().size(), QSize(262, 262));  // 1/8
    EXPECT_EQ(viewer.Picture().constBits(), frame.Picture().constBits());
    EXPECT_GT(qRed(frame.Picture().pixel(60, 60)), 200);

    EXPECT_FALSE(frame.Load(bad));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameTold == 2; }, 30000));
    CReadWatch badWatch(bad);
    EXPECT_FALSE(frame.Load(bad));  // remembered while unchanged
    EXPECT_FALSE(badWatch.Read());
    QTest::qWait(100);
    EXPECT_EQ(frameTold, 2) << "no second try";
    EXPECT_EQ(viewerTold, 1);

    // A small picture still loads at once.
    CCardPicture small;
    small.DecodeAside([] { ADD_FAILURE() << "a small picture was decoded aside"; });
    EXPECT_TRUE(small.Load(Write("small.jpg", Encode(Quadrants(QSize(264, 380)), "JPG"))));
    QTest::qWait(50);
}

// The steps one by one: a failure at any of them drops the picture held before.
TEST_F(CardPictureTest, EachFailingStepLeavesNoPicture) {
    CCardPicture picture;
    HoldAPicture(picture);
    EXPECT_FALSE(picture.Open(m_dir.filePath(QStringLiteral("none.jpg")).toStdString()));
    EXPECT_FALSE(picture.HasPicture());

    HoldAPicture(picture);
    ASSERT_TRUE(picture.Open(Write("empty.jpg", QByteArray(""))));
    EXPECT_FALSE(picture.Allocate());
    EXPECT_FALSE(picture.HasPicture());

    HoldAPicture(picture);
    ASSERT_TRUE(picture.Open(Write("text.jpg", QByteArray("text"))));
    ASSERT_TRUE(picture.Allocate());
    ASSERT_TRUE(picture.Read());
    EXPECT_FALSE(picture.Decode());
    EXPECT_FALSE(picture.HasPicture());
}

// A cut-off or damaged JPEG is taken as far as the decoder makes sense of it: the decoder fills
// what is missing, the picture keeps its declared size, and what comes before the damage is as
// in the whole file. It must never crash or hang.
TEST_F(CardPictureTest, DamagedJpegsDecodeAsFarAsTheDecoderGoes) {
    const QImage original = Noise(QSize(264, 380));
    const QByteArray jpeg = Encode(original, "JPG");
    const qsizetype scan = FindJpegSegment(jpeg, 0xDA);
    ASSERT_GT(scan, 0);
    ASSERT_LT(scan, jpeg.size() / 4);  // the cuts below fall inside the scan data

    const QImage whole = QImage::fromData(jpeg).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(whole.size(), original.size());
    QByteArray corrupt = jpeg;
    for (qsizetype i = jpeg.size() / 2; i < jpeg.size() / 2 + 64; ++i)
        corrupt[i] = static_cast<char>(0x5A ^ i);

    struct SCase {
        const char* what;
        QByteArray bytes;
    };
    for (const SCase& c : {SCase{"first half", jpeg.left(jpeg.size() / 2)},
                           SCase{"last byte missing", jpeg.left(jpeg.size() - 1)},
                           SCase{"bytes overwritten in the middle", corrupt}}) {
        SCOPED_TRACE(c.what);
        CCardPicture picture;
        ASSERT_TRUE(picture.Load(Write("damaged.jpg", c.bytes)));
        const QImage got = picture.Picture().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(got.size(), original.size());
        EXPECT_EQ(got.copy(0, 0, 264, 16), whole.copy(0, 0, 264, 16));  // the first row of blocks
    }
}

// Draw with no picture leaves the target as it was; a load that fails after a good one draws
// nothing, not the earlier picture.
TEST_F(CardPictureTest, DrawWithoutAPictureLeavesTheTargetAlone) {
    CStatic target;
    target.resize(res::kPictureWidth, res::kPictureHeight);
    CCardPicture shown;
    ASSERT_TRUE(shown.Load(Write("shown.png", Encode(m_quadrants, "PNG"))));
    shown.Draw(&target, 0, 0, res::kPictureWidth, res::kPictureHeight);
    ASSERT_TRUE(target.HasDrawing());
    const qint64 drawn = target.Drawing().cacheKey();

    CCardPicture none;
    none.Draw(&target, 5, 5, 10, 10);
    HoldAPicture(none);
    EXPECT_FALSE(none.Load(Write("bad.jpg", QByteArray("text"))));
    none.Draw(&target, 5, 5, 10, 10);

    EXPECT_EQ(target.Drawing().cacheKey(), drawn);
    EXPECT_EQ(target.DrawingRect(), QRect(0, 0, res::kPictureWidth, res::kPictureHeight));
}

}  // namespace
