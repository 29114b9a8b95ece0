// The query window driven through its controls: start-up, the search criteria cascade,
// searches started with Enter and closing.
#include "window/card_query_dlg.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <new>
#include <thread>

#include "core/card_loader.h"
#include "core/card_model.h"
#include "core/pending_load.h"
#include "res/resources.h"
#include "support/gui_fixture.h"
#include "support/query_dlg_probe.h"
#include "support/sanitizer.h"

namespace {

const std::vector<int> kEveryCriterion = {kCritAny,         kCritRarity,    kCritName,     kCritLevel,
                                          kCritAttribute,   kCritRace,      kCritAtk,      kCritDef,
                                          kCritEffectSpeed, kCritSpellType, kCritTrapType, kCritEffect};

// The field combo's label of each criterion, written out here rather than taken from the window.
QStringList LabelsOf(const std::vector<int>& codes) {
    const std::map<int, QString> labels = {{kCritAny, "无限制"},
                                           {kCritRarity, "罕贵度"},
                                           {kCritName, "卡名"},
                                           {kCritLevel, "星级"},
                                           {kCritAttribute, "属性"},
                                           {kCritRace, "种族"},
                                           {kCritAtk, "攻"},
                                           {kCritDef, "防"},
                                           {kCritEffectSpeed, "效果速度"},
                                           {kCritSpellType, "魔法种类"},
                                           {kCritTrapType, "陷阱种类"},
                                           {kCritEffect, "效果"}};
    QStringList out;
    for (int code : codes) out << labels.at(code);
    return out;
}

std::vector<int> Plus(std::vector<int> codes, std::initializer_list<int> more) {
    codes.insert(codes.end(), more);
    return codes;
}

// Six cards: line N is card N.
std::string SampleDatabase() {
    return CardLine({"效果怪兽", "青眼龙", "8", "光", "龙", "1000", "2500", "1", "", "", "301", "攻击时发动",
                     "1", "ブルーアイズ", "金字UR"}) +
           CardLine({"普通怪兽", "兽人", "4", "地", "兽战士", "10000", "1200", "", "", "", "DL1", "", "2",
                     "ジュウ", "平卡N"}) +
           CardLine({"魔法", "死者苏生", "", "", "", "", "", "1", "普通", "", "301", "复活一只怪兽", "3",
                     "シシャ", "银字R"}) +
           CardLine({"陷阱", "落穴", "", "", "", "", "", "1", "", "普通", "其他", "破坏怪兽", "4",
                     "オトシアナ", "平卡N"}) +
           CardLine({"普通怪兽", "野兽", "4", "地", "兽", "1000", "800", "", "", "", "SOD", "", "5"}) +
           CardLine({"效果怪兽 ", "怪物", "4", "暗", "恶魔", "1000", "0", "1", "", "", "SOD", "效果", "6",
                     "カイブツ", "平卡N"});
}

class QueryWindowTest : public testing::Test {
protected:
    void SetUp() override {
        m_folder.WriteDatabase(SampleDatabase());
        m_folder.WritePicture(0, Qt::red);
        ASSERT_TRUE(m_file.Open("file/ocg.cqdb"));
        m_dlg.m_pFile = &m_file;
        ASSERT_TRUE(m_dlg.Create());
        m_dlg.show();
    }

    QComboBox* Combo(int id) { return static_cast<QComboBox*>(m_dlg.GetDlgItem(id)); }
    QLineEdit* ValueEdit() { return static_cast<QLineEdit*>(m_dlg.GetDlgItem(res::IDC_VALUE_EDIT)); }
    QString InfoText() {
        return static_cast<QPlainTextEdit*>(m_dlg.GetDlgItem(res::IDC_INFO))->toPlainText();
    }
    std::vector<int> ListedNumbers() {
        std::vector<int> numbers;
        for (int row = 0; row < m_probe.m_list.GetItemCount(); ++row) {
            numbers.push_back(static_cast<int>(m_probe.m_list.GetItemData(row)));
        }
        return numbers;
    }
    // The criterion codes the field combo's entries carry, in entry order.
    std::vector<int> FieldCodes() {
        std::vector<int> codes;
        for (int i = 0; i < Combo(res::IDC_FIELD)->count(); ++i)
            codes.push_back(m_probe.m_cbField.GetItemData(i));
        return codes;
    }
    QStringList Entries(int id) {
        QStringList out;
        for (int i = 0; i < Combo(id)->count(); ++i) out << Combo(id)->itemText(i);
        return out;
    }
    void ChooseField(const QString& label) {
        ChooseEntry(Combo(res::IDC_FIELD), Combo(res::IDC_FIELD)->findText(label));
    }
    void ReplaceComboText(int id, const QString& text) {
        Combo(id)->lineEdit()->selectAll();
        TypeText(Combo(id)->lineEdit(), text);
    }

