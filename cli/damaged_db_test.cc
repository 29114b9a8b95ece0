// Damaged databases: each must load, one record per line, without a crash or a hang (the
// sanitizer build runs these too), and the search, the dump and the command line must cope.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "core/card_loader.h"
#include "core/card_stream.h"
#include "core/gbk.h"
#include "core/search_engine.h"

namespace {

using namespace std::literals;

constexpr std::size_t kBigLine = 50u << 20;

std::string EffectMonster() {
    return gbk::Literal("效果怪兽");
}

// `count` separators after a kind field, with numbered pieces between them.
std::string Line(const std::string& kind, int count) {
    std::string line = kind;
    for (int i = 0; i < count; ++i) line += "^" + std::to_string(i);
    return line;
}

struct SDamagedDb {
    const char* name;
    std::string (*make)();
    int records;
    // One field worth looking at: record `pos`, field `field`, whose bytes are `text`; for huge
    // fields only the length is given.
    int pos;
    int field;
    std::string text;
    std::size_t length = std::string::npos;
};

std::ostream& operator<<(std::ostream& os, const SDamagedDb& db) {
    return os << db.name;
}

const std::vector<SDamagedDb>& DamagedDbs() {
    static const std::vector<SDamagedDb> table = {
        {"Empty", [] { return ""s; }, 0, -1, 0, ""},
        {"OnlyLineEnds", [] { return "\n\r\n\n"s; }, 3, 2, 1, ""},
        // NUL is an ordinary byte: nothing may end a field or a line at it.
        {"NulInsideField", [] { return EffectMonster() + "^A\0B^\0^"s + Line("", 10).substr(1); }, 1, 0, 2,
         "A\0B"s},
        {"NulOnlyLine", [] { return "\0\0\0\0\0\nx"s; }, 2, 0, 1, "\0\0\0\0\0"s},
        // 0x80 and 0xFF are not lead bytes, so neither may swallow the '^' after it.
        {"Bytes80AndFF", [] { return "\x80^\xFF^z\n"s; }, 1, 0, 2, "\xFF"},
        // A lead byte takes the next byte whatever it is, even when the pair is no GBK character.
        {"LeadWithInvalidTrail", [] { return "\xFE\xFF^a\n\x81\x7F^b\n"s; }, 2, 1, 2, "b"},
        {"LeadTakesSeparator", [] { return "\x81^^c\n"s; }, 1, 0, 1, "\x81^"},
        {"LeadTakesNul", [] { return "\x81\0^d\n"s; }, 1, 0, 2, "d"},
        // A line feed always ends the line, even right after a lead byte.
        {"LeadBeforeLf", [] { return "a^\x95\nb^c\n"s; }, 2, 0, 2, "\x95"},
        {"LeadBeforeCrLf", [] { return "a^\x95\r\nb\r\n"s; }, 2, 0, 2, "\x95"},
        {"LeadAtEndOfFile", [] { return "a\nb^\x95"s; }, 2, 1, 2, "\x95"},
        // Only a CR right before the LF belongs to the line end.
        {"LoneCrInLine", [] { return "a\rb^c\r\n"s; }, 1, 0, 1, "a\rb"},
        {"LoneCrAtEndOfFile", [] { return "a\nb^c\r"s; }, 2, 1, 2, "c\r"},
        {"CrCrLf", [] { return "a^b\r\r\n"s; }, 1, 0, 2, "b\r"},
        // The parity of a run of lead bytes carries across the loader's 64-byte blocks.
        {"OddLeadRunAcrossBlocks", [] { return "abc" + std::string(65, '\xB0') + "^x\n"; }, 1, 0, 1,
         "abc" + std::string(65, '\xB0') + "^x"},
        {"EvenLeadRunAcrossBlocks", [] { return "abc" + std::string(64, '\xB0') + "^x\n"; }, 1, 0, 2, "x"},
        {"OnlySeparators", [] { return std::string(100000, '^'); }, 1, 0, 15, std::string(100000 - 14, '^')},
        {"SeparatorOnlyLines",
         [] { return "^\n" + std::string(12, '^') + "\n" + std::string(15, '^') + "\n"; }, 3, 2, 15, "^"},
        {"BigLineFullLayout",
         [] {
             std::string line = Line(EffectMonster(), 14);
             line.resize(line.size() + kBigLine, 'x');
             return line + "\n";
         },
         1, 0, 15, "", kBigLine + 2},  // "13" and the x bytes
        // 25 million times the character 95 5E: every '^' is a trail byte, so no separator.
        {"BigLineNoSeparators",
         [] {
             std::string line;
             line.reserve(kBigLine + 1);
             while (line.size() < kBigLine) line += "\x95^";
             return line + "\r\n";
         },
         1, 0, 1, "", kBigLine},
    };
    return table;
}

class DamagedDb : public testing::TestWithParam<SDamagedDb> {};

TEST_P(DamagedDb, LoadsOneRecordPerLine) {
    const SDamagedDb& db = GetParam();
    const std::string bytes = db.make();
    CCardArray cards;
    cards.LoadFromBytes(bytes);
    ASSERT_EQ(cards.GetSize(), db.records);
    if (db.pos < 0) return;
    const std::string_view field = cards.Field(db.pos, db.field);
    if (db.length != std::string::npos) {
        EXPECT_EQ(field.size(), db.length);
        EXPECT_EQ(field.find('\r'), std::string_view::npos);
    } else {
        EXPECT_EQ(field, db.text);
    }
}

// Every criterion code, in range or not, with an empty value and with "^". A '^' that begins a
// character always ends a field before field 15, so only the rarity (field 15) can hold one: only
// 无限制 and 罕贵度 may find "^". The streamed search lists the same cards as the loaded one.
TEST_P(DamagedDb, SearchWithEveryCriterion) {
    const std::string bytes = GetParam().make();
    CCardArray cards;
    cards.LoadFromBytes(bytes);
    const std::size_t n = static_cast<std::size_t>(cards.GetSize());
    for (std::string_view value : {""sv, "^"sv}) {
        for (int code = kCritAny - 2; code <= kCriterionCount + 1; ++code) {
            SCOPED_TRACE("code " + std::to_string(code) + ", value \"" + std::string(value) + "\"");
            SSearchRequest request;
            request.nCode = code;
            request.strValue = value;
            std::vector<int> packMatches, kindMatches, results;
            RunSearch(cards, request, packMatches, kindMatches, results);
            for (std::size_t i = 0; i < results.size(); ++i) {
                ASSERT_TRUE(cards.IsValidIndex(results[i]));
                if (i > 0) {
                    ASSERT_LT(results[i - 1], results[i]);
                }
            }
            if (code < kCritAny || code >= kCriterionCount) {
                EXPECT_TRUE(results.empty());
            } else if (value.empty() && (code == kCritAny || code == kCritRarity || code == kCritName)) {
                EXPECT_EQ(results.size(), n);  // gates that admit every kind
            } else if (!value.empty() && code != kCritAny && code != kCritRarity) {
                EXPECT_TRUE(results.empty());
            }
            std::vector<int> streamed;
            StreamSearch(bytes, request, [&](long long line, const SCardSlice&) {
                streamed.push_back(static_cast<int>(line));
                return true;
            });
            EXPECT_EQ(streamed, results);
        }
    }
}

std::string ReadAll(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, got);
    return text;
}

