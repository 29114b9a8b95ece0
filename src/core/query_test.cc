#include "core/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/card_loader.h"
#include "support/gbk_test_util.h"

namespace {

// Each query and the tree it parses to, as written: the grammar's every rule, and where it is
// easy to get wrong.
TEST(Query, ParsesAsWritten) {
    struct Row {
        std::string query;
        std::string tree;
    };
    const Row rows[] = {
        // Terms: NAME OP VALUE with every operator, names by label, key (any case) or code; a
        // value alone is 无限制's.
        {"攻>=2000", R"(攻>="2000")"},
        {"atk<1000", R"(攻<"1000")"},
        {"ATK<=1000", R"(攻<="1000")"},
        {"6>0", R"(攻>"0")"},
        {"属性=暗", R"(属性="暗")"},
        {"属性!=暗|光", R"(属性!="暗|光")"},
        {"race==龙", R"(种族=="龙")"},
        {"effect~破坏", R"(效果~/破坏/)"},
        {"龙", R"(无限制="龙")"},
        {"name=龙", R"(卡名="龙")"},
        {"any=龙", R"(无限制="龙")"},
        {"  攻 >=2000  ", R"(攻>="2000")"},
        {"name== 效果=破坏", R"((and 卡名=="" 效果="破坏"))"},
        {"陷阱种类= or x", R"((or 陷阱种类="" 无限制="x"))"},
        {"卡名=a=b", R"(卡名="a=b")"},
        {"卡名=", R"(卡名="")"},
        {"卡名=)", ""},  // an error: see below
        // Quoted values and regular expressions.
        {R"(卡名="青眼 白龙")", R"(卡名="青眼 白龙")"},
        {R"("a \"b\" \\ c")", R"(无限制="a \"b\" \\ c")"},
        {R"(卡名="")", R"(卡名="")"},
        {R"q(卡名="(x)")q", R"q(卡名="(x)")q"},
        {R"(effect~/破坏.{0,6}怪兽/)", R"(效果~/破坏.{0,6}怪兽/)"},
        {R"(effect~/a\/b (c)/i)", R"(效果~/a\/b (c)/i)"},
        {"/龙$/", R"(无限制~/龙$/)"},
        {R"(effect~"a b")", R"(效果~/a b/)"},
        // And: juxtaposition, and, AND, &&, with or without blanks around &&.
        {"a b", R"((and 无限制="a" 无限制="b"))"},
        {"a and b AND c && d", R"((and 无限制="a" 无限制="b" 无限制="c" 无限制="d"))"},
        {"a&&b", R"((and 无限制="a" 无限制="b"))"},
        // Or binds looser than and.
        {"a or b", R"((or 无限制="a" 无限制="b"))"},
        {"a b or c d", R"((or (and 无限制="a" 无限制="b") (and 无限制="c" 无限制="d")))"},
        {"a OR b || c", R"((or 无限制="a" 无限制="b" 无限制="c"))"},
        {"a||b", R"((or 无限制="a" 无限制="b"))"},
        {"a b||c", R"((or (and 无限制="a" 无限制="b") 无限制="c"))"},
        // Not: -, !, not, NOT; binds tighter than and; a plain complement.
        {"-a", R"((not 无限制="a"))"},
        {"!a", R"((not 无限制="a"))"},
        {"not a", R"((not 无限制="a"))"},
        {"NOT a b", R"((and (not 无限制="a") 无限制="b"))"},
        {"- -a", R"((not (not 无限制="a")))"},
        {"-攻>=2000", R"((not 攻>="2000"))"},
        {"!属性!=暗", R"((not 属性!="暗"))"},
        {"not(a)", R"((not 无限制="a"))"},
        // Parentheses.
        {"(a or b) c", R"((and (or 无限制="a" 无限制="b") 无限制="c"))"},
        {"a (b or c)", R"((and 无限制="a" (or 无限制="b" 无限制="c")))"},
        {"-(a b)", R"((not (and 无限制="a" 无限制="b")))"},
        {"((a))", R"(无限制="a")"},
        {"(a)(b)", R"((and 无限制="a" 无限制="b"))"},
        // The issue's example, and words that only look like keywords.
        {"attribute=暗 (race=龙 or race=恐龙) -effect~/破坏/",
         R"((and 属性="暗" (or 种族="龙" 种族="恐龙") (not 效果~/破坏/)))"},
        {"android order nothing", R"((and 无限制="android" 无限制="order" 无限制="nothing"))"},
        {"a-b x!y", R"((and 无限制="a-b" 无限制="x!y"))"},
        {"卡名=龙 or", ""},
        // The ideographic space a Chinese input method types is a blank.
        {"属性=暗\u3000种族=龙", R"((and 属性="暗" 种族="龙"))"},
    };
    for (const Row& row : rows) {
        SQueryError error;
        const std::optional<SQueryNode> q = ParseQuery(row.query, &error);
        if (row.tree.empty()) {
            EXPECT_FALSE(q.has_value()) << row.query;
            continue;
        }
        ASSERT_TRUE(q.has_value()) << row.query << ": " << error.message << " at " << error.offset;
        EXPECT_EQ(DescribeQuery(*q), row.tree) << row.query;
    }
}

// A malformed query says what is wrong and at which byte.
TEST(Query, ErrorsPointAtTheirPlace) {
    struct Row {
        std::string query;
        std::size_t offset;
        std::string message;  // a part of it
    };
    const Row rows[] = {
        {"", 0, "empty"},
        {"   ", 0, "empty"},
        {"(a", 2, "\")\" missing for the \"(\" at column 1"},
        {"属性=暗 (a", 13, "\")\" missing for the \"(\" at column 9"},
        {"a)", 1, "without its"},
        {"()", 1, "a term should stand before \")\""},
        {"a or", 4, "ends where a term"},
        {"or a", 0, "a term should stand before \"or\""},
        {"a and and b", 6, "a term should stand before \"and\""},
        {"-", 1, "ends where a term"},
        {"=x", 0, "a NAME should stand before ="},
        {"a !=x", 0, "unknown name \"a\""},
        {"foo=1", 0, "unknown name \"foo\""},
        {"龙 atk=>2000", 8, "\">2000\" is not a number"},
        {"atk==x", 5, "\"x\" is not a number"},
        {"卡名<3", 7, "text field"},
        {R"("abc)", 0, "no closing \""},
        {R"("a"b)", 3, "a blank or a parenthesis"},
        {"effect~/abc", 7, "no closing /"},
        {"effect~/a/x", 7, "unknown flag \"x\""},
        {R"(effect~"(")", 7, "missing )"},
        {"卡名=/龙/", 7, "goes with ~"},
        {"x \xFF", 2, "not UTF-8"},
        {std::string(kMaxQueryDepth + 1, '(') + "a" + std::string(kMaxQueryDepth + 1, ')'), kMaxQueryDepth,
         "nested more than 100 levels"},
        {std::string(kMaxQueryDepth + 1, '-') + "a", kMaxQueryDepth, "nested more than 100 levels"},
        {std::string(kMaxQueryBytes + 1, 'a'), kMaxQueryBytes, "longer than 1048576 bytes"},
    };
    for (const Row& row : rows) {
        SQueryError error;
        EXPECT_FALSE(ParseQuery(row.query, &error).has_value()) << row.query;
        EXPECT_EQ(error.offset, row.offset) << row.query << ": " << error.message;
        EXPECT_NE(error.message.find(row.message), std::string::npos) << row.query << ": " << error.message;
    }
    // The deepest nesting allowed parses; so does a query of the most bytes allowed.
    const std::string deep = std::string(kMaxQueryDepth, '(') + "a" + std::string(kMaxQueryDepth, ')');
    SQueryError error;
    EXPECT_TRUE(ParseQuery(deep, &error).has_value()) << error.message;
    std::string wide;
    while (wide.size() + 2 <= kMaxQueryBytes) wide += "a|";
    EXPECT_TRUE(ParseQuery(wide + std::string(kMaxQueryBytes - wide.size(), 'a'), &error).has_value())
        << error.message;
}

// A value outside its name's list still searches, with a note at the term.
TEST(Query, NotesValuesOutsideTheirList) {
    std::vector<SQueryNote> notes;
    SQueryError error;
    ASSERT_TRUE(ParseQuery("龙 属性=dark 种族=兽 罕贵度=UR 星级==13 属性~dark", &error, &notes).has_value());
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].offset, 4u);
    EXPECT_EQ(notes[0].message,
              "\"dark\" is none of the values of 属性 (光 地 暗 水 风 炎 神); searching for it anyway");
    EXPECT_NE(notes[1].message.find("\"13\" is none of the values of 星级"), std::string::npos);
}