    CCardFolder m_folder;
    CStdioFile m_file;
    CCardQueryDlg m_dlg;
    CCardQueryDlgProbe m_probe{m_dlg};
};

TEST_F(QueryWindowTest, StartsWithEveryCardAndTheFirstEntries) {
    EXPECT_EQ(m_dlg.windowTitle(), QStringLiteral("Tavlora卡片资料查询器"));
    EXPECT_EQ(m_dlg.size(), QSize(618, 341));
    EXPECT_EQ(Combo(res::IDC_KIND)->currentText(), QStringLiteral("全部卡种"));
    EXPECT_EQ(Combo(res::IDC_FIELD)->currentText(), QStringLiteral("无限制"));
    EXPECT_EQ(Combo(res::IDC_PACK)->currentText(), QStringLiteral("全部卡包"));
    EXPECT_EQ(m_probe.m_cbKind.GetCurSel(), 0);
    EXPECT_EQ(Entries(res::IDC_PACK).size(), 19);
    EXPECT_EQ(Entries(res::IDC_PACK).back(), QStringLiteral("其他"));
    EXPECT_EQ(FieldCodes(), kEveryCriterion);
    EXPECT_EQ(Entries(res::IDC_FIELD), LabelsOf(kEveryCriterion));
    EXPECT_TRUE(ValueEdit()->isVisible());
    EXPECT_TRUE(ValueEdit()->text().isEmpty());
    EXPECT_FALSE(Combo(res::IDC_VALUE_LIST)->isVisible());
    EXPECT_EQ(ListedNumbers(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(m_probe.m_strInfo, gbk::Literal(res::kReleaseNotes));
    EXPECT_EQ(m_probe.m_strInfo.size(), 243u);
    EXPECT_TRUE(InfoText().startsWith(QStringLiteral("Tavlora卡片资料查询器\n版本 3.20\n")));
    // The box shows the release notes from their screen text, not decoded: the same text.
    EXPECT_EQ(InfoText(), FromGbk(m_probe.m_strInfo).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    EXPECT_TRUE(m_probe.m_stPicture.HasDrawing());
    EXPECT_EQ(m_probe.m_stPicture.size(), QSize(res::kPictureFrameWidth, res::kPictureFrameHeight));
    EXPECT_EQ(m_probe.m_stPicture.DrawingRect(), QRect(0, 0, res::kPictureWidth, res::kPictureHeight));
    EXPECT_FALSE(m_dlg.GetDlgItem(res::IDC_IN_RESULTS)->isEnabled());
    EXPECT_EQ(m_probe.m_strImagePath, "image/0.jpg");
}

// The release notes are eleven CR LF lines of 243 bytes, and their signature, right-aligned with
// ideographic spaces, fits the information box without wrapping.
TEST_F(QueryWindowTest, ReleaseNotesSignatureFitsTheInformationBox) {
    const std::string notes = gbk::Literal(res::kReleaseNotes);
    EXPECT_EQ(notes.size(), 243u);
    int lines = 0;
    for (std::size_t at = notes.find("\r\n"); at != std::string::npos; at = notes.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, 11);
    EXPECT_EQ(notes.substr(notes.size() - 2), "\r\n");

    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
    auto* edit = static_cast<QPlainTextEdit*>(m_dlg.GetDlgItem(res::IDC_INFO));
    QTextBlock signature = edit->document()->lastBlock();
    while (signature.isValid() && signature.text().isEmpty()) signature = signature.previous();
    ASSERT_TRUE(signature.isValid());
    EXPECT_TRUE(signature.text().endsWith(QStringLiteral("资料整理组")));
    EXPECT_EQ(signature.layout()->lineCount(), 1)
        << "the signature wraps in a box " << edit->viewport()->width() << " pixels wide";
}

// The picture lies in the frame's client area: at 0, 0 inside the sunken border, 132 x 190,
// with the border whole on every side.
TEST_F(QueryWindowTest, PictureIsDrawnInsideTheFramesBorder) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
    CStatic& frame = m_probe.m_stPicture;
    const QRect client = frame.contentsRect();
    ASSERT_GT(client.left(), 0) << "the frame has a border";
    const QImage shown = frame.grab().toImage();
    auto red = [&](int x, int y) {
        const QColor c = shown.pixelColor(x, y);
        return c.red() > 200 && c.green() < 60 && c.blue() < 60;
    };
    const int left = client.left();
    const int top = client.top();
    EXPECT_FALSE(red(0, 0));
    EXPECT_FALSE(red(left - 1, 100)) << "left border";
    EXPECT_FALSE(red(60, top - 1)) << "top border";
    EXPECT_TRUE(red(left, top));
    EXPECT_TRUE(red(left + 131, top + 189));
    EXPECT_FALSE(red(left + 132, 100)) << "the picture is 132 wide";
    EXPECT_FALSE(red(60, top + 190)) << "the picture is 190 high";
    EXPECT_FALSE(red(frame.width() - 1, 100)) << "right border";
}

TEST(QueryWindowStartup, MissingStartupPictureLeavesTheFrameEmptyAndEmptyDatabaseListsNothing) {
    CCardFolder folder;
    folder.WriteDatabase("");
    CStdioFile file;
    ASSERT_TRUE(file.Open("file/ocg.cqdb"));
    CCardQueryDlg dlg;
    dlg.m_pFile = &file;
    ASSERT_TRUE(dlg.Create());
    CCardQueryDlgProbe probe(dlg);
    EXPECT_FALSE(probe.m_stPicture.HasDrawing());
    EXPECT_EQ(probe.m_list.GetItemCount(), 0);
    EXPECT_EQ(probe.m_strInfo, gbk::Literal(res::kReleaseNotes));
    EXPECT_EQ(probe.m_cbPack.GetCount(), 19);
}

// Run as the program runs it, the window loads its start-up picture only once it is mapped, but
// before it handles any event: the frame has the picture by its first paint all the same.
TEST(QueryWindowStartup, ModalWindowPaintsTheStartupPictureFirstTime) {
    CCardFolder folder;
    folder.WriteDatabase(SampleDatabase());
    folder.WritePicture(0, Qt::red);
    CStdioFile file;
    ASSERT_TRUE(file.Open("file/ocg.cqdb"));
    CCardQueryDlg dlg;
    dlg.m_pFile = &file;
    CCardQueryDlgProbe probe(dlg);
    struct SFirstPaint : QObject {
        CCardQueryDlg* dlg = nullptr;
        CCardQueryDlgProbe* probe = nullptr;
        int paints = 0;
        bool drawnAtFirstPaint = false;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && paints++ == 0) {
                drawnAtFirstPaint = probe->m_stPicture.HasDrawing();
                QTimer::singleShot(0, dlg, [this] { dlg->reject(); });
            }
            return QObject::eventFilter(watched, event);
        }
    } first;
    first.dlg = &dlg;
    first.probe = &probe;
    dlg.GetDlgItem(res::IDC_PICTURE)->installEventFilter(&first);  // the frame exists from the start
    bool drawnAtFirstEvent = false;  // posted before the window runs, so handled before its own
    QTimer::singleShot(0, &dlg, [&] { drawnAtFirstEvent = probe.m_stPicture.HasDrawing(); });
    QTimer::singleShot(10'000, &dlg, [&] { dlg.reject(); });  // no paint at all: the check below fails
    dlg.DoModal();
    EXPECT_TRUE(drawnAtFirstEvent);
    ASSERT_GT(first.paints, 0) << "the frame was never painted";
    EXPECT_TRUE(first.drawnAtFirstPaint);
    EXPECT_EQ(probe.m_strImagePath, "image/0.jpg");
}

// A window whose loader runs out of memory part way through the database.
class CTooLargeDlg : public CCardQueryDlg {
    bool ReadCards(int, std::string&) override {
        g_cards.LoadFromBytes(SampleDatabase());
        throw std::bad_alloc();
    }
};

TEST(QueryWindowStartup, DatabaseTooLargeForMemoryIsReportedThenListsNothing) {
    CCardFolder folder;
    folder.WriteDatabase(SampleDatabase());
    folder.WritePicture(0, Qt::red);
    struct SMessage {
        QString text;
        QMessageBox::Icon icon;
        bool windowShown;
    };
    std::vector<SMessage> messages;
    CStdioFile file;
    ASSERT_TRUE(file.Open("file/ocg.cqdb"));
    CTooLargeDlg dlg;
    dlg.m_pFile = &file;
    SetMessageBoxHook([&](const QString& text, QMessageBox::Icon icon) {
        messages.push_back({text, icon, dlg.isVisible()});
    });
    const bool created = dlg.Create();
    SetMessageBoxHook(nullptr);
    ASSERT_TRUE(created);
    dlg.show();

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("资料文件太大，内存不足，无法载入。"));
    EXPECT_EQ(messages[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(messages[0].windowShown) << "the message comes before the window";
    // Then the window as after any start-up, with no cards.
    CCardQueryDlgProbe probe(dlg);
    EXPECT_EQ(g_cards.GetSize(), 0) << "the cards loaded before memory ran out are dropped";
    EXPECT_EQ(probe.m_list.GetItemCount(), 0);
    EXPECT_EQ(probe.m_strInfo, gbk::Literal(res::kReleaseNotes));
    EXPECT_TRUE(probe.m_stPicture.HasDrawing());
    EXPECT_EQ(probe.m_cbPack.GetCount(), 19);
    EXPECT_TRUE(file.IsOpen());
    probe.OnSearch();
    EXPECT_EQ(probe.m_list.GetItemCount(), 0);
    EXPECT_EQ(messages.size(), 1u);
}

// A database that cannot be read to its end: the process's own memory file fails its first read
// (EIO). The window says so, with the system's reason, and lists nothing.
TEST(QueryWindowStartup, DatabaseReadErrorIsReportedThenListsNothing) {
    CCardFolder folder;
    folder.WritePicture(0, Qt::red);
    std::vector<std::pair<QString, QMessageBox::Icon>> messages;
    CStdioFile file;
    ASSERT_TRUE(file.Open("/proc/self/mem"));
    CCardQueryDlg dlg;
    dlg.m_pFile = &file;
    SetMessageBoxHook([&](const QString& text, QMessageBox::Icon icon) { messages.push_back({text, icon}); });
    const bool created = dlg.Create();
    SetMessageBoxHook(nullptr);
    ASSERT_TRUE(created);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first,
              QStringLiteral("资料文件读取出错，无法载入。\n") + QString::fromLocal8Bit(std::strerror(EIO)));
    EXPECT_EQ(messages[0].second, QMessageBox::Warning);
    CCardQueryDlgProbe probe(dlg);
    EXPECT_EQ(g_cards.GetSize(), 0);
    EXPECT_EQ(probe.m_list.GetItemCount(), 0);
    EXPECT_TRUE(probe.m_stPicture.HasDrawing()) << "the window goes on as after any start-up";
}

// A load started before the window, as the program starts it: the window takes its outcome
// instead of reading the file, waiting for it to end. Here the pending load reads a pipe whose
// cards arrive late and differ from the file's, or a file whose first read fails.
TEST(QueryWindowStartup, WindowTakesTheOutcomeOfThePendingLoad) {
    const std::string late =
        CardLine({"魔法", "死者苏生", "", "", "", "", "", "1", "普通", "", "301", "", "1"}) +
        CardLine({"陷阱", "落穴", "", "", "", "", "", "1", "", "普通", "其他", "", "2"}) +
        CardLine({"陷阱", "激流葬", "", "", "", "", "", "1", "", "普通", "其他", "", "3"});
    const struct {
        const char* name;
        const char* database;  // what the window has open
        bool fromPipe;         // the pending load reads `late` from a pipe, else the open file
        int rows;
        std::vector<QString> messages;
    } cases[] = {
        {"cards", "file/ocg.cqdb", true, 3, {}},
        {"read error",
         "/proc/self/mem",
         false,
         0,
         {QStringLiteral("资料文件读取出错，无法载入。\n") + QString::fromLocal8Bit(std::strerror(EIO))}},
    };
    for (const auto& c : cases) {
        CCardFolder folder;
        folder.WriteDatabase(SampleDatabase());
        CStdioFile file;
        ASSERT_TRUE(file.Open(c.database)) << c.name;
        int pipeFds[2] = {-1, -1};
        if (c.fromPipe) {
            ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        }
        CPendingLoad load;
        ASSERT_TRUE(load.Start(g_cards, c.fromPipe ? pipeFds[0] : file.Handle())) << c.name;
        std::thread writer([&] {
            if (!c.fromPipe) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (write(pipeFds[1], late.data(), late.size()) != static_cast<ssize_t>(late.size()))
                std::abort();
            close(pipeFds[1]);
        });
        std::vector<QString> messages;
        SetMessageBoxHook([&](const QString& text, QMessageBox::Icon) { messages.push_back(text); });
        CCardQueryDlg dlg;
        dlg.m_pFile = &file;
        dlg.m_pPendingLoad = &load;
        const bool created = dlg.Create();
        SetMessageBoxHook(nullptr);
        writer.join();
        if (c.fromPipe) close(pipeFds[0]);
        ASSERT_TRUE(created) << c.name;
        CCardQueryDlgProbe probe(dlg);
        EXPECT_FALSE(load.IsPending()) << c.name;
        EXPECT_EQ(probe.m_list.GetItemCount(), c.rows) << c.name;
        EXPECT_EQ(g_cards.GetSize(), c.rows) << c.name;
        EXPECT_EQ(messages, c.messages) << c.name;
    }
}

// The rows' estimate against the memory left once the cards are loaded: a row costs the window
// 16 bytes at most, and showing the window needs 48 MiB beyond its rows.
TEST(QueryWindowStartup, RowsFitTheSmallerOfAddressSpaceAndAvailableMemory) {
    constexpr std::uint64_t kMiB = 1 << 20;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct SCase {
        const char* name;
        std::uint64_t rows;
        std::optional<std::uint64_t> phys, virt;
        bool fits;
    };
    const SCase cases[] = {
        {"nothing known: no limit", 2'000'000'000, std::nullopt, std::nullopt, true},
        {"no rows, no room to show", 0, std::nullopt, 40 * kMiB, false},
        {"no rows, just room to show", 0, std::nullopt, 48 * kMiB, true},
        {"a small database under the least limit the window runs under", 400, std::nullopt,
         kWindowAddressSpace - 120 * kMiB, true},
        {"a million rows: 16 MB more", 1'000'000, 8192 * kMiB, 48 * kMiB + 16'000'000, true},
        {"a million rows, a byte short", 1'000'000, 8192 * kMiB, 48 * kMiB + 15'999'999, false},
        {"the smaller figure decides: memory", 1'000'000, 60 * kMiB, 8192 * kMiB, false},
        {"the smaller figure decides: address space", 1'000'000, 8192 * kMiB, 60 * kMiB, false},
        {"300 M rows under 8 GiB, 3 GiB loaded", 300'000'000, std::nullopt, 5120 * kMiB, true},
        {"400 M rows under 8 GiB, 3 GiB loaded", 400'000'000, std::nullopt, 5120 * kMiB, false},
        {"no overflow at the top", kMax, kMax, kMax, false},
    };
    for (const SCase& c : cases) {
        SMemoryStatus status;
        status.availPhys = c.phys;
        status.availVirtual = c.virt;
        EXPECT_EQ(ResultRowsFit(c.rows, status), c.fits) << c.name;
    }
}

// Limits the address space to `room` bytes beyond what the process has mapped now.
void LimitAddressSpace(std::uint64_t room) {
    unsigned long long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%llu", &pages) != 1) std::_Exit(90);
    std::fclose(statm);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + room;
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(91);
}

// A window that sets an address-space limit once its cards are loaded: `room` bytes beyond what
// the process has mapped then, as on a machine where the database just fits.
class CLimitedDlg : public CCardQueryDlg {
public:
    explicit CLimitedDlg(std::uint64_t room) : m_room(room) {}

private:
    bool ReadCards(int fd, std::string& error) override {
        const bool read = g_cards.LoadFromFd(fd, &error);  // as the window reads it
        LimitAddressSpace(m_room);
        return read;
    }
    std::uint64_t m_room;
};

#if !CARDQUERY_UNDER_ASAN  // see support/sanitizer.h
constexpr int kEmptyLines = 1'000'000;

// A window on a million empty lines, shown and painted, with `room` bytes of address space left
// after loading; the messages it says are kept. Open() returns 0, or the step that failed.
struct SEmptyLinesWindow {
    explicit SEmptyLinesWindow(std::uint64_t room) : dlg(room), probe(dlg) {}
    int Open() {
        folder.WriteDatabase(std::string(kEmptyLines, '\n'));
        if (!file.Open("file/ocg.cqdb")) return 2;
        SetMessageBoxHook([this](const QString& text, QMessageBox::Icon) { messages.push_back(text); });
        dlg.m_pFile = &file;
        if (!dlg.Create()) return 3;
        dlg.show();
        probe.m_list.viewport()->repaint();  // the view lays out its rows before it paints
        QCoreApplication::processEvents();
        return 0;
    }
    CCardFolder folder;
    CStdioFile file;
    std::vector<QString> messages;
    CLimitedDlg dlg;
    CCardQueryDlgProbe probe;
};

// Run in a child process (the limit stays there): a database of empty lines in a window limited to
// `room` bytes more, shown, painted and searched. Returns 0 when the window ended as `expectRows`
// says (every line listed and no message, or the one message and no rows), else the step that
// failed; a crash ends the child with a signal.
int RunEmptyLinesUnderLimit(std::uint64_t room, bool expectRows) {
    SEmptyLinesWindow window(room);
    if (const int failed = window.Open()) return failed;
    CCardQueryDlgProbe& probe = window.probe;
    const std::vector<QString>& messages = window.messages;
    probe.OnSearch();
    probe.m_list.viewport()->repaint();
    QCoreApplication::processEvents();
    const int rows = expectRows ? kEmptyLines : 0;
    if (probe.m_list.GetItemCount() != rows || static_cast<int>(probe.m_results.size()) != rows) return 4;
    if (expectRows) return messages.empty() ? 0 : 5;
    if (messages.size() != 1 || messages[0] != QStringLiteral("资料文件太大，内存不足，无法载入。")) return 6;
    return g_cards.GetSize() == 0 ? 0 : 7;
}

// A million empty lines load in about 75 MB; their rows need 64 MB more and the window 48 MiB. With
// 32 MiB left the view's layout of the rows alone would run out of memory and crash inside Qt:
// the window says the database is too large and lists nothing. With 512 MiB left it lists them.
TEST(QueryWindowStartup, RowsThatDoNotFitTheAddressSpaceAreReportedNotShown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
    EXPECT_EXIT(std::_Exit(RunEmptyLinesUnderLimit(std::uint64_t{32} << 20, false)),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::_Exit(RunEmptyLinesUnderLimit(std::uint64_t{512} << 20, true)),
                testing::ExitedWithCode(0), "");
}

// Run in a child process: the window takes a pending load of a database (a sparse file of 1 GiB)
// that runs out of memory, with 256 MiB of address space to spare. Returns 0 when the window said
// the database is too large and listed nothing, else the step that failed.
int RunPendingLoadOutOfMemory() {
    CCardFolder folder;
    folder.WriteDatabase(SampleDatabase());
    if (truncate("file/ocg.cqdb", off_t{1} << 30) != 0) return 2;
    CStdioFile file;
    if (!file.Open("file/ocg.cqdb")) return 3;
    std::vector<QString> messages;
    SetMessageBoxHook([&](const QString& text, QMessageBox::Icon) { messages.push_back(text); });
    LimitAddressSpace(std::uint64_t{256} << 20);
    CPendingLoad load;
    if (!load.Start(g_cards, file.Handle())) return 4;
    CCardQueryDlg dlg;
    dlg.m_pFile = &file;
    dlg.m_pPendingLoad = &load;
    if (!dlg.Create()) return 5;
    if (messages != std::vector<QString>{QStringLiteral("资料文件太大，内存不足，无法载入。")}) return 6;
    CCardQueryDlgProbe probe(dlg);
    return probe.m_list.GetItemCount() == 0 && g_cards.GetSize() == 0 ? 0 : 7;
}

TEST(QueryWindowStartup, PendingLoadOutOfMemoryIsReportedThenListsNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(RunPendingLoadOutOfMemory()), testing::ExitedWithCode(0), "");
}

// Run in a child process: a million cards listed, then searches with too little memory left for
// their index lists (4 MB each). Returns 0 when the window said so once, kept or emptied the list
// and went on searching; else the step that failed. A crash ends the child with a signal.
int RunSearchesOutOfMemory() {
    constexpr std::uint64_t kPlenty = std::uint64_t{512} << 20;
    constexpr std::uint64_t kTight = std::uint64_t{1} << 20;
    SEmptyLinesWindow window(kPlenty);
    if (const int failed = window.Open()) return failed;
    CCardQueryDlgProbe& probe = window.probe;
    const std::vector<QString>& messages = window.messages;

    LimitAddressSpace(kTight);
    probe.OnSearch();
    LimitAddressSpace(kPlenty);
    if (messages.size() != 1 || messages[0] != QStringLiteral("资料文件太大，内存不足，无法载入。")) return 4;
    const int rows = probe.m_list.GetItemCount();
    if ((rows != 0 && rows != kEmptyLines) || static_cast<int>(probe.m_results.size()) != rows) return 5;
    probe.m_list.viewport()->repaint();
    QCoreApplication::processEvents();

    // Still working: with memory back a search lists every card again, and once it has run the
    // index lists keep their room, so a search under the same tight limit needs no more.
    probe.OnSearch();
    if (probe.m_list.GetItemCount() != kEmptyLines || messages.size() != 1) return 6;
    LimitAddressSpace(kTight);
    probe.OnSearch();
    LimitAddressSpace(kPlenty);
    if (probe.m_list.GetItemCount() != kEmptyLines || messages.size() != 1) return 7;
    probe.m_list.viewport()->repaint();
    QCoreApplication::processEvents();
    return 0;
}

TEST(QueryWindowSearch, RunningOutOfMemoryIsReportedAndTheWindowGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(RunSearchesOutOfMemory()), testing::ExitedWithCode(0), "");
}
#endif  // !CARDQUERY_UNDER_ASAN

TEST_F(QueryWindowTest, KindChoiceOffersThatKindsFieldsAndLeavesTheValueControlsAlone) {
    ChooseField(QStringLiteral("星级"));
    EXPECT_TRUE(Combo(res::IDC_VALUE_LIST)->isVisible());
    EXPECT_FALSE(ValueEdit()->isVisible());

    const std::vector<int> monster = {kCritAny,       kCritRarity, kCritName, kCritLevel,
                                      kCritAttribute, kCritRace,   kCritAtk,  kCritDef};
    const std::vector<int> withEffect = Plus(monster, {kCritEffect});
    struct SCase {
        const char* kind;
        std::vector<int> codes;
    };
    const SCase cases[] = {
        {"魔法", {kCritAny, kCritRarity, kCritName, kCritEffectSpeed, kCritSpellType, kCritEffect}},
        {"效果怪兽", Plus(monster, {kCritEffectSpeed, kCritEffect})},
        {"普通怪兽", monster},
        {"融合怪兽", withEffect},
        {"仪式怪兽", withEffect},
        {"陷阱", {kCritAny, kCritRarity, kCritName, kCritEffectSpeed, kCritTrapType, kCritEffect}},
        {"全部卡种", kEveryCriterion},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.kind);
        ChooseEntry(Combo(res::IDC_KIND), Combo(res::IDC_KIND)->findText(QString::fromUtf8(c.kind)));
        EXPECT_EQ(Combo(res::IDC_KIND)->currentText(), QString::fromUtf8(c.kind));
        EXPECT_EQ(FieldCodes(), c.codes);
        EXPECT_EQ(Entries(res::IDC_FIELD), LabelsOf(c.codes));
        EXPECT_EQ(Combo(res::IDC_FIELD)->currentText(), QStringLiteral("无限制"));
        EXPECT_TRUE(Combo(res::IDC_VALUE_LIST)->isVisible())
            << "a kind change does not touch the value controls";
        EXPECT_FALSE(ValueEdit()->isVisible());
    }
}

