#include "window/list_ctrl_ex.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/list_ctrl_probe.h"
#include "support/list_rows.h"

namespace {

// Stands in for the query window: records what the list showed when the event arrived.
class CShowCardRecorder : public QObject {
public:
    explicit CShowCardRecorder(const CListCtrlEx& list) : m_list(list) {}

    int m_count = 0;
    int m_firstSelected = -2;
    int m_currentRow = -2;

protected:
    void customEvent(QEvent* event) override {
        if (event->type() != kShowCardInfoEvent) return;
        ++m_count;
        m_firstSelected = m_list.GetFirstSelectedItem();
        m_currentRow = m_list.currentIndex().row();
    }

private:
    const CListCtrlEx& m_list;
};

// Counts key presses that the list let through to its parent.
class CKeyCounter : public QObject {
public:
    int m_presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) ++m_presses;
        return false;
    }
};

constexpr int kRows = 12;

// A shown window with the list (three columns, kRows rows "row N") and a line edit to move the
// focus to.
class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&m_window);
        m_list = new CListCtrlEx;
        m_edit = new QLineEdit;
        layout->addWidget(m_list);
        layout->addWidget(m_edit);
        m_list->SetExtendedStyle(CListCtrlEx::kFullRowSelect | CListCtrlEx::kHeaderDragDrop);
        m_list->InsertColumn(0, "A", 0, 120);
        m_list->InsertColumn(1, "B", 0, 120);
        m_list->InsertColumn(2, "C", 0, 120);
        for (int i = 0; i < kRows; ++i) m_texts.push_back("row " + std::to_string(i));
        for (int i = 0; i < kRows; ++i) {
            m_rows.Add(m_texts[i], i + 1);
            m_rows.SetText(i, 1, m_texts[i]);
        }
        m_rows.ShowIn(*m_list);
        m_window.resize(400, 700);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    QModelIndex Index(int row, int column = 0) const { return m_list->model()->index(row, column); }
    QPoint RowCenter(int row) const { return m_list->visualRect(Index(row)).center(); }

    // Selects exactly `rows` with the mouse (click, then Ctrl+click), leaving current on the last.
    void SelectRows(const std::vector<int>& rows) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            QTest::mouseClick(m_list->viewport(), Qt::LeftButton,
                              i == 0 ? Qt::KeyboardModifiers() : Qt::ControlModifier, RowCenter(rows[i]));
        }
    }

    std::vector<int> SelectedRows() const {
        std::vector<int> rows;
        for (int i = 0; i < m_list->GetItemCount(); ++i) {
            if (m_list->selectionModel()->isRowSelected(i, QModelIndex())) rows.push_back(i);
        }
        return rows;
    }

    std::vector<std::string> m_texts;  // the bytes the list's cells point at
    CListTestRows m_rows;
    QWidget m_window;
    CListCtrlEx* m_list = nullptr;
    QLineEdit* m_edit = nullptr;
};