// The optimized tree passes the cards the tree as written passes, on cards of every kind.
TEST(Query, OptimizedPassesWhatTheQueryPasses) {
    const std::vector<std::string> lines = {
        "普通怪兽^战士甲^4^光^兽战士^1000^1200^^^^301^^1^日名甲^平卡N",
        "效果怪兽^野兽乙^10^暗^兽^10000^0^1^^^302^破坏一张卡^2^日名乙^银字R",
        "魔法^火球^^光^^1000^^2^速攻^^301^给予伤害^3^^面闪SR",
        "陷阱^落穴^^^^^^1^^普通^其他^破坏反击^4^日名丁^金字UR",
        "普通怪兽 ^怪物^1^地^兽^1000^1000^^^^301^^5",
        "效果怪兽^龙王^8^暗^龙^3000^2500^1^^^DL1^破坏怪兽^6^^",
    };
    std::string bytes;
    for (const std::string& line : lines) bytes += G(line) + "\n";
    CCardArray cards;
    cards.LoadFromBytes(bytes);
    const std::string queries[] = {
        "属性=光 or 属性=暗",
        "卡名!=甲 卡名!=乙 -卡名=龙",
        "攻>=1000 攻>=3000 or 防<1000 防<1200",
        "- -破坏 破坏 破坏",
        "(卡种=魔法 or 卡种=陷阱) (效果~破坏 or 卡包==301)",
        "race==龙 or race==兽 or 编号=1 or 编号=5",
        "(a or (b or 光)) -(c -(暗))",
        "卡包!=301 卡包!=302 卡包!=",
        "攻<1000 or 攻<10000 or 攻<=3000",
    };
    for (const std::string& text : queries) {
        SQueryError error;
        const std::optional<SQueryNode> q = ParseQuery(text, &error);
        ASSERT_TRUE(q.has_value()) << text << ": " << error.message;
        const SQueryNode fast = Optimized(*q);
        std::string passed, passedFast;
        for (int pos = 0; pos < cards.GetSize(); ++pos) {
            passed += PassesQuery(cards.Slice(pos), *q) ? '1' : '0';
            passedFast += PassesQuery(cards.Slice(pos), fast) ? '1' : '0';
        }
        EXPECT_EQ(passedFast, passed) << text << "\n" << DescribeQuery(fast);
        EXPECT_NE(passed, std::string(lines.size(), '0')) << text;
        EXPECT_NE(passed, std::string(lines.size(), '1')) << text;
    }
    // Terms on one name join into one look-up.
    SQueryError error;
    EXPECT_EQ(DescribeQuery(Optimized(*ParseQuery("卡名!=甲 卡名!=乙 攻>1 攻>=2 攻>3 x x", &error))),
              R"((and 卡名!="甲|乙" 攻>"3" 攻>="2" 无限制="x"))");
    EXPECT_EQ(DescribeQuery(Optimized(*ParseQuery("a or b or (c or 卡名=d)", &error))),
              R"((or 无限制="a|b|c" 卡名="d"))");
    // What a line must hold: every term of an and, and of an or what every branch holds.
    const struct {
        std::string query;
        std::vector<std::string> needles;
    } needed[] = {
        {"属性=暗 (种族=龙 or 种族=恐龙) -效果~破坏", {"暗", "龙"}},
        {"(卡名=青眼白龙 or 效果~/白龙.*/) 攻>=1", {"白龙"}},
        {"龙 or 攻>=1", {}},
        {"-龙 !=x", {}},
        {"(a b) or (a c)", {"a"}},
    };
    for (const auto& row : needed) {
        std::vector<std::string_view> needles;
        const SQueryNode query = Optimized(*ParseQuery(row.query, &error));  // holds what they view
        QueryNeedles(query, needles);
        std::vector<std::string> expected;
        for (const std::string& n : row.needles) expected.push_back(G(n));
        EXPECT_EQ(std::vector<std::string>(needles.begin(), needles.end()), expected) << row.query;
    }
}

}  // namespace