TEST_F(QueryWindowTest, FieldChoiceSwitchesBetweenEditAndValueList) {
    ChooseField(QStringLiteral("种族"));
    EXPECT_EQ(Entries(res::IDC_VALUE_LIST).size(), 20);
    ChooseField(QStringLiteral("罕贵度"));
    EXPECT_EQ(Entries(res::IDC_VALUE_LIST).size(), 8);
    EXPECT_EQ(Combo(res::IDC_VALUE_LIST)->currentText(), QStringLiteral("平卡N"));
    EXPECT_EQ(m_probe.m_cbValue.GetCurSel(), 0);

    ChooseField(QStringLiteral("星级"));
    EXPECT_EQ(Combo(res::IDC_VALUE_LIST)->currentText(), QStringLiteral("1"));
    EXPECT_FALSE(ValueEdit()->isVisible());
    ChooseField(QStringLiteral("卡名"));
    EXPECT_TRUE(ValueEdit()->isVisible());
    EXPECT_FALSE(Combo(res::IDC_VALUE_LIST)->isVisible());
    EXPECT_TRUE(ValueEdit()->text().isEmpty());

    TypeText(ValueEdit(), QStringLiteral("龙"));
    PressKey(ValueEdit(), Qt::Key_Return);  // the search stores the typed value
    ChooseField(QStringLiteral("属性"));
    EXPECT_EQ(ValueEdit()->text(), QStringLiteral("龙")) << "a list criterion keeps the hidden edit's value";
    ChooseField(QStringLiteral("攻"));
    EXPECT_TRUE(ValueEdit()->text().isEmpty());
    EXPECT_TRUE(m_probe.m_strValue.empty());
}

