// How to read: each row is one user interaction with the query window over a large database (a
// million generated cards by default), repeated --reps times in one process. A time runs from
// just before the input event is sent until every widget the interaction changes has painted
// and, on xcb, the X server has answered a round trip behind the paint (so the picture has
// reached the server); "median" and "max" are over the repetitions, in milliseconds, and one
// frame at 60 Hz is 16.7 ms. "cpu" is the median of this process's CPU time over the same spans
// (all its threads, not the X server's), which other programs on a shared machine do not
// stretch. The note says where the interaction landed or how many rows a search left, so that a
// faster figure that did less work shows as such. A type-ahead hit starts at row 0 and lands on
// the furthest row that a first character first starts; a miss types a character no row starts
// with, which the list looks for in every row. A row marked FAILED did not reach its end state or
// did not paint within 10 s; its figures are left out and the exit status is 1.
//
//   interaction_bench [--cards N] [--db PATH] [--reps N]
//
// Run it under Xvfb on xcb (make bench-interactions); it also runs offscreen (QT_QPA_PLATFORM),
// where there is no server to wait for. The input goes through Qt's public events (QTest), the
// window's state through its test probe: the harness does not depend on how the list is built.
// The exit status does not depend on the times.

#include <xcb/xcb.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_args.h"
#include "bench_clock.h"
#include "cardgen_core.h"
#include "core/card_model.h"
#include "platform/platform.h"
#include "res/resources.h"
#include "support/query_dlg_probe.h"
#include "window/card_query_dlg.h"

namespace {

constexpr int kDefaultCards = 1'000'000;
constexpr int kDefaultReps = 15;
constexpr std::uint32_t kSeed = 1;
constexpr int kPaintTimeoutMs = 10'000;
constexpr int kDragStepPixels = 40;

// Notes every widget that gets a paint event, anywhere in the application, since the last Clear.
class CPaintLog : public QObject {
public:
    void Clear() { m_painted.clear(); }
    // `target` or one of its descendants has painted.
    bool Painted(const QWidget* target) const {
        for (const QWidget* w : m_painted) {
            if (w == target || target->isAncestorOf(w)) return true;
        }
        return false;
    }
    // A widget of a top-level window other than `window` has painted (a viewer that opened).
    bool PaintedOutside(const QWidget* window) const {
        for (const QWidget* w : m_painted) {
            if (w->window() != window) return true;
        }
        return false;
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType())
            m_painted.insert(static_cast<QWidget*>(watched));
        return QObject::eventFilter(watched, event);
    }

private:
    QSet<const QWidget*> m_painted;
};

// One round trip to the X server on Qt's own connection: the server has then handled every
// request Qt sent before, the image of the last paint included. Nothing on other platforms.
void SyncWithServer() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return;
    xcb_connection_t* c = x11->connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Processes events until `done` holds, then syncs with the server; false after the timeout.
bool ProcessUntil(const std::function<bool()>& done) {
    const auto start = Clock::now();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (MsSince(start) > kPaintTimeoutMs) return false;
    }
    SyncWithServer();
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct SResult {
    std::string name;
    std::vector<double> samples;  // wall
    std::vector<double> cpu;
    std::string note;
    bool failed = false;
};

class CBench {
public:
    CBench(CCardQueryDlg& dlg, const QString& pictureSource)
        : m_dlg(dlg), m_probe(dlg), m_list(m_probe.m_list), m_pictureSource(pictureSource) {}

    bool Start();
    void RunAll(int reps);
    // False when an interaction did not reach its end state.
    bool Print() const;

private:
    QWidget* Viewport() const { return static_cast<QAbstractScrollArea&>(m_list).viewport(); }
    QScrollBar* VerticalBar() const { return static_cast<QAbstractScrollArea&>(m_list).verticalScrollBar(); }
    QWidget* Info() const { return m_dlg.GetDlgItem(res::IDC_INFO); }
    QWidget* Picture() const { return &m_probe.m_stPicture; }

