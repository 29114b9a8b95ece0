// A soak of the query window: thousands of random but valid user actions from one seed, with
// what the window must show checked after every one of them. The expectations are worked out
// here from the card fields and from the actions so far, never asked of the window's own code.
//
// CARDQUERY_SOAK_ACTIONS sets the number of actions (default 2000), CARDQUERY_SOAK_SEED the seed
// (default 1). A failure prints both and the last actions: in the same build, the same pair
// replays the same run.
#include <QApplication>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cardgen_core.h"
#include "core/card_loader.h"
#include "platform/modal_run.h"
#include "res/resources.h"
#include "support/gui_fixture.h"
#include "support/query_dlg_probe.h"
#include "window/card_query_dlg.h"

namespace {

// Drives the query window with simulated mouse and keyboard input drawn from a seeded generator,
// and keeps beside it a small model of what the window should show. DrawAction picks a weighted
// action, Act performs it on the real widgets and updates the model, and the test loop then
// compares the two through CheckInvariants and, after a search, CheckSearch. Order matters around
// the input: CardShown reads the selection that the input left, while AskSearch must copy the
// search fields before it. Free functions rebuild the expected row and information texts from the
// card fields, in GBK, and convert them for comparison with the widgets.
constexpr int kGeneratedCards = 300;
constexpr int kDefaultActions = 2000;
constexpr std::uint64_t kDefaultSeed = 1;
constexpr int kMaxOpenViewers = 6;  // with this many open, no list double-click is drawn
// Bounds the list of last actions printed with a failure; Note drops the oldest line beyond it.
constexpr std::size_t kHistoryLength = 40;

// SplitMix64: the same sequence for a seed with every standard library.
class CSoakRandom {
public:
    explicit CSoakRandom(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next() {
        // The state advances by a fixed odd step and the shifts and multiplications mix a copy of
        // it, so the whole position in the sequence is this one number, and unsigned overflow
        // simply wraps.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in 0..n-1; 0 when n <= 0.
    int Below(int n) {
        // An empty range returns without drawing, so such a call leaves the sequence where it was.
        if (n <= 0) return 0;
        // Scales the upper 32 bits of the draw to the range instead of taking a remainder: with n
        // = 10, an upper half of 0x80000000 gives 5 and 0xFFFFFFFF gives 9. The product of two
        // 32-bit values fits in 64 bits, so it cannot overflow.
        return static_cast<int>(((Next() >> 32) * static_cast<std::uint64_t>(n)) >> 32);
    }
    // Both ends are included. With high below low the range is empty and the result is low,
    // without a draw.
    int Between(int low, int high) { return low + Below(high - low + 1); }
    // Draws 0 to 99, so 0 never passes and 100 always does.
    bool Percent(int p) { return Below(100) < p; }
    // x first, then y: one statement each, so that every compiler draws them in the same order.
    QPoint Point(int xLow, int xHigh, int yLow, int yHigh) {
        const int x = Between(xLow, xHigh);
        const int y = Between(yLow, yHigh);
        return QPoint(x, y);
    }
    // Both sides come from the same range, the width drawn first.
    QSize Size(int low, int high) {
        const QPoint p = Point(low, high, low, high);
        return QSize(p.x(), p.y());
    }

private:
    std::uint64_t m_state;
};

// Reads a whole decimal number from the environment. An unset or empty variable gives the
// fallback, and so does text with anything left after the digits: "500" gives 500, "500x" and
// "abc" give the fallback.
std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // strtoull leaves end at the first character it did not use, or at the start when it found no
    // digits, so a terminating zero here means that the whole text was a number.
    return *end == '\0' ? value : fallback;
}

QString Screen(std::string_view gbkText) {
    return QString::fromStdString(gbk::ToUtf8(gbkText));
}
// The way back from widget text to the bytes the card fields are compared in. A text for which the
// conversion gives no result becomes the single text "?" as a whole, not character by character.
std::string Gbk(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return gbk::FromUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())))
        .value_or("?");
}
std::string Utf8(std::string_view gbkText) {
    return gbk::ToUtf8(gbkText);
}

// The card number as the C library reads the number field.
int NumberOf(const CCardRecord& card) {
    // The field is a view into a longer text and need not end in a zero, so it is copied into a
    // string before atoi reads it. "0012" gives 12, " 7" gives 7, "310abc" gives 310, "-3" gives
    // -3 and an empty field gives 0.
    return std::atoi(std::string(card.m_strNumber).c_str());
}

// Takes the number as it stands, without padding: "0012" in the number field leads to
// image/12.jpg. The path is relative, so it depends on the current folder.
std::string PicturePathOf(int number) {
    return "image/" + std::to_string(number) + ".jpg";
}

// GBK forms of the kind names, converted once.
struct SKinds {
    std::string normal = gbk::Literal("普通怪兽");
    std::string fusion = gbk::Literal("融合怪兽");
    std::string ritual = gbk::Literal("仪式怪兽");
    std::string effect = gbk::Literal("效果怪兽");
    std::string spell = gbk::Literal("魔法");
    std::string trap = gbk::Literal("陷阱");
};
// Built on the first call and kept for the rest of the process, so the pointers that ExpectedInfo
// takes to its members stay valid.
const SKinds& Kinds() {
    static const SKinds kinds;
    return kinds;
}

// Compares whole texts byte for byte, so a kind with a trailing blank, as in the first awkward
// line, is not a monster.
bool IsMonsterKind(std::string_view kind) {
    const SKinds& k = Kinds();
    return kind == k.normal || kind == k.fusion || kind == k.ritual || kind == k.effect;
}

// 日文名, 中文名, 卡种, 属性, 卡包, 攻, 防; attribute, attack and defence for monsters only.
std::array<std::string_view, 7> ExpectedRow(const CCardRecord& card) {
    const bool monster = IsMonsterKind(card.m_strKind);
    return {card.m_strNameJp,
            card.m_strNameCn,
            card.m_strKind,
            monster ? card.m_strAttribute : std::string_view(),
            card.m_strPack,
            monster ? card.m_strAtk : std::string_view(),
            monster ? card.m_strDef : std::string_view()};
}