TEST_F(ListTest, OnlyUpAndDownNotifyTheOwnerAfterTheListMoved) {
    struct SCase {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        int startRow;
        bool notifies;
        int currentAfter;                // current row after the key (and when the event arrived)
        std::vector<int> selectedAfter;  // selected rows after the key
    };
    const Qt::KeyboardModifiers none;
    const std::vector<SCase> cases = {
        {"Down", Qt::Key_Down, none, 5, true, 6, {6}},
        {"Up", Qt::Key_Up, none, 5, true, 4, {4}},
        {"Up on the first row", Qt::Key_Up, none, 0, true, 0, {0}},
        {"Down on the last row", Qt::Key_Down, none, kRows - 1, true, kRows - 1, {kRows - 1}},
        {"Shift+Down", Qt::Key_Down, Qt::ShiftModifier, 5, true, 6, {5, 6}},
        {"Ctrl+Down", Qt::Key_Down, Qt::ControlModifier, 5, true, 6, {5}},
        {"Page Down", Qt::Key_PageDown, none, 0, false, kRows - 1, {kRows - 1}},
        {"Page Up", Qt::Key_PageUp, none, 5, false, 0, {0}},
        {"Home", Qt::Key_Home, none, 5, false, 0, {0}},
        {"End", Qt::Key_End, none, 5, false, kRows - 1, {kRows - 1}},
        {"a letter", Qt::Key_R, none, 5, false, 6, {6}},  // finds the next row starting with "r"
    };
    CShowCardRecorder recorder(*m_list);
    m_list->m_pNotifyWnd = &recorder;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_list->setCurrentIndex(Index(c.startRow));
        recorder.m_count = 0;
        // Sent, not posted, and no event processing afterwards: the owner's event must arrive
        // inside the key handling.
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.key == Qt::Key_R ? "r" : "");
        QApplication::sendEvent(m_list, &press);
        EXPECT_EQ(m_list->currentIndex().row(), c.currentAfter);
        EXPECT_EQ(SelectedRows(), c.selectedAfter);
        ASSERT_EQ(recorder.m_count, c.notifies ? 1 : 0);
        if (c.notifies) {
            EXPECT_EQ(recorder.m_currentRow, c.currentAfter);
            EXPECT_EQ(recorder.m_firstSelected, c.selectedAfter.front());
        }
    }
}

// With no focus row (a new list, and after every refill) End and Page Down do what they say, as
// they do from the top row; Home and Down take the top row.
TEST_F(ListTest, KeysWithoutAFocusRowMoveFromTheTop) {
    auto fromTop = [&](int key) {
        m_list->setCurrentIndex(Index(0));
        QTest::keyClick(m_list, Qt::Key(key));
        return m_list->currentIndex().row();
    };
    const int pageDownFromTop = fromTop(Qt::Key_PageDown);
    ASSERT_GT(pageDownFromTop, 0);
    const std::pair<int, int> cases[] = {
        {Qt::Key_End, kRows - 1}, {Qt::Key_PageDown, pageDownFromTop}, {Qt::Key_Home, 0}, {Qt::Key_Down, 0}};
    for (bool refill : {false, true}) {
        for (const auto& [key, row] : cases) {
            if (refill) {
                m_list->DeleteAllItems();
                m_list->SetItemCount(kRows);
            } else {
                m_list->selectionModel()->clear();
                m_list->setCurrentIndex(QModelIndex());
            }
            m_list->setFocus();
            ASSERT_FALSE(m_list->currentIndex().isValid());
            QTest::keyClick(m_list, Qt::Key(key));
            EXPECT_EQ(m_list->currentIndex().row(), row)
                << "key " << key << (refill ? " after a refill" : "");
            EXPECT_EQ(SelectedRows(), std::vector<int>{row}) << "key " << key;
        }
    }
}

TEST_F(ListTest, ArrowKeysStayWithTheListAndNeedNoOwner) {
    CKeyCounter parentKeys;
    m_window.installEventFilter(&parentKeys);
    m_list->setCurrentIndex(Index(0));
    QTest::keyClick(m_list, Qt::Key_Up);  // the view itself ignores an arrow that cannot move
    QTest::keyClick(m_list, Qt::Key_Down);
    EXPECT_EQ(parentKeys.m_presses, 0);
    EXPECT_EQ(m_list->currentIndex().row(), 1);
}