    // Times `input` until every widget of `targets` has painted; no target: until the events
    // the input left are processed. False when `check` (run after the paint) fails.
    bool Time(SResult& result, const std::function<void()>& input, const std::vector<QWidget*>& targets,
              const std::function<bool()>& check = {}) {
        Settle();
        m_log.Clear();
        const auto start = Clock::now();
        const double cpuStart = ProcessCpuMs();
        input();
        const bool painted = targets.empty() ? ProcessUntil([] { return true; }) : ProcessUntil([&] {
            return std::all_of(targets.begin(), targets.end(), [&](QWidget* w) { return m_log.Painted(w); });
        });
        const double ms = MsSince(start);
        const double cpuMs = ProcessCpuMs() - cpuStart;
        if (!painted || (check && !check())) {
            result.failed = true;
            return false;
        }
        result.samples.push_back(ms);
        result.cpu.push_back(cpuMs);
        return true;
    }
    // Untimed: lets what an earlier step left (paints, deferred layouts) finish.
    void Settle() {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        SyncWithServer();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&m_list, key, modifiers);
    }
    void TypeText(const QString& text) { QTest::sendKeyEvent(QTest::Click, &m_list, Qt::Key(0), text, {}); }
    // The point `fraction` of the way down the list's visible rows, in the viewport.
    QPoint RowPoint(double fraction) const {
        return QPoint(20, static_cast<int>(Viewport()->height() * fraction));
    }
    // Untimed: only row 0 selected, the list at its top. Down first: Home alone selects
    // nothing new when row 0 already has the focus mark (after Ctrl+A).
    void ToTop() {
        Key(Qt::Key_Down);
        Key(Qt::Key_Home);
        VerticalBar()->setValue(VerticalBar()->minimum());
        Settle();
    }
    // Untimed: the list scrolled to its middle and the row under `fraction` clicked.
    int ClickInMiddle(double fraction) {
        VerticalBar()->setValue((VerticalBar()->minimum() + VerticalBar()->maximum()) / 2);
        Settle();
        QTest::mouseClick(Viewport(), Qt::LeftButton, {}, RowPoint(fraction));
        Settle();
        return m_list.GetFirstSelectedItem();
    }
    // A copy of the source picture as the picture of row `row`'s card.
    void PlacePicture(int row) {
        const long long number = m_list.GetItemData(row);
        const QString path = QStringLiteral("image/%1.jpg").arg(number);
        QFile::remove(path);
        QFile::copy(m_pictureSource, path);
    }
    // The first characters of column 0: the one whose first row is furthest down (a hit that
    // searches longest), and a character no row starts with (a miss).
    void FindTypeAheadKeys();
    void CloseViewers() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != &m_dlg && w->isVisible()) w->close();
        }
        Settle();
    }
    void ChooseField(int code);
    void Search() { QTest::mouseClick(m_dlg.GetDlgItem(res::IDC_SEARCH), Qt::LeftButton); }

    SResult& Add(const char* name) {
        m_results.push_back(SResult{name, {}, {}, {}, false});
        return m_results.back();
    }

    CCardQueryDlg& m_dlg;
    CCardQueryDlgProbe m_probe;
    CListCtrlEx& m_list;
    QString m_pictureSource;
    CPaintLog m_log;
    std::deque<SResult> m_results;  // a deque: Add hands out references that stay valid
    int m_rows = 0;
    QString m_hitKey, m_missKey;
    int m_hitRow = -1;
};