// The information text of a card, or nothing for a kind that has none.
std::optional<std::string> ExpectedInfo(const CCardRecord& card) {
    enum class ELine {
        Pack,
        NameJp,
        NameCn,
        Rarity,
        Kind,
        Attribute,
        Race,
        Atk,
        Def,
        EffectSpeed,
        SpellType,
        TrapType,
        Effect
    };
    // Pairs a label with a pointer to a member of the record, so that one loop can read whichever
    // field a layout names.
    struct SLine {
        const char* label;
        std::string_view CCardRecord::*field;
    };
    static const std::map<ELine, SLine> kLines = {
        {ELine::Pack, {"卡包:", &CCardRecord::m_strPack}},
        {ELine::NameJp, {"日文名:", &CCardRecord::m_strNameJp}},
        {ELine::NameCn, {"中文名:", &CCardRecord::m_strNameCn}},
        {ELine::Rarity, {"罕贵度:", &CCardRecord::m_strRarity}},
        {ELine::Kind, {"卡种:", &CCardRecord::m_strKind}},
        {ELine::Attribute, {"属性:", &CCardRecord::m_strAttribute}},
        {ELine::Race, {"种族:", &CCardRecord::m_strRace}},
        {ELine::Atk, {"攻:", &CCardRecord::m_strAtk}},
        {ELine::Def, {"防:", &CCardRecord::m_strDef}},
        {ELine::EffectSpeed, {"效果速度:", &CCardRecord::m_strEffectSpeed}},
        {ELine::SpellType, {"魔法种类:", &CCardRecord::m_strSpellType}},
        {ELine::TrapType, {"陷阱种类:", &CCardRecord::m_strTrapType}},
        {ELine::Effect, {"效果:", &CCardRecord::m_strEffect}},
    };
    using enum ELine;
    const SKinds& k = Kinds();
    // The order within a layout is the order of the lines in the information box. The kinds differ
    // in their tail: a normal monster has no effect line, and only the effect monster has an
    // effect speed among the monsters.
    const std::pair<const std::string*, std::vector<ELine>> kLayouts[] = {
        {&k.normal, {Pack, NameJp, NameCn, Rarity, Kind, Attribute, Race, Atk, Def}},
        {&k.fusion, {Pack, NameJp, NameCn, Rarity, Kind, Attribute, Race, Atk, Def, Effect}},
        {&k.ritual, {Pack, NameJp, NameCn, Rarity, Kind, Attribute, Race, Atk, Def, Effect}},
        {&k.effect, {Pack, NameJp, NameCn, Rarity, Kind, Attribute, Race, Atk, Def, EffectSpeed, Effect}},
        {&k.spell, {Pack, NameJp, NameCn, Rarity, Kind, EffectSpeed, SpellType, Effect}},
        {&k.trap, {Pack, NameJp, NameCn, Rarity, Kind, EffectSpeed, TrapType, Effect}},
    };
    for (const auto& [kind, lines] : kLayouts) {
        // An exact match is needed, as in IsMonsterKind. A kind that matches no layout falls
        // through to the empty result below.
        if (card.m_strKind != *kind) continue;
        std::string text;
        for (ELine which : lines) {
            const SLine& line = kLines.at(which);
            // The break goes between lines and not after the last one, because CheckInvariants
            // compares the text exactly.
            if (!text.empty()) text += "\r\n";
            text += gbk::Literal(line.label);
            text += card.*line.field;
        }
        return text;
    }
    // No text is different from an empty text: CardShown then keeps the information of the card
    // shown before.
    return std::nullopt;
}

// Awkward lines after the generated cards, so that the error paths run too. Line numbers are
// 1-based: the generated cards are lines 1 to kGeneratedCards.
std::string AwkwardLines() {
    const int n = kGeneratedCards;
    // Fills a full-length record in which just the kind and the number vary; the number also goes
    // into the name, which makes these rows easy to tell apart in a failure message.
    auto line = [](const std::string& kind, const std::string& number) {
        return CardLine({kind, "怪" + number, "4", "暗", "恶魔", "1200", "900", "1", "速攻", "反击", "SOD",
                         "难缠的卡", number, "ナンカイ", "平罕NR"});
    };
    return line("普通怪兽 ", std::to_string(n + 1)) +  // unrecognised kind, its own number
           line("魔法", "0") +                         // names no card
           line("陷阱", "99999") +                     // beyond the cards
           "\r\n" +                                    // an empty line: an empty record
           line("效果怪兽", "0012") +                  // names card 12
           line("融合怪兽", std::to_string(n + 4)) +   // names the empty record
           line("魔法", "-3") +                        // negative
           line("陷阱", " 7") +                        // leading blank: card 7
           CardLine({"普通怪兽", "短", "3", "水", "鱼", "300", "200", "", "", "", "DL2", "",
                     std::to_string(n + 9)}) +          // the short layout, its own number
           line("龙", std::to_string(n + 10) + "abc");  // unrecognised kind, digits then letters
}
// Must equal the number of lines AwkwardLines returns, the empty one included: SetUp compares the
// card count with it, and RandomRow and WritePictures take their ranges from it.
constexpr int kAwkwardLines = 10;

// Holds the window, the model of what it should show and the actions that move both. An action
// reports its own failure through m_actionError, while the state left behind is judged afterwards
// by the checks.
class SoakTest : public testing::Test {
protected:
    void SetUp() override {
        const cardgen::SDatabase db = cardgen::GenerateDatabase(kGeneratedCards, 20);
        // Without a line break at the end, the first awkward line would run on from the last
        // generated card and shift all the line numbers that follow.
        ASSERT_TRUE(db.bytes.ends_with("\r\n"));
        m_bytes = db.bytes + AwkwardLines();
        m_folder.WriteDatabase(m_bytes);
        WritePictures();
        // Installed before the window is created, so that a message raised during loading is
        // counted as well; the check at start-up expects none.
        SetMessageBoxHook([this](const QString& text, QMessageBox::Icon icon) {
            m_messages << text;
            if (icon != QMessageBox::Critical) m_wrongIcons++;
        });
        ASSERT_TRUE(m_file.Open("file/ocg.cqdb"));
        m_dlg.m_pFile = &m_file;
        ASSERT_TRUE(m_dlg.Create());
        m_dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
        // CardShown turns a card number into a position by subtracting 1, which holds only if each
        // of the 310 lines, the empty one too, became a record.
        ASSERT_EQ(g_cards.GetSize(), kGeneratedCards + kAwkwardLines);
        // Until a first card is shown the box holds the release notes. The picture number starts
        // at 0, which is why WritePictures also makes a picture for number 0.
        m_model.info = gbk::Literal(res::kReleaseNotes);
    }
    void TearDown() override {
        // The hook holds a pointer to this fixture and must be gone before the fixture is.
        SetMessageBoxHook(nullptr);
        // Viewers still open at the end are freed here. LiveViewers leaves out the query window's
        // own viewer, which is a member and must not be deleted.
        for (CPicDlg* v : LiveViewers()) delete v;
    }

    // Pictures in distinct colours for three cards in four; of the rest, some have a file that
    // does not decode (garbage or empty), so "picture" and "nothing" both come up.
    void WritePictures() {
        // The hue moves 47 degrees from one number to the next, so the picture of a neighbouring
        // card is recognised as wrong: 1 gives 47, 2 gives 94, and 8 gives 376 - 360 = 16.
        auto colourOf = [](int number) { return QColor::fromHsv((number * 47) % 360, 200, 230); };
        for (int number = 0; number <= kGeneratedCards + kAwkwardLines; ++number) {
            // Multiples of four get no proper picture: 4, 8, 12 and 16 have no file at all, 20 has
            // a file of garbage. Number 0 is exempt because the window starts on it and the empty
            // record leads to it.
            if (number % 4 == 0 && number != 0) {
                if (number % 20 == 0)
                    std::ofstream(PicturePathOf(number), std::ios::binary) << "not a picture";
                // Truncates the garbage written just before, so this one number stands for the
                // empty file; the order of the two statements matters.
                if (number == 40) std::ofstream(PicturePathOf(number), std::ios::binary | std::ios::trunc);
                continue;
            }
            m_folder.WritePicture(number, colourOf(number), QSize(24, 34));
            // Only pictures that decode are entered, so a missing number means an empty frame
            // whether the file is absent, garbage or empty.
            m_pictures[number] = colourOf(number);
        }
    }