TEST_F(QueryWindowTest, EnterSearchesWithTheCriterionAndValue) {
    ChooseField(QStringLiteral("攻"));
    TypeText(ValueEdit(), QStringLiteral("1000"));
    PressKey(ValueEdit(), Qt::Key_Return);
    // Equality: not 10000; the unrecognised kind passes the monster gate.
    EXPECT_EQ(ListedNumbers(), (std::vector<int>{1, 5, 6}));

    ChooseField(QStringLiteral("种族"));
    ChooseEntry(Combo(res::IDC_VALUE_LIST), Combo(res::IDC_VALUE_LIST)->findText(QStringLiteral("兽")));
    PressKey(Combo(res::IDC_VALUE_LIST)->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(ListedNumbers(), (std::vector<int>{2, 5})) << "兽 also finds 兽战士";

    // Enter in the information box searches too instead of adding a line.
    const QString info = InfoText();
    ChooseField(QStringLiteral("攻"));
    TypeText(ValueEdit(), QStringLiteral("10000"));
    PressKey(m_dlg.GetDlgItem(res::IDC_INFO), Qt::Key_Enter);
    EXPECT_EQ(ListedNumbers(), (std::vector<int>{2}));
    EXPECT_EQ(InfoText(), info);
}

// Every Enter that presses a default button (Return, the number pad's Enter, either with Shift)
// runs the search from whichever control has the focus, and none of them adds a line to 1001.
// Both Enter keys behave alike from every control: plain or with Shift they press the default
// button; with Ctrl or Alt they do nothing, and the information box keeps its text.
TEST_F(QueryWindowTest, EveryEnterKeyActsAlikeFromEveryControl) {
    m_dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_dlg));
    auto* button = static_cast<QPushButton*>(m_dlg.GetDlgItem(res::IDC_SEARCH));
    const QString info = InfoText();
    const std::pair<Qt::Key, Qt::KeyboardModifiers> enters[] = {{Qt::Key_Return, Qt::NoModifier},
                                                                {Qt::Key_Enter, Qt::KeypadModifier}};
    const std::pair<Qt::KeyboardModifiers, int> modifiers[] = {
        {Qt::NoModifier, 1},
        {Qt::ShiftModifier, 1},
        {Qt::ControlModifier, 0},
        {Qt::AltModifier, 0},
        {Qt::ControlModifier | Qt::ShiftModifier, 0},
    };
    auto pressEverywhere = [&](const std::vector<int>& ids) {
        for (int id : ids) {
            for (const auto& [key, keypad] : enters) {
                for (const auto& [modifier, expected] : modifiers) {
                    QWidget* control = m_dlg.GetDlgItem(id);
                    ASSERT_TRUE(control->isVisible()) << id;
                    control->setFocus();
                    QWidget* focus = QApplication::focusWidget();
                    ASSERT_NE(focus, nullptr) << id;
                    int searches = 0;
                    const auto counter = QObject::connect(button, &QPushButton::clicked, [&] { ++searches; });
                    QTest::keyClick(focus, key, keypad | modifier);
                    QObject::disconnect(counter);
                    EXPECT_EQ(searches, expected)
                        << "control " << id << ", key " << key << ", modifiers " << (keypad | modifier);
                    EXPECT_EQ(InfoText(), info) << "control " << id << ", modifiers " << (keypad | modifier);
                }
            }
        }
    };
    pressEverywhere({res::IDC_SEARCH, res::IDC_LIST, res::IDC_INFO, res::IDC_KIND, res::IDC_VALUE_EDIT,
                     res::IDC_FIELD, res::IDC_PACK});
    ChooseField(QStringLiteral("星级"));
    pressEverywhere({res::IDC_VALUE_LIST});
}

