// The application's start-up: which way the database is found, and whether the window opens.
#include "app/card_query_app.h"

#include <sys/stat.h>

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
    int windowCards = -1;  // cards listed by the window that opened; -1: no window
};

SStartup RunApplication(const QString& chosenPath, const std::string& database = "file/ocg.cqdb") {
    SStartup seen;
    SetMessageBoxHook([&](const QString& text, QMessageBox::Icon) { seen.messages.push_back(text); });
    SetFileDialogHook([&] {
        ++seen.fileDialogs;
        return chosenPath;
    });
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dlg = qobject_cast<CCardQueryDlg*>(QApplication::activeModalWidget())) {
            seen.windowCards = CCardQueryDlgProbe(*dlg).m_list.GetItemCount();
            dlg->reject();
        }
    });
    closer.start(5);
    CCardQueryApp app;
    app.m_databasePath = database;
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

}  // namespace
