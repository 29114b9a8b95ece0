// search QUERY, ==, ~, --sort, --limit, --offset and count --by, through the tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cardgen_core.h"
#include "core/card_filter.h"
#include "core/card_loader.h"
#include "core/terminal_text.h"
#include "support/cli_run.h"
#include "support/json_reader.h"

namespace {

using QueryCliTest = CCliDbTest;

// The line numbers of a TSV listing.
std::string Lines(const std::string& out) {
    std::string numbers;
    for (std::size_t start = 0; start < out.size(); start = out.find('\n', start) + 1)
        numbers += out.substr(start, out.find('\t', start) - start) + " ";
    return numbers;
}

// A generated database with the sample cards and lines damaged every way a stream meets (bytes
// that are not GBK, NUL, CR inside a line, an empty line, short lines, no last line end).
std::string DamagedDatabase() {
    std::string bytes = cardgen::GenerateDatabase(1500, 29).bytes;
    for (const std::string& line : kSampleCards) bytes += G(line) + "\r\n";
    bytes += "\xB0^\x95^^" + G("龙") + "\n^^^\n";
    return bytes + AwkwardDatabase();
}

// Every query made of terms and and lists what the same terms as --where list, and what the terms
// tested one by one over the loaded cards pass.
TEST_F(QueryCliTest, TermsJoinedByAndFindWhatTheWhereListFinds) {
    const std::string bytes = DamagedDatabase();
    WriteDb(bytes);
    CCardArray cards;
    cards.LoadFromBytes(bytes);
    // Terms without blanks, as a query takes them unquoted, of every name and operator.
    const std::vector<std::string> pool = {
        "攻>=2000",    "atk<1000",       "防<=1500",       "星级=4",      "level>=7",       "属性=暗",
        "属性!=光|暗", "attribute=dark", "种族=龙",        "race==龙",    "种族=兽|鸟",     "卡名=龙",
        "name=琥珀",   "name==",         "效果=破坏",      "effect!=",    "效果~破坏.怪兽", "效果~/^[^怪]*$/",
        "卡种=魔法",   "kind!=陷阱",     "kind==效果怪兽", "卡包=301",    "pack!=301|302",  "编号>=1400",
        "number<=10",  "编号==9",        "无限制=龙",      "any~龙$",     "罕贵度=UR",      "rarity==",
        "效果速度=2",  "魔法种类=速攻",  "陷阱种类!=反击", "spell_type=", "卡名~/a/i",      "卡名=日名",
    };
    std::mt19937 random(29);
    int nonEmpty = 0;
    for (int round = 0; round < 120; ++round) {
        std::vector<std::string> terms;
        const int count = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < count; ++k) terms.push_back(pool[random() % pool.size()]);
        std::string query;
        std::vector<std::string> where = {"search"};
        for (std::size_t k = 0; k < terms.size(); ++k) {
            query += (k == 0 ? "" : round % 3 == 0 ? " and " : round % 3 == 1 ? " && " : " ") + terms[k];
            where.push_back("--where");
            where.push_back(terms[k]);
        }
        const SResult q = RunDb({"search", query});
        const SResult w = RunDb(where);
        ASSERT_EQ(q.status, 0) << query << q.err;
        EXPECT_EQ(q.out, w.out) << query;
        std::string expected;
        std::vector<SFilterTerm> parsed;
        for (const std::string& term : terms) parsed.push_back(*ParseFilterTerm(term, nullptr));
        for (int pos = 0; pos < cards.GetSize(); ++pos) {
            const bool pass = std::all_of(parsed.begin(), parsed.end(), [&](const SFilterTerm& t) {
                return PassesTerm(cards.Slice(pos), t);
            });
            if (pass) expected += std::to_string(pos + 1) + " ";
        }
        EXPECT_EQ(Lines(q.out), expected) << query;
        nonEmpty += !expected.empty();
    }
    EXPECT_GT(nonEmpty, 40);
}

