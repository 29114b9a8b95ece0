// The query window's start-up and a whole-list search against the core alone, over one large
// database. Every measurement runs in a fresh process (this program started again with --child),
// so that each one pays for its own page faults and its own font and style caches, as a real
// start does.
//
//   window_bench [--cards N] [--db PATH] [--reps N] [--no-warm] [--cardgen PATH]
//
// core:   open the file, g_cards.LoadFromFd, RunSearch over all cards (the start-up controls).
// window: CStdioFile::Open, CCardQueryDlg::Create (which loads and lists every card), show() and
//         the first paint of the list; then OnSearch() with the start-up controls, which lists
//         every card again, and the repaint.
// detail: with every card listed and shown, the card detail view and the list's long moves, each
//         repeated and reported as the median: selecting a row in the middle of the list and
//         OnShowCardInfo (information text, the card's JPEG read and decoded, the repaint of the
//         picture, the text and the list); scrollToBottom() and the End key, each with the list's
//         repaint; the Down and Up keys, which also show the new row's card. The pictures are real
//         ones drawn by cardgen --pictures.
// Wall time is what the user waits; CPU time (all threads, user and system) is printed beside it
// because on a shared machine other programs stretch the wall time but not the CPU time.
// Reports only: the exit status does not depend on the numbers.

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bench_args.h"
#include "bench_clock.h"
#include "cardgen_core.h"
#include "core/card_loader.h"
#include "core/search_engine.h"
#include "platform/platform.h"
#include "res/resources.h"
#include "support/query_dlg_probe.h"
#include "window/card_query_dlg.h"

extern char** environ;

namespace {

constexpr int kDefaultCards = 1'000'000;
constexpr int kDefaultReps = 5;
constexpr std::uint32_t kSeed = 1;
constexpr double kTargetRatio = 1.5;
constexpr int kDetailReps = 9;            // each detail measurement, within one process
constexpr int kPictureSourceCards = 300;  // cards of the small database cardgen draws pictures for

// The process's own high-water mark (VmHWM). Not getrusage: its maximum survives execve, so a
// child would report its parent's peak.
long PeakRssKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    }
    std::fclose(f);
    return kb;
}

// Wall and CPU milliseconds of one span.
struct SSpan {
    double wall = 0;
    double cpu = 0;
};

class CStopwatch {
public:
    CStopwatch() : m_wall(Clock::now()), m_cpu(ProcessCpuMs()) {}
    SSpan Elapsed() const { return {MsSince(m_wall), ProcessCpuMs() - m_cpu}; }

private:
    Clock::time_point m_wall;
    double m_cpu;
};

// ---- children: one measurement each, printed as one line on stdout --------------------------

// "core LOAD_WALL LOAD_CPU SEARCH_WALL SEARCH_CPU ROWS RSS_KB"
int RunCoreChild(const std::string& db) {
    const CStopwatch loadWatch;
    CStdioFile file;
    if (!file.Open(db)) {
        std::fprintf(stderr, "window_bench: cannot open %s\n", db.c_str());
        return 1;
    }
    g_cards.LoadFromFd(file.Handle());
    const SSpan load = loadWatch.Elapsed();

    const CStopwatch searchWatch;
    SSearchRequest request;  // all packs, all kinds, criterion 0, no value
    std::vector<int> packMatches, kindMatches, results;
    RunSearch(g_cards, request, packMatches, kindMatches, results);
    const SSpan search = searchWatch.Elapsed();
    std::printf("core %.3f %.3f %.3f %.3f %zu %ld\n", load.wall, load.cpu, search.wall, search.cpu,
                results.size(), PeakRssKb());
    return 0;
}

// Notes when the list's viewport gets a paint event. The paint runs inside the processEvents()
// call that delivered it, so once that call returns the list has painted.
class CPaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

bool ProcessUntilPainted(CPaintWatch& watch) {
    const auto start = Clock::now();
    while (!watch.painted) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (MsSince(start) > 60'000) return false;
    }
    return true;
}

