// How long showing a big card picture blocks the window: a 5792 x 5792 JPEG (about 20 MB, within
// the 128 MiB decoded limit), baseline and progressive, loaded and drawn into the query window's
// picture frame (132 x 190) and repainted, as a click on its card does; the worst of several
// showings, each of a file changed since the last (so nothing is reused across showings).
//
// usage: picture_bench [FOLDER]   (FOLDER for the generated pictures; default a temporary one)
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <utime.h>

#include "platform/static_control.h"
#include "res/resources.h"
#include "window/card_picture.h"

namespace {

constexpr int kSide = 5792;
constexpr int kShowings = 5;

// Noise over soft colour fields: detail enough that the file is about as large as a photograph
// of this size.
bool WritePicture(const QString& path, bool progressive) {
    QImage image(kSide, kSide, QImage::Format_RGB32);
    QRandomGenerator random(1);
    for (int y = 0; y < kSide; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kSide; ++x) {
            const int n = static_cast<int>(random.bounded(48));
            line[x] = qRgb((x / 23 * 37 + n) & 0xFF, (y / 19 * 53 + n) & 0xFF, ((x + y) / 31 * 29 + n) & 0xFF);
        }
    }
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir scratch;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : scratch.path();
    CStatic frame;
    frame.resize(res::kPictureFrameWidth, res::kPictureFrameHeight);
    frame.show();
    for (const bool progressive : {false, true}) {
        const QString path = folder + (progressive ? "/progressive.jpg" : "/baseline.jpg");
        if (!QFile::exists(path) && !WritePicture(path, progressive)) {
            std::fprintf(stderr, "picture_bench: cannot write %s\n", qPrintable(path));
            return 1;
        }
        double worst = 0, total = 0;
        for (int i = 0; i < kShowings; ++i) {
            utime(path.toLocal8Bit().constData(), nullptr);  // a new file state each time
            CCardPicture picture;
            picture.SetDrawnSize(QSize(res::kPictureWidth, res::kPictureHeight));  // as the frame's
            QElapsedTimer timer;
            timer.start();
            picture.Load(path.toStdString());
            picture.Draw(&frame, 0, 0, res::kPictureWidth, res::kPictureHeight);
            frame.repaint();
            const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            worst = std::max(worst, ms);
            total += ms;
            if (!picture.HasPicture()) {
                std::fprintf(stderr, "picture_bench: %s did not load\n", qPrintable(path));
                return 1;
            }
        }
        std::printf("%-12s %5.1f MB  showing at 132 x 190: mean %7.1f ms, worst %7.1f ms\n",
                    progressive ? "progressive" : "baseline", static_cast<double>(QFile(path).size()) / 1e6,
                    total / kShowings, worst);
    }
    return 0;
}
