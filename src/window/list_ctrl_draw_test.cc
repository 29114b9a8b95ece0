// The owner-drawn rows of the card list: text shortening with a fake measurer, the cell rules on
// an image, and whole lists grabbed from an offscreen window and read pixel by pixel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "support/gui_fixture.h"
#include "support/list_ctrl_probe.h"
#include "support/list_rows.h"
#include "window/list_ctrl_ex.h"

namespace {

// Every character 12 pixels wide, a full stop 3: "..." is 9 and ".." 6. Counts what it measured.
class CFakeMeasurer : public CTextMeasurer {
public:
    qreal Width(QStringView text) const override {
        // Adds up over every call and in UTF-16 units, so a surrogate pair counts as 2 here
        // although it is a single 12-pixel character below.
        m_measured += text.size();
        qreal width = 0;
        // Converting to UCS-4 joins each surrogate pair into one character; walking the QChars
        // instead would make a pair 24 pixels wide.
        for (char32_t c : text.toUcs4()) width += c == U'.' ? 3 : 12;
        return width;
    }
    // Mutable because Width is const in the interface. Nothing resets it, so a test that checks
    // the count needs a fresh measurer.
    mutable qsizetype m_measured = 0;  // QChars
};

// The cases walk down through the fallbacks. At 21 pixels the first character and three dots just
// fit (12 + 9), at 20 only two dots do (12 + 6 = 18), at 15 one dot (12 + 3), and below that the
// first character stays alone, even when it is itself too wide.
TEST(FitTextToWidth, ShortensByWholeCharactersAndMarksTheCutWithDots) {
    struct SCase {
        const char* name;
        QString text;
        int width;
        QString expected;
    };
    const QString five = "ABCDE";                                                // 60 pixels
    const QString chinese = QString::fromUtf8("中文名字啊");                     // 60 pixels
    // Each of these characters takes two QChars, so left(2) in the expectations is one whole
    // character. At width 30 one character and the dots need 21 pixels, while two would need 33.
    const QString astral = QString::fromUtf8("\U00020000\U00020001\U00020002");  // pairs, 36 pixels
    const std::vector<SCase> cases = {
        {"fits exactly", five, 60, five},
        {"fits with room", five, 100, five},
        {"one pixel short: four and ...", five, 59, "ABCD..."},
        {"40: two and ... (33), three would be 45", five, 40, "AB..."},
        {"a Chinese name, never cut inside a character", chinese, 40, QString::fromUtf8("中文...")},
        {"first and ... just fits", five, 21, "A..."},
        {"first and .. (18)", five, 20, "A.."},
        {"first and .. exactly", five, 18, "A.."},
        {"first and . (15)", five, 15, "A."},
        {"14: first alone", five, 14, "A"},
        {"narrower than the first: first alone", five, 5, "A"},
        {"no width: first alone", five, 0, "A"},
        {"negative width: first alone", five, -7, "A"},
        {"one character too wide stays", "A", 5, "A"},
        {"empty", "", 40, ""},
        {"surrogate pairs are one character each", astral, 30, astral.left(2) + "..."},
        {"a surrogate pair alone", astral, 14, astral.left(2)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeMeasurer measurer;
        // The text is shortened in place, so each case works on a copy and keeps its original.
        QString text = c.text;
        CListCtrlExCore::FitTextToWidth(measurer, text, c.width);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(FitTextToWidth, MeasuresOnlyTheCharactersThatCanFit) {
    // A cell's text may be very long; shortening must not cost in proportion to its length.
    CFakeMeasurer measurer;
    // 100,002 characters, of which a width of 40 leaves two and the dots: 24 + 9 = 33.
    QString text = "AB" + QString(100'000, QChar('C'));
    CListCtrlExCore::FitTextToWidth(measurer, text, 40);
    EXPECT_EQ(text, "AB...");
    // The bound is on the sum over all Width calls, repeated measuring of the same characters
    // included. Measuring the whole text even once would add 100,002.
    EXPECT_LT(measurer.m_measured, 20);
}

// Every character one pixel wide, the narrowest a character can be; "..." is 3.
class COnePixelMeasurer : public CTextMeasurer {
public:
    // Counts characters, not QChars, so a width of n pixels holds n characters. That is the
    // hardest case for a text of which only the beginning was decoded.
    qreal Width(QStringView text) const override { return static_cast<qreal>(text.toUcs4().size()); }
};

// 4 MiB of GBK: Chinese characters and ASCII letters, so that a cut could split a character.
std::string HugeGbkText() {
    // The literals below are split because a hex escape swallows every hex digit that follows it:
    // written in one piece, the a and b would become part of the escape before them.
    std::string text;
    // The size is checked before each 6-byte round, so the text ends on a whole round: 699,051
    // rounds, 4,194,306 bytes. The caller divides by 6 to rebuild the same text in Unicode and
    // depends on this.
    while (text.size() < (4u << 20))
        text +=
            "\xD6\xD0"
            "ab"
            "\xCE\xC4";  // 中ab文
    return text;
}

TEST(HugeCell, DecodesOnlyWhatTheWidestColumnCanShowAndShortensItAsTheWholeText) {
    constexpr int kMax = CListCtrlEx::kMaxColumnWidth;
    // Both strings must stay alive while the list is read, because the rows refer to the bytes of
    // their texts.
    const std::string huge = HugeGbkText();
    const std::string small =
        "\xD6\xD0"
        "ab";
    CListTestRows rows;
    CListCtrlEx list;
    list.InsertColumn(0, "A", 0, kMax + 1000);  // no wider than a column can be
    list.InsertColumn(1, "B", 0, 50);
    rows.Add(huge);
    rows.SetText(0, 1, small);
    rows.ShowIn(list);
    EXPECT_EQ(list.header()->sectionSize(0), kMax);
    // The limit must hold for a later resize as well as for the width given on insertion;
    // otherwise a column could outgrow the decoded beginning.
    list.header()->resizeSection(1, kMax + 1);
    EXPECT_LE(list.header()->sectionSize(1), kMax);

    // One round of 6 bytes decodes to 4 characters, so this is the full decoded text to which the
    // cell's beginning is compared.
    const QString whole = QString::fromUtf8("中ab文").repeated(qsizetype(huge.size() / 6));
    const std::optional<SListItem> cell = CListCtrlExProbe(list).m_core.FetchItem(0, 0);
    ASSERT_TRUE(cell.has_value());
    // Upper bound: kMax pixels hold at most kMax characters of one pixel, and a character takes at
    // most two QChars.
    EXPECT_LE(cell->strText.size(), 2 * kMax);
    // Lower bound, in characters: with fewer than kMax, one-pixel characters would leave part of
    // the widest column empty.
    EXPECT_GE(cell->strText.toUcs4().size(), kMax);
    EXPECT_TRUE(whole.startsWith(cell->strText));
    EXPECT_EQ(list.model()->index(0, 0).data().toString(), cell->strText);  // what a typed search reads
    EXPECT_EQ(CListCtrlExProbe(list).m_core.FetchItem(0, 1)->strText,
              QString::fromUtf8("中ab"));  // short texts whole

    // In any text rectangle of any column, even of one-pixel characters, the beginning is
    // shortened exactly as the whole text is.
    for (int width : {-1, 0, 14, 100, 1000, kMax - 12, kMax - 4, kMax}) {
        COnePixelMeasurer measurer;
        QString shown = cell->strText;
        QString full = whole;
        // At width kMax a beginning of exactly kMax characters would fit and get no dots, while
        // the whole text is cut and gets them. The last width of the loop therefore needs the
        // beginning to be longer than the column can show.
        CListCtrlExCore::FitTextToWidth(measurer, shown, width);
        CListCtrlExCore::FitTextToWidth(measurer, full, width);
        EXPECT_EQ(shown, full) << "width " << width;
    }
}

// Non-white pixels of an image, as a bounding rectangle (empty when none).
QRect InkBounds(const QImage& image) {
    // A default QRect is null, and uniting a null rectangle with another gives the other, so the
    // first ink pixel sets the bounds.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Any pixel that is not pure white counts, so the faint edge pixels of smoothed glyphs
            // widen the bounds too.
            if (image.pixel(x, y) != qRgb(255, 255, 255)) bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

TEST(DrawCellText, DrawsOneFittedLineAlignedByTheFormat) {
    enum EPlace { kNothing, kLeft, kRight, kCentre };
    struct SCase {
        const char* name;
        QString text;
        int format;
        int width;
        EPlace place;
    };
    const std::vector<SCase> cases = {
        {"left", "WWW", CListCtrlEx::kFormatLeft, 200, kLeft},
        {"right", "WWW", CListCtrlEx::kFormatRight, 200, kRight},
        {"centre", "WWW", CListCtrlEx::kFormatCenter, 200, kCentre},
        {"centre wins over right", "WWW", CListCtrlEx::kFormatCenter | CListCtrlEx::kFormatRight, 200,
         kCentre},
        {"no width", "WWW", CListCtrlEx::kFormatLeft, 0, kNothing},
        {"negative width", "WWW", CListCtrlEx::kFormatLeft, -5, kNothing},
        {"empty text", "", CListCtrlEx::kFormatLeft, 200, kNothing},
    };
    CListCtrlEx list;
    // The cell covers x 50 to 249 of a 320-pixel image. The margins on both sides stay in view, so
    // text that leaves the cell shows up as a negative gap.
    const QRect whole(50, 0, 200, 24);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(320, 24, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            // The inner block ends the painter before the image is read.
            QPainter painter(&image);
            painter.setPen(Qt::black);
            SListItem item;
            item.strText = c.text;
            CListCtrlExProbe(list).m_core.DrawCellText(&painter, item, c.format, QRect(50, 0, c.width, 24));
        }
        const QRect ink = InkBounds(image);
        // An empty rectangle has no meaningful edges, so these cases must leave before the gaps
        // are computed.
        if (c.place == kNothing) {
            EXPECT_TRUE(ink.isEmpty());
            continue;
        }
        ASSERT_FALSE(ink.isEmpty());
        // QRect::right() is the last pixel inside (249 here), so both gaps are 0 when the ink
        // touches the cell's edges.
        const int leftGap = ink.left() - whole.left(), rightGap = whole.right() - ink.right();
        EXPECT_GE(leftGap, 0);
        EXPECT_GE(rightGap, 0);
        if (c.place == kLeft) {
            // A few pixels are allowed because a glyph's ink need not begin exactly where its
            // advance does.
            EXPECT_LE(leftGap, 3);
        } else if (c.place == kRight) {
            EXPECT_LE(rightGap, 3);
        } else {
            EXPECT_LE(std::abs(leftGap - rightGap), 3);
        }
    }
}

TEST(DrawCellText, ShortensToTheRectanglesWidthInThePaintersFont) {
    CListCtrlEx list;
    QImage image(400, 24, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    SListItem item;
    item.strText = QString(40, QChar('W'));
    QString fitted = item.strText;
    // Fits a copy with the painter's own font first, to establish that 60 pixels really force a
    // cut; without that the ink check below would prove nothing about shortening.
    CListCtrlExProbe(list).m_core.FitTextToWidth(&painter, fitted, 60);
    ASSERT_TRUE(fitted.endsWith("..."));
    ASSERT_LE(painter.fontMetrics().horizontalAdvance(fitted), 60);
    CListCtrlExProbe(list).m_core.DrawCellText(&painter, item, CListCtrlEx::kFormatLeft,
                                               QRect(10, 0, 60, 24));
    // Painting must be finished before the pixels are read.
    painter.end();
    const QRect ink = InkBounds(image);
    ASSERT_FALSE(ink.isEmpty());
    // The rectangle's last pixel is x 69, so the bound of 70 leaves one pixel of slack for
    // smoothing.
    EXPECT_LE(ink.right(), 10 + 60);
}

TEST(FillCell, HighlightsTheWholeCellOrOnlyColumn0sLabel) {
    const QColor background(255, 255, 255), highlight(0, 0, 200);
    const QRect cell(0, 0, 100, 6);
    // An icon area of 16 pixels at the left, and a label that also stops 10 short of the right.
    const QRect label = CListCtrlExCore::LabelRectOfCell(cell, 16).adjusted(0, 0, -10, 0);
    ASSERT_EQ(label.left(), 16);
    struct SCase {
        const char* name;
        bool selected;
        bool labelOnly;
        QColor left, middle, right;  // at x 5, 50, 95
    };
    const std::vector<SCase> cases = {
        {"not selected", false, false, background, background, background},
        {"not selected, column 0 first", false, true, background, background, background},
        {"selected", true, false, highlight, highlight, highlight},
        {"selected, column 0 first", true, true, background, highlight, background},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(100, 6, QImage::Format_RGB32);
        // Black is neither the background nor the highlight, so a pixel that FillCell leaves
        // unpainted fails every case.
        image.fill(Qt::black);
        {
            QPainter painter(&image);
            // Both pointers are optional: a null label extends the highlight to the whole cell,
            // and a null highlight means the cell is not selected.
            CListCtrlExCore::FillCell(&painter, cell, c.labelOnly ? &label : nullptr, background,
                                      c.selected ? &highlight : nullptr);
        }
        EXPECT_EQ(image.pixelColor(5, 3), c.left);
        EXPECT_EQ(image.pixelColor(50, 3), c.middle);
        EXPECT_EQ(image.pixelColor(95, 3), c.right);
    }
    EXPECT_EQ(CListCtrlExCore::LabelRectOfCell(cell, 0), cell);  // this list: no icon area
}

TEST(FetchItem, CopiesOneCellWithTheRowsStates) {
    CListTestRows rows;
    CListCtrlEx list;
    list.InsertColumn(0, "A", 0, 50);
    list.InsertColumn(1, "B", 0, 50, 4);             // shows sub-item 4
    const std::string chinese = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
    // The rows carry the values 100, 101 and 102, so the value read back also tells which row was
    // fetched.
    for (int i = 0; i < 3; ++i) rows.Add("x", 100 + i);
    rows.SetText(1, 4, chinese);
    rows.ShowIn(list);
    QItemSelectionModel& selection = *list.selectionModel();
    selection.select(list.model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current index without touching the selection. Row 1 is then selected but
    // not focused and row 2 focused but not selected, which lets the two state bits be checked
    // apart.
    selection.setCurrentIndex(list.model()->index(2, 1), QItemSelectionModel::NoUpdate);

    const std::optional<SListItem> cell = CListCtrlExProbe(list).m_core.FetchItem(1, 1);
    ASSERT_TRUE(cell.has_value());
    EXPECT_EQ(cell->nItem, 1);
    // The column that was asked for, not sub-item 4, which supplies its text.
    EXPECT_EQ(cell->nSubItem, 1);
    EXPECT_EQ(cell->strText, QString::fromUtf8("中文"));
    EXPECT_EQ(cell->nState, CListCtrlEx::kStateSelected);
    EXPECT_EQ(cell->lParam, 101);
    // The focus mark belongs to the row, whatever column holds the current index.
    EXPECT_EQ(CListCtrlExProbe(list).m_core.FetchItem(2, 0)->nState, CListCtrlEx::kStateFocused);
    EXPECT_EQ(CListCtrlExProbe(list).m_core.FetchItem(0, 0)->nState, 0u);
    // Row 0 was given no text for sub-item 4: the cell still exists and its text is empty, unlike
    // the cells outside the list below, which give no value at all.
    EXPECT_TRUE(CListCtrlExProbe(list).m_core.FetchItem(0, 1)->strText.isEmpty());
    EXPECT_FALSE(CListCtrlExProbe(list).m_core.FetchItem(3, 0).has_value());
    EXPECT_FALSE(CListCtrlExProbe(list).m_core.FetchItem(-1, 0).has_value());
    EXPECT_FALSE(CListCtrlExProbe(list).m_core.FetchItem(0, 2).has_value());
}

// The palette of the pixel tests: every colour distinct, and distinct from every inverse.
const QColor kBase(255, 255, 255);
const QColor kHighlight(0x20, 0x50, 0xB0);
const QColor kHighlightText(0xFF, 0xE0, 0x40);
const QColor kButton(0x90, 0xC0, 0x90);
const QColor kWindowText(0x60, 0x00, 0x00);

constexpr int kRows = 10;
constexpr int kColumns = 7;
constexpr int kColumnWidth = 70;

int Distance(QRgb a, QRgb b) {
    // The sum of the three channel differences: 0 for equal colours, 765 between black and white.
    // Alpha is ignored.
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

QRgb Inverse(const QColor& colour) {
    // Flips the three colour channels and leaves alpha opaque, so the result can be compared
    // directly with a pixel of an RGB32 image. The highlight 20 50 B0 becomes DF AF 4F.
    return colour.rgb() ^ 0x00FFFFFFu;
}

// A shown window with the list (seven columns, kRows rows of short texts) and a line edit to
// take the focus away.
class ListDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        QPalette palette = m_window.palette();
        palette.setColor(QPalette::Base, kBase);
        palette.setColor(QPalette::Highlight, kHighlight);
        palette.setColor(QPalette::HighlightedText, kHighlightText);
        palette.setColor(QPalette::Button, kButton);
        palette.setColor(QPalette::WindowText, kWindowText);
        m_window.setPalette(palette);
        auto* layout = new QVBoxLayout(&m_window);
        // Created without a parent; adding it to the layout makes the window its owner, so nothing
        // here deletes it. The same holds for the line edit.
        m_list = new CListCtrlEx;
        m_edit = new QLineEdit;
        layout->addWidget(m_list);
        layout->addWidget(m_edit);
        m_list->SetExtendedStyle(CListCtrlEx::kFullRowSelect | CListCtrlEx::kHeaderDragDrop);
        for (int col = 0; col < kColumns; ++col) m_list->InsertColumn(col, "H", 0, kColumnWidth);
        for (int row = 0; row < kRows; ++row) {
            for (int col = 0; col < kColumns; ++col)
                m_texts.push_back(std::string(1, char('a' + col)) + std::to_string(row));
        }
        // A second loop, begun when m_texts is complete: the cells point into its strings, and a
        // growing vector moves short strings together with their bytes. Row 3, column 2 is element
        // 23, "c3".
        for (int row = 0; row < kRows; ++row) {
            m_rows.Add(m_texts[row * kColumns]);
            for (int col = 1; col < kColumns; ++col) m_rows.SetText(row, col, m_texts[row * kColumns + col]);
        }
        m_rows.ShowIn(*m_list);
        // 550 pixels for 490 of columns, so that the whole row is visible without scrolling.
        m_window.resize(kColumns * kColumnWidth + 60, 400);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        m_window.activateWindow();
        // Keyboard focus needs an active window, and the highlight colour depends on focus. If a
        // wait fails here, the body of the test is not run.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    }

    // Renders the viewport anew, whatever has reached the screen. The common format makes images
    // comparable with == and their pixels with opaque QRgb values.
    QImage Grab() const { return m_list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // The cell at display position pos of a row, in viewport coordinates.
    QRect Cell(int row, int pos) const {
        // Gives only the vertical extent; the horizontal one comes from the header, which knows
        // the dragged order and the scroll offset.
        const QRect rowRect = m_list->visualRect(m_list->model()->index(row, 0));
        const QHeaderView& header = *m_list->header();
        const int logical = header.logicalIndex(pos);
        return QRect(header.sectionViewportPosition(logical), rowRect.top(), header.sectionSize(logical),
                     rowRect.height());
    }

    void Click(int row, Qt::KeyboardModifiers modifiers) {
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, modifiers, Cell(row, 0).center());
    }

    void FocusOn(QWidget* widget) {
        widget->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return widget->hasFocus(); }));
    }

    // Members are destroyed in reverse order, so the window and its list go first, while the rows
    // and the bytes they point at still exist. Keep these two above m_window.
    std::vector<std::string> m_texts;  // the bytes the cells point at
    CListTestRows m_rows;
    QWidget m_window;
    CListCtrlEx* m_list = nullptr;
    QLineEdit* m_edit = nullptr;
};

TEST_F(ListDrawTest, HighlightFollowsSelectionAndFocusAndOnlyTheFocusedRowGetsTheFocusRectangle) {
    struct SCase {
        const char* name;
        std::vector<int> clicks;  // the first a plain click, the others with Ctrl
        bool listFocused;
        int column0Position;
    };
    const std::vector<SCase> cases = {
        {"one row, list focused", {3}, true, 0},
        {"one row, list not focused", {3}, false, 0},
        {"three rows, list focused", {2, 5, 7}, true, 0},
        {"three rows, list not focused", {2, 5, 7}, false, 0},
        {"column 0 dragged to display position 3", {4, 8}, true, 3},
    };
    QHeaderView& header = *m_list->header();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The header is shared by all cases, so column 0 is moved from wherever it stands now
        // rather than from position 0.
        header.moveSection(header.visualIndex(0), c.column0Position);
        for (std::size_t i = 0; i < c.clicks.size(); ++i)
            Click(c.clicks[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier);
        // The cast gives both branches a common type, which the two unrelated widget pointers
        // lack.
        FocusOn(c.listFocused ? static_cast<QWidget*>(m_list) : m_edit);
        const QImage image = Grab();

        for (int row = 0; row < kRows; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            const bool selected = std::find(c.clicks.begin(), c.clicks.end(), row) != c.clicks.end();
            const QColor fill = !selected ? kBase : c.listFocused ? kHighlight : kButton;
            const bool lightText = selected && c.listFocused;
            const QRgb text = (lightText ? kHighlightText : kWindowText).rgb();
            const QRgb otherText = (lightText ? kWindowText : kHighlightText).rgb();
            // The last click, plain or with Ctrl, leaves its row current, so that row alone should
            // carry the focus mark.
            const bool focusRect = c.listFocused && row == c.clicks.back();

            for (int pos = 0; pos < kColumns; ++pos) {
                SCOPED_TRACE("display position " + std::to_string(pos));
                const QRect cell = Cell(row, pos);
                const int middle = cell.center().y();
                // The whole cell, column 0's label included (this list reserves no icon area).
                EXPECT_EQ(image.pixelColor(cell.left() + 1, middle), fill);
                // Sampled near the right edge, clear of the left-aligned short text, and off the
                // outline where the focus dots run.
                EXPECT_EQ(image.pixelColor(cell.right() - 3, middle), fill);
                // The text: the pixel that differs most from the fill is of the text colour.
                QRgb ink = fill.rgb();
                // Searches the left half of the cell without its outline, whose inverted dots
                // would otherwise differ most from the fill.
                for (int y = cell.top() + 1; y < cell.bottom(); ++y) {
                    for (int x = cell.left() + 1; x < cell.left() + kColumnWidth / 2; ++x) {
                        if (Distance(image.pixel(x, y), fill.rgb()) > Distance(ink, fill.rgb()))
                            ink = image.pixel(x, y);
                    }
                }
                ASSERT_NE(ink, fill.rgb()) << "no text";
                // Smoothed glyphs may contain no pixel of the pure text colour, so it is enough
                // that the strongest one lies nearer to the expected colour than to the other.
                EXPECT_LT(Distance(ink, text), Distance(ink, otherText));
            }

            // The focus rectangle inverts every other pixel of the row's outline, across all columns.
            const int top = Cell(row, 0).top();
            int inverted = 0, invertedInLastCell = 0;
            for (int x = 0; x < image.width(); ++x) {
                for (int y : {top, Cell(row, 0).bottom()}) {
                    if (image.pixel(x, y) != Inverse(fill)) continue;
                    ++inverted;
                    if (x > Cell(row, kColumns - 1).left()) ++invertedInLastCell;
                }
            }
            int invertedOnLeftEdge = 0;
            // The left edge is counted apart from the top and bottom lines, so a mark drawn
            // without its left side is noticed.
            for (int y = top; y <= Cell(row, 0).bottom(); ++y)
                invertedOnLeftEdge += image.pixel(0, y) == Inverse(fill);
            if (focusRect) {
                EXPECT_GT(invertedInLastCell, 0);
                EXPECT_GT(invertedOnLeftEdge, 0);
            } else {
                EXPECT_EQ(inverted, 0);
                EXPECT_EQ(invertedOnLeftEdge, 0);
            }
        }
        // Clears the selection but not the current index; the next case's plain click sets both.
        m_list->clearSelection();
    }
}

TEST_F(ListDrawTest, PaintsTheDisplayOrderWithColumn0sTextInItsLabel) {
    // Each cell compared with the same column's cell before column 0 was dragged to position 3;
    // the outline of a cell, where a focus rectangle may pass, is left out.
    QHeaderView& header = *m_list->header();
    const int row = 6;
    Click(row, Qt::NoModifier);
    const auto inside = [&](const QImage& image, int pos) {
        // Cell reads the header as it stands at the call, so the columns must be cut out of the
        // first image before the section is moved.
        return image.copy(Cell(row, pos).adjusted(1, 1, -1, -1));
    };
    const QImage before = Grab();
    std::vector<QImage> columns;
    for (int col = 0; col < kColumns; ++col) columns.push_back(inside(before, col));
    // If two columns looked alike, the comparison below could not tell a wrong order from a right
    // one.
    ASSERT_NE(columns[0], columns[1]);
    header.moveSection(0, 3);
    const QImage after = Grab();
    // Moving section 0 to position 3 shifts columns 1 to 3 one place left, so position 3 is
    // compared with column 0's earlier image.
    const std::vector<int> order = {1, 2, 3, 0, 4, 5, 6};
    for (int pos = 0; pos < kColumns; ++pos)
        EXPECT_TRUE(inside(after, pos) == columns[order[pos]]) << "position " << pos;
}

TEST_F(ListDrawTest, HorizontalScrollingMovesEverything) {
    m_window.resize(300, 400);
    // The window is now narrower than the 490 pixels of columns. The scroll range must exceed the
    // shift of 51, or setValue would be clamped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_list->horizontalScrollBar()->maximum() > 60; }));
    Click(3, Qt::NoModifier);
    FocusOn(m_list);
    const QImage before = Grab();
    constexpr int kShift = 51;  // odd, so that the dotted focus rectangle must move too
    m_list->horizontalScrollBar()->setValue(kShift);
    const QImage after = Grab();
    const int bottom = Cell(kRows - 1, 0).bottom();
    ASSERT_LT(bottom, before.height());
    ASSERT_NE(before, after);
    int mismatches = 0;
    for (int y = 0; y <= bottom; ++y) {
        // Compares the strip visible in both grabs: after the shift, x shows what was at x + 51
        // before.
        for (int x = 0; x + kShift < before.width(); ++x)
            mismatches += after.pixel(x, y) != before.pixel(x + kShift, y);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(ListDrawTest, ARowWithAHugeFieldLooksAsWithABeginningOfIt) {
    const std::string huge = HugeGbkText();
    // 300 bytes are 50 whole rounds, so no character is split, and their 200 characters are more
    // than a 70-pixel column can show.
    const std::string beginning = huge.substr(0, 300);
    const int row = 4;
    Click(row, Qt::NoModifier);
    const QRect rowRect(0, Cell(row, 0).top(), m_list->viewport()->width(), Cell(row, 0).height());
    std::vector<QImage> shown;
    for (const std::string* text : {&beginning, &huge}) {
        for (int col = 0; col < kColumns; ++col) m_rows.SetText(row, col, *text);
        shown.push_back(Grab().copy(rowRect));
    }
    // Puts back the fixture's own texts before the two local strings are destroyed, since the
    // cells point at the bytes; it also supplies the ordinary row for the last comparison.
    for (int col = 0; col < kColumns; ++col) m_rows.SetText(row, col, m_texts[row * kColumns + col]);
    EXPECT_TRUE(shown[0] == shown[1]);
    EXPECT_FALSE(shown[0] == Grab().copy(rowRect));  // the texts are painted at all
}

TEST_F(ListDrawTest, TheScreenFollowsTheKeysAndTheFocus) {
    // What reaches the window, not a fresh rendering: a row whose state changed is repainted
    // whole, even when the view itself would repaint only the current cell (no full-row style).
    m_list->SetExtendedStyle(CListCtrlEx::kHeaderDragDrop);
    const auto onScreen = [&](int row, const QColor& fill, bool focusRect) {
        // Polls until the row looks as expected and returns false on a timeout, because repaints
        // reach the screen some time after the event.
        return QTest::qWaitFor([&] {
            // The screen grab covers the whole window, so cell rectangles must be shifted by the
            // viewport's offset in it.
            const QPoint at = m_list->viewport()->mapTo(&m_window, QPoint(0, 0));
            const QImage image = m_window.windowHandle()->screen()->grabWindow(m_window.winId()).toImage();
            for (int pos = 0; pos < kColumns; ++pos) {
                const QImage cell =
                    image.copy(Cell(row, pos).translated(at)).convertToFormat(QImage::Format_RGB32);
                int inverted = 0;
                // The top line of pixels is enough: the focus rectangle runs along it through
                // every cell, so each cell must have some inverted pixels, or none when the row is
                // not focused.
                for (int x = 0; x < cell.width(); ++x) inverted += cell.pixel(x, 0) == Inverse(fill);
                if (cell.pixelColor(cell.width() - 3, cell.height() / 2) != fill ||
                    (inverted > 0) != focusRect)
                    return false;
            }
            return true;
        });
    };
    Click(3, Qt::NoModifier);
    FocusOn(m_list);
    EXPECT_TRUE(onScreen(3, kHighlight, true));
    QTest::keyClick(m_list, Qt::Key_Down, Qt::ControlModifier);  // moves only the focus mark
    EXPECT_TRUE(onScreen(3, kHighlight, false));
    EXPECT_TRUE(onScreen(4, kBase, true));
    // Without Ctrl the selection follows the focus: from row 4 both go to row 5, and row 3 loses
    // its highlight.
    QTest::keyClick(m_list, Qt::Key_Down);
    EXPECT_TRUE(onScreen(3, kBase, false));
    EXPECT_TRUE(onScreen(5, kHighlight, true));
    FocusOn(m_edit);
    // Losing the focus changes both the fill and the mark, though neither the selection nor the
    // current row has changed.
    EXPECT_TRUE(onScreen(5, kButton, false));
}

}  // namespace