TEST_F(QueryCliTest, OrNotAndParenthesesAsAUserReadsThem) {
    WriteDbLines({
        "效果怪兽^龙一^4^暗^龙^2500^0^1^^^301^破坏一只怪兽^1^^",
        "效果怪兽^恐龙二^4^暗^恐龙^1000^0^1^^^301^抽卡^2^^",
        "普通怪兽^海龙三^4^光^海龙^3000^0^^^^302^^3^^",
        "魔法^龙之书^^^^^^1^速攻^^301^破坏魔法^4^^",
        "陷阱^反击^^^^^^2^^反击^302^无效^5^^",
    });
    const struct {
        std::string query, lines;
    } rows[] = {
        {"attribute=暗 (race=龙 or race=恐龙) -effect~/破坏/", "2 "},
        {"race==龙", "1 "},
        {"race=龙", "1 2 3 "},
        {"race==龙 || race==恐龙", "1 2 "},
        // The plain complement takes every spell and trap; != keeps the gate.
        {"-攻>=2000", "2 4 5 "},
        {"攻<2000", "2 "},
        {"not 属性=暗", "3 4 5 "},
        {"属性!=暗", "3 "},
        // A value alone: any field the card shows; a pattern alone likewise.
        {"破坏", "1 4 "},
        {"/^龙/", "1 4 "},
        {"卡名~二$ or 卡名~/^海/", "2 3 "},
        {"(卡种=魔法 or 卡种=陷阱) 卡包=302", "5 "},
        {"effect~/破坏.{0,3}怪兽/", "1 "},
        {"\"抽卡\"", "2 "},
    };
    for (const auto& row : rows) {
        const SResult r = RunDb({"search", row.query});
        EXPECT_EQ(r.status, 0) << row.query << r.err;
        EXPECT_EQ(r.err, "") << row.query;
        EXPECT_EQ(Lines(r.out), row.lines) << row.query;
        EXPECT_EQ(RunDb({"search", row.query, "--count"}).out,
                  std::to_string(std::count(row.lines.begin(), row.lines.end(), ' ')) + "\n");
    }
    // The QUERY is anded with --where and the criteria.
    EXPECT_EQ(Lines(RunDb({"search", "race=龙", "--where", "攻>=2500", "--pack", "301"}).out), "1 ");
    // == and ~ in --where too; /RE/i folds case.
    EXPECT_EQ(Lines(RunDb({"search", "--where", "race==恐龙"}).out), "2 ");
    EXPECT_EQ(Lines(RunDb({"search", "--where", "pack~/^3\\d2$/"}).out), "3 5 ");
    WriteDbLines({"魔法^Dragon^^^^^^1^速攻^^301^^1^^", "魔法^dragon^^^^^^1^速攻^^301^^2^^"});
    EXPECT_EQ(Lines(RunDb({"search", "name~/DRAGON/i"}).out), "1 2 ");
    EXPECT_EQ(Lines(RunDb({"search", "name~/DRAGON/"}).out), "");
}