// Tab walks the layout's order forwards and Shift+Tab backwards, from every control, round and
// round, skipping the hidden one of the value edit and the value list and the disabled check box.
TEST_F(QueryWindowTest, TabAndShiftTabWalkTheWholeOrderBothWays) {
    m_dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_dlg));
    auto holds = [this](int id) {
        QWidget* control = m_dlg.GetDlgItem(id);
        QWidget* focus = QApplication::focusWidget();
        return focus != nullptr && (focus == control || control->isAncestorOf(focus));
    };
    auto walk = [&](const std::vector<int>& order) {
        const std::size_t n = order.size();
        for (std::size_t start = 0; start < n; ++start) {
            for (bool forward : {true, false}) {
                m_dlg.GetDlgItem(order[start])->setFocus();
                ASSERT_TRUE(holds(order[start])) << order[start];
                for (std::size_t step = 1; step <= n + 1; ++step) {
                    const std::size_t at = forward ? (start + step) % n : (start + n * 2 - step) % n;
                    if (forward) {
                        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                    } else {
                        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
                    }
                    ASSERT_TRUE(holds(order[at]))
                        << (forward ? "Tab" : "Shift+Tab") << " from " << order[start] << ", step " << step
                        << ": expected " << order[at] << ", focus on "
                        << (QApplication::focusWidget()
                                ? QApplication::focusWidget()->metaObject()->className()
                                : "nothing");
                }
            }
        }
    };
    walk({res::IDC_SEARCH, res::IDC_LIST, res::IDC_INFO, res::IDC_KIND, res::IDC_VALUE_EDIT, res::IDC_FIELD,
          res::IDC_PACK});
    ChooseField(QStringLiteral("星级"));
    walk({res::IDC_SEARCH, res::IDC_LIST, res::IDC_INFO, res::IDC_KIND, res::IDC_FIELD, res::IDC_PACK,
          res::IDC_VALUE_LIST});
}