    // What the window must show, kept from the actions.
    struct SModel {
        // A card of an unrecognised kind changes the picture number but not this text, so the two
        // may belong to different cards.
        std::string info;       // GBK: the last shown card of a known kind, or the release notes
        int pictureNumber = 0;  // the number in the path of the picture the frame shows
        int messages = 0;
        int opened = 0;
        int closed = 0;
        // The guarded pointer turns null when the viewer is deleted, which lets the checks notice
        // one that vanished instead of touching freed memory.
        std::vector<std::pair<QPointer<CPicDlg>, std::string>> viewers;  // open viewers, their paths
        // The entry the user last chose in the pack, kind and field combos; -1 once text was typed.
        int packEntry = 0;
        int kindEntry = 0;
        int fieldEntry = 0;
        std::string value;        // GBK: what the window last wrote into, or read from, box 1004
        bool valueTyped = false;  // the user typed into box 1004 since then
    };

    // The cast is unchecked, so the id must be that of a combo box.
    QComboBox* Combo(int id) { return static_cast<QComboBox*>(m_dlg.GetDlgItem(id)); }
    QLineEdit* ValueEdit() { return static_cast<QLineEdit*>(m_dlg.GetDlgItem(res::IDC_VALUE_EDIT)); }
    QPlainTextEdit* InfoEdit() { return static_cast<QPlainTextEdit*>(m_dlg.GetDlgItem(res::IDC_INFO)); }
    QWidget* Viewport() { return m_probe.m_list.viewport(); }
    // Counts the rows through Qt's model; CheckInvariants compares this with the control's own
    // count as well.
    int Rows() { return m_probe.m_list.model()->rowCount(); }