TEST_F(ListTest, FocusPutsTheFocusMarkOnTheFirstSelectedRowAndTakesItAway) {
    m_window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    struct SCase {
        const char* name;
        std::vector<int> selected;  // selected with the mouse, the last click leaving current there
        int currentBefore;          // then current moved without selecting (-1: none)
        int currentAfterFocusIn;
        int currentAfterFocusOut;
    };
    const std::vector<SCase> cases = {
        {"rows 3 and 7, current elsewhere", {7, 3}, 10, 3, -1},
        {"rows 3 and 7, current on 7", {3, 7}, 7, 3, -1},
        {"nothing selected, current on 5", {}, 5, 5, 5},
        {"nothing selected, no current", {}, -1, -1, -1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_edit->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_edit->hasFocus(); }));
        SelectRows(c.selected);
        if (c.selected.empty()) m_list->clearSelection();
        m_edit->setFocus();  // clicking gave the list the focus
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_edit->hasFocus(); }));
        m_list->selectionModel()->setCurrentIndex(
            c.currentBefore >= 0 ? Index(c.currentBefore) : QModelIndex(), QItemSelectionModel::NoUpdate);
        const std::vector<int> selection = SelectedRows();
        ASSERT_EQ(selection.size(), c.selected.size());

        m_list->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_list->hasFocus(); }));
        EXPECT_EQ(m_list->currentIndex().row(), c.currentAfterFocusIn);
        m_edit->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_edit->hasFocus(); }));
        EXPECT_EQ(m_list->currentIndex().row(), c.currentAfterFocusOut);
        EXPECT_EQ(SelectedRows(), selection);  // focus never selects
    }
}

TEST_F(ListTest, RegainingTheFocusDoesNotScrollToTheFocusMark) {
    m_window.resize(400, 150);
    m_window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    SelectRows({1});
    m_edit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_edit->hasFocus(); }));
    m_list->scrollToBottom();
    const int scrolled = m_list->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 1);
    m_list->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_list->hasFocus(); }));
    EXPECT_EQ(m_list->currentIndex().row(), 1);
    EXPECT_EQ(m_list->verticalScrollBar()->value(), scrolled);
}

TEST_F(ListTest, HeaderClicksReachTheOwnerAndReorderNothing) {
    QSignalSpy clicks(m_list, &CListCtrlEx::columnClick);
    QHeaderView* header = m_list->header();
    for (int logical : {1, 1, 0}) {
        const QPoint at(header->sectionViewportPosition(logical) + 10, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    ASSERT_EQ(clicks.count(), 3);
    EXPECT_EQ(clicks[0][0].toInt(), 1);
    EXPECT_EQ(clicks[2][0].toInt(), 0);
    for (int i = 0; i < kRows; ++i) {
        EXPECT_EQ(Index(i).data().toString().toStdString(), m_texts[i]);
        EXPECT_EQ(m_list->indexAt(RowCenter(i)).row(), i);
        EXPECT_EQ(m_list->GetItemData(i), i + 1);
    }
}

TEST_F(ListTest, DraggingAHeaderChangesOnlyTheDisplayOrderAndSurvivesARefill) {
    QHeaderView* header = m_list->header();
    QSignalSpy clicks(m_list, &CListCtrlEx::columnClick);
    // Column 0 too: a tree view's header pins its first section unless told otherwise.
    const QPoint from(header->sectionViewportPosition(0) + 10, header->height() / 2);
    const QPoint to(header->sectionViewportPosition(2) + header->sectionSize(2) - 5, header->height() / 2);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, from);
    for (int x = from.x(); x <= to.x(); x += 20) QTest::mouseMove(header->viewport(), QPoint(x, from.y()));
    QTest::mouseMove(header->viewport(), to);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(clicks.count(), 0);
    ASSERT_EQ(header->logicalIndex(2), 0);
    EXPECT_EQ(header->visualIndex(1), 0);
    EXPECT_EQ(Index(3, 0).data().toString().toStdString(), m_texts[3]);  // logical columns unchanged
    EXPECT_EQ(Index(3, 2).data().toString(), QString());

    header->resizeSection(1, 77);
    m_list->BeginBulkUpdate();
    m_list->DeleteAllItems();
    m_list->SetItemCount(1);
    m_list->EndBulkUpdate();
    EXPECT_EQ(header->logicalIndex(2), 0);
    EXPECT_EQ(header->sectionSize(1), 77);
    EXPECT_EQ(header->sectionSize(0), 120);
}

TEST_F(ListTest, WithoutHeaderDragDropTheColumnsStayInPlace) {
    m_list->SetExtendedStyle(CListCtrlEx::kFullRowSelect);
    QHeaderView* header = m_list->header();
    const QPoint from(header->sectionViewportPosition(1) + 10, header->height() / 2);
    const QPoint to(header->sectionViewportPosition(2) + header->sectionSize(2) - 5, header->height() / 2);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, from);
    for (int x = from.x(); x <= to.x(); x += 20) QTest::mouseMove(header->viewport(), QPoint(x, from.y()));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(header->logicalIndex(1), 1);
}

