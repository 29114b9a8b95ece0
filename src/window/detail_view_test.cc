// The card detail view: clicking rows and moving with the keys shows the first selected card's
// information and picture; double-clicks open picture viewers.
#include <QApplication>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include "core/card_record.h"
#include "res/resources.h"
#include "support/gui_fixture.h"
#include "support/pic_dlg_probe.h"
#include "support/query_dlg_probe.h"
#include "window/card_query_dlg.h"

namespace {

std::vector<std::string> Card(const std::string& kind, const std::string& number) {
    return {kind,   "中" + number, "4",   "光",          "龙",   "1000",        "800",  "2",
            "速攻", "反击",        "301", "效" + number, number, "日" + number, "平卡N"};
}

// Rows 1 to 12: one card of each kind, then the awkward ones.
std::string DetailDatabase() {
    std::string db;
    for (const auto& [kind, number] : std::vector<std::pair<std::string, std::string>>{
             {"普通怪兽", "1"},
             {"融合怪兽", "2"},
             {"仪式怪兽", "3"},
             {"效果怪兽", "4"},
             {"魔法", "5"},
             {"陷阱", "6"},
             {"普通怪兽 ", "7"},  // unrecognised kind
             {"魔法", "0"},       // names no card
             {"魔法", "99"},      // beyond the cards
             {"普通怪兽", "10"},
             {"普通怪兽", "11"},
             {"普通怪兽", "12"},
         }) {
        db += CardLine(Card(kind, number));
    }
    return db;
}

class DetailViewTest : public testing::Test {
protected:
    virtual std::string Database() const { return DetailDatabase(); }
    void SetUp() override {
        m_folder.WriteDatabase(Database());
        m_folder.WritePicture(0, Qt::red);
        m_folder.WritePicture(1, Qt::green);
        m_folder.WritePicture(2, Qt::blue);
        SetMessageBoxHook([this](const QString& text, QMessageBox::Icon icon) {
            m_messages << text;
            m_icons.push_back(icon);
        });
        ASSERT_TRUE(m_file.Open("file/ocg.cqdb"));
        m_dlg.m_pFile = &m_file;
        ASSERT_TRUE(m_dlg.Create());
        m_dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
    }
    void TearDown() override {
        SetMessageBoxHook(nullptr);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<CPicDlg*>(w) && w != &m_probe.m_picDlg) delete w;
        }
    }

    QPoint RowPoint(int row) {
        return m_probe.m_list.visualRect(m_probe.m_list.model()->index(row, 1)).center();
    }
    void ClickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(m_probe.m_list.viewport(), Qt::LeftButton, modifiers, RowPoint(row));
    }
    void DoubleClickAt(QPoint point) {
        QWidget* viewport = m_probe.m_list.viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, point);
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, point);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, point);
    }
    QStringList InfoLines() {
        return static_cast<QPlainTextEdit*>(m_dlg.GetDlgItem(res::IDC_INFO))
            ->toPlainText()
            .split(QLatin1Char('\n'));
    }
    std::vector<CPicDlg*> OpenViewers() {
        std::vector<CPicDlg*> viewers;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* v = qobject_cast<CPicDlg*>(w); v && v->isVisible() && v != &m_probe.m_picDlg)
                viewers.push_back(v);
        }
        return viewers;
    }

    CCardFolder m_folder;
    CStdioFile m_file;
    CCardQueryDlg m_dlg;
    CCardQueryDlgProbe m_probe{m_dlg};
    QStringList m_messages;
    std::vector<QMessageBox::Icon> m_icons;
};

TEST_F(DetailViewTest, InformationLinesFollowTheKind) {
    struct SCase {
        int row;
        QStringList labels;
    };
    const QStringList monster = {
        "卡包:", "日文名:", "中文名:", "罕贵度:", "卡种:", "属性:", "种族:", "攻:", "防:"};
    const std::vector<SCase> cases = {
        {0, monster},
        {1, monster + QStringList{"效果:"}},
        {2, monster + QStringList{"效果:"}},
        {3, monster + QStringList{"效果速度:", "效果:"}},
        {4, {"卡包:", "日文名:", "中文名:", "罕贵度:", "卡种:", "效果速度:", "魔法种类:", "效果:"}},
        {5, {"卡包:", "日文名:", "中文名:", "罕贵度:", "卡种:", "效果速度:", "陷阱种类:", "效果:"}},
    };
    for (const SCase& c : cases) {
        ClickRow(c.row);
        const QStringList lines = InfoLines();
        ASSERT_EQ(lines.size(), c.labels.size()) << "row " << c.row;
        for (int i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(c.labels[i])) << lines[i].toStdString();
        EXPECT_EQ(m_probe.m_strImagePath, "image/" + std::to_string(c.row + 1) + ".jpg");
    }
    EXPECT_EQ(InfoLines()[2], QStringLiteral("中文名:中6"));
    EXPECT_TRUE(m_messages.isEmpty());
}

