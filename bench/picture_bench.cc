// How long showing a big card picture blocks the window: a 5792 x 5792 JPEG (about 20 MB, within
// the 128 MiB decoded limit), baseline and progressive, loaded and drawn into the query window's
// picture frame (132 x 190) and repainted, as a click on its card does; each showing of a file
// changed since the last (so nothing is reused across showings). "in place": the load decodes
// before it returns; "aside": as the windows load, decoded on a thread, the picture drawn when it
// is ready. The block is the longest the window's thread does not get to its events (a timer
// every 2 ms notes the gaps), the wait the time until the picture is drawn.
//
// usage: picture_bench [FOLDER]   (FOLDER for the generated pictures; default a temporary one)
#include <utime.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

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
            line[x] =
                qRgb((x / 23 * 37 + n) & 0xFF, (y / 19 * 53 + n) & 0xFF, ((x + y) / 31 * 29 + n) & 0xFF);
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
        for (const bool aside : {false, true}) {
            double worstBlock = 0, worstWait = 0;
            for (int i = 0; i < kShowings; ++i) {
                utime(path.toLocal8Bit().constData(), nullptr);  // a new file state each time
                QThread::msleep(20);                             // past the file clock's tick
                CCardPicture picture;
                picture.SetDrawnSize(QSize(res::kPictureWidth, res::kPictureHeight));  // as the frame's
                bool shown = false;
                const auto show = [&] {
                    shown = picture.Load(path.toStdString());
                    picture.Draw(&frame, 0, 0, res::kPictureWidth, res::kPictureHeight);
                    frame.repaint();
                };
                if (aside) picture.DecodeAside(show);
                QElapsedTimer clock, sinceTick;
                double block = 0;
                QTimer ticks;
                ticks.setInterval(2);
                QObject::connect(&ticks, &QTimer::timeout, [&] {
                    block = std::max(block, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
                    sinceTick.restart();
                });
                ticks.start();
                clock.start();
                sinceTick.start();
                show();
                while (!shown && clock.elapsed() < 60000)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                block = std::max(block, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
                worstBlock = std::max(worstBlock, block);
                worstWait = std::max(worstWait, static_cast<double>(clock.nsecsElapsed()) / 1e6);
                if (!shown) {
                    std::fprintf(stderr, "picture_bench: %s did not load\n", qPrintable(path));
                    return 1;
                }
            }
            std::printf("%-12s %5.1f MB  %-8s  worst block %7.1f ms, worst wait for the picture %7.1f ms\n",
                        progressive ? "progressive" : "baseline",
                        static_cast<double>(QFile(path).size()) / 1e6, aside ? "aside" : "in place",
                        worstBlock, worstWait);
        }
    }
    return 0;
}
