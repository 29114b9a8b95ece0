// The application's start-up: which way the database is found, and whether the window opens.
#include "app/card_query_app.h"

#include <sys/stat.h>

#include <QFileDialog>
#include <QTimer>

#include "app/command_line.h"
#include "support/gui_fixture.h"
#include "support/query_dlg_probe.h"
#include "window/card_query_dlg.h"

namespace {

std::string TwoCards() {
    return CardLine({"魔法", "死者苏生", "", "", "", "", "", "1", "普通", "", "301", "复活一只怪兽", "1"}) +
           CardLine({"陷阱", "落穴", "", "", "", "", "", "1", "", "普通", "其他", "破坏怪兽", "2"});
}

// Start-up: which way the database is found, and whether the window opens.
struct SStartup {
    std::vector<QString> messages;
    int fileDialogs = 0;
    int windowCards = -1;        // cards listed by the window that opened; -1: no window
    bool windowPicture = false;  // whether its picture frame shows a picture
};

// How the open dialog gives its answer: at once through the hook, or by the user typing the
// path into Qt's real dialog.
enum class EDialog { Hook, Typed };

// How the application starts: as main starts it, opening the database and loading its cards
// before the platform is up, or at once in InitInstance.
enum class ELoad { InInitInstance, Ahead };

SStartup RunApplication(const QString& chosenPath, const std::string& database = "file/ocg.cqdb",
                        EDialog dialog = EDialog::Hook, ELoad load = ELoad::InInitInstance) {
    SStartup seen;
    SetMessageBoxHook([&](const QString& text, QMessageBox::Icon) { seen.messages.push_back(text); });
    if (dialog == EDialog::Hook) {
        SetFileDialogHook([&] {
            ++seen.fileDialogs;
            return chosenPath;
        });
    }
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dlg = qobject_cast<CCardQueryDlg*>(modal)) {
            CCardQueryDlgProbe probe(*dlg);
            seen.windowCards = probe.m_list.GetItemCount();
            seen.windowPicture = probe.m_stPicture.HasDrawing();
            dlg->reject();
        } else if (auto* files = qobject_cast<QFileDialog*>(modal);
                   files != nullptr && seen.fileDialogs == 0) {
            ++seen.fileDialogs;
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(chosenPath);
            QTest::keyClick(name, Qt::Key_Return);
        }
    });
    closer.start(5);
    CCardQueryApp app;
    app.m_databasePath = database;
    if (load == ELoad::Ahead) app.StartLoading();
    EXPECT_FALSE(app.InitInstance());
    EXPECT_FALSE(app.m_file.IsOpen()) << "closing the window closes the database";
    SetMessageBoxHook(nullptr);
    SetFileDialogHook(nullptr);
    return seen;
}

TEST(ApplicationStartup, DefaultDatabaseOpensTheWindowAtOnce) {
    CCardFolder folder;
    folder.WriteDatabase(TwoCards());
    const SStartup seen = RunApplication(QString());
    EXPECT_TRUE(seen.messages.empty());
    EXPECT_EQ(seen.fileDialogs, 0);
    EXPECT_EQ(seen.windowCards, 2);
}

TEST(ApplicationStartup, MissingDatabaseAsksForOne) {
    CCardFolder folder;
    folder.WriteDatabase(CardLine({"魔法", "死者苏生", "", "", "", "", "", "1", "普通", "", "301", "", "1"}),
                         "other.cqdb");
    const SStartup seen = RunApplication(folder.Path() + "/other.cqdb");
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_EQ(seen.messages[0], QStringLiteral("无法定位.cqdb文件，请选择路径"));
    EXPECT_EQ(seen.fileDialogs, 1);
    EXPECT_EQ(seen.windowCards, 1);

    const SStartup cancelled = RunApplication(QString());
    EXPECT_EQ(cancelled.fileDialogs, 1);
    EXPECT_EQ(cancelled.windowCards, -1);
}

// Loading ahead, as main does, changes nothing the user sees: the window lists the cards, and a
// database that does not open is asked for as before.
TEST(ApplicationStartup, LoadingAheadOpensTheSameWindow) {
    CCardFolder folder;
    folder.WriteDatabase(TwoCards(), "other.cqdb");
    const struct {
        const char* name;
        std::string database;
        int messages, fileDialogs, windowCards;
    } cases[] = {
        {"the database opens", "other.cqdb", 0, 0, 2},
        {"missing: asked for", "file/ocg.cqdb", 1, 1, 2},
    };
    for (const auto& c : cases) {
        const SStartup seen =
            RunApplication(folder.Path() + "/other.cqdb", c.database, EDialog::Hook, ELoad::Ahead);
        EXPECT_EQ(static_cast<int>(seen.messages.size()), c.messages) << c.name;
        EXPECT_EQ(seen.fileDialogs, c.fileDialogs) << c.name;
        EXPECT_EQ(seen.windowCards, c.windowCards) << c.name;
    }
}