// A card whose effect and Japanese name hold megabytes (a damaged line): the information box
// shows a beginning of each with "...", and every other line whole.
class HugeFieldDetailTest : public DetailViewTest {
protected:
    static std::string Huge() {
        std::string text;
        while (text.size() < (4u << 20)) text += "果a";
        return text;
    }
    std::string Database() const override {
        std::vector<std::string> card = Card("效果怪兽", "1");
        card[11] = Huge();  // the effect
        card[13] = Huge();  // the Japanese name
        return CardLine(card) + CardLine(Card("魔法", "2"));
    }
};

TEST_F(HugeFieldDetailTest, InformationShowsABeginningOfAHugeField) {
    ClickRow(0);
    const QStringList lines = InfoLines();
    ASSERT_EQ(lines.size(), 11);
    const QString huge = QString::fromStdString(Huge());
    for (int line : {1, 10}) {
        const QString label = line == 1 ? QStringLiteral("日文名:") : QStringLiteral("效果:");
        ASSERT_TRUE(lines[line].startsWith(label) && lines[line].endsWith("...")) << line;
        const QString shown = lines[line].mid(label.size()).chopped(3);
        EXPECT_TRUE(huge.startsWith(shown)) << line;
        EXPECT_GT(shown.size(), 8000) << line;  // far more than any real card
        EXPECT_LT(shown.size(), 20000) << line;
    }
    EXPECT_EQ(lines[0], QStringLiteral("卡包:301"));
    EXPECT_EQ(lines[2], QStringLiteral("中文名:中1"));
    EXPECT_EQ(lines[9], QStringLiteral("效果速度:2"));
    EXPECT_LT(m_probe.m_strInfo.size(), std::size_t{64} << 10);

    ClickRow(1);  // a card of ordinary size is shown whole after it
    EXPECT_EQ(InfoLines().back(), QStringLiteral("效果:效2"));
}

TEST_F(DetailViewTest, UnrecognisedKindChangesThePictureButNotTheText) {
    ClickRow(0);
    ASSERT_TRUE(m_probe.m_stPicture.HasDrawing());
    const QStringList before = InfoLines();
    ClickRow(6);
    EXPECT_EQ(InfoLines(), before);
    EXPECT_EQ(m_probe.m_strImagePath, "image/7.jpg");
    EXPECT_FALSE(m_probe.m_stPicture.HasDrawing()) << "no picture 7: the frame is empty, not card 1's";
}

TEST_F(DetailViewTest, RowNamingNoCardGivesTheMessageAndChangesNothing) {
    ClickRow(1);
    const QStringList before = InfoLines();
    for (int row : {7, 8}) {
        ClickRow(row);
        EXPECT_EQ(InfoLines(), before);
        EXPECT_EQ(m_probe.m_strImagePath, "image/2.jpg");
    }
    ASSERT_EQ(m_messages.size(), 2);
    EXPECT_EQ(m_messages[0], QStringLiteral("遇到无效参数。"));
    EXPECT_EQ(m_icons[0], QMessageBox::Critical);
}

