#include "cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cardgen_core.h"
#include "core/card_loader.h"
#include "core/card_model.h"
#include "core/card_stream.h"
#include "core/gbk.h"
#include "core/piece_stream.h"
#include "core/search_engine.h"
#include "support/cli_run.h"
#include "support/gbk_test_util.h"

namespace {

using CliTest = CCliDbTest;
const std::vector<std::string>& kCards = kSampleCards;

const std::string kEmoji = "\xF0\x9F\x98\x80";

// A failed run: nothing on stdout, one line on stderr, naming the tool.
void ExpectError(const SResult& r, int status, const std::string& what) {
    EXPECT_EQ(r.status, status) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err.rfind("cardquery-cli: ", 0), 0u) << what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n') << what;
}

const std::string kRow1 = "1\t日名甲\t战士甲\t普通怪兽\t光\t301\t1000\t1200\n";
const std::string kRow2 = "2\t日名乙\t野兽乙\t效果怪兽\t暗\t302\t10000\t0\n";
const std::string kRow3 = "3\t\t火球\t魔法\t\t301\t\t\n";
const std::string kRow4 = "4\t日名丁\t落穴\t陷阱\t\t其他\t\t\n";
const std::string kRow5 = "5\t\t怪物\t普通怪兽 \t\t301\t\t\n";
const std::string kRow6 = "6\t\t无包\t陷阱\t\t\t\t\n";
const std::string kAllRows = kRow1 + kRow2 + kRow3 + kRow4 + kRow5 + kRow6;

TEST_F(CliTest, Search) {
    WriteDbLines(kCards);
    struct Row {
        std::vector<std::string> options;
        std::string expected;
    };
    const Row rows[] = {
        {{}, kAllRows},
        {{"--pack", "全部卡包", "--kind", "全部卡种", "--field", "无限制", "--value", ""}, kAllRows},
        {{"--pack", "301"}, kRow1 + kRow3 + kRow5},
        {{"--pack", "其他"}, kRow4},
        {{"--pack", "999"}, ""},
        {{"--kind", "魔法"}, kRow3},
        {{"--kind", "普通怪兽"}, kRow1},
        {{"--kind", "陷阱", "--pack", "其他"}, kRow4},
        {{"--kind", "怪兽"}, ""},
        {{"--field", "攻", "--value", "1000"}, kRow1 + kRow5},
        {{"--field", "6", "--value", "1000"}, kRow1 + kRow5},
        {{"--field", "种族", "--value", "兽"}, kRow1 + kRow2 + kRow5},
        {{"--field", "5", "--value", "兽战士"}, kRow1},
        {{"--field", "星级", "--value", "1"}, kRow5},
        {{"--field", "0", "--value", "怪兽"}, kRow1 + kRow2},
        {{"--value", "破坏"}, kRow2 + kRow4},
        {{"--value", "12"}, kRow1},  // defence 1200
        {{"--field", "卡名", "--value", "日名"}, kRow1 + kRow2 + kRow4},
        {{"--field", "11"}, kRow2 + kRow3 + kRow4 + kRow5 + kRow6},
        {{"--field", "效果速度"}, kRow2 + kRow3 + kRow4 + kRow6},
        {{"--kind", "效果怪兽", "--field", "陷阱种类"}, ""},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"search"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const SResult r = RunDb(args);
        EXPECT_EQ(r.status, 0) << Join(args);
        EXPECT_EQ(r.out, row.expected) << Join(args);
        EXPECT_EQ(r.err, "") << Join(args);
    }
}

// Given but empty is not omitted: only an omitted option or 全部卡包 / 全部卡种 means all, any
// other text, the empty one included, must equal the field.
TEST_F(CliTest, SearchWithEmptyPackOrKindText) {
    WriteDbLines(kCards);
    const SResult pack = RunDb({"search", "--pack", ""});
    EXPECT_EQ(pack.status, 0);
    EXPECT_EQ(pack.out, kRow6);
    const SResult kind = RunDb({"search", "--kind", ""});
    EXPECT_EQ(kind.status, 0);
    EXPECT_EQ(kind.out, "");  // no card has an empty kind
}