// An open list is as high as the layout gives the combo less its field, in whole rows of the
// list's real height: all seven kinds show without scrolling.
TEST_F(QueryWindowTest, OpenListsTakeTheLayoutsHeightInWholeRows) {
    auto check = [&](int id, int layoutHeight, int atLeast) {
        QComboBox* combo = Combo(id);
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
        const int rowHeight = view->visualRect(combo->model()->index(0, 0)).height();
        ASSERT_GT(rowHeight, 0);
        const int fits = (DluToPixels(layoutHeight) - combo->height()) / rowHeight;
        const int expected = std::min(combo->count(), fits);
        int whole = 0;
        for (int row = 0; row < combo->count(); ++row) {
            const QRect r = view->visualRect(combo->model()->index(row, 0));
            if (view->viewport()->rect().contains(r)) ++whole;
        }
        EXPECT_EQ(whole, expected) << id;
        EXPECT_GE(whole, atLeast) << id;
        EXPECT_EQ(view->viewport()->height(), expected * rowHeight) << id << ": a part of a row shows";
        EXPECT_EQ(view->verticalScrollBar()->isVisible(), combo->count() > expected) << id;
        combo->hidePopup();
    };
    check(res::IDC_KIND, 69, 7);
    check(res::IDC_FIELD, 70, 7);
    check(res::IDC_PACK, 70, 7);
    ChooseField(QStringLiteral("种族"));
    check(res::IDC_VALUE_LIST, 52, 4);
}