TEST_F(DetailViewTest, TheLowestSelectedRowIsShown) {
    ClickRow(2);
    ClickRow(9, Qt::ControlModifier);
    EXPECT_EQ(m_probe.m_list.GetFirstSelectedItem(), 2);
    EXPECT_EQ(m_probe.m_strImagePath, "image/3.jpg");

    ClickRow(2);
    QTest::keyClick(&m_probe.m_list, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(m_probe.m_strImagePath, "image/3.jpg");
    QTest::keyClick(&m_probe.m_list, Qt::Key_Down);
    EXPECT_EQ(m_probe.m_strImagePath, "image/5.jpg");
    QTest::keyClick(&m_probe.m_list, Qt::Key_PageDown);
    EXPECT_EQ(m_probe.m_strImagePath, "image/5.jpg");
}

TEST_F(DetailViewTest, ShowingACardResetsUnsearchedValueText) {
    TypeText(static_cast<QWidget*>(m_dlg.GetDlgItem(res::IDC_VALUE_EDIT)), QStringLiteral("未查找"));
    ClickRow(0);
    EXPECT_TRUE(static_cast<QLineEdit*>(m_dlg.GetDlgItem(res::IDC_VALUE_EDIT))->text().isEmpty());
}

TEST_F(DetailViewTest, ClickOnEmptySpaceKeepsTheCardAndHeaderClickChangesNothing) {
    ClickRow(1);
    const QStringList before = InfoLines();
    QTest::mouseClick(m_probe.m_list.viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(5, m_probe.m_list.viewport()->height() - 3));
    EXPECT_EQ(m_probe.m_list.GetFirstSelectedItem(), -1);
    EXPECT_EQ(InfoLines(), before);

    QHeaderView* header = m_probe.m_list.header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
    EXPECT_EQ(InfoLines(), before);
    EXPECT_EQ(m_probe.m_list.GetItemData(0), 1);
}

TEST_F(DetailViewTest, EachListDoubleClickOpensAViewerOfTheShownCard) {
    DoubleClickAt(QPoint(5, m_probe.m_list.viewport()->height() - 3));  // empty space, nothing shown yet
    DoubleClickAt(RowPoint(0));
    DoubleClickAt(RowPoint(1));
    std::vector<CPicDlg*> viewers = OpenViewers();
    ASSERT_EQ(viewers.size(), 3u);
    std::vector<std::string> paths;
    for (CPicDlg* v : viewers) paths.push_back(v->m_strPath);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"image/0.jpg", "image/1.jpg", "image/2.jpg"}));
    for (CPicDlg* v : viewers) {
        EXPECT_EQ(v->windowTitle(), QStringLiteral("查看图片(可拖拉缩放)"));
        // The outer top-left, frame included, once the window system has placed it.
        const QPoint origin = m_dlg.mapToGlobal(QPoint(0, 0));
        EXPECT_TRUE(QTest::qWaitFor([&] { return v->frameGeometry().topLeft() == origin; }, 2000))
            << "outer top-left " << v->frameGeometry().x() << "," << v->frameGeometry().y()
            << ", owner's client origin " << origin.x() << "," << origin.y();
    }
    // Closed viewers are freed.
    QPointer<CPicDlg> first = viewers[0];
    first->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(OpenViewers().size(), 2u);
}

// A card whose picture has many pixels (here 2400 x 2400): the click returns before the picture
// is decoded, leaving the frame empty, and the picture is drawn once it is ready; a viewer opened
// on it meanwhile draws it too. The window's thread never decodes it.
TEST_F(DetailViewTest, AVeryLargePictureIsDrawnWhenReadyWithoutHoldingUpTheClick) {
    m_folder.WritePicture(1, Qt::green, QSize(2400, 2400));
    QTest::qWait(50);  // past the file clock's tick
    ClickRow(0);
    EXPECT_FALSE(m_probe.m_stPicture.HasDrawing()) << "decoded during the click";
    EXPECT_EQ(m_probe.m_strImagePath, "image/1.jpg");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_probe.m_stPicture.HasDrawing(); }, 30000));
    const QImage drawn = m_probe.m_stPicture.Drawing();
    EXPECT_EQ(drawn.size(), QSize(300, 300));  // the eighth that covers 132 x 190
    EXPECT_GT(qGreen(drawn.pixel(150, 150)), 200);
    EXPECT_EQ(m_probe.m_stPicture.DrawingRect(), QRect(0, 0, res::kPictureWidth, res::kPictureHeight));

    DoubleClickAt(RowPoint(0));
    const std::vector<CPicDlg*> viewers = OpenViewers();
    ASSERT_EQ(viewers.size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CPicDlgProbe(*viewers[0]).m_picture.HasPicture(); }, 30000));
    EXPECT_EQ(CPicDlgProbe(*viewers[0]).m_picture.Picture().constBits(),
              m_probe.m_stPicture.Drawing().constBits())
        << "one decoded picture for the frame and the viewer";
}

// What a blocked query window does with the user's input, checked from inside a modal run: it
// keeps its look (every control enabled, nothing greyed), a click on the search button, Esc and
// its close box do nothing, and the file stays open.
void ExpectBlockedButUnchanged(CCardQueryDlg& dlg, const CStdioFile& file) {
    EXPECT_TRUE(dlg.isEnabled()) << "the blocked window is drawn greyed";
    for (int id : {res::IDC_SEARCH, res::IDC_LIST, res::IDC_INFO, res::IDC_KIND, res::IDC_VALUE_EDIT,
                   res::IDC_FIELD, res::IDC_PACK}) {
        EXPECT_TRUE(dlg.GetDlgItem(id)->isEnabled()) << "control " << id << " is drawn greyed";
    }
    auto* button = static_cast<QPushButton*>(dlg.GetDlgItem(res::IDC_SEARCH));
    int searches = 0;
    const auto counter = QObject::connect(button, &QPushButton::clicked, [&] { ++searches; });
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(dlg.windowHandle(), Qt::Key_Return);
    QObject::disconnect(counter);
    EXPECT_EQ(searches, 0) << "the blocked window searched";
    // Keys reach the windows the way the window system delivers them.
    QTest::keyClick(dlg.windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible()) << "the blocked query window took Esc";
    EXPECT_TRUE(file.IsOpen());
    dlg.close();  // its close box
    EXPECT_TRUE(dlg.isVisible()) << "the blocked query window was closed";
}