struct SCliRun {
    int status;
    std::string out;
    std::string err;
};

SCliRun RunCaptured(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) throw std::runtime_error("tmpfile failed");
    SCliRun run;
    run.status = RunCli(args, out, err);
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    std::fclose(out);
    std::fclose(err);
    return run;
}

class CTempDir {
public:
    CTempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cardquery-damaged-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~CTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string Path(const char* name) const { return (m_path / name).string(); }
    std::string Dir() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

// Escaping keeps every field on one line of one column, whatever bytes it holds. A line longer
// than the tool holds is not printed but named on stderr, and the status is 2.
TEST_P(DamagedDb, DumpPrintsOneLinePerRecord) {
    const SDamagedDb& db = GetParam();
    CTempDir dir;
    const std::string path = dir.Path("cards.cqdb");
    const std::string bytes = db.make();
    {
        std::ofstream file(path, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string expectedErr;
    std::size_t printed = 0;
    long long number = 0;
    for (std::size_t start = 0; start < bytes.size(); ++number) {
        std::size_t lf = bytes.find('\n', start);
        if (lf == std::string::npos) lf = bytes.size();
        if (lf - start > kMaxLineBytes) {
            expectedErr += "cardquery-cli: line " + std::to_string(number + 1) +
                           ": longer than 1048576 bytes, the most a line may hold; skipped\n";
        } else {
            ++printed;
        }
        start = lf + 1;
    }
    const SCliRun run = RunCaptured({"--db", path, "dump"});
    EXPECT_EQ(run.status, expectedErr.empty() ? 0 : 2);
    EXPECT_EQ(run.err, expectedErr);
    std::size_t lines = 0;
    for (std::size_t start = 0; start < run.out.size(); ++lines) {
        std::size_t end = run.out.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "output does not end in a line end";
        const std::string_view line(run.out.data() + start, end - start);
        ASSERT_EQ(std::count(line.begin(), line.end(), '\t'), 15) << "line " << lines + 1;
        ASSERT_EQ(line.find('\r'), std::string_view::npos) << "line " << lines + 1;
        start = end + 1;
    }
    EXPECT_EQ(lines, printed);
    EXPECT_EQ(number, db.records);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedDb, testing::ValuesIn(DamagedDbs()),
                         [](const testing::TestParamInfo<SDamagedDb>& info) {
                             return std::string(info.param.name);
                         });

// A database path that cannot be read: exit status 2 and exactly one line on stderr, whatever
// the command.
TEST(DamagedDbCli, UnreadablePathGivesStatus2AndOneLine) {
    CTempDir dir;
    const std::string paths[] = {dir.Dir(), dir.Path("missing.cqdb")};
    const std::vector<std::vector<std::string>> commands = {{"search"}, {"show", "1"}, {"dump"}, {"check"}};
    for (const std::string& path : paths) {
        for (const auto& command : commands) {
            std::vector<std::string> args = {"--db", path};
            args.insert(args.end(), command.begin(), command.end());
            SCOPED_TRACE(path + " " + command[0]);
            const SCliRun run = RunCaptured(args);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, "");
            ASSERT_FALSE(run.err.empty());
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        }
    }
}

}  // namespace