bool CBench::Start() {
    qApp->installEventFilter(&m_log);
    m_dlg.show();
    if (!QTest::qWaitForWindowExposed(&m_dlg, kPaintTimeoutMs)) {
        std::fprintf(stderr, "interaction_bench: the window was not exposed\n");
        return false;
    }
    m_dlg.activateWindow();
    m_list.setFocus();
    const auto start = Clock::now();
    while (QApplication::focusWidget() != &m_list && MsSince(start) < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    m_rows = m_list.GetItemCount();
    std::printf("platform %s, %d rows listed, list %s the keyboard focus\n",
                qPrintable(QGuiApplication::platformName()), m_rows,
                QApplication::focusWidget() == &m_list ? "has" : "does NOT have");
    if (m_rows < 100) {
        std::fprintf(stderr, "interaction_bench: too few rows\n");
        return false;
    }
    FindTypeAheadKeys();
    return true;
}

void CBench::FindTypeAheadKeys() {
    QSet<QChar> starts;
    int bestRow = -1;
    for (int row = 0; row < m_rows; ++row) {
        const std::string_view text = m_list.GetItemText(row, 0);
        if (text.empty()) continue;
        const QString first = FromGbk(text.substr(0, std::min<std::size_t>(text.size(), 2))).left(1);
        if (first.isEmpty()) continue;
        const QChar c = first.front().toLower();
        if (starts.contains(c)) continue;
        starts.insert(c);
        bestRow = row;
        m_hitKey = first;
    }
    m_hitRow = bestRow;
    for (const char* candidate : {"q", "z", "x", "~", "#"}) {
        if (!starts.contains(QChar::fromLatin1(candidate[0]))) {
            m_missKey = QString::fromLatin1(candidate);
            break;
        }
    }
}

void CBench::ChooseField(int code) {
    auto* combo = static_cast<QComboBox*>(m_dlg.GetDlgItem(res::IDC_FIELD));
    const int index = combo->findText(res::Text(Vocabulary().criterionLabels[code].utf8));
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    Settle();
}

void CBench::RunAll(int reps) {
    QWidget* list = &m_list;
    const int wait = QApplication::keyboardInputInterval() + 100;  // type-ahead starts afresh

    // Type-ahead from row 0: the character whose first row is furthest down, then one in no row.
    {
        SResult& hit = Add("type-ahead hit");
        SResult& miss = Add("type-ahead miss");
        hit.note = "lands on row " + std::to_string(m_hitRow);
        miss.note = m_missKey.isEmpty() ? "no missing key found" : "no row starts with it";
        for (int rep = 0; rep < reps && !m_hitKey.isEmpty(); ++rep) {
            ToTop();
            QTest::qWait(wait);
            if (!Time(
                    hit, [&] { TypeText(m_hitKey); }, {list},
                    [&] { return m_list.GetFirstSelectedItem() == m_hitRow; }))
                break;
        }
        for (int rep = 0; rep < reps && !m_missKey.isEmpty(); ++rep) {
            ToTop();
            QTest::qWait(wait);
            if (!Time(
                    miss, [&] { TypeText(m_missKey); }, {},
                    [&] { return m_list.GetFirstSelectedItem() == 0; }))
                break;
        }
        if (m_missKey.isEmpty()) miss.failed = true;
    }

    // Selecting everything, and from row 0 to the end.
    {
        SResult& all = Add("Ctrl+A");
        SResult& shiftEnd = Add("Shift+End");
        for (int rep = 0; rep < reps; ++rep) {
            ToTop();
            if (!Time(all, [&] { Key(Qt::Key_A, Qt::ControlModifier); }, {list})) break;
        }
        for (int rep = 0; rep < reps; ++rep) {
            ToTop();
            if (!Time(
                    shiftEnd, [&] { Key(Qt::Key_End, Qt::ShiftModifier); }, {list},
                    [&] { return m_list.GetFirstSelectedItem() == 0; }))
                break;
        }
        all.note = shiftEnd.note = "all rows selected";
    }

    // The long moves.
    {
        SResult& end = Add("End");
        SResult& home = Add("Home");
        SResult& pageDown = Add("PgDn");
        for (int rep = 0; rep < reps; ++rep) {
            ToTop();
            if (!Time(
                    end, [&] { Key(Qt::Key_End); }, {list},
                    [&] { return m_list.GetFirstSelectedItem() == m_rows - 1; }))
                break;
            if (!Time(
                    home, [&] { Key(Qt::Key_Home); }, {list},
                    [&] { return m_list.GetFirstSelectedItem() == 0; }))
                break;
            if (!Time(
                    pageDown, [&] { Key(Qt::Key_PageDown); }, {list},
                    [&] { return m_list.GetFirstSelectedItem() > 0; }))
                break;
        }
        pageDown.note = "from row 0";
    }

    // Clicks in the middle of the list, alternating between two rows; each shows its card.
    const int upper = ClickInMiddle(0.25);
    const int lower = ClickInMiddle(0.6);
    for (int row : {upper, lower, lower + 1}) PlacePicture(row);
    // The real program has loaded the picture decoder for its start-up picture by now. The
    // other row than the first timed click's, so that the click changes the selection.
    ClickInMiddle(0.6);
    {
        SResult& click = Add("click");
        click.note = "rows " + std::to_string(upper) + ", " + std::to_string(lower) + "; card shown";
        for (int rep = 0; rep < reps; ++rep) {
            const double fraction = rep % 2 ? 0.6 : 0.25;
            const int row = rep % 2 ? lower : upper;
            if (!Time(
                    click, [&] { QTest::mouseClick(Viewport(), Qt::LeftButton, {}, RowPoint(fraction)); },
                    {list, Info(), Picture()}, [&] { return m_list.GetFirstSelectedItem() == row; }))
                break;
        }
    }

    // Down and Up between two middle rows; each shows its card.
    {
        SResult& down = Add("Down");
        SResult& up = Add("Up");
        down.note = up.note = "card shown";
        ClickInMiddle(0.6);
        for (int rep = 0; rep < reps; ++rep) {
            if (!Time(
                    down, [&] { Key(Qt::Key_Down); }, {list, Info(), Picture()},
                    [&] { return m_list.GetFirstSelectedItem() == lower + 1; }))
                break;
            if (!Time(
                    up, [&] { Key(Qt::Key_Up); }, {list, Info(), Picture()},
                    [&] { return m_list.GetFirstSelectedItem() == lower; }))
                break;
        }
    }

    // A double-click on a row opens a viewer of its card's picture: until the viewer has painted.
    {
        SResult& viewer = Add("open viewer");
        viewer.note = "double-click on row " + std::to_string(upper);
        for (int rep = 0; rep < reps; ++rep) {
            CloseViewers();
            bool ok = Time(
                viewer, [&] { QTest::mouseDClick(Viewport(), Qt::LeftButton, {}, RowPoint(0.25)); }, {},
                [] { return true; });
            // The viewer paints once it is exposed: wait for that, and count it in.
            if (ok) {
                const auto start = Clock::now();
                const double cpuStart = ProcessCpuMs();
                ok = ProcessUntil([&] { return m_log.PaintedOutside(&m_dlg); });
                if (ok) {
                    viewer.samples.back() += MsSince(start);
                    viewer.cpu.back() += ProcessCpuMs() - cpuStart;
                }
            }
            if (!ok) {
                viewer.failed = true;
                break;
            }
        }
        CloseViewers();
    }

    // Dragging the scroll bar's slider, 40 pixels down and back up, each move until repainted.
    {
        SResult& drag = Add("scroll-bar drag");
        drag.note = "40 px steps";
        ClickInMiddle(0.25);
        QScrollBar* bar = VerticalBar();
        QStyleOptionSlider opt;
        opt.initFrom(bar);
        opt.subControls = QStyle::SC_All;
        opt.orientation = bar->orientation();
        opt.minimum = bar->minimum();
        opt.maximum = bar->maximum();
        opt.sliderPosition = bar->sliderPosition();
        opt.sliderValue = bar->value();
        opt.singleStep = bar->singleStep();
        opt.pageStep = bar->pageStep();
        opt.upsideDown = false;
        const QRect slider =
            bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
        QPoint at = slider.center();
        auto send = [bar](QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
            QMouseEvent event(type, pos, bar->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(bar, &event);
        };
        send(QEvent::MouseButtonPress, at, Qt::LeftButton);
        Settle();
        for (int rep = 0; rep < reps; ++rep) {
            const int before = bar->value();
            at.ry() += rep % 2 ? -kDragStepPixels : kDragStepPixels;
            if (!Time(
                    drag, [&] { send(QEvent::MouseMove, at, Qt::LeftButton); }, {list},
                    [&] { return bar->value() != before; }))
                break;
        }
        send(QEvent::MouseButtonRelease, at, Qt::NoButton);
        Settle();
    }

    // Searches: the start-up controls list every card again; a card's Chinese name lists few.
    {
        SResult& refill = Add("full refill");
        refill.note = std::to_string(m_rows) + " rows";
        for (int rep = 0; rep < reps; ++rep) {
            if (!Time(
                    refill, [&] { Search(); }, {list}, [&] { return m_list.GetItemCount() == m_rows; }))
                break;
        }
        SResult& few = Add("few results");
        const QString name = FromGbk(m_list.GetItemText(m_rows / 2, 1));
        ChooseField(kCritName);
        static_cast<QLineEdit*>(m_dlg.GetDlgItem(res::IDC_VALUE_EDIT))->setText(name);
        for (int rep = 0; rep < reps; ++rep) {
            // From the whole list each time, as after start-up.
            if (!Time(
                    few, [&] { Search(); }, {list}, [&] { return m_list.GetItemCount() < m_rows; }))
                break;
            few.note = "name contains \"" + name.toStdString() +
                       "\": " + std::to_string(m_list.GetItemCount()) + " rows";
        }
    }
}

bool CBench::Print() const {
    std::printf("\n%-16s %5s %9s %9s %9s  %s\n", "interaction", "n", "median", "max", "cpu", "(ms)");
    bool ok = true;
    for (const SResult& r : m_results) {
        if (r.failed || r.samples.empty()) {
            std::printf("%-16s FAILED after %zu  %s\n", r.name.c_str(), r.samples.size(), r.note.c_str());
            ok = false;
            continue;
        }
        std::printf("%-16s %5zu %9.2f %9.2f %9.2f  %s\n", r.name.c_str(), r.samples.size(), Median(r.samples),
                    *std::max_element(r.samples.begin(), r.samples.end()), Median(r.cpu), r.note.c_str());
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int cards = kDefaultCards, reps = kDefaultReps;
    std::string db;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--cards" && ParseInt(value, 100, cards)) {
            ++i;
        } else if (arg == "--reps" && ParseInt(value, 1, reps)) {
            ++i;
        } else if (arg == "--db" && value != nullptr) {
            db = std::filesystem::absolute(value).string();
            ++i;
        } else {
            std::fprintf(stderr, "usage: interaction_bench [--cards N] [--db PATH] [--reps N]\n");
            return 2;
        }
    }
    QApplication app(argc, argv);

    // A folder of our own as the working directory: the database and the pictures of the rows
    // the interactions show; no start-up picture.
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir(dir.path()).mkpath(QStringLiteral("file")) ||
        !QDir(dir.path()).mkpath(QStringLiteral("image"))) {
        std::fprintf(stderr, "interaction_bench: cannot make a scratch folder\n");
        return 1;
    }
    QDir::setCurrent(dir.path());
    if (db.empty()) {
        db = (dir.path() + QStringLiteral("/file/ocg.cqdb")).toStdString();
        const cardgen::SDatabase generated = cardgen::GenerateDatabase(cards, kSeed);
        std::ofstream(db, std::ios::binary)
            .write(generated.bytes.data(), static_cast<std::streamsize>(generated.bytes.size()));
        std::printf("generated %d cards, %.1f MB\n", cards,
                    static_cast<double>(generated.bytes.size()) / 1e6);
    }
    // One real card picture, drawn by cardgen, stands in for the picture of every row shown.
    const QString pictures = dir.path() + QStringLiteral("/pictures");
    QProcess cardgen;
    cardgen.setStandardOutputFile(QProcess::nullDevice());
    cardgen.start(QStringLiteral(CARDQUERY_CARDGEN),
                  {QStringLiteral("--cards"), QStringLiteral("1"), QStringLiteral("--pictures"),
                   QStringLiteral("--out"), pictures});
    if (!cardgen.waitForFinished(60'000) || cardgen.exitCode() != 0) {
        std::fprintf(stderr, "interaction_bench: cardgen could not draw a picture\n");
        return 1;
    }

    CStdioFile file;
    if (!file.Open(db)) {
        std::fprintf(stderr, "interaction_bench: cannot open %s\n", db.c_str());
        return 1;
    }
    CCardQueryDlg dlg;
    dlg.m_pFile = &file;
    dlg.Create();
    CBench bench(dlg, pictures + QStringLiteral("/image/1.jpg"));
    if (!bench.Start()) return 1;
    bench.RunAll(reps);
    const bool ok = bench.Print();
    std::fflush(stdout);
    dlg.reject();
    return ok ? 0 : 1;
}