    // A closed viewer is still found here until its deferred deletion has run, so counts are taken
    // after the test loop has delivered those events.
    std::vector<CPicDlg*> LiveViewers() {
        std::vector<CPicDlg*> viewers;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* v = qobject_cast<CPicDlg*>(w); v != nullptr && v != &m_probe.m_picDlg)
                viewers.push_back(v);
        }
        return viewers;
    }

    // Returns the lowest row with any selected cell, whichever was clicked last: with row 3
    // selected, a Ctrl-click on row 8 still gives 3. Returns -1 when nothing is selected.
    int LowestSelectedRow() {
        QItemSelectionModel* selection = m_probe.m_list.selectionModel();
        for (int row = 0; row < Rows(); ++row) {
            if (selection->rowIntersectsSelection(row, QModelIndex())) return row;
        }
        return -1;
    }

    // The window has just been asked to show the first selected row's card (a click in the
    // list, Up or Down).
    void CardShown() {
        const int row = LowestSelectedRow();
        if (row < 0 || row >= static_cast<int>(m_probe.m_results.size()))
            return;  // the latter: caught by the row checks
        const int number = NumberOf(g_cards[m_probe.m_results[static_cast<std::size_t>(row)]]);
        // A number outside 1 to the card count costs one message and changes nothing else: text,
        // picture and box 1004 stay. The empty record, whose number reads as 0, ends here too.
        if (number < 1 || number > g_cards.GetSize()) {
            ++m_model.messages;
            return;
        }
        const CCardRecord card = g_cards[number - 1];
        // Takes the number of the card arrived at, not the one that led there. The line numbered
        // 304 leads to the empty record, whose own number is 0, so image/0.jpg is expected.
        m_model.pictureNumber = NumberOf(card);
        const std::optional<std::string> text = ExpectedInfo(card);
        if (text) m_model.info = *text;
        // Showing a card puts the window's stored value back into box 1004. With "龙" stored and
        // "兽" typed but not searched for, "龙" is expected again.
        m_model.valueTyped = false;
        ++m_stats.shown;
        if (!text) ++m_stats.shownWithoutText;
        if (m_pictures.count(m_model.pictureNumber) == 0) ++m_stats.shownWithoutPicture;
    }

    // ---- The user's actions ----

    QString RandomText() {
        // The labels of the "all" entries are in the pool on purpose: typed instead of chosen,
        // they are compared with the field like any other text.
        static const std::vector<QString> kPool = {
            "龙",       "兽",       "怪兽", "魔法", "陷阱",  "1000", "12",  "4",    "光",
            "301",      "SOD",      "其他", "DL1",  "平卡N", "琥珀", "XYZ", "效果", " ",
            "全部卡包", "全部卡种", "攻",   "星级", "1",     "战士", "普通"};
        QString text;
        switch (m_rng.Below(3)) {
            case 0:
                text = kPool[static_cast<std::size_t>(m_rng.Below(static_cast<int>(kPool.size())))];
                break;
            case 1: {  // the beginning of some field of some card
                const CCardRecord card = g_cards[m_rng.Below(g_cards.GetSize())];
                const int field = m_rng.Between(1, 15);
                // Converted before it is cut, so that the cut falls between characters and never
                // inside a two-byte GBK one.
                text = Screen(card.Field(field)).left(m_rng.Between(1, 4));
                break;
            }
            default:
                text = QString::number(m_rng.Below(3000));
                break;
        }
        return text.isEmpty() ? QStringLiteral("龙") : text;
    }

    // Any row, with the last few (where the awkward lines are listed) more often.
    int RandomRow() {
        // With all 310 rows listed, one draw in five lands in rows 298 to 309, of which 300 to 309
        // are the awkward lines. Lists of 20 rows or fewer use the even draw below. Needs at least
        // one row.
        if (Rows() > 2 * kAwkwardLines && m_rng.Percent(20))
            return Rows() - 1 - m_rng.Below(kAwkwardLines + 2);
        return m_rng.Below(Rows());
    }

    QPoint PointInRow(int row) {
        CListCtrlEx& list = m_probe.m_list;
        const QModelIndex index = list.model()->index(row, 0);
        // Must come before the measuring below: the rectangle of a row outside the visible part
        // would give a point that no click can reach.
        list.scrollTo(index);  // as the user scrolls to it
        const QRect rc = list.visualRect(index);
        // The right end of the last column in viewport coordinates. Columns 620 wide and scrolled
        // by 40 end at 580; in a viewport of 500 the click then falls between x = 1 and x = 498.
        const int columnsEnd = list.header()->length() - list.header()->offset();
        const int right = std::min(Viewport()->width(), columnsEnd) - 2;
        return QPoint(right > 1 ? m_rng.Between(1, right) : 1, rc.top() + rc.height() / 2);
    }

    // A point of the list below the last row or right of the last column, if there is one.
    std::optional<QPoint> EmptyPoint() {
        CListCtrlEx& list = m_probe.m_list;
        const int width = Viewport()->width();
        const int height = Viewport()->height();
        int below = 0;
        if (Rows() > 0) {
            const QRect last = list.visualRect(list.model()->index(Rows() - 1, 0));
            // With no rows this stays 0 and nearly the whole viewport counts as empty. A last row
            // that lies below the visible part gives a value beyond the height, which rules this
            // area out.
            below = last.bottom() + 1;
        }
        // The area below the rows is preferred. With the last row ending at 50 in a viewport of
        // 200, below is 51 and y is drawn from 52 to 198, clear of the edges.
        if (below < height - 2) return m_rng.Point(1, width - 2, below + 1, height - 2);
        const int columnsEnd = list.header()->length() - list.header()->offset();
        if (columnsEnd < width - 2) return m_rng.Point(columnsEnd + 1, width - 2, 1, height - 2);
        return std::nullopt;
    }

    // A copy of the search fields as they stood at the moment of asking; CheckSearch runs later,
    // when the window may have changed them.
    struct SSearchAsked {
        int packEntry, kindEntry, fieldEntry;
        std::string packText, kindText;
        QString fieldLabel, editText, valueListText;
    };
    // Must be called before the key or click that starts the search. The entry numbers come from
    // the model, because the combo's text alone does not tell a chosen entry from the same text
    // typed.
    SSearchAsked AskSearch() {
        SSearchAsked asked{
            m_model.packEntry,
            m_model.kindEntry,
            m_model.fieldEntry,
            Gbk(Combo(res::IDC_PACK)->currentText()),
            Gbk(Combo(res::IDC_KIND)->currentText()),
            m_model.fieldEntry >= 0 ? Combo(res::IDC_FIELD)->itemText(m_model.fieldEntry) : QString(),
            ValueEdit()->text(),
            Combo(res::IDC_VALUE_LIST)->currentText()};
        return asked;
    }
    void Searched(const SSearchAsked& asked) {
        ++m_stats.searches;
        // Arms the check: the test loop calls CheckSearch after an action only when this is set.
        m_search = asked;
        m_model.value = Gbk(asked.editText);  // the search reads box 1004 into the window
        m_model.valueTyped = false;
    }

    // The search starts again from all cards: the results are the cards of the chosen pack and
    // kind (a typed text is compared with the field) that pass the criterion; with no current
    // criterion nothing. Without a value, 无限制, 卡名 and 罕贵度 let every such card through.
    std::string CheckSearch(const SSearchAsked& asked) {
        std::vector<int> stage;
        for (int pos = 0; pos < g_cards.GetSize(); ++pos) {
            const CCardRecord card = g_cards[pos];
            // Entry 0 means all packs and skips the comparison. A typed text has entry -1, so even
            // the label of the "all" entry, when typed, is compared with the field.
            if (asked.packEntry != 0 && card.m_strPack != asked.packText) continue;
            if (asked.kindEntry != 0 && card.m_strKind != asked.kindText) continue;
            stage.push_back(pos);
        }
        const std::vector<int>& results = m_probe.m_results;
        std::ostringstream out;
        if (asked.fieldEntry < 0) {
            if (!results.empty())
                out << "the field combo has no current entry, yet the search listed " << results.size()
                    << " cards";
            return out.str();
        }
        // std::includes needs both lists in ascending order. The stage is built that way, and
        // CheckInvariants has already confirmed it for the results before this runs.
        if (!std::includes(stage.begin(), stage.end(), results.begin(), results.end())) {
            out << "the search listed a card outside pack '" << Utf8(asked.packText) << "' (entry "
                << asked.packEntry << "), kind '" << Utf8(asked.kindText) << "' (entry " << asked.kindEntry
                << ")";
            return out.str();
        }
        const QString& label = asked.fieldLabel;
        // 罕贵度 takes its value from the combo of values and the other two from box 1004, so a
        // different text decides for each whether a value was given.
        const bool everyCard = ((label == QStringLiteral("无限制") || label == QStringLiteral("卡名")) &&
                                asked.editText.isEmpty()) ||
                               (label == QStringLiteral("罕贵度") && asked.valueListText.isEmpty());
        if (everyCard && results != stage) {
            out << "criterion " << label.toStdString() << " without a value listed " << results.size()
                << " of the " << stage.size() << " cards of the pack and kind";
        }
        return out.str();
    }

    // Moves the window but not the model, since what follows from a choice differs from combo to
    // combo; callers that choose a pack, kind or field record it themselves.
    void Choose(int id, int index) {
        ChooseEntry(Combo(id), index);
        Note("choose entry " + std::to_string(index) + " '" + Combo(id)->itemText(index).toStdString() +
             "' in combo " + std::to_string(id));
    }

    void ClickList(QPoint point, Qt::KeyboardModifiers modifiers, const std::string& what) {
        QTest::mouseClick(Viewport(), Qt::LeftButton, modifiers, point);
        Note(what + " at (" + std::to_string(point.x()) + "," + std::to_string(point.y()) + ")" +
             ModifierText(modifiers));
        // Runs after clicks on empty space too: if a row is still selected then, its card is
        // expected to be shown again, with another message if it names no card.
        CardShown();
    }

    static std::string ModifierText(Qt::KeyboardModifiers modifiers) {
        std::string text;
        if (modifiers & Qt::ShiftModifier) text += " +Shift";
        if (modifiers & Qt::ControlModifier) text += " +Ctrl";
        return text;
    }

    // Sends a click, the double-click event and a release. The click already shows the row's card,
    // so the new viewer is expected on that card's picture, or on the previous one if the row
    // names no card. Empty space must open a viewer as well.
    void DoubleClickList(QPoint point) {
        const std::vector<CPicDlg*> before = LiveViewers();
        ClickList(point, Qt::NoModifier, "double-click in the list");
        QTest::mouseDClick(Viewport(), Qt::LeftButton, Qt::NoModifier, point);
        QTest::mouseRelease(Viewport(), Qt::LeftButton, Qt::NoModifier, point);
        std::vector<CPicDlg*> added;
        // The new viewer is found by comparing with the list taken before the click, as nothing
        // returns it.
        for (CPicDlg* v : LiveViewers()) {
            if (std::find(before.begin(), before.end(), v) == before.end()) added.push_back(v);
        }
        if (added.size() != 1) {
            m_actionError =
                "a list double-click opened " + std::to_string(added.size()) + " viewers instead of one";
            return;
        }
        ++m_model.opened;
        m_model.viewers.emplace_back(added[0], PicturePathOf(m_model.pictureNumber));
    }

    // Needs at least one open viewer, which Act checks. The closing way is drawn too: Esc, Enter
    // or the close box, and all three must free the viewer.
    void CloseViewer() {
        const std::size_t which =
            static_cast<std::size_t>(m_rng.Below(static_cast<int>(m_model.viewers.size())));
        CPicDlg* viewer = m_model.viewers[which].first;
        // Removed before closing, so that the check for viewers that disappeared while open does
        // not report this one.
        m_model.viewers.erase(m_model.viewers.begin() + static_cast<std::ptrdiff_t>(which));
        if (viewer == nullptr) {
            m_actionError = "a viewer vanished before it was closed";
            return;
        }
        switch (m_rng.Below(3)) {
            case 0:
                QTest::keyClick(viewer, Qt::Key_Escape);
                Note("Esc in a viewer");
                break;
            case 1:
                QTest::keyClick(viewer, Qt::Key_Return);
                Note("Enter in a viewer");
                break;
            default:
                viewer->close();  // the close box
                Note("close box of a viewer");
                break;
        }
        ++m_model.closed;
    }

    // The double-click runs the viewer modally and returns only after the viewer has closed, so a
    // timer inside that modal run has to inspect the viewer, resize it and close it. Results are
    // kept in locals and judged once the call has returned.
    void PictureDoubleClick() {
        bool seen = false;
        bool modal = false;
        std::string path;
        // Drawn here and not in the timer's function, so that the number of draws does not depend
        // on when, or whether, the timer finds the viewer.
        const QSize drag = m_rng.Size(40, 400);
        QTimer closer;
        closer.setInterval(0);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            CPicDlg& viewer = m_probe.m_picDlg;
            // The timer may fire before the viewer is up; it then keeps running and looks again.
            if (!viewer.isVisible()) return;
            // Stopped before events are processed below, or the function would be entered again
            // from inside itself.
            closer.stop();
            seen = true;
            // Only the query window is blocked, and it keeps its look (it stays enabled).
            modal = IsBlockedByModal(&m_dlg) && m_dlg.isEnabled() && !IsBlockedByModal(&viewer);
            path = viewer.m_strPath;
            viewer.resize(drag);
            QApplication::processEvents();
            viewer.reject();
        });
        closer.start();
        const QPoint point = m_rng.Point(1, 130, 1, 180);
        QTest::mouseClick(&m_probe.m_stPicture, Qt::LeftButton, Qt::NoModifier, point);
        QTest::mouseDClick(&m_probe.m_stPicture, Qt::LeftButton, Qt::NoModifier, point);
        // If no viewer ever appeared the timer is still running, and the release that follows must
        // not be mixed with it.
        closer.stop();
        QTest::mouseRelease(&m_probe.m_stPicture, Qt::LeftButton, Qt::NoModifier, point);
        Note("double-click on the picture (its viewer resized and closed by a timer)");
        // The conditions go from cause to consequence: without a viewer seen there is no path
        // worth comparing, so just the first failure is reported.
        if (!seen || !modal) {
            m_actionError = "the picture double-click did not run the window's viewer modally";
        } else if (path != PicturePathOf(m_model.pictureNumber)) {
            m_actionError =
                "the window's viewer got " + path + " instead of " + PicturePathOf(m_model.pictureNumber);
        } else if (m_probe.m_picDlg.isVisible()) {
            m_actionError = "the window's viewer is still visible after closing";
        } else if (IsBlockedByModal(&m_dlg)) {
            m_actionError = "the query window stays blocked after its viewer closed";
        }
        ++m_stats.modal;
    }

    // A new action needs an entry here, a case in Act and a weight in DrawAction; without the
    // weight it is never drawn.
    enum class EAction {
        ChoosePack,
        ChooseKind,
        ChooseField,
        ChooseValue,
        TypeInCombo,
        TypeInValueEdit,
        Enter,
        SearchButton,
        ClickRow,
        CtrlClickRow,
        ShiftClickRow,
        ClickEmpty,
        DoubleClick,
        UpDown,
        PageKeys,
        HeaderClick,
        HeaderDrag,
        CloseViewer,
        ResizeViewer,
        PictureClick,
        PictureDoubleClick,
    };

    // Runs one action; false when it does not apply now (another is then drawn).
    bool Act(EAction action) {
        CListCtrlEx& list = m_probe.m_list;
        switch (action) {
            // Users leave the pack, kind and field on their first entries ("all") more often than
            // not, which keeps the lists long enough to click around in.
            case EAction::ChoosePack: {
                const int index = m_rng.Percent(50) ? 0 : m_rng.Below(Combo(res::IDC_PACK)->count());
                Choose(res::IDC_PACK, index);
                m_model.packEntry = index;
                return true;
            }
            case EAction::ChooseKind: {
                const int index = m_rng.Percent(40) ? 0 : m_rng.Below(Combo(res::IDC_KIND)->count());
                Choose(res::IDC_KIND, index);
                m_model.kindEntry = index;
                // Only choosing a kind resets the field. Typing a kind, further down, leaves the
                // field entry as it was.
                m_model.fieldEntry = 0;  // the kind's field list, 无限制 current
                return true;
            }
            case EAction::ChooseField: {
                const int index = m_rng.Percent(30) ? 0 : m_rng.Below(Combo(res::IDC_FIELD)->count());
                Choose(res::IDC_FIELD, index);
                m_model.fieldEntry = index;
                const QString label = Combo(res::IDC_FIELD)->itemText(index);
                const bool freeText = label == QStringLiteral("无限制") || label == QStringLiteral("卡名") ||
                                      label == QStringLiteral("攻") || label == QStringLiteral("防") ||
                                      label == QStringLiteral("效果");
                // These five labels empty the window's value; with another label the model keeps
                // it. In both cases box 1004 must show the stored value afterwards, so typed text
                // that was never searched for is dropped.
                if (freeText) m_model.value.clear();
                m_model.valueTyped = false;
                return true;
            }
            case EAction::ChooseValue: {
                QComboBox* values = Combo(res::IDC_VALUE_LIST);
                // The list of values is not offered for every field; when it is hidden or empty
                // another action is drawn.
                if (!values->isVisible() || values->count() == 0) return false;
                Choose(res::IDC_VALUE_LIST, m_rng.Below(values->count()));
                return true;
            }
            case EAction::TypeInCombo: {
                // A typed field label leaves no criterion and an empty list: rarer than the others.
                static const int kIds[] = {res::IDC_PACK, res::IDC_PACK,       res::IDC_KIND,
                                           res::IDC_KIND, res::IDC_VALUE_LIST, res::IDC_FIELD};
                // Repeated ids act as weights: two draws in six go to the pack, two to the kind,
                // and one each to the values and the field.
                const int id = kIds[m_rng.Below(6)];
                QComboBox* combo = Combo(id);
                QLineEdit* edit = combo->lineEdit();
                if (!combo->isVisible()) return false;
                const bool replace = m_rng.Percent(70);
                // Selecting everything first makes the typed text replace the old one; without it
                // the text is added to what is there.
                if (replace) QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
                // Often one of the combo's own entries, typed instead of chosen.
                const QString text = replace && combo->count() > 0 && m_rng.Percent(60)
                                         ? combo->itemText(m_rng.Below(combo->count()))
                                         : RandomText();
                TypeText(edit, text);
                Note(std::string(replace ? "replace the text of" : "type into") + " combo " +
                     std::to_string(id) + ": '" + text.toStdString() + "'");
                // Set even when the typed text equals an entry, because CheckSearch treats typed
                // and chosen text differently. The value combo needs no record: AskSearch reads
                // its text directly.
                if (id == res::IDC_PACK) m_model.packEntry = -1;
                if (id == res::IDC_KIND) m_model.kindEntry = -1;
                if (id == res::IDC_FIELD) m_model.fieldEntry = -1;
                return true;
            }
            case EAction::TypeInValueEdit: {
                if (!ValueEdit()->isVisible()) return false;
                const bool replace = m_rng.Percent(50);
                if (replace) QTest::keyClick(ValueEdit(), Qt::Key_A, Qt::ControlModifier);
                const QString text = RandomText();
                TypeText(ValueEdit(), text);
                Note(std::string(replace ? "replace the text of" : "type into") + " box 1004: '" +
                     text.toStdString() + "'");
                // Suspends the comparison of box 1004. The stored value stays as it is until a
                // search reads the box or the window writes into it again.
                m_model.valueTyped = true;
                return true;
            }
            case EAction::Enter: {
                // Enter is expected to search from each of these places, the list and the
                // information box included, so Searched follows whichever is drawn. The two value
                // fields are added only while visible.
                std::vector<std::pair<QWidget*, const char*>> targets = {
                    {Combo(res::IDC_PACK)->lineEdit(), "the pack combo"},
                    {Combo(res::IDC_KIND)->lineEdit(), "the kind combo"},
                    {Combo(res::IDC_FIELD)->lineEdit(), "the field combo"},
                    {&list, "the list"},
                    {InfoEdit(), "the information box"},
                    {m_dlg.GetDlgItem(res::IDC_SEARCH), "the search button"}};
                if (ValueEdit()->isVisible()) targets.emplace_back(ValueEdit(), "box 1004");
                if (Combo(res::IDC_VALUE_LIST)->isVisible())
                    targets.emplace_back(Combo(res::IDC_VALUE_LIST)->lineEdit(), "the value combo");
                const auto& [target, name] =
                    targets[static_cast<std::size_t>(m_rng.Below(static_cast<int>(targets.size())))];
                const SSearchAsked asked = AskSearch();
                QTest::keyClick(target, m_rng.Percent(80) ? Qt::Key_Return : Qt::Key_Enter);
                Note(std::string("Enter in ") + name);
                Searched(asked);
                return true;
            }
            case EAction::SearchButton: {
                const SSearchAsked asked = AskSearch();
                QTest::mouseClick(m_dlg.GetDlgItem(res::IDC_SEARCH), Qt::LeftButton);
                Note("click on the search button");
                Searched(asked);
                return true;
            }
            case EAction::ClickRow:
            case EAction::CtrlClickRow:
            case EAction::ShiftClickRow: {
                // With no rows nothing can be clicked, and PointInRow would have no row to
                // measure.
                if (Rows() == 0) return false;
                const int row = RandomRow();
                const Qt::KeyboardModifiers modifiers = action == EAction::CtrlClickRow ? Qt::ControlModifier
                                                        : action == EAction::ShiftClickRow ? Qt::ShiftModifier
                                                                                           : Qt::NoModifier;
                ClickList(PointInRow(row), modifiers, "click on row " + std::to_string(row));
                return true;
            }
            case EAction::ClickEmpty: {
                const std::optional<QPoint> point = EmptyPoint();
                if (!point) return false;
                ClickList(*point, m_rng.Percent(20) ? Qt::ControlModifier : Qt::NoModifier,
                          "click on empty space of the list");
                return true;
            }
            case EAction::DoubleClick: {
                if (static_cast<int>(m_model.viewers.size()) >= kMaxOpenViewers) return false;
                std::optional<QPoint> point;
                // About one attempt in seven aims at empty space; where there is none, a row is
                // used instead.
                if (m_rng.Percent(15)) point = EmptyPoint();
                if (!point && Rows() > 0) point = PointInRow(RandomRow());
                if (!point) return false;
                DoubleClickList(*point);
                return true;
            }
            case EAction::UpDown: {
                const Qt::Key key = m_rng.Percent(50) ? Qt::Key_Up : Qt::Key_Down;
                const int r = m_rng.Below(10);
                // Seven in ten are plain, two with Shift and one with Ctrl.
                const Qt::KeyboardModifiers modifiers = r < 7   ? Qt::NoModifier
                                                        : r < 9 ? Qt::ShiftModifier
                                                                : Qt::ControlModifier;
                QTest::keyClick(&list, key, modifiers);
                Note(std::string(key == Qt::Key_Up ? "Up" : "Down") + " in the list" +
                     ModifierText(modifiers));
                // Whatever the modifier did to the selection, the lowest selected row is the one
                // expected, even when that shows the same card again.
                CardShown();
                return true;
            }
            case EAction::PageKeys: {
                static const std::pair<Qt::Key, const char*> kKeys[] = {{Qt::Key_PageUp, "Page Up"},
                                                                        {Qt::Key_PageDown, "Page Down"},
                                                                        {Qt::Key_Home, "Home"},
                                                                        {Qt::Key_End, "End"}};
                const auto& [key, name] = kKeys[m_rng.Below(4)];
                const Qt::KeyboardModifiers modifiers =
                    m_rng.Percent(25) ? Qt::ShiftModifier : Qt::NoModifier;
                // No card is expected to be shown for these keys: they may move the selection, but
                // the text and picture must stay those of the last card shown. That is why
                // CardShown is not called here.
                QTest::keyClick(&list, key, modifiers);
                Note(std::string(name) + " in the list" + ModifierText(modifiers));
                return true;
            }
            case EAction::HeaderClick: {
                QHeaderView* header = list.header();
                const int section = m_rng.Below(header->count());
                const int x =
                    header->sectionViewportPosition(section) + m_rng.Below(header->sectionSize(section));
                // A section may be partly or wholly scrolled out of view; clamping keeps the point
                // inside the header. The model does not change, so a header click must not reorder
                // the rows.
                const QPoint point(std::clamp(x, 0, header->viewport()->width() - 1), header->height() / 2);
                QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, point);
                Note("click on the header of column " + std::to_string(section) + " at x " +
                     std::to_string(point.x()));
                return true;
            }
            case EAction::HeaderDrag: {
                // Pressed inside a section it moves the column; pressed on a border it resizes one.
                QHeaderView* header = list.header();
                const int from = m_rng.Below(header->count());
                const int to = m_rng.Below(header->count());
                const int last = header->viewport()->width() - 1;
                const int x1 = std::clamp(
                    header->sectionViewportPosition(from) + m_rng.Below(header->sectionSize(from)), 0, last);
                // The extra 1 lets the drag end exactly on the section's right border. The later
                // checks go by model column, so a moved or resized column does not change what
                // they expect.
                const int x2 = std::clamp(
                    header->sectionViewportPosition(to) + m_rng.Below(header->sectionSize(to) + 1), 0, last);
                const int y = header->height() / 2;
                QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x1, y));
                // Goes through the middle first, so the header sees the pointer travel instead of
                // jumping to the end.
                QTest::mouseMove(header->viewport(), QPoint((x1 + x2) / 2, y));
                QTest::mouseMove(header->viewport(), QPoint(x2, y));
                QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x2, y));
                Note("drag on the header from x " + std::to_string(x1) + " to x " + std::to_string(x2));
                return true;
            }
            case EAction::CloseViewer:
                if (m_model.viewers.empty()) return false;
                CloseViewer();
                return true;
            case EAction::ResizeViewer: {
                if (m_model.viewers.empty()) return false;
                CPicDlg* viewer = m_model
                                      .viewers[static_cast<std::size_t>(
                                          m_rng.Below(static_cast<int>(m_model.viewers.size())))]
                                      .first;
                // Returning false here draws another action, and CheckInvariants then reports the
                // missing viewer with its path.
                if (viewer == nullptr) return false;  // the viewer checks report it
                const QSize size = m_rng.Size(20, 500);
                viewer->resize(size);
                Note("resize a viewer to " + std::to_string(size.width()) + "x" +
                     std::to_string(size.height()));
                return true;
            }
            case EAction::PictureClick: {
                const QPoint point = m_rng.Point(1, 130, 1, 180);
                // A single click has no effect on the model, so any change it causes shows up as a
                // mismatch.
                QTest::mouseClick(&m_probe.m_stPicture, Qt::LeftButton, Qt::NoModifier, point);
                Note("click on the picture");
                return true;
            }
            case EAction::PictureDoubleClick:
                PictureDoubleClick();
                return true;
        }
        return false;
    }

    // Letters typed into the list are left out: the view joins the letters typed within a short
    // time into one search, which would make a run depend on the machine's speed.
    EAction DrawAction() {
        static const std::pair<EAction, int> kWeights[] = {
            {EAction::ChoosePack, 4},   {EAction::ChooseKind, 4},    {EAction::ChooseField, 5},
            {EAction::ChooseValue, 3},  {EAction::TypeInCombo, 4},   {EAction::TypeInValueEdit, 4},
            {EAction::Enter, 6},        {EAction::SearchButton, 2},  {EAction::ClickRow, 10},
            {EAction::CtrlClickRow, 4}, {EAction::ShiftClickRow, 4}, {EAction::ClickEmpty, 3},
            {EAction::DoubleClick, 3},  {EAction::UpDown, 10},       {EAction::PageKeys, 4},
            {EAction::HeaderClick, 2},  {EAction::HeaderDrag, 2},    {EAction::CloseViewer, 3},
            {EAction::ResizeViewer, 2}, {EAction::PictureClick, 1},  {EAction::PictureDoubleClick, 1},
        };
        int total = 0;
        for (const auto& [action, weight] : kWeights) total += weight;
        // The weights add up to 81, so a weight of 10 is roughly one draw in eight. Example: 10
        // passes the first two entries of 4, leaving 2, which is below the 5 of ChooseField.
        int r = m_rng.Below(total);
        for (const auto& [action, weight] : kWeights) {
            if (r < weight) return action;
            r -= weight;
        }
        // Not reached, as the draw is below the total; it gives the function a value on all paths.
        return EAction::ClickRow;
    }

    // Called after the input was sent, so the last line names an action that was carried out. An
    // action may note more than one line, and all carry the same number.
    void Note(const std::string& what) {
        m_history.push_back(std::to_string(m_actionNumber) + ": " + what);
        if (m_history.size() > kHistoryLength) m_history.pop_front();
    }

    // ---- The invariants ----

    std::string CheckInvariants() {
        std::ostringstream out;
        CListCtrlEx& list = m_probe.m_list;
        const std::vector<int>& results = m_probe.m_results;

        // The list shows m_results, row for row.
        if (list.GetItemCount() != static_cast<int>(results.size()) ||
            Rows() != static_cast<int>(results.size())) {
            out << "the list has " << list.GetItemCount() << " rows (view " << Rows() << ") for "
                << results.size() << " results";
            return out.str();
        }
        for (std::size_t i = 0; i < results.size(); ++i) {
            // Strictly ascending order also excludes a card listed twice, and it is what
            // CheckSearch relies on.
            if (!g_cards.IsValidIndex(results[i]) || (i > 0 && results[i] <= results[i - 1])) {
                out << "result " << i << " is position " << results[i] << ": out of bounds or out of order";
                return out.str();
            }
        }
        const int height = Viewport()->height();
        for (int row = 0; row < Rows(); ++row) {
            const CCardRecord card = g_cards[results[static_cast<std::size_t>(row)]];
            const auto expected = ExpectedRow(card);
            for (int col = 0; col < 7; ++col) {
                if (list.GetItemText(row, col) != expected[static_cast<std::size_t>(col)]) {
                    out << "row " << row << " column " << col << " holds '"
                        << Utf8(list.GetItemText(row, col)) << "' instead of '"
                        << Utf8(expected[static_cast<std::size_t>(col)]) << "'";
                    return out.str();
                }
            }
            // A row carries the number from its own field, not that of the card it leads to: the
            // line numbered "0012" carries 12.
            if (list.GetItemData(row) != NumberOf(card)) {
                out << "row " << row << " carries " << list.GetItemData(row) << " instead of the card number "
                    << NumberOf(card);
                return out.str();
            }
        }
        // What the user reads in the visible rows.
        for (int row = 0; row < Rows(); ++row) {
            const QRect rc = list.visualRect(list.model()->index(row, 0));
            // Rows above the visible part are skipped, and the first one below it ends the loop,
            // since rows follow each other downwards.
            if (rc.top() + rc.height() <= 0) continue;
            if (rc.top() >= height) break;
            const auto expected = ExpectedRow(g_cards[results[static_cast<std::size_t>(row)]]);
            for (int col = 0; col < 7; ++col) {
                const QString shown = list.model()->data(list.model()->index(row, col)).toString();
                if (shown != Screen(expected[static_cast<std::size_t>(col)])) {
                    out << "visible row " << row << " column " << col << " shows '" << shown.toStdString()
                        << "'";
                    return out.str();
                }
            }
        }

        // The detail view: the last card shown, its picture or nothing.
        if (m_probe.m_strInfo != m_model.info) {
            out << "the information text is\n"
                << Utf8(m_probe.m_strInfo) << "\ninstead of\n"
                << Utf8(m_model.info);
            return out.str();
        }
        // The stored text separates lines with a carriage return and a line feed, while the text
        // box gives back line feeds alone.
        const QString infoShown = Screen(m_model.info).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (InfoEdit()->toPlainText() != infoShown) {
            out << "box 1001 shows\n"
                << InfoEdit()->toPlainText().toStdString() << "\ninstead of\n"
                << infoShown.toStdString();
            return out.str();
        }
        const std::string path = PicturePathOf(m_model.pictureNumber);
        if (m_probe.m_strImagePath != path) {
            out << "the picture path is " << m_probe.m_strImagePath << " instead of " << path;
            return out.str();
        }
        const auto picture = m_pictures.find(m_model.pictureNumber);
        const CStatic& frame = m_probe.m_stPicture;
        // Compares two truth values, so it catches both a missing picture and one left over from
        // the card before.
        if (frame.HasDrawing() != (picture != m_pictures.end())) {
            out << "the frame " << (frame.HasDrawing() ? "shows a picture" : "is empty") << " for " << path;
            return out.str();
        }
        if (frame.HasDrawing()) {
            const QImage& drawn = frame.Drawing();
            const QColor colour = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
            const QColor want = picture->second;
            // The margin of 24 in each channel allows for small colour changes between the picture
            // file and the drawing.
            if (std::abs(colour.red() - want.red()) > 24 || std::abs(colour.green() - want.green()) > 24 ||
                std::abs(colour.blue() - want.blue()) > 24) {
                out << "the frame shows a picture of another colour than " << path;
                return out.str();
            }
            if (frame.DrawingRect() != QRect(0, 0, res::kPictureWidth, res::kPictureHeight)) {
                out << "the picture is not drawn at 0, 0, " << res::kPictureWidth << " x "
                    << res::kPictureHeight;
                return out.str();
            }
        }
        // Skipped while the user's own typing is in the box, because the stored value then says
        // nothing about what it shows.
        if (!m_model.valueTyped && ValueEdit()->text() != Screen(m_model.value)) {
            out << "box 1004 shows '" << ValueEdit()->text().toStdString() << "' instead of '"
                << Utf8(m_model.value) << "'";
            return out.str();
        }

        // Messages: only the invalid-argument one, once per row that names no card.
        if (m_messages.size() != m_model.messages || m_wrongIcons != 0 ||
            m_messages.count(QStringLiteral("遇到无效参数。")) != m_messages.size()) {
            out << m_messages.size() << " messages (" << m_wrongIcons
                << " without the error icon) instead of " << m_model.messages;
            if (!m_messages.isEmpty()) out << "; the last: " << m_messages.back().toStdString();
            return out.str();
        }

        // Viewers: the open ones keep their paths; the closed ones are freed.
        const std::vector<CPicDlg*> live = LiveViewers();
        // With 5 opened and 2 closed, exactly 3 may be alive: more means a closed one was not
        // freed, fewer that an open one is gone.
        if (static_cast<int>(live.size()) != m_model.opened - m_model.closed) {
            out << live.size() << " viewers alive after " << m_model.opened << " opened and "
                << m_model.closed << " closed";
            return out.str();
        }
        for (const auto& [viewer, viewerPath] : m_model.viewers) {
            if (viewer == nullptr || !viewer->isVisible()) {
                out << "a viewer of " << viewerPath << " disappeared while open";
                return out.str();
            }
            // A viewer keeps the picture it was opened on, even after the query window has moved
            // on to another card.
            if (viewer->m_strPath != viewerPath) {
                out << "a viewer opened on " << viewerPath << " shows " << viewer->m_strPath;
                return out.str();
            }
        }
        return {};
    }

    std::string History() const {
        std::string text;
        for (const std::string& line : m_history) text += "  " + line + "\n";
        return text;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // probe goes before the window, and the window before the file it points to and the folder.
    CCardFolder m_folder;
    CStdioFile m_file;
    CCardQueryDlg m_dlg;
    CCardQueryDlgProbe m_probe{m_dlg};
    std::string m_bytes;               // the database as written
    std::map<int, QColor> m_pictures;  // the card numbers with a picture that decodes
    QStringList m_messages;
    int m_wrongIcons = 0;
    SModel m_model;
    CSoakRandom m_rng{kDefaultSeed};
    int m_actionNumber = 0;
    std::deque<std::string> m_history;
    // Set by an action that could see for itself that something went wrong; cleared before the
    // next one.
    std::string m_actionError;
    std::optional<SSearchAsked> m_search;  // set by an action that searched
    struct SStats {
        int shown = 0;
        int shownWithoutText = 0;
        int shownWithoutPicture = 0;
        int searches = 0;
        int emptyResults = 0;
        int modal = 0;
    } m_stats;
};