// Processes events until every watch has seen a paint; the caller clears them before its action.
bool ProcessUntilAllPainted(const std::vector<CPaintWatch*>& watches) {
    const auto start = Clock::now();
    auto all = [&watches] {
        return std::all_of(watches.begin(), watches.end(), [](const CPaintWatch* w) { return w->painted; });
    };
    while (!all()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (MsSince(start) > 60'000) return false;
    }
    return true;
}

void ClearWatches(const std::vector<CPaintWatch*>& watches) {
    for (CPaintWatch* w : watches) w->painted = false;
}

// "window CREATE_WALL CREATE_CPU SHOW_WALL SHOW_CPU SEARCH_WALL SEARCH_CPU REPAINT_WALL
//  REPAINT_CPU ROWS RSS_KB"
int RunWindowChild(int argc, char** argv, const std::string& db) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    CStdioFile file;
    CCardQueryDlg dlg;
    CCardQueryDlgProbe probe(dlg);
    CPaintWatch watch;
    probe.m_list.viewport()->installEventFilter(&watch);

    const CStopwatch createWatch;
    if (!file.Open(db)) {
        std::fprintf(stderr, "window_bench: cannot open %s\n", db.c_str());
        return 1;
    }
    dlg.m_pFile = &file;
    dlg.Create();
    const SSpan create = createWatch.Elapsed();

    const CStopwatch showWatch;
    dlg.show();
    if (!ProcessUntilPainted(watch)) {
        std::fprintf(stderr, "window_bench: the list was not painted within 60 s\n");
        return 1;
    }
    const SSpan show = showWatch.Elapsed();

    watch.painted = false;
    const CStopwatch searchWatch;
    probe.OnSearch();
    const SSpan search = searchWatch.Elapsed();
    const CStopwatch repaintWatch;
    if (!ProcessUntilPainted(watch)) {
        std::fprintf(stderr, "window_bench: the list was not repainted within 60 s\n");
        return 1;
    }
    const SSpan repaint = repaintWatch.Elapsed();

    std::printf("window %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %d %ld\n", create.wall, create.cpu, show.wall,
                show.cpu, search.wall, search.cpu, repaint.wall, repaint.cpu, probe.m_list.GetItemCount(),
                PeakRssKb());
    std::fflush(stdout);
    dlg.reject();
    return 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The detail measurements, in the order of their columns.
enum EDetail { kShowCard, kShowCardPaint, kScrollBottom, kEndKey, kDownKey, kUpKey, kDetailCount };

// Copies a picture cardgen drew into image/N.jpg for card N of `row`, so that showing the row
// reads and decodes a real card picture: that of card 1 + (N - 1) mod kPictureSourceCards, of the
// same size and made the same way (cardgen cannot draw one card of a million alone).
bool PlacePicture(CCardQueryDlgProbe& probe, int row, const std::filesystem::path& sourceImages) {
    const long long number = probe.m_list.GetItemData(row);
    if (number < 1) return false;
    const long long source = 1 + (number - 1) % kPictureSourceCards;
    std::error_code ec;
    std::filesystem::create_directories("image", ec);
    std::filesystem::copy_file(sourceImages / (std::to_string(source) + ".jpg"),
                               std::filesystem::path("image") / (std::to_string(number) + ".jpg"),
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

void SendKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

// "detail ROWS MIDDLE_CARD" then, per measurement in EDetail order, "MEDIAN MAX"
int RunDetailChild(int argc, char** argv, const std::string& db, const std::string& pictures) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    CStdioFile file;
    if (!file.Open(db)) {
        std::fprintf(stderr, "window_bench: cannot open %s\n", db.c_str());
        return 1;
    }
    CCardQueryDlg dlg;
    CCardQueryDlgProbe probe(dlg);
    dlg.m_pFile = &file;
    CPaintWatch listWatch, pictureWatch, infoWatch;
    probe.m_list.viewport()->installEventFilter(&listWatch);
    probe.m_stPicture.installEventFilter(&pictureWatch);
    dlg.Create();
    auto* info = static_cast<QPlainTextEdit*>(dlg.GetDlgItem(res::IDC_INFO));
    info->viewport()->installEventFilter(&infoWatch);
    dlg.show();
    const std::vector<CPaintWatch*> listOnly{&listWatch};
    const std::vector<CPaintWatch*> cardAndList{&listWatch, &pictureWatch, &infoWatch};
    if (!ProcessUntilAllPainted(listOnly)) return 1;

    const int rows = probe.m_list.GetItemCount();
    if (rows < 3) {
        std::fprintf(stderr, "window_bench: too few rows for the detail measurements\n");
        return 1;
    }
    // Two neighbouring rows in the middle of the list, each with a picture file to read.
    const int middle = rows / 2;
    const int rowsShown[2] = {middle, middle + 1};
    for (int row : rowsShown) {
        if (!PlacePicture(probe, row, pictures)) {
            std::fprintf(stderr, "window_bench: cannot place the picture of row %d\n", row);
            return 1;
        }
    }
    QItemSelectionModel* selection = probe.m_list.selectionModel();
    auto select = [&](int row) {
        selection->setCurrentIndex(probe.m_list.model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    // The user has scrolled to the middle of the list.
    probe.m_list.scrollTo(probe.m_list.model()->index(middle, 0), QAbstractItemView::PositionAtCenter);
    ClearWatches(listOnly);
    if (!ProcessUntilAllPainted(listOnly)) return 1;

    std::vector<double> samples[kDetailCount];
    // (a) A row in the middle selected (as a click selects it) and its card shown; the rows
    // alternate, so the text and the picture change every time.
    for (int rep = 0; rep < kDetailReps; ++rep) {
        ClearWatches(cardAndList);
        const auto start = Clock::now();
        select(rowsShown[rep % 2]);
        if (probe.OnShowCardInfo() != 1) {
            std::fprintf(stderr, "window_bench: OnShowCardInfo showed no card\n");
            return 1;
        }
        samples[kShowCard].push_back(MsSince(start));
        if (!ProcessUntilAllPainted(cardAndList)) return 1;
        samples[kShowCardPaint].push_back(MsSince(start));
        if (!probe.m_picture.HasPicture()) {
            std::fprintf(stderr, "window_bench: the card's picture did not load\n");
            return 1;
        }
    }

    // (b) From the top of the list to its end: scrollToBottom(), and the End key, which also
    // selects the last row.
    auto toTop = [&] {
        select(0);
        probe.m_list.scrollToTop();
        ClearWatches(listOnly);
        return ProcessUntilAllPainted(listOnly);
    };
    for (int rep = 0; rep < kDetailReps; ++rep) {
        if (!toTop()) return 1;
        ClearWatches(listOnly);
        const auto start = Clock::now();
        probe.m_list.scrollToBottom();
        if (!ProcessUntilAllPainted(listOnly)) return 1;
        samples[kScrollBottom].push_back(MsSince(start));

        if (!toTop()) return 1;
        ClearWatches(listOnly);
        const auto endStart = Clock::now();
        SendKey(&probe.m_list, Qt::Key_End);
        if (!ProcessUntilAllPainted(listOnly)) return 1;
        samples[kEndKey].push_back(MsSince(endStart));
        if (probe.m_list.GetFirstSelectedItem() != rows - 1) {
            std::fprintf(stderr, "window_bench: End did not select the last row\n");
            return 1;
        }
    }

    // (c) Down and Up between the two middle rows: the list moves its selection and shows the
    // new row's card (text and picture) before the repaint.
    select(middle);
    probe.m_list.scrollTo(probe.m_list.model()->index(middle, 0), QAbstractItemView::PositionAtCenter);
    ClearWatches(listOnly);
    if (!ProcessUntilAllPainted(listOnly)) return 1;
    for (int rep = 0; rep < kDetailReps; ++rep) {
        for (const auto& [key, column, row] :
             {std::tuple{Qt::Key_Down, kDownKey, middle + 1}, std::tuple{Qt::Key_Up, kUpKey, middle}}) {
            ClearWatches(cardAndList);
            const auto start = Clock::now();
            SendKey(&probe.m_list, key);
            if (!ProcessUntilAllPainted(cardAndList)) return 1;
            samples[column].push_back(MsSince(start));
            if (probe.m_list.GetFirstSelectedItem() != row) {
                std::fprintf(stderr, "window_bench: the arrow key did not move the selection\n");
                return 1;
            }
        }
    }

    std::printf("detail %d %lld", rows, static_cast<long long>(probe.m_list.GetItemData(middle)));
    for (const std::vector<double>& column : samples)
        std::printf(" %.3f %.3f", Median(column), *std::max_element(column.begin(), column.end()));
    std::printf("\n");
    std::fflush(stdout);
    dlg.reject();
    return 0;
}

// ---- parent: the database, the children and the table ---------------------------------------

struct SCoreRun {
    SSpan load, search;
    long rows = 0, rssKb = 0;
};
struct SWindowRun {
    SSpan create, show, search, repaint;
    long rows = 0, rssKb = 0;
};

// Touches and frees `bytes` of memory. On virtual machines that hand freed memory back to the host
// (free page reporting, ballooning), the first touch of such memory costs a host fault per page,
// several times what the work itself costs; a run that happens to get such memory measures the
// host instead of the program. Warming right before each run gives every run memory the guest
// already holds, as a machine without a hypervisor would.
void WarmMemory(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    madvise(p, bytes, MADV_HUGEPAGE);
    for (std::size_t i = 0; i < bytes; i += 4096) static_cast<volatile char*>(p)[i] = 1;
    munmap(p, bytes);
}

// Runs `program` with `args` and returns what it printed, or an empty string on failure.
std::string RunProgram(std::string program, const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> copies(args);
    std::vector<char*> argv{program.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
            if (got > 0) out.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(pipeFds[0]);
    if (spawned != 0) return {};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return out;
}

// Runs this program with `args`.
std::string RunChild(const std::vector<std::string>& args) {
    return RunProgram("/proc/self/exe", args);
}

bool ParseCore(const std::string& out, SCoreRun& run) {
    return std::sscanf(out.c_str(), "core %lf %lf %lf %lf %ld %ld", &run.load.wall, &run.load.cpu,
                       &run.search.wall, &run.search.cpu, &run.rows, &run.rssKb) == 6;
}

struct SDetailRun {
    long rows = 0;
    long long card = 0;  // the card of the middle row
    double median[kDetailCount] = {};
    double max[kDetailCount] = {};
};

bool ParseDetail(const std::string& out, SDetailRun& run) {
    if (std::sscanf(out.c_str(), "detail %ld %lld", &run.rows, &run.card) != 2) return false;
    const char* p = std::strchr(out.c_str(), ' ');
    for (int skip = 0; skip < 2 && p != nullptr; ++skip) p = std::strchr(p + 1, ' ');
    for (int k = 0; k < kDetailCount; ++k) {
        int used = 0;
        if (p == nullptr || std::sscanf(p, " %lf %lf%n", &run.median[k], &run.max[k], &used) != 2)
            return false;
        p += used;
    }
    return true;
}

void PrintDetailTable(const std::vector<SDetailRun>& runs) {
    std::printf(
        "\ndetail view and list moves, %ld cards listed, middle row card %lld; ms, median of %d in each"
        " fresh process (max after the slash)\n",
        runs.front().rows, runs.front().card, kDetailReps);
    std::printf("%-6s | %15s %15s | %15s %15s | %15s %15s\n", "run", "OnShowCardInfo", "show+repaint",
                "scrollToBottom", "End key", "Down key", "Up key");
    auto row = [](const char* name, const double* median, const double* max) {
        std::printf("%-6s |", name);
        for (int k = 0; k < kDetailCount; ++k) {
            std::printf(" %7.2f/%7.2f", median[k], max[k]);
            if (k == kShowCardPaint || k == kEndKey) std::printf(" |");
        }
        std::printf("\n");
    };
    std::vector<double> medians[kDetailCount], maxima[kDetailCount];
    for (std::size_t i = 0; i < runs.size(); ++i) {
        row(std::to_string(i + 1).c_str(), runs[i].median, runs[i].max);
        for (int k = 0; k < kDetailCount; ++k) {
            medians[k].push_back(runs[i].median[k]);
            maxima[k].push_back(runs[i].max[k]);
        }
    }
    double median[kDetailCount], max[kDetailCount];
    for (int k = 0; k < kDetailCount; ++k) {
        median[k] = Median(medians[k]);
        max[k] = *std::max_element(maxima[k].begin(), maxima[k].end());
    }
    row("median", median, max);
    std::printf(
        "OnShowCardInfo: a middle row selected and its card shown (text, picture read and decoded)\n");
    std::printf("show+repaint: the same until the picture, the text and the list have painted\n");
    std::printf(
        "End, Down, Up: from the key press until the list (for Down and Up also the card) has painted\n");
}

bool ParseWindow(const std::string& out, SWindowRun& run) {
    return std::sscanf(out.c_str(), "window %lf %lf %lf %lf %lf %lf %lf %lf %ld %ld", &run.create.wall,
                       &run.create.cpu, &run.show.wall, &run.show.cpu, &run.search.wall, &run.search.cpu,
                       &run.repaint.wall, &run.repaint.cpu, &run.rows, &run.rssKb) == 10;
}

bool WriteDatabase(const std::filesystem::path& path, int cards) {
    const auto start = Clock::now();
    const cardgen::SDatabase db = cardgen::GenerateDatabase(cards, kSeed);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(db.bytes.data(), 1, db.bytes.size(), f) == db.bytes.size();
    if (std::fclose(f) != 0 || !ok) return false;
    std::printf("generated %d cards in %.0f ms: %s\n", cards, MsSince(start), path.c_str());
    return true;
}

// The table's columns, in order. The ratios pair each window run with the core run just before
// it, which ran under the same load; the medians row takes the median of each column.
enum EColumn {
    kCoreLoad,
    kCoreSearch,
    kCoreTotal,
    kCreate,
    kShowPaint,
    kStartup,
    kOnSearch,
    kRepaint,
    kWindowSearch,
    kRatio,
    kCpuRatio,
    kColumnCount
};

void PrintRow(const char* name, const double* v) {
    std::printf("%-6s | %9.1f %8.1f %8.1f | %11.1f %10.1f %9.1f | %8.1f %8.1f %8.1f | %5.2f %5.2f\n", name,
                v[kCoreLoad], v[kCoreSearch], v[kCoreTotal], v[kCreate], v[kShowPaint], v[kStartup],
                v[kOnSearch], v[kRepaint], v[kWindowSearch], v[kRatio], v[kCpuRatio]);
}

void PrintTable(const std::vector<SCoreRun>& coreRuns, const std::vector<SWindowRun>& windowRuns,
                double dbMb) {
    std::printf("\n%ld cards listed; wall times in ms, each core and window run in its own fresh process\n",
                coreRuns.front().rows);
    std::printf("%-6s | %9s %8s %8s | %11s %10s %9s | %8s %8s %8s | %5s %5s\n", "run", "core load", "search",
                "total", "open+Create", "show+paint", "start-up", "OnSearch", "repaint", "search", "ratio",
                "cpu");
    std::vector<double> columns[kColumnCount];
    for (std::size_t i = 0; i < coreRuns.size(); ++i) {
        const SCoreRun& c = coreRuns[i];
        const SWindowRun& w = windowRuns[i];
        double v[kColumnCount];
        v[kCoreLoad] = c.load.wall;
        v[kCoreSearch] = c.search.wall;
        v[kCoreTotal] = c.load.wall + c.search.wall;
        v[kCreate] = w.create.wall;
        v[kShowPaint] = w.show.wall;
        v[kStartup] = w.create.wall + w.show.wall;
        v[kOnSearch] = w.search.wall;
        v[kRepaint] = w.repaint.wall;
        v[kWindowSearch] = w.search.wall + w.repaint.wall;
        v[kRatio] = v[kStartup] / v[kCoreTotal];
        v[kCpuRatio] = (w.create.cpu + w.show.cpu) / (c.load.cpu + c.search.cpu);
        for (int k = 0; k < kColumnCount; ++k) columns[k].push_back(v[k]);
        PrintRow(std::to_string(i + 1).c_str(), v);
    }
    double medians[kColumnCount];
    for (int k = 0; k < kColumnCount; ++k) medians[k] = Median(columns[k]);
    PrintRow("median", medians);

    long coreRss = 0, windowRss = 0;
    for (const SCoreRun& c : coreRuns) coreRss = std::max(coreRss, c.rssKb);
    for (const SWindowRun& w : windowRuns) windowRss = std::max(windowRss, w.rssKb);
    std::printf(
        "\nratio: window start-up / (core load + core search), wall time; cpu: the same in CPU time\n");
    std::printf("peak RSS: core %.1f MB, window %.1f MB (database %.1f MB)\n", coreRss / 1024.0,
                windowRss / 1024.0, dbMb);
    std::printf("start-up ratio %.2f (median wall), %.2f (median CPU); target at most %.1f: %s\n",
                medians[kRatio], medians[kCpuRatio], kTargetRatio,
                medians[kRatio] <= kTargetRatio ? "met" : "MISSED");
}

// The pictures of the first kPictureSourceCards cards, drawn by cardgen into `out`/image.
bool DrawPictures(const std::string& cardgen, const std::filesystem::path& out) {
    const auto start = Clock::now();
    const std::string printed =
        RunProgram(cardgen, {"--cards", std::to_string(kPictureSourceCards), "--seed", std::to_string(kSeed),
                             "--pictures", "--out", out.string()});
    if (printed.empty() || !std::filesystem::exists(out / "image" / "1.jpg")) return false;
    std::printf("cardgen drew %d pictures in %.0f ms\n", kPictureSourceCards, MsSince(start));
    return true;
}

int RunParent(int cards, int reps, std::string db, bool warm, const std::string& cardgen) {
    // A folder of our own as the children's working directory: no start-up picture there, so
    // every run does the same (failed) picture load.
    char folderTemplate[] = "/tmp/window_bench.XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (folder == nullptr) {
        std::perror("window_bench: mkdtemp");
        return 1;
    }
    const std::filesystem::path dir(folder);
    if (db.empty()) {
        std::filesystem::create_directories(dir / "file");
        db = (dir / "file" / "ocg.cqdb").string();
        if (!WriteDatabase(db, cards)) {
            std::fprintf(stderr, "window_bench: cannot write %s\n", db.c_str());
            std::filesystem::remove_all(dir);
            return 1;
        }
    } else {
        db = std::filesystem::absolute(db).string();
        std::printf("database: %s\n", db.c_str());
    }
    std::error_code ec;
    const std::uintmax_t dbBytes = std::filesystem::file_size(db, ec);
    const double dbMb = static_cast<double>(dbBytes) / 1e6;
    // The window's peak is about twice the file; half the free memory at most.
    const std::size_t available = static_cast<std::size_t>(sysconf(_SC_AVPHYS_PAGES)) * 4096;
    const std::size_t warmBytes = warm ? std::min<std::size_t>(3 * dbBytes + (256 << 20), available / 2) : 0;
    const std::filesystem::path pictures = dir / "pictures";
    auto runChild = [warmBytes, &pictures](const char* mode, const std::string& path) {
        if (warmBytes > 0) WarmMemory(warmBytes);
        return RunChild({"--child", mode, "--db", path, "--pictures", (pictures / "image").string()});
    };
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    std::vector<SCoreRun> coreRuns;
    std::vector<SWindowRun> windowRuns;
    int status = 0;
    // One unmeasured core run first: the file into the page cache, the program into memory.
    runChild("core", db);
    for (int rep = 0; rep < reps; ++rep) {
        SCoreRun core;
        SWindowRun window;
        if (!ParseCore(runChild("core", db), core)) {
            std::fprintf(stderr, "window_bench: the core run failed\n");
            status = 1;
            break;
        }
        if (!ParseWindow(runChild("window", db), window)) {
            std::fprintf(stderr, "window_bench: the window run failed\n");
            status = 1;
            break;
        }
        coreRuns.push_back(core);
        windowRuns.push_back(window);
    }
    std::vector<SDetailRun> detailRuns;
    if (status == 0 && !DrawPictures(cardgen, pictures)) {
        std::fprintf(stderr, "window_bench: %s could not draw the pictures\n", cardgen.c_str());
        status = 1;
    }
    for (int rep = 0; status == 0 && rep < reps; ++rep) {
        SDetailRun detail;
        if (!ParseDetail(runChild("detail", db), detail)) {
            std::fprintf(stderr, "window_bench: the detail run failed\n");
            status = 1;
            break;
        }
        detailRuns.push_back(detail);
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    if (!coreRuns.empty() && coreRuns.size() == windowRuns.size()) {
        PrintTable(coreRuns, windowRuns, dbMb);
        if (!detailRuns.empty()) PrintDetailTable(detailRuns);
        if (warmBytes > 0)
            std::printf("(%.0f MB of memory touched before each run; --no-warm to skip)\n", warmBytes / 1e6);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    int cards = kDefaultCards, reps = kDefaultReps;
    std::string db, child, pictures, cardgen = CARDQUERY_CARDGEN;
    bool warm = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--cards" && ParseInt(value, 0, cards)) {
            ++i;
        } else if (arg == "--reps" && ParseInt(value, 1, reps)) {
            ++i;
        } else if (arg == "--no-warm") {
            warm = false;
        } else if (arg == "--db" && value != nullptr) {
            db = value;
            ++i;
        } else if (arg == "--cardgen" && value != nullptr) {
            cardgen = value;
            ++i;
        } else if (arg == "--child" && value != nullptr) {
            child = value;
            ++i;
        } else if (arg == "--pictures" && value != nullptr) {
            pictures = value;
            ++i;
        } else {
            std::fprintf(
                stderr,
                "usage: window_bench [--cards N] [--db PATH] [--reps N] [--no-warm] [--cardgen PATH]\n");
            return 2;
        }
    }
    if (child == "core") return RunCoreChild(db);
    if (child == "window") return RunWindowChild(argc, argv, db);
    if (child == "detail") return RunDetailChild(argc, argv, db, pictures);
    return RunParent(cards, reps, db, warm, cardgen);
}
