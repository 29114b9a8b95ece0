// libFuzzer target over the picture load sequence: each input is the content of a picture file,
// loaded with Open, Allocate, Read and Decode as the windows load a card picture.
//
// Besides what the sanitizers catch, the target aborts when a rule of the load breaks: a load
// gives up the picture held before it; it succeeds exactly when it leaves a picture; a picture
// stays within 128 MiB at four bytes a pixel; no load leaves a file open; and every 256 inputs a
// known good picture file still loads, pixel for pixel as at the start. Each input is loaded a
// second time as the query window's frame loads it (drawn at 132 x 190), under the same rules.
// The decoders themselves are Qt's and carry no instrumentation: the sanitizers see their heap
// use only. Run it with -malloc_limit_mb a little above 128 so that a decoder allocating beyond
// the limit is reported.

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "window/card_picture.h"

namespace {

constexpr long long kMaxPictureBytes = 128LL * 1024 * 1024;

void Check(bool ok, const char* what, long long a = -1, long long b = -1) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_picture: rule broken: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

// Descriptors open on the input (the memfd: one is ours) or on the good picture file. Others are
// not counted: libFuzzer opens its own files between inputs.
int DescriptorsOnPictures(const std::string& goodPath) {
    DIR* dir = opendir("/proc/self/fd");
    Check(dir != nullptr, "opendir /proc/self/fd");
    int n = 0;
    while (const dirent* entry = readdir(dir)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len <= 0) continue;
        const std::string_view name(target, static_cast<std::size_t>(len));
        if (name.rfind("/memfd:fuzz_picture", 0) == 0 || name == goodPath) ++n;
    }
    closedir(dir);
    return n;
}

// Qt's decoders carry no coverage instrumentation: libFuzzer alone would see every input take the
// same few paths through our code and keep next to none of them. What the decoders say stands in
// for their coverage: each distinct message, and the format read with the declared size, the
// outcome and the decoded size (sizes by order of magnitude), count as features of their own.
// libFuzzer clears these counters before each input.
__attribute__((used, section("__libfuzzer_extra_counters"))) std::uint8_t g_features[4096];

void Feature(std::size_t hash) {
    std::uint8_t& counter = g_features[hash % sizeof g_features];
    if (counter < 255) ++counter;
}

bool g_verbose = false;

// A message without what it quotes from the input (chunk names, numbers, marker codes): those
// would make every input a new feature.
void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    static const QRegularExpression quoted(QStringLiteral("^.*: |0x[0-9a-fA-F]+|[0-9]+"));
    QString key = text;
    key.remove(quoted);
    Feature(qHashMulti(0, type, QByteArrayView(context.category ? context.category : ""), key));
    if (g_verbose) std::fprintf(stderr, "%s: %s\n", context.category, qPrintable(text));
}

int Magnitude(int n) {
    int bits = 0;
    while (n > 0) {
        ++bits;
        n >>= 1;
    }
    return bits;
}

struct SState {
    int memfd = -1;
    std::string inputPath;  // the memfd by path, so that Open opens it like any file
    QTemporaryDir dir;
    std::string goodPath;
    QImage good;
    unsigned long long inputs = 0;
    CCardPicture picture;  // kept from input to input: each load must give up the last one's picture
    CCardPicture framed;   // loaded as the query window's frame loads: drawn at 132 x 190
};

SState* g_state = nullptr;

// A card-sized JPEG with some detail, written to a real file.
void WriteGoodPicture(SState& state) {
    QImage image(264, 380, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x, y / 2, (x * y) & 0xFF));
    }
    state.goodPath = state.dir.filePath(QStringLiteral("good.jpg")).toStdString();
    Check(image.save(QString::fromStdString(state.goodPath), "JPG"), "writing the good picture");
    state.good = QImage(QString::fromStdString(state.goodPath));
    Check(state.good.size() == image.size(), "reading the good picture back");
}

void CheckGoodPictureLoads(SState& state) {
    Check(state.picture.Load(state.goodPath), "the good picture no longer loads");
    Check(state.picture.Picture() == state.good, "the good picture loads differently");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The image readers are plugins, found through the application object.
    static QCoreApplication app(*argc, *argv);
    // The decoders' messages feed the features; FUZZ_PICTURE_VERBOSE shows them as well.
    g_verbose = std::getenv("FUZZ_PICTURE_VERBOSE") != nullptr;
    qInstallMessageHandler(OnMessage);
    g_state = new SState;
    SState& state = *g_state;
    state.framed.SetDrawnSize(QSize(132, 190));
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const char* format : {"jpeg", "png", "bmp", "gif"})
        Check(formats.contains(format), "image format missing", formats.size());
    Check(state.dir.isValid(), "temporary folder");
    state.memfd = memfd_create("fuzz_picture", MFD_CLOEXEC);
    Check(state.memfd >= 0, "memfd_create");
    state.inputPath = "/proc/self/fd/" + std::to_string(state.memfd);
    WriteGoodPicture(state);
    CheckGoodPictureLoads(state);  // loads the plugins before the first input
    Check(DescriptorsOnPictures(state.goodPath) == 1, "descriptors at the start");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SState& state = *g_state;
    Check(ftruncate(state.memfd, 0) == 0, "ftruncate");
    for (std::size_t done = 0; done < size;) {
        const ssize_t put = pwrite(state.memfd, data + done, size - done, static_cast<off_t>(done));
        Check(put > 0, "pwrite");
        done += static_cast<std::size_t>(put);
    }

    CCardPicture& picture = state.picture;
    bool ok = picture.Open(state.inputPath);
    Check(!picture.HasPicture(), "Open kept the earlier picture");
    ok = ok && picture.Allocate() && picture.Read() && picture.Decode();
    Check(ok == picture.HasPicture(), "load result and picture disagree", ok);
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    const QImage& image = picture.Picture();
    Feature(qHashMulti(0, reader.format(), Magnitude(declared.width()), Magnitude(declared.height()), ok,
                       Magnitude(image.width()), Magnitude(image.height())));
    if (ok) {
        Check(image.width() > 0 && image.height() > 0, "empty picture", image.width(), image.height());
        Check(4LL * image.width() * image.height() <= kMaxPictureBytes, "picture beyond the limit",
              image.width(), image.height());
    }
    Check(DescriptorsOnPictures(state.goodPath) == 1, "a file left open");

    // The same input as the frame loads it: a JPEG decoded at the eighth that covers the frame.
    const bool framedOk = state.framed.Load(state.inputPath);
    const QImage& framed = state.framed.Picture();
    Check(framedOk == state.framed.HasPicture(), "framed load result and picture disagree", framedOk);
    if (framedOk) {
        Check(framed.width() > 0 && framed.height() > 0, "empty framed picture", framed.width(),
              framed.height());
        Check(4LL * framed.width() * framed.height() <= kMaxPictureBytes, "framed picture beyond the limit",
              framed.width(), framed.height());
    }
    Check(DescriptorsOnPictures(state.goodPath) == 1, "a file left open by the framed load");

    if (++state.inputs % 256 == 0) CheckGoodPictureLoads(state);
    return 0;
}