TEST_F(SoakTest, RandomUserActionsKeepTheWindowConsistent) {
    const int actions = static_cast<int>(EnvNumber("CARDQUERY_SOAK_ACTIONS", kDefaultActions));
    const std::uint64_t seed = EnvNumber("CARDQUERY_SOAK_SEED", kDefaultSeed);
    std::printf("[   SOAK   ] seed %llu, %d actions (CARDQUERY_SOAK_SEED, CARDQUERY_SOAK_ACTIONS)\n",
                static_cast<unsigned long long>(seed), actions);
    // Written out at once, so that the seed is known even if the run crashes.
    std::fflush(stdout);
    m_rng = CSoakRandom(seed);

    // The untouched window must already agree with the model; otherwise a fault at start-up would
    // be blamed on the first action.
    const std::string atStart = CheckInvariants();
    ASSERT_TRUE(atStart.empty()) << "at start-up: " << atStart;
    for (m_actionNumber = 1; m_actionNumber <= actions; ++m_actionNumber) {
        m_actionError.clear();
        // Draws until an action applies. This ends because some, such as the search button or a
        // header click, do not depend on the state.
        while (!Act(DrawAction())) {
        }
        QApplication::processEvents();
        // processEvents does not deliver deferred deletions, so without this line closed viewers
        // would still be counted as alive.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // closed viewers are freed
        std::string error = m_actionError;
        // The action's own report comes first, being the closest to the cause. CheckSearch comes
        // last because it needs the ascending results that this call confirms.
        if (error.empty()) error = CheckInvariants();
        if (error.empty() && m_search) error = CheckSearch(*m_search);
        if (m_search && m_probe.m_results.empty()) ++m_stats.emptyResults;
        // Cleared so that a later action without a search is not judged by an old query.
        m_search.reset();
        ASSERT_TRUE(error.empty()) << error << "\nseed " << seed << ", action " << m_actionNumber << " of "
                                   << actions << "; the last actions:\n"
                                   << History();
    }

    // Esc ends the window and closes the database, which nothing has written.
    QTest::keyClick(&m_dlg, Qt::Key_Escape);
    EXPECT_FALSE(m_file.IsOpen());
    std::ifstream in("file/ocg.cqdb", std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared as a truth value so that a failure does not print the whole database. The file is
    // read in binary mode to keep its line breaks as they are.
    EXPECT_TRUE(after == m_bytes) << "the database file changed";
    // The totals show how much a run really covered: a run that found no empty result or opened no
    // viewer left those paths untried.
    std::printf(
        "[   SOAK   ] %d cards shown (%d without text, %d without picture), %d messages, %d searches (%d "
        "empty), %d viewers opened, %d closed, %d modal viewers\n",
        m_stats.shown, m_stats.shownWithoutText, m_stats.shownWithoutPicture, m_model.messages,
        m_stats.searches, m_stats.emptyResults, m_model.opened, m_model.closed, m_stats.modal);
}

}  // namespace