// A double-click on a column's right border makes the column as wide as the widest text shown
// in it, as a list's header does.
TEST_F(ListTest, DoubleClickOnAColumnBorderFitsTheColumnToItsTexts) {
    const std::string longText = "a text much wider than the column it is shown in";
    m_rows.SetText(2, 1, longText);
    QHeaderView* header = m_list->header();
    ASSERT_LT(header->sectionSize(1), QFontMetrics(m_list->font()).horizontalAdvance(longText.c_str()));
    const QPoint border(header->sectionViewportPosition(1) + header->sectionSize(1) - 1,
                        header->height() / 2);
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, border);
    EXPECT_GE(header->sectionSize(1), QFontMetrics(m_list->font()).horizontalAdvance(longText.c_str()));
    EXPECT_EQ(header->sectionSize(0), 120);
}

TEST_F(ListTest, EveryLeftClickAndDoubleClickReachesTheOwner) {
    QSignalSpy clicks(m_list, &CListCtrlEx::itemClick);
    QSignalSpy doubleClicks(m_list, &CListCtrlEx::itemDoubleClick);
    QWidget* viewport = m_list->viewport();
    const QPoint emptySpace(RowCenter(0).x(), m_list->visualRect(Index(kRows - 1)).bottom() + 30);
    ASSERT_TRUE(viewport->rect().contains(emptySpace));

    int selectedAtClick = -2;  // what the owner reads in its click handler
    QObject::connect(m_list, &CListCtrlEx::itemClick,
                     [&] { selectedAtClick = m_list->GetFirstSelectedItem(); });

    SelectRows({4, 2});
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_EQ(selectedAtClick, 2);

    QTest::mouseClick(viewport, Qt::LeftButton, {}, emptySpace);
    EXPECT_EQ(clicks.count(), 3);
    EXPECT_EQ(selectedAtClick, -1);

    QTest::mouseClick(viewport, Qt::RightButton, {}, RowCenter(6));
    EXPECT_EQ(clicks.count(), 3);

    // A double-click is a click, then the double-click; its closing release is no second click.
    // The second press may land a pixel or two away, in the next column (another index).
    const int border = m_list->header()->sectionViewportPosition(1);
    const QPoint leftOfBorder(border - 2, RowCenter(6).y()), rightOfBorder(border + 2, RowCenter(6).y());
    const std::vector<std::pair<QPoint, QPoint>> presses = {
        {RowCenter(6), RowCenter(6)}, {emptySpace, emptySpace}, {leftOfBorder, rightOfBorder}};
    for (const auto& [first, second] : presses) {
        clicks.clear();
        doubleClicks.clear();
        // What the platform delivers; QTest's double-click alone sends only the middle event.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, first);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, second);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, second);
        EXPECT_EQ(clicks.count(), 1);
        EXPECT_EQ(doubleClicks.count(), 1);
    }
}

TEST(ListInDialog, EnterPressesTheDialogsDefaultButton) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        CListTestRows rows;
        rows.Add("x");
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* list = new CListCtrlEx;
        auto* search = new QPushButton("search");
        layout->addWidget(list);
        layout->addWidget(search);
        search->setDefault(true);
        list->InsertColumn(0, "A", 0, 100);
        rows.ShowIn(*list);
        list->setCurrentIndex(list->model()->index(0, 0));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy pressed(search, &QPushButton::clicked);
        QTest::keyClick(list, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(pressed.count(), 1) << "key " << key;
        EXPECT_TRUE(dialog.isVisible());
    }
}

