// The application's start-up: which way the database is found, and whether the window opens.
#include "app/card_query_app.h"

#include <sys/stat.h>

#include <QTimer>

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

SStartup RunApplication(const QString& chosenPath) {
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

}  // namespace