// The window's own viewer runs modally: the query window, and only it, is blocked until the
// viewer ends; the modeless viewers stay usable meanwhile (Esc typed in one closes that one).
TEST_F(DetailViewTest, PictureDoubleClickRunsTheOwnViewerModallyWhileOtherViewersStayUsable) {
    DoubleClickAt(RowPoint(0));
    DoubleClickAt(RowPoint(2));
    std::vector<CPicDlg*> viewers = OpenViewers();
    ASSERT_EQ(viewers.size(), 2u);
    QPointer<CPicDlg> escaped = viewers[0];
    QPointer<CPicDlg> other = viewers[1];
    ClickRow(1);

    bool checked = false;
    QTimer::singleShot(50, [&] {
        CPicDlg& own = m_probe.m_picDlg;
        ASSERT_TRUE(own.isVisible());
        EXPECT_EQ(own.m_strPath, "image/2.jpg");
        ExpectBlockedButUnchanged(m_dlg, m_file);

        ASSERT_TRUE(escaped->isEnabled());
        QTest::keyClick(escaped->windowHandle(), Qt::Key_Escape);
        EXPECT_TRUE(escaped.isNull() || !escaped->isVisible()) << "Esc did not close the modeless viewer";
        EXPECT_TRUE(own.isVisible()) << "Esc in a modeless viewer closed the modal one";
        EXPECT_TRUE(other->isVisible());
        checked = true;
        QTest::keyClick(own.windowHandle(), Qt::Key_Escape);
    });
    QTimer rescue;  // ends the modal viewer should the checks above not
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [this] { m_probe.m_picDlg.reject(); });
    rescue.start(5000);
    QTest::mouseDClick(&m_probe.m_stPicture, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_TRUE(checked);
    EXPECT_TRUE(rescue.isActive()) << "the modal viewer did not end with Esc";
    EXPECT_FALSE(m_probe.m_picDlg.isVisible());
    EXPECT_TRUE(m_dlg.isVisible());
    ASSERT_FALSE(other.isNull());
    EXPECT_TRUE(other->isVisible());
    // No longer blocked: the search button searches again.
    auto* button = static_cast<QPushButton*>(m_dlg.GetDlgItem(res::IDC_SEARCH));
    QSignalSpy searched(button, &QPushButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(searched.count(), 1);
}

// The about box blocks the query window alone, as the picture's own viewer does: open viewers
// still take the user's keys meanwhile (Esc closes each).
TEST_F(DetailViewTest, AboutBoxBlocksOnlyTheQueryWindow) {
    DoubleClickAt(RowPoint(0));
    DoubleClickAt(RowPoint(2));
    std::vector<CPicDlg*> viewers = OpenViewers();
    ASSERT_EQ(viewers.size(), 2u);

    bool checked = false;
    QPointer<QDialog> about;
    QTimer::singleShot(50, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle() == QStringLiteral("关于 Tavlora卡片查询器"))
                about = qobject_cast<QDialog*>(w);
        }
        ASSERT_FALSE(about.isNull()) << "no about box";
        ExpectBlockedButUnchanged(m_dlg, m_file);
        for (QPointer<CPicDlg> viewer : viewers) {
            QTest::keyClick(viewer->windowHandle(), Qt::Key_Escape);
            EXPECT_TRUE(viewer.isNull() || !viewer->isVisible()) << "Esc did not close a viewer";
        }
        EXPECT_TRUE(about->isVisible());
        checked = true;
        QTest::keyClick(about->windowHandle(), Qt::Key_Escape);
    });
    QTimer rescue;  // ends the about box should the checks above not
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [&] {
        if (about) about->reject();
    });
    rescue.start(5000);
    m_probe.OnSysCommand(res::kAboutCommand);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(rescue.isActive()) << "the about box did not end with Esc";
    EXPECT_TRUE(m_dlg.isVisible());
}

}  // namespace
