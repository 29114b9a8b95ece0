// Runs the window tests headless: the offscreen platform, unless a display is asked for, and a
// scratch home, so that nothing a test does (Qt's dialog settings, caches) reaches the user's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>

namespace {

// The variable that hands the scratch home to the processes a test starts (death tests run this
// main again): they use the same folder, which the first process removes at its end.
constexpr char kScratchHomeVariable[] = "CARDQUERY_TEST_HOME";

std::unique_ptr<QTemporaryDir> MakeScratchHome() {
    QString home = qEnvironmentVariable(kScratchHomeVariable);
    std::unique_ptr<QTemporaryDir> owned;
    if (home.isEmpty() || !QDir(home).exists()) {
        owned =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/cardquery-test-home-XXXXXX"));
        if (!owned->isValid()) qFatal("no scratch home: %s", qPrintable(owned->errorString()));
        home = owned->path();
        qputenv(kScratchHomeVariable, home.toLocal8Bit());
    }
    const struct {
        const char* variable;
        const char* folder;
    } places[] = {{"HOME", ""},
                  {"XDG_CONFIG_HOME", "/.config"},
                  {"XDG_CACHE_HOME", "/.cache"},
                  {"XDG_DATA_HOME", "/.local/share"},
                  {"XDG_STATE_HOME", "/.local/state"}};
    for (const auto& place : places) {
        const QString path = home + QString::fromLatin1(place.folder);
        QDir().mkpath(path);
        qputenv(place.variable, path.toLocal8Bit());
    }
    return owned;
}

}  // namespace

int main(int argc, char** argv) {
    const std::unique_ptr<QTemporaryDir> scratchHome = MakeScratchHome();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