TEST_F(ListTest, FirstSelectedItemIsTheLowestSelectedRow) {
    EXPECT_EQ(m_list->GetFirstSelectedItem(), -1);
    SelectRows({10, 3});
    EXPECT_EQ(m_list->GetFirstSelectedItem(), 3);
    SelectRows({10, 3, 3});  // Ctrl+click deselects 3 again
    EXPECT_EQ(m_list->GetFirstSelectedItem(), 10);
}

// Every row is one line of the list's font high (at least 16 pixels), with the font it has
// when the rows are shown and after the font changes: with the default font, a dialog's font
// given before the rows are laid out, and a larger one given afterwards.
TEST_F(ListTest, RowsAreOneLineOfTheListsFontHigh) {
    auto expected = [this] { return std::max(16, QFontMetrics(m_list->font()).height() + 2); };
    auto rowHeights = [this] {
        std::vector<int> heights;
        for (int row : {0, kRows / 2, kRows - 1}) heights.push_back(m_list->visualRect(Index(row)).height());
        return heights;
    };
    EXPECT_EQ(rowHeights(), std::vector<int>(3, expected())) << "default font";
    for (int pixels : {12, 30, 9}) {
        QFont font = m_list->font();
        font.setPixelSize(pixels);
        m_list->setFont(font);
        QApplication::processEvents();
        EXPECT_EQ(rowHeights(), std::vector<int>(3, expected())) << pixels << " pixels";
    }
    EXPECT_EQ(m_list->visualRect(Index(1)).top(), m_list->visualRect(Index(0)).bottom() + 1);
}