TEST_F(CliTest, Show) {
    WriteDbLines(kCards);
    struct Row {
        std::string number;
        std::string expected;
    };
    const Row rows[] = {
        {"1",
         "卡包:301\n日文名:日名甲\n中文名:战士甲\n罕贵度:平卡N\n卡种:普通怪兽\n属性:光\n种族:兽战士\n攻:"
         "1000\n防:1200\n"
         "图片:image/1.jpg\n"},
        {"03",
         "卡包:301\n日文名:\n中文名:火球\n罕贵度:面闪SR\n卡种:魔法\n效果速度:2\n魔法种类:速攻\n效果:"
         "给予伤害\n"
         "图片:image/3.jpg\n"},
        {"4",
         "卡包:其他\n日文名:日名丁\n中文名:落穴\n罕贵度:金字UR\n卡种:陷阱\n效果速度:1\n陷阱种类:普通\n"
         "效果:破坏\\t反击\\\\\n图片:image/4.jpg\n"},
        // The picture is named by the card's number field, not by the argument.
        {"6",
         "卡包:\n日文名:\n中文名:无包\n罕贵度:\n卡种:陷阱\n效果速度:2\n陷阱种类:永久\n效果:\n图片:image/"
         "9.jpg\n"},
    };
    for (const Row& row : rows) {
        const SResult r = RunDb({"show", row.number});
        EXPECT_EQ(r.status, 0) << row.number;
        EXPECT_EQ(r.out, row.expected) << row.number;
        EXPECT_EQ(r.err, "") << row.number;
    }
}

TEST_F(CliTest, ShowOutsideTheCards) {
    WriteDbLines(kCards);
    for (const char* number : {"0", "7", "-1", "+07", "99999999999999999999"}) {
        const SResult r = RunDb({"show", number});
        EXPECT_EQ(r.status, 2) << number;
        EXPECT_EQ(r.out, "") << number;
        EXPECT_EQ(r.err, "cardquery-cli: show: no card " + std::string(number) + " (the cards are 1 to " +
                             std::to_string(kCards.size()) + ")\n")
            << number;
    }
    WriteDb("");
    const SResult empty = RunDb({"show", "1"});
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.err, "cardquery-cli: show: no card 1 (the database holds no cards)\n");
}