// A malformed query: the query quoted on one line, a caret under the place on the next (a wide
// character takes two columns), status 2, nothing on stdout.
TEST_F(QueryCliTest, MalformedQueryPointsAtItsColumn) {
    WriteDbLines(kSampleCards);
    const SResult r = RunDb({"search", "属性=暗 (种族=龙 or"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::string head = "cardquery-cli: query column 20: the query ends where a term should be: ";
    EXPECT_EQ(r.err, head + "属性=暗 (种族=龙 or\n" + std::string(TextWidth(head) + 19, ' ') + "^\n");
    struct {
        std::string query, message;
    } rows[] = {
        {"atk=>2000", "\">2000\" is not a number"},
        {"atk==x", "\"x\" is not a number"},
        {"effect~/(/", "missing )"},
        {"(a", "\")\" missing"},
        {std::string(101, '(') + "a", "nested more than 100 levels"},
        {std::string(101, '!') + "a", "nested more than 100 levels"},
        {std::string((1 << 20) + 1, 'a'), "longer than 1048576 bytes"},
    };
    for (const auto& row : rows) {
        const SResult e = RunDb({"search", row.query});
        EXPECT_EQ(e.status, 2) << row.message;
        EXPECT_NE(e.err.find(row.message), std::string::npos) << e.err.substr(0, 200);
        EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 2) << e.err.substr(0, 200);
        EXPECT_LT(e.err.size(), 1000u) << "a long query is quoted around the place";
    }
    // A value outside a name's list still searches, with one note.
    const SResult note = RunDb({"search", "属性=dark"});
    EXPECT_EQ(note.status, 0);
    EXPECT_EQ(
        note.err,
        "cardquery-cli: note: query column 1: \"dark\" is none of the values of 属性 (光 地 暗 水 风 炎 神); "
        "searching for it anyway\n");
}

// 10,000 alternatives and 3,000 terms are answered, and the same as fewer written otherwise.
TEST_F(QueryCliTest, LongQueriesAreAnswered) {
    const std::string bytes = cardgen::GenerateDatabase(2000, 3).bytes;
    WriteDb(bytes);
    std::string numbers, exclusions;
    std::vector<std::string> where = {"search"};
    for (int n = 1; n <= 10000; ++n) numbers += (n > 1 ? "|" : "") + std::to_string(n * 7);
    for (int n = 0; n < 3000; ++n) {
        where.push_back("--where");
        where.push_back("编号!=" + std::to_string(2 * n + 1));
    }
    const SResult alternatives = RunDb({"search", "number=" + numbers, "--count"});
    EXPECT_EQ(alternatives.out, "285\n");  // 7, 14, ..., 1995
    const SResult terms = RunDb(where);
    EXPECT_EQ(Lines(terms.out), Lines(RunDb({"search", "number~/[02468]$/"}).out));
}

TEST_F(QueryCliTest, SortOffsetAndLimit) {
    WriteDbLines({
        "效果怪兽^张三^4^暗^龙^2500^0^1^^^301^^1^^",
        "效果怪兽^阿四^4^暗^龙^900^0^1^^^301^^2^^",
        "魔法^爱五^^^^^^1^速攻^^301^^3^^",
        "效果怪兽^博六^4^暗^龙^2500^0^1^^^302^^4^^",
        "效果怪兽^10^4^暗^龙^abc^0^1^^^302^^5^^",
    });
    const struct {
        std::vector<std::string> args;
        std::string lines;
    } rows[] = {
        // Numbers by their atoi (abc and a spell's empty attack are 0), ties in file order.
        {{"--sort", "-atk"}, "1 4 2 3 5 "},
        {{"--sort", "atk"}, "3 5 2 1 4 "},
        // Text in pinyin order: 阿 a, 爱 ai, 博 bo, 张 zhang; digits first.
        {{"--sort", "name_cn"}, "5 2 3 4 1 "},
        {{"--sort", "-atk,name_cn"}, "4 1 2 5 3 "},
        {{"--sort", "pack,-line"}, "3 2 1 5 4 "},
        {{"--sort", "-atk", "--limit", "2"}, "1 4 "},
        {{"--sort", "-atk", "--limit", "2", "--offset", "1"}, "4 2 "},
        {{"--limit", "2"}, "1 2 "},
        {{"--offset", "3"}, "4 5 "},
        {{"--offset", "2", "--limit", "1", "卡种=效果怪兽"}, "4 "},
        {{"--limit", "0"}, ""},
        {{"--offset", "9"}, ""},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"search"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const SResult r = RunDb(args);
        EXPECT_EQ(r.status, 0) << Join(args) << r.err;
        EXPECT_EQ(r.err, "") << Join(args);
        EXPECT_EQ(Lines(r.out), row.lines) << Join(args);
        // Every format writes the same cards in the same order.
        args.insert(args.end(), {"--format", "json"});
        std::string error;
        const std::optional<testjson::SValue> json = testjson::Parse(RunDb(args).out, &error);
        ASSERT_TRUE(json.has_value()) << Join(args) << error;
        std::string lines;
        for (const testjson::SValue& card : json->items) lines += card.Find("line")->text + " ";
        EXPECT_EQ(lines, row.lines) << Join(args);
    }
}

TEST_F(QueryCliTest, CountByKey) {
    WriteDbLines({
        "效果怪兽^a^4^暗^龙^1^0^1^^^301^^1^^",
        "效果怪兽^b^4^光^龙^1^0^1^^^301^^2^^",
        "效果怪兽^c^4^光^鸟^1^0^1^^^302^^3^^",
        "魔法^d^^^^^^1^速攻^^301^^4^^",
        "效果怪兽^e^4^暗^兽^1^0^1^^^302^^5^^",
    });
    // Most first; equal counts in the order the values first appear.
    EXPECT_EQ(RunDb({"count", "--by", "attribute"}).out, "暗\t2\n光\t2\n\t1\n");
    EXPECT_EQ(RunDb({"count", "--by", "race", "--header", "种族!=兽"}).out, "race\tcount\n龙\t2\n鸟\t1\n");
    EXPECT_EQ(RunDb({"count", "--by", "pack", "--format", "csv", "--header", "--kind", "效果怪兽"}).out,
              "pack,count\r\n301,2\r\n302,2\r\n");
    EXPECT_EQ(RunDb({"count", "--by", "kind", "--format", "json"}).out,
              "[\n{\"value\":\"效果怪兽\",\"count\":4},\n{\"value\":\"魔法\",\"count\":1}\n]\n");
    EXPECT_EQ(RunDb({"count", "--by", "kind", "--format", "jsonl", "--where", "攻=2"}).out, "");
    EXPECT_EQ(RunDb({"count", "--by", "kind", "--format", "json", "--where", "攻=2"}).out, "[]\n");
    EXPECT_EQ(RunDb({"count", "--by", "attribute", "--format", "jsonl", "race=龙"}).out,
              "{\"value\":\"暗\",\"count\":1}\n{\"value\":\"光\",\"count\":1}\n");
}

}  // namespace