TEST(ListCells, ShowTheirSubItemsDecodedFromGbk) {
    CListTestRows rows;
    CListCtrlEx list;
    EXPECT_EQ(list.InsertColumn(-1, "bad", 0, 10), -1);
    EXPECT_EQ(list.InsertColumn(5, "B", 1, 10), 0);  // past the end: appended
    EXPECT_EQ(list.InsertColumn(0, "A", 2, 10, 3), 0);
    EXPECT_EQ(list.InsertColumn(2, "bad", 0, 10, CListCtrlEx::kMaxSubItems), -1);
    ASSERT_EQ(list.model()->columnCount(), 2);
    EXPECT_EQ(list.model()->headerData(0, Qt::Horizontal).toString(), "A");

    const std::string chinese = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
    const std::string cutShort = "A\x81";            // a lead byte with no trail byte
    rows.Add(chinese);
    rows.SetText(0, 3, cutShort);
    rows.ShowIn(list);
    const QAbstractItemModel& model = *list.model();
    // Column 0 shows sub-item 3; column 1 was column 0 when inserted and still shows sub-item 0.
    EXPECT_EQ(model.index(0, 0).data().toString(), QString::fromUtf8("A\xEF\xBF\xBD"));
    EXPECT_EQ(model.index(0, 1).data().toString(), QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87"));
    EXPECT_EQ(list.GetItemText(0, 0).data(), chinese.data());  // a view of the owner's bytes
    EXPECT_EQ(model.index(0, 0).data(Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignHCenter | Qt::AlignVCenter));
    EXPECT_EQ(model.index(0, 1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
}

// Type-ahead reads the rows' GBK bytes without decoding them; it must land where matching the
// decoded texts lands: the first row from the one after the focus mark, wrapping, whose text
// starts with the typed text, letters of either case alike (ASCII, full-width and Greek letters
// of GBK), bad bytes showing as marks that match nothing typed.
TEST(TypeAhead, LandsWhereTheDecodedTextsMatch) {
    const std::vector<std::string> texts = {
        "apple",
        "Banana",
        "\xA3\xC1\xA3\xC2",  // full-width "AB"
        "\xA3\xE1\xA3\xE3",  // full-width "ac"
        "\xA6\xA1\xA6\xC1",  // Greek capital alpha, small alpha
        "\xD6\xD0\xCE\xC4",  // 中文
        "\xD6\xD0",          // 中
        "",                  // empty
        "b\x81",             // a lead byte with no trail byte
        "\x81\x30x",         // a lead byte before ASCII: a mark, then "0x"
        "BANANA split",
        "\xFF\xD6\xD0",  // a byte that is no character, then 中
        "avocado",
    };
    const std::vector<QString> typed = {"a",
                                        "A",
                                        "b",
                                        "ban",
                                        "BANANA ",
                                        "c",
                                        "\xEF\xBC\xA1",
                                        "\xEF\xBD\x81",
                                        "\xEF\xBD\x81\xEF\xBD\x82",
                                        "\xCE\xB1",
                                        "\xCE\x91\xCE\xB1",
                                        "\xE4\xB8\xAD",
                                        "\xE4\xB8\xAD\xE6\x96\x87",
                                        "0",
                                        "\xEF\xBF\xBD",
                                        "z",
                                        "\xEF\xBF\xBD"
                                        "0",
                                        "\xEF\xBF\xBD\xE4\xB8\xAD"};
    CListTestRows rows;
    for (const std::string& text : texts) rows.Add(text);
    QWidget window;
    auto* list = new CListCtrlEx(&window);
    list->InsertColumn(0, "A", 0, 100);
    rows.ShowIn(*list);
    const QAbstractItemModel& model = *list->model();
    const int count = static_cast<int>(texts.size());
    const int interval = QApplication::keyboardInputInterval();
    QApplication::setKeyboardInputInterval(1);  // every search below starts afresh
    for (const QString& prefix : typed) {
        for (int start : {-1, 0, 5, count - 1}) {
            SCOPED_TRACE(prefix.toStdString() + " from row " + std::to_string(start));
            list->setCurrentIndex(start >= 0 ? model.index(start, 0) : QModelIndex());
            list->selectionModel()->select(model.index(std::max(start, 0), 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            int hit = -1;
            const int from = start >= 0 ? (start + 1) % count : 0;
            for (int n = 0; n < count && hit < 0; ++n) {
                const int row = (from + n) % count;
                if (model.index(row, 0).data().toString().startsWith(prefix, Qt::CaseInsensitive)) hit = row;
            }
            QTest::qWait(3);
            list->keyboardSearch(prefix);
            // A miss leaves the focus mark and the selection as they were.
            EXPECT_EQ(list->currentIndex().row(), hit >= 0 ? hit : start);
            EXPECT_EQ(list->GetFirstSelectedItem(), hit >= 0 ? hit : std::max(start, 0));
        }
    }
    QApplication::setKeyboardInputInterval(interval);
}

// Typing one letter again and again steps through the rows that start with it; typing more
// letters quickly narrows the prefix.
TEST(TypeAhead, RepeatedLettersStepAndQuickLettersNarrow) {
    CListTestRows rows;
    for (const char* text : {"bx", "a1", "B2", "ab", "b3", "ba"}) rows.Add(text);
    QWidget window;
    auto* list = new CListCtrlEx(&window);
    list->InsertColumn(0, "A", 0, 100);
    rows.ShowIn(*list);
    list->setCurrentIndex(list->model()->index(0, 0));
    const int interval = QApplication::keyboardInputInterval();
    QApplication::setKeyboardInputInterval(60'000);  // each letter follows the last quickly
    std::vector<int> landed;
    for (int i = 0; i < 4; ++i) {
        list->keyboardSearch("b");
        landed.push_back(list->currentIndex().row());
    }
    EXPECT_EQ(landed, (std::vector<int>{2, 4, 5, 0}));
    QApplication::setKeyboardInputInterval(1);
    QTest::qWait(3);
    list->keyboardSearch("B");  // a new search: from the row after the focus mark
    EXPECT_EQ(list->currentIndex().row(), 2);
    QApplication::setKeyboardInputInterval(60'000);
    list->keyboardSearch("a");
    EXPECT_EQ(list->currentIndex().row(), 5);

    // A refill of as many rows with other texts (as the query window's search refills the list):
    // what the list learnt of the old texts is gone with them.
    const char* const refilled[] = {"x", "y", "bz", "b", "z", "q"};
    for (int i = 0; i < 6; ++i) rows.SetText(i, 0, refilled[i]);
    list->BeginBulkUpdate();
    list->DeleteAllItems();
    list->SetItemCount(6);
    list->EndBulkUpdate();
    list->setCurrentIndex(list->model()->index(0, 0));
    QApplication::setKeyboardInputInterval(1);
    QTest::qWait(3);
    list->keyboardSearch("B");
    EXPECT_EQ(list->currentIndex().row(), 2);
    QApplication::setKeyboardInputInterval(interval);
}

// Rows "N" and "kind N" with item data N + 1, made up when asked; counts what the list asks.
class CCountingSource : public CListRowSource {
public:
    std::string_view ItemText(int nItem, int nSubItem) const override {
        ++m_asked;
        m_lastRow = nItem;
        m_text = (nSubItem == 0 ? "" : "kind ") + std::to_string(nItem);
        return m_text;
    }
    qintptr ItemData(int nItem) const override {
        ++m_asked;
        m_lastRow = nItem;
        return nItem + 1;
    }
    mutable int m_asked = 0;
    mutable int m_lastRow = -1;

private:
    mutable std::string m_text;
};

TEST(OwnerDataList, AsksTheOwnerForTheShownRowsOnlyAndStoresNone) {
    constexpr int kMillion = 1'000'000;
    CCountingSource source;
    CListCtrlEx list;
    list.InsertColumn(0, "A", 0, 100);
    list.InsertColumn(1, "B", 0, 100);
    list.SetRowSource(&source);
    EXPECT_EQ(list.GetItemCount(), 0);

    QSignalSpy resets(list.model(), &QAbstractItemModel::modelReset);
    list.BeginBulkUpdate();
    list.DeleteAllItems();
    list.SetItemCount(kMillion);
    list.EndBulkUpdate();
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(list.GetItemCount(), kMillion);
    EXPECT_EQ(source.m_asked, 0) << "a fill costs nothing per row";

    list.resize(400, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.viewport()->repaint();
    EXPECT_GT(source.m_asked, 0);
    EXPECT_LT(source.m_lastRow, 100) << "only the rows on screen are read";

    EXPECT_EQ(list.GetItemText(kMillion - 1, 1), "kind 999999");
    EXPECT_EQ(list.GetItemData(kMillion - 1), kMillion);
    EXPECT_EQ(list.GetItemText(kMillion, 0), "") << "past the end: no row, the owner is not asked";
    EXPECT_EQ(list.GetItemData(-1), 0);
    EXPECT_EQ(source.m_lastRow, kMillion - 1);
    list.setCurrentIndex(list.model()->index(0, 0));
    QTest::keyClick(&list, Qt::Key_End);
    EXPECT_EQ(list.currentIndex().row(), kMillion - 1);
    EXPECT_EQ(list.currentIndex().data().toString().toStdString(), "999999");
    const std::optional<SListItem> cell = CListCtrlExProbe(list).m_core.FetchItem(kMillion - 1, 1);
    ASSERT_TRUE(cell.has_value());
    EXPECT_EQ(cell->strText, QStringLiteral("kind 999999"));
    EXPECT_EQ(cell->lParam, kMillion);

    list.SetItemCount(2);
    EXPECT_EQ(list.GetItemCount(), 2);
    list.DeleteAllItems();
    EXPECT_EQ(list.GetItemCount(), 0);

    // Without a source: no rows, and the old source is no longer asked.
    list.SetItemCount(5);
    list.SetRowSource(nullptr);
    const int asked = source.m_asked;
    EXPECT_EQ(list.GetItemCount(), 0);
    list.SetItemCount(5);
    EXPECT_EQ(list.GetItemCount(), 0) << "without a source there are no rows";
    EXPECT_EQ(list.GetItemText(0, 0), "");
    EXPECT_EQ(list.GetItemData(0), 0);
    list.viewport()->repaint();
    EXPECT_EQ(source.m_asked, asked);
}

}  // namespace