TEST_F(CliTest, ShowUnrecognisedKind) {
    WriteDbLines(kCards);
    ExpectError(RunDb({"show", "5"}), 1, "show 5");
    // json: the card object still, as search writes it, and the same message and status.
    const SResult json = RunDb({"show", "--format", "json", "5"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, RunDb({"show", "5"}).err);
    const std::string line5 = RunDb({"search", "--format", "jsonl", "--where", "编号=5"}).out;
    ASSERT_NE(line5, "");
    EXPECT_EQ(json.out, line5);
}

TEST_F(CliTest, Dump) {
    const auto line = [](const std::vector<std::string>& fields) {
        std::string s;
        for (std::size_t i = 0; i < fields.size(); ++i) s += (i ? "^" : "") + fields[i];
        return s;
    };
    std::vector<std::string> sixteen(14, "f");
    sixteen.push_back("a^b^c");
    const std::string bytes =
        // Short layout; backslash, TAB and an undecodable byte in the fields.
        line({G("魔法"), "a\\b", "", "", "", "", "", "1", "", "", "301",
              "x\ty\xFF"
              "z",
              "1"}) +
        "\n" + "\n" +  // an empty line: fifteen empty fields
        line(sixteen) + "\r\n" +
        // 昢 (95 5E) is not a separator; a CR inside a field is kept and escaped.
        line({G("陷阱"), G("昢昢"), "", "", "", "", "", "1", "", G("普通"), "DL1", "c\rd", "4", "J",
              "R\xA2\xB0"}) +
        "\r\n";
    WriteDb(bytes);
    const SResult r = RunDb({"dump"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "1\t魔法\ta\\\\b\t\t\t\t\t\t1\t\t\t301\tx\\ty\\xFFz\t1\t\t\n"
              "2\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n"
              "3\tf\tf\tf\tf\tf\tf\tf\tf\tf\tf\tf\tf\tf\tf\ta^b^c\n"
              "4\t陷阱\t昢昢\t\t\t\t\t\t1\t\t普通\tDL1\tc\\rd\t4\tJ\tR\\xA2\\xB0\n");
}

// Line numbers of the "LINE: message" lines of a check report, with their counts; the other
// lines are returned in `rest`.
std::map<int, int> ProblemLines(const std::string& out, std::vector<std::string>& rest) {
    std::map<int, int> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string text = out.substr(start, end - start);
        const std::size_t colon = text.find(": ");
        if (colon != std::string::npos && colon > 0 && text.find_first_not_of("0123456789") == colon) {
            ++lines[std::stoi(text.substr(0, colon))];
        } else {
            rest.push_back(text);
        }
        start = end + 1;
    }
    return lines;
}

TEST_F(CliTest, CheckListsDamagedLines) {
    std::string bytes;
    bytes += G("普通怪兽^甲^4^光^兽^1000^1000^^^^301^^1^日^平卡N") + "\n";
    bytes += G("陷阱^乙^^^^^^1^^普通^302^效^2^日") + "\n";                  // 13 separators
    bytes += G("魔法^丙^^^^^^1^速攻^^301^效^30^^") + "\n";                  // number is not the line number
    bytes += G("魔法 ^丁^^^^^^1^速攻^^301^效^4^^") + "\n";                  // kind with a trailing blank
    bytes += G("魔法^戊") + "\xFF" + G("^^^^^^1^速攻^^301^效^5^^") + "\n";  // invalid GBK byte
    bytes += G("陷阱^己^^^^^6") + "\n";                                     // 6 separators
    bytes += G("效果怪兽^庚^4^光^兽^1000^1000^1^^^301^效^7") + "\n";
    bytes += "\n";  // empty line
    WriteDb(bytes);
    const SResult r = RunDb({"check"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> rest;
    const std::map<int, int> problems = ProblemLines(r.out, rest);
    EXPECT_EQ(problems.count(1), 0u);
    EXPECT_EQ(problems.count(7), 0u);
    for (int line : {2, 3, 4, 5}) {
        const auto it = problems.find(line);
        EXPECT_TRUE(it != problems.end() && it->second == 1)
            << "line " << line << " should have one problem\n"
            << r.out;
    }
    EXPECT_EQ(problems.count(6), 1u) << r.out;
    EXPECT_EQ(problems.count(8), 1u) << r.out;
    EXPECT_EQ(rest.size(), 1u) << "one summary line\n" << r.out;
    EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n');
}

TEST_F(CliTest, CheckCleanFile) {
    WriteDbLines({
        "普通怪兽^甲^4^光^兽^1000^1000^^^^301^^1^日^平卡N",
        "陷阱^乙^^^^^^1^^普通^302^效^2",
        "魔法^" + std::string("昢") + "^^^^^^1^速攻^^301^^3^^立体UTR^x",
    });
    const SResult r = RunDb({"check"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> rest;
    EXPECT_TRUE(ProblemLines(r.out, rest).empty()) << r.out;
    EXPECT_EQ(rest.size(), 1u) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, HelpAndVersion) {
    for (const char* option : {"--help", "--version"}) {
        const SResult r = RunTool({option});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_FALSE(r.out.empty()) << option;
        EXPECT_EQ(r.err, "") << option;
    }
}

std::vector<std::string> Split(const std::string& text, char at) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(at, start), text.size());
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Terminal columns of a line of UTF-8: East Asian wide and fullwidth characters take two.
int Columns(std::string_view line) {
    int columns = 0;
    for (std::size_t i = 0; i < line.size();) {
        const auto c = static_cast<unsigned char>(line[i]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t code = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n && i + k < line.size(); ++k) code = code << 6 | (line[i + k] & 0x3F);
        const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                          (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                          (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                          (code >= 0xFFE0 && code <= 0xFFE6) || code >= 0x20000;
        columns += wide ? 2 : 1;
        i += n;
    }
    return columns;
}

// The usage text and every command's text fit an 80-column terminal.
TEST_F(CliTest, HelpFitsEightyColumns) {
    EXPECT_EQ(Columns("ab"), 2);
    EXPECT_EQ(Columns("攻>=1"), 5);
    std::vector<std::vector<std::string>> runs = {{"--help"}};
    for (const std::string& command : Split(RunTool({"complete", "commands"}).out, '\n')) {
        if (!command.empty()) runs.push_back({command, "--help"});
    }
    ASSERT_GT(runs.size(), 4u);
    for (const auto& args : runs) {
        const SResult r = RunTool(args);
        ASSERT_EQ(r.status, 0) << Join(args);
        for (const std::string& line : Split(r.out, '\n'))
            EXPECT_LE(Columns(line), 80) << Join(args) << ": " << line;
    }
}

TEST_F(CliTest, UsageErrors) {
    WriteDbLines(kCards);
    const std::vector<std::vector<std::string>> cases = {
        {"search", "--field", "12"},
        {"search", "--field", "-1"},
        {"search", "--field", "魔法"},
        {"search", "--field", ""},
        {"search", "--field"},
        {"search", "--value"},
        {"search", "--bogus", "x"},
        {"search", "extra", "terms"},  // one QUERY: several arguments are a query unquoted
        {"count", "--by", "name_cn", "a", "b"},
        {"count"},
        {"count", "--by", "name"},  // a key of a field, not of a term
        {"search", "--limit", "-1"},
        {"search", "--offset", "x"},
        {"search", "--sort", "atk,foo"},
        {"search", "--sort", ""},
        {"search", "--sort", "-"},
        // Arguments without a GBK form.
        {"search", "--value", kEmoji},
        {"search", "--pack", kEmoji},
        {"search", "--kind", kEmoji},
        {"search", "--field", kEmoji},
        {"show"},
        {"show", "1", "2"},
        {"show", "abc"},
        {"show", ""},
        {"dump", "extra"},
        {"check", "extra"},
        {"frobnicate"},
        {"--frob"},
    };
    for (const auto& args : cases) ExpectError(RunDb(args), 2, Join(args));
    ExpectError(RunTool({}), 2, "no arguments");
    ExpectError(RunTool({"--db"}), 2, "--db without a path");
    ExpectError(RunTool({"--db", m_db}), 2, "no command");
}

// Output that cannot be written ends the run with one line on stderr and status 2, both when the
// first write fails at the end and when it fails in the middle of a long listing.
TEST_F(CliTest, FailedWriteIsReported) {
    std::vector<std::string> many;
    while (many.size() < 30000) many.insert(many.end(), kCards.begin(), kCards.end());
    const std::vector<std::vector<std::string>> cases = {
        {"dump"}, {"search"}, {"show", "1"}, {"check"}, {"--help"}, {"--version"},
    };
    const std::vector<std::string>* const databases[] = {&kCards, &many};
    for (const std::vector<std::string>* lines : databases) {
        WriteDbLines(*lines);
        for (const auto& command : cases) {
            std::vector<std::string> args = command;
            if (args[0] != "--help" && args[0] != "--version") args.insert(args.begin(), {"--db", m_db});
            std::FILE* full = std::fopen("/dev/full", "w");
            ASSERT_NE(full, nullptr);
            char* errBuf = nullptr;
            std::size_t errLen = 0;
            std::FILE* err = open_memstream(&errBuf, &errLen);
            ASSERT_NE(err, nullptr);
            const int status = RunCli(args, full, err);
            std::fclose(full);
            std::fclose(err);
            const std::string message(errBuf, errLen);
            std::free(errBuf);
            const std::string what = Join(args) + " over " + std::to_string(lines->size()) + " lines";
            EXPECT_EQ(status, 2) << what;
            EXPECT_EQ(message, "cardquery-cli: cannot write output: No space left on device\n") << what;
        }
    }
}

// A reader that went away stays silent, as with the default SIGPIPE, but with SIGPIPE ignored the
// cut-short output still ends in failure.
TEST_F(CliTest, ClosedPipeIsSilentButFails) {
    std::vector<std::string> many;
    while (many.size() < 30000) many.insert(many.end(), kCards.begin(), kCards.end());
    WriteDbLines(many);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    std::FILE* out = fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    char* errBuf = nullptr;
    std::size_t errLen = 0;
    std::FILE* err = open_memstream(&errBuf, &errLen);
    const int status = RunCli({"--db", m_db, "dump"}, out, err);
    std::signal(SIGPIPE, previous);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::string(errBuf, errLen), "");
    std::free(errBuf);
}

// Output into the database being read (dump >> db) would grow it without end: refused before
// anything is written, as cat refuses, whatever the command and whichever name the file has.
// An empty database (dump > db truncates it first) and any other file are written as usual.
TEST_F(CliTest, OutputIntoTheDatabaseIsRefused) {
    const std::string link = m_db + ".link";
    const std::string other = m_db + ".out";
    const std::vector<std::vector<std::string>> commands = {
        {"dump"},  {"dump", "--format", "json"}, {"dump", "--format", "csv"}, {"search"}, {"show", "1"},
        {"check"}, {"complete", "packs"}};
    struct Row {
        const char* what;
        std::vector<std::string> lines;
        std::string output;  // the file the output is appended to
        bool refused;
    };
    const Row rows[] = {
        {"the database", kCards, m_db, true},
        {"a hard link to it", kCards, link, true},
        {"another file", kCards, other, false},
        {"the empty database", {}, m_db, false},
    };
    for (const Row& row : rows) {
        for (const auto& command : commands) {
            std::vector<std::string> args = {"--db", m_db};
            args.insert(args.end(), command.begin(), command.end());
            SCOPED_TRACE(std::string(row.what) + " " + Join(args));
            WriteDbLines(row.lines);
            std::string before;
            {
                std::ifstream file(m_db, std::ios::binary);
                before.assign(std::istreambuf_iterator<char>(file), {});
            }
            std::remove(link.c_str());
            ASSERT_EQ(::link(m_db.c_str(), link.c_str()), 0);
            std::remove(other.c_str());
            const SResult expected = RunDb(command);
            std::FILE* out = std::fopen(row.output.c_str(), "a");
            ASSERT_NE(out, nullptr);
            char* errBuf = nullptr;
            std::size_t errLen = 0;
            std::FILE* err = open_memstream(&errBuf, &errLen);
            const int status = RunCli(args, out, err);
            std::fclose(out);
            std::fclose(err);
            const std::string message(errBuf, errLen);
            std::free(errBuf);
            std::string written;
            {
                std::ifstream file(row.output, std::ios::binary);
                written.assign(std::istreambuf_iterator<char>(file), {});
            }
            const std::string original = row.output == other ? "" : before;
            if (row.refused) {
                EXPECT_EQ(status, 2);
                EXPECT_EQ(message, "cardquery-cli: " + m_db + ": input file is output file\n");
                EXPECT_EQ(written, original);
            } else {
                EXPECT_EQ(status, expected.status);
                EXPECT_EQ(message, expected.err);
                EXPECT_EQ(written, original + expected.out);
            }
        }
    }
    std::remove(link.c_str());
    std::remove(other.c_str());
}

// A FIFO opened before its writer comes: the tool waits for the writer, as cat does, and reads
// all it sends, so each command prints what it prints for the same lines in a file.
TEST_F(CliTest, FifoWaitsForItsWriter) {
    using namespace std::chrono_literals;
    WriteDbLines(kCards);
    std::string bytes;
    {
        std::ifstream file(m_db, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), {});
    }
    const std::string fifo = m_db + ".fifo";
    const std::vector<std::vector<std::string>> commands = {{"check"}, {"dump"}, {"search"}, {"show", "1"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(Join(command));
        std::remove(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::vector<std::string> args = {"--db", fifo};
        args.insert(args.end(), command.begin(), command.end());
        std::future<SResult> run = std::async(std::launch::async, [args] { return RunTool(args); });
        // The writer comes well after the tool has started: a tool that does not wait is done by then.
        std::this_thread::sleep_for(200ms);
        // A non-blocking open for writing succeeds once a reader is there.
        int fd = -1;
        for (int tries = 0; tries < 600; ++tries) {
            if ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0) break;
            if (run.wait_for(100ms) == std::future_status::ready) break;
        }
        if (fd < 0) {
            ADD_FAILURE() << "the tool did not wait for the FIFO's writer";
            if (run.valid()) run.get();
            continue;
        }
        ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK), 0);
        // Smaller than PIPE_BUF: one write, whole, before the tool can close its end.
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "the tool did not end at the writer's end";
        const SResult got = run.get();
        const SResult expected = RunDb(command);
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, expected.err);
        EXPECT_FALSE(expected.out.empty());
    }
    std::remove(fifo.c_str());
}

TEST_F(CliTest, DatabaseThatCannotBeRead) {
    const std::string missing = testing::TempDir() + "cardquery_cli_no_such_file.cqdb";
    const std::string directory = testing::TempDir();
    for (const std::string& db : {missing, directory}) {
        for (const std::vector<std::string>& command :
             std::vector<std::vector<std::string>>{{"search"}, {"show", "1"}, {"dump"}, {"check"}}) {
            std::vector<std::string> args = {"--db", db};
            args.insert(args.end(), command.begin(), command.end());
            ExpectError(RunTool(args), 2, Join(args));
        }
    }
}

TEST_F(CliTest, DefaultDatabaseIsFileOcgCqdbUnderTheCurrentDirectory) {
    std::string dir = testing::TempDir() + "cardquery_cli_cwd_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);

    const SResult missing = RunTool({"dump"});
    ASSERT_EQ(mkdir("file", 0700), 0);
    {
        std::ofstream file("file/ocg.cqdb", std::ios::binary);
        file << G(kCards[0]) << "\n";
    }
    const SResult found = RunTool({"search"});

    std::remove("file/ocg.cqdb");
    rmdir("file");
    ASSERT_EQ(chdir(saved), 0);
    rmdir(dir.c_str());

    ExpectError(missing, 2, "no database in the current directory");
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.out, kRow1);
}

// A line longer than the tool holds: check lists it as damaged, search and dump go on past it
// and end with status 2, show of it gives status 2; the lines after it keep their numbers. A
// line of exactly the bound is read as any other.
TEST_F(CliTest, LineOverTheBound) {
    const std::string tooLong(kMaxLineBytes + 1, '\0');
    const std::string rest = G("^^^^^^2^速攻^^301^^5");
    const std::string name(kMaxLineBytes - G("魔法^").size() - rest.size(), 'x');
    const std::string justFits = G("魔法^") + name + rest;
    ASSERT_EQ(justFits.size(), kMaxLineBytes);
    WriteDb(G(kCards[0]) + "\n" + tooLong + "\n" + G(kCards[2]) + "\r\n" + G(kCards[3]) + "\n" + justFits +
            "\n");
    const std::string said = "longer than 1048576 bytes, the most a line may hold";
    const std::string skipped = "cardquery-cli: line 2: " + said + "; skipped\n";

    const SResult check = RunDb({"check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "2: " + said + "; not checked\n5 cards checked, 1 problems in 1 lines\n");
    EXPECT_EQ(check.err, "");

    const SResult search = RunDb({"search"});
    EXPECT_EQ(search.status, 2);
    EXPECT_TRUE(search.out == kRow1 + kRow3 + kRow4 + "5\t\t" + name + "\t魔法\t\t301\t\t\n");
    EXPECT_EQ(search.err, skipped);
    const SResult found = RunDb({"search", "--value", "破坏"});  // only the lines that hold it are split
    EXPECT_EQ(found.status, 2);
    EXPECT_EQ(found.out, kRow4);
    EXPECT_EQ(found.err, skipped);

    const SResult dump = RunDb({"dump"});
    EXPECT_EQ(dump.status, 2);
    EXPECT_EQ(dump.err, skipped);
    std::vector<std::string> numbers;
    for (std::size_t start = 0; start < dump.out.size(); start = dump.out.find('\n', start) + 1)
        numbers.push_back(dump.out.substr(start, dump.out.find('\t', start) - start));
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "3", "4", "5"}));

    const SResult show = RunDb({"show", "2"});
    ExpectError(show, 2, "show 2");
    EXPECT_EQ(show.err, "cardquery-cli: line 2: " + said + "\n");
    const SResult after = RunDb({"show", "4"});
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out.substr(0, after.out.find('\n')), "卡包:其他");
    EXPECT_EQ(after.err, "");
}