TEST(ApplicationStartup, ReadOnlyOrLockedDatabaseIsNotOpened) {
    CCardFolder folder;
    folder.WriteDatabase(TwoCards());
    {
        CStdioFile running;  // another instance holds the database
        ASSERT_TRUE(running.Open("file/ocg.cqdb"));
        const SStartup seen = RunApplication(folder.Path() + "/file/ocg.cqdb");
        EXPECT_EQ(seen.messages.size(), 1u);
        EXPECT_EQ(seen.fileDialogs, 1);
        EXPECT_EQ(seen.windowCards, -1) << "the chosen file is locked too: the program ends silently";
    }
    ASSERT_EQ(chmod("file/ocg.cqdb", 0444), 0);
    const SStartup seen = RunApplication(folder.Path() + "/file/ocg.cqdb");
    EXPECT_EQ(seen.messages.size(), 1u);
    EXPECT_EQ(seen.windowCards, -1);
}

// `cardquery PATH` as main runs it: the game folder becomes the working directory and the named
// database opens without the dialog, the same one whichever way PATH names it.
TEST(ApplicationStartup, CommandLinePathOpensThatDatabase) {
    CCardFolder folder;  // the working directory the program is started in
    const QString elsewhere = folder.Path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere + "/game/file"));
    ASSERT_TRUE(QDir().mkpath(elsewhere + "/loose"));
    std::ofstream(QString(elsewhere + "/game/file/ocg.cqdb").toStdString(), std::ios::binary) << TwoCards();
    std::ofstream(QString(elsewhere + "/loose/cards.cqdb").toStdString(), std::ios::binary)
        << CardLine({"魔法", "死者苏生", "", "", "", "", "", "1", "普通", "", "301", "", "1"});
    const struct {
        QString path;
        QString folder;
        int cards;
    } cases[] = {
        {elsewhere + "/game", elsewhere + "/game", 2},
        {elsewhere + "/game/file/ocg.cqdb", elsewhere + "/game", 2},
        {"elsewhere/game/file/../file/ocg.cqdb", elsewhere + "/game", 2},
        {elsewhere + "/loose/cards.cqdb", elsewhere + "/loose", 1},
    };
    for (const auto& c : cases) {
        QDir::setCurrent(folder.Path());
        const SCommandLine command = ParseCommandLine({c.path.toStdString()});
        ASSERT_EQ(command.exitCode, -1) << command.message;
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(command.gameFolder))) << command.gameFolder;
        const SStartup seen =
            RunApplication(QString(), command.database.empty() ? "file/ocg.cqdb" : command.database);
        EXPECT_EQ(QDir::currentPath(), c.folder) << c.path.toStdString();
        EXPECT_EQ(seen.fileDialogs, 0) << c.path.toStdString();
        EXPECT_EQ(seen.windowCards, c.cards) << c.path.toStdString();
    }
}

// A database picked in the open dialog makes its game folder the working directory, as a path on
// the command line does, so the pictures beside it are found: here the start-up picture 0.
TEST(ApplicationStartup, DatabasePickedInTheDialogFindsItsPictures) {
    CCardFolder start;  // where the program is started: no database, no pictures
    QTemporaryDir config;
    const bool configSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());  // the dialog's settings are not the user's
    const QString games = start.Path() + "/games";
    const struct {
        QString database;
        QString folder;
    } cases[] = {
        {games + "/game/file/ocg.cqdb", games + "/game"},
        {games + "/loose/cards.cqdb", games + "/loose"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(c.database).path()));
        ASSERT_TRUE(QDir().mkpath(c.folder + "/image"));
        std::ofstream(c.database.toStdString(), std::ios::binary) << TwoCards();
        QImage picture(QSize(132, 190), QImage::Format_RGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(c.folder + "/image/0.jpg", "JPG"));
    }
    for (const auto& c : cases) {
        ASSERT_TRUE(QDir::setCurrent(start.Path()));
        const SStartup seen = RunApplication(c.database, "file/ocg.cqdb", EDialog::Typed);
        const std::string picked = c.database.toStdString();
        EXPECT_EQ(seen.messages.size(), 1u) << picked;
        EXPECT_EQ(seen.fileDialogs, 1) << picked;
        EXPECT_EQ(seen.windowCards, 2) << picked;
        EXPECT_TRUE(seen.windowPicture) << picked << ": image/0.jpg of its game folder";
        EXPECT_EQ(QDir::currentPath(), c.folder);
    }
    if (configSet) {
        qputenv("XDG_CONFIG_HOME", previousConfig);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