TEST_F(QueryWindowTest, TypedPackIsComparedAsText) {
    ReplaceComboText(res::IDC_PACK, QStringLiteral("SOD"));
    EXPECT_EQ(m_probe.m_cbPack.GetCurSel(), -1);
    PressKey(Combo(res::IDC_PACK)->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(ListedNumbers(), (std::vector<int>{5, 6}));

    ReplaceComboText(res::IDC_PACK, QStringLiteral("XYZ"));
    PressKey(Combo(res::IDC_PACK)->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(ListedNumbers().empty());
    EXPECT_EQ(Combo(res::IDC_PACK)->count(), 19) << "Enter must not add the typed text as an entry";

    ChooseEntry(Combo(res::IDC_PACK), 18);  // 其他
    EXPECT_EQ(m_probe.m_cbPack.GetCurSel(), 18);
    m_probe.OnSearch();
    EXPECT_EQ(ListedNumbers(), (std::vector<int>{4}));
}

TEST_F(QueryWindowTest, TypedFieldCriterionEmptiesTheList) {
    ReplaceComboText(res::IDC_FIELD, QStringLiteral("攻"));
    EXPECT_EQ(m_probe.m_cbField.GetCurSel(), -1);
    PressKey(Combo(res::IDC_FIELD)->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(ListedNumbers().empty());
}

TEST_F(QueryWindowTest, AfterAKindChangeTheSearchUsesTheHiddenEditsText) {
    TypeText(ValueEdit(), QStringLiteral("兽"));
    PressKey(ValueEdit(), Qt::Key_Return);
    EXPECT_EQ(ListedNumbers(), (std::vector<int>{1, 2, 3, 4, 5})) << "效果怪兽 holds 兽 too";

    ChooseField(QStringLiteral("星级"));
    ChooseEntry(Combo(res::IDC_KIND), 1);  // 普通怪兽: the field shows 无限制, the value list stays
    EXPECT_TRUE(Combo(res::IDC_VALUE_LIST)->isVisible());
    EXPECT_EQ(Combo(res::IDC_VALUE_LIST)->currentText(), QStringLiteral("1"));
    PressKey(&m_probe.m_list, Qt::Key_Return);
    // Criterion 0 with the hidden edit's 兽, not level 1.
    EXPECT_EQ(ListedNumbers(), (std::vector<int>{2, 5}));
}

TEST_F(QueryWindowTest, UpAndDownShowTheSelectedCard) {
    m_probe.m_list.setFocus();
    m_probe.m_list.setCurrentIndex(m_probe.m_list.model()->index(0, 0));
    PressKey(&m_probe.m_list, Qt::Key_Down);
    EXPECT_TRUE(InfoText().contains(QStringLiteral("中文名:兽人")));
    EXPECT_EQ(m_probe.m_strImagePath, "image/2.jpg");
    PressKey(&m_probe.m_list, Qt::Key_PageDown);
    EXPECT_TRUE(InfoText().contains(QStringLiteral("中文名:兽人"))) << "Page Down leaves the detail view";
}

TEST_F(QueryWindowTest, EscapeClosesTheDatabaseAndTheWindow) {
    EXPECT_TRUE(m_file.IsOpen());
    PressKey(&m_dlg, Qt::Key_Escape);
    EXPECT_FALSE(m_file.IsOpen());
    EXPECT_EQ(m_dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(m_dlg.isVisible());
}

}  // namespace