// dump writes a long field in pieces: its output buffer never holds the whole escaped line (a
// line of NUL bytes grows fourfold when escaped).
TEST_F(CliTest, DumpWritesALongFieldInPieces) {
    const std::string nuls(kMaxLineBytes, '\0');
    WriteDb(nuls + "\n");
    struct SWrites {
        std::size_t total = 0;
        std::size_t largest = 0;
    } writes;
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
        auto* w = static_cast<SWrites*>(cookie);
        w->total += size;
        w->largest = std::max(w->largest, size);
        return static_cast<ssize_t>(size);
    };
    std::FILE* out = fopencookie(&writes, "w", io);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(setvbuf(out, nullptr, _IONBF, 0), 0);
    char* errBuf = nullptr;
    std::size_t errLen = 0;
    std::FILE* err = open_memstream(&errBuf, &errLen);
    const int status = RunCli({"--db", m_db, "dump"}, out, err);
    std::fclose(out);
    std::fclose(err);
    std::free(errBuf);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(writes.total, 2 + 4 * kMaxLineBytes + 14 + 1);  // "1\t", the escaped field, 14 TABs, LF
    EXPECT_LT(writes.largest, 2 * kMaxLineBytes);
}

// A TSV line is written whole into the output when its texts are short, and field by field in
// pieces when they hold more than 64 KiB: either way, each field is its escaped text.
TEST_F(CliTest, TsvLineIsTheSameWrittenWholeOrInPieces) {
    constexpr std::size_t kPiece = 64 << 10;
    const std::string nasty = "a\\b\tc\rd\x01\x7F\xFF\xA2\xB0" + G("龙") + "\x80";
    struct Case {
        const char* what;
        std::vector<std::string> fields;  // after the kind
    };
    const Case cases[] = {
        {"short", {nasty, "", nasty}},
        {"at the limit", {std::string(kPiece - 2 * nasty.size() - 4, 'x'), nasty, nasty}},
        {"one byte over", {std::string(kPiece - 2 * nasty.size() - 3, 'x'), nasty, nasty}},
        {"over, no field over", {std::string(kPiece / 2, '\t'), std::string(kPiece / 2, '\\'), nasty}},
        // A piece would end between the lead and the trail byte of a character.
        {"a field over", {"x" + std::string(kPiece + 1, '\xB0') + nasty, nasty}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> fields = {G("魔法")};  // 4 bytes
        fields.insert(fields.end(), c.fields.begin(), c.fields.end());
        std::string line, expected = "1";
        for (std::size_t f = 0; f < kFieldCount; ++f) {
            const std::string field = f < fields.size() ? fields[f] : "";
            line += (f ? "^" : "") + field;
            expected += "\t" + gbk::ToUtf8(field, /*escape=*/true);
        }
        WriteDb(line + "\n");
        const SResult r = RunDb({"dump"});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_TRUE(r.out == expected + "\n") << c.what << ": " << r.out.size() << " bytes";
    }
}

// Messages quote at most 40 characters of a field, then "...": check's lines and show's error.
TEST_F(CliTest, CheckAndShowQuoteAShortPrefixOfAField) {
    struct Row {
        std::string kind;  // GBK
        std::string quoted;
    };
    std::string forty, fortyDragons;
    for (int k = 0; k < 40; ++k) {
        forty += "\\x00";
        fortyDragons += "龙";
    }
    const Row rows[] = {
        {std::string(40, 'a'), "\"" + std::string(40, 'a') + "\""},
        {std::string(41, 'a'), "\"" + std::string(40, 'a') + "\"..."},
        {G(fortyDragons + "龙"), "\"" + fortyDragons + "\"..."},
        {std::string(100000, '\0'), "\"" + forty + "\"..."},
        {"\x1B[31mX\x7F", "\"\\x1B[31mX\\x7F\""},  // control bytes escaped
    };
    for (const Row& row : rows) {
        WriteDb(row.kind + "^" + row.kind + "^^^^^^^^^^^1\n");
        const SResult r = RunDb({"check"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "1: unknown card kind " + row.quoted) << Hex(row.kind);
        const SResult shown = RunDb({"show", "1"});
        EXPECT_EQ(shown.status, 1);
        EXPECT_EQ(shown.err, "cardquery-cli: card 1 has an unrecognised kind " + row.quoted + "\n")
            << Hex(row.kind);
        WriteDb(G("魔法") + "^^^^^^^^^^^^" + row.kind + "\n");
        const SResult n = RunDb({"check"});
        EXPECT_EQ(n.out.substr(0, n.out.find('\n')), "1: number field is " + row.quoted + ", expected \"1\"")
            << Hex(row.kind);
    }
}

// Every message writes control characters (C0, DEL, C1) and bytes that are not UTF-8 as \xHH,
// and says "not UTF-8" when that is what is wrong with an argument.
TEST_F(CliTest, MessagesEscapeControlsAndInvalidUtf8) {
    WriteDbLines(kCards);
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    const Row rows[] = {
        {{"\xFF\x1B[31mX"}, "unknown command \"\\xFF\\x1B[31mX\" (see --help)"},
        {{"search", "--value", "\xFF"}, "--value: \"\\xFF\" is not UTF-8"},
        {{"search", "--pack", "a\xC0\xAF"}, "--pack: \"a\\xC0\\xAF\" is not UTF-8"},         // overlong '/'
        {{"search", "--kind", "\xED\xA0\x80"}, "--kind: \"\\xED\\xA0\\x80\" is not UTF-8"},  // a surrogate
        {{"search", "--field", "\xE9\xBE"}, "--field: \"\\xE9\\xBE\" is not UTF-8"},         // cut short
        {{"search", "--value", kEmoji}, "--value: \"" + kEmoji + "\" has no GBK form"},
        {{"search", "--bogus\x07\x08"}, "unknown option \"--bogus\\x07\\x08\" (see --help)"},
        {{"search", "--field", "魔法\t"}, "--field: \"魔法\\x09\" is not a criterion label or code 0..11"},
        {{"show",
          "\xC2\x9B"
          "2J"},
         "show: \"\\xC2\\x9B2J\" is not a card number"},  // C1 CSI
        {{"show", "1\x7F"}, "show: \"1\\x7F\" is not a card number"},
        {{"show",
          "\xC2\xA0"
          "1"},
         "show: \"\xC2\xA0"
         "1\" is not a card number"},  // U+00A0 is kept
    };
    for (const Row& row : rows) {
        const SResult r = RunDb(row.args);
        ExpectError(r, 2, Hex(Join(row.args)));
        EXPECT_EQ(r.err, "cardquery-cli: " + row.message + "\n") << Hex(Join(row.args));
    }
    const SResult path = RunTool({"--db", "/nonexistent/\x1B]0;x\x07\n.cqdb", "dump"});
    ExpectError(path, 2, "path");
    EXPECT_EQ(path.err,
              "cardquery-cli: cannot open database /nonexistent/\\x1B]0;x\\x07\\x0A.cqdb: No such file "
              "or directory\n");
}

// A line holding CR (a database saved with CR line ends reads as one line) is reported, with the
// count and where the first one is; CR LF line ends are not.
TEST_F(CliTest, CheckReportsCrInsideALine) {
    const std::string a = G(kCards[0]),
                      b = G("效果怪兽^野兽乙^10^暗^兽^10000^0^1^^^302^破坏一张卡^2^日名乙^银字R");
    struct Row {
        std::string bytes;
        int status;
        std::string crMessage;  // of line 1; empty: none
    };
    const Row rows[] = {
        {a + "\r\n" + b + "\r\n", 0, ""},
        {a + "\n" + b + "\n", 0, ""},
        // CR-only line ends: one line, two CR characters (the last one ends the file).
        {a + "\r" + b + "\r", 1,
         "2 CR characters, the first at byte " + std::to_string(a.size() + 1) +
             " of the line: a line ends only at LF or CR LF"},
        {a + "\rx\n" + b + "\n", 1,
         "1 CR character, the first at byte " + std::to_string(a.size() + 1) +
             " of the line: a line ends only at LF or CR LF"},
    };
    for (const Row& row : rows) {
        WriteDb(row.bytes);
        const SResult r = RunDb({"check"});
        EXPECT_EQ(r.status, row.status) << r.out;
        std::vector<std::string> rest;
        ProblemLines(r.out, rest);
        const bool reported = r.out.find("1: " + row.crMessage + "\n") != std::string::npos;
        if (row.crMessage.empty()) {
            EXPECT_EQ(r.out.find("CR"), std::string::npos) << r.out;
        } else {
            EXPECT_TRUE(reported) << r.out;
        }
    }
}

// The tool streams the file and splits only the lines that hold the value; the window searches
// the loaded cards. Both must list the same cards for every criterion.
TEST_F(CliTest, SearchListsWhatTheLoadedSearchFinds) {
    const cardgen::SDatabase db = cardgen::GenerateDatabase(3000, 7);
    WriteDb(db.bytes);
    CCardArray cards;
    cards.LoadFromBytes(db.bytes);
    const std::vector<std::vector<std::string>> requests = {
        {},
        {"--value", std::string(cardgen::kRareWordUtf8)},
        {"--value", "12"},
        {"--value", "怪兽"},
        {"--pack", "301", "--value", "1"},
        {"--kind", "魔法", "--field", "魔法种类", "--value", "永久"},
        {"--field", "卡名", "--value", "龙"},
        {"--field", "星级", "--value", "4"},
        {"--field", "攻", "--value", "1000"},
        {"--field", "种族", "--value", "兽"},
        {"--field", "效果速度", "--value", "2"},
        {"--field", "陷阱种类", "--value", "反击"},
        {"--field", "罕贵度", "--value", "UR"},
        {"--field", "效果", "--value", "破坏"},
        {"--kind", "效果怪兽", "--field", "属性", "--value", "暗"},
        {"--field", "防", "--value", "0"},
        {"--value", "^"},
    };
    for (const std::vector<std::string>& options : requests) {
        std::vector<std::string> args = {"--db", m_db, "search"};
        args.insert(args.end(), options.begin(), options.end());
        const SResult r = RunTool(args);
        ASSERT_EQ(r.status, 0) << Join(args) << r.err;

        auto option = [&](const std::string& name, const std::string& fallback) {
            for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
                if (options[i] == name) return options[i + 1];
            }
            return fallback;
        };
        const std::string pack = G(option("--pack", "")), kind = G(option("--kind", "")),
                          value = G(option("--value", ""));
        SSearchRequest request;
        request.bAllPacks = option("--pack", "").empty();
        request.strPack = pack;
        request.bAllKinds = option("--kind", "").empty();
        request.strKind = kind;
        const std::string field = G(option("--field", "无限制"));
        request.nCode = -1;
        for (int code = kCritAny; code < kCriterionCount; ++code) {
            if (Vocabulary().criterionLabels[code].gbk == field) request.nCode = code;
        }
        request.strValue = value;
        std::vector<int> packMatches, kindMatches, results;
        RunSearch(cards, request, packMatches, kindMatches, results);

        std::string expected;
        for (int pos : results) expected += std::to_string(pos + 1) + "\n";
        std::string listed;
        for (std::size_t start = 0; start < r.out.size();) {
            const std::size_t tab = r.out.find('\t', start);
            const std::size_t end = r.out.find('\n', start);
            listed += r.out.substr(start, tab - start) + "\n";
            start = end + 1;
        }
        EXPECT_EQ(listed, expected) << Join(args);
        if (options.size() > 1 && options[1] == cardgen::kRareWordUtf8) {
            EXPECT_EQ(static_cast<int>(results.size()), db.facts.rareWordCards);
        }
    }
}

// A search read in pieces on several threads writes what one thread writes, in every format:
// the same rows in the same order, one JSON array with its separators, the same count, the same
// message for a line over the bound, wherever the pieces fall.
TEST_F(CliTest, SearchInPiecesWritesWhatOneThreadWrites) {
    const cardgen::SDatabase db = cardgen::GenerateDatabase(3000, 11);
    std::string bytes = db.bytes;
    bytes.insert(bytes.find('\n', bytes.size() / 3) + 1, std::string(kMaxLineBytes + 10, 'x') + "\n");
    WriteDb(bytes);
    const std::vector<std::vector<std::string>> requests = {
        {},
        {"--value", std::string(cardgen::kRareWordUtf8)},
        {"--value", "龙"},
        {"--field", "攻", "--value", "1000", "--format", "json"},
        {"--value", "龙", "--format", "jsonl"},
        {"--value", "龙", "--format", "csv", "--header"},
        {"--value", "龙", "--header"},
        {"--value", "龙", "--count"},
        {"--where", "攻>=2000", "--where", "属性=暗", "--format", "json"},
        {"--value", "no such text", "--format", "json"},
        {"--value", "no such text", "--count"},
    };
    for (const std::vector<std::string>& options : requests) {
        std::vector<std::string> args = {"--db", m_db, "search"};
        args.insert(args.end(), options.begin(), options.end());
        const SPieceSettings old = SetPieceSettings({0, 1});
        const SResult one = RunTool(args);
        ASSERT_EQ(one.status, 2) << Join(args) << one.err;  // the long line
        for (const SPieceSettings settings : {SPieceSettings{4096, 2}, SPieceSettings{65536, 3}}) {
            SetPieceSettings(settings);
            const SResult pieces = RunTool(args);
            EXPECT_EQ(pieces.status, one.status) << Join(args);
            EXPECT_EQ(pieces.out, one.out) << Join(args) << " pieces of " << settings.pieceBytes;
            EXPECT_EQ(pieces.err, one.err) << Join(args);
        }
        SetPieceSettings(old);
    }
}

}  // namespace
