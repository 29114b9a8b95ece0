#include "core/card_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/card_model.h"
#include "core/gbk.h"
#include "core/value_set.h"
#include "support/gbk_test_util.h"

namespace {

TEST(CardFilter, ParsesNameOperatorAndAlternatives) {
    struct Row {
        std::string text;
        int name;
        ETermOp op;
        std::vector<std::string> values;  // UTF-8
        std::vector<long long> numbers;
    };
    const Row rows[] = {
        {"属性=暗", kCritAttribute, ETermOp::kEq, {"暗"}, {}},
        {"  属性 =  暗|光", kCritAttribute, ETermOp::kEq, {"暗", "光"}, {}},
        {"4!=暗", kCritAttribute, ETermOp::kNe, {"暗"}, {}},
        {"04=暗", kCritAttribute, ETermOp::kEq, {"暗"}, {}},
        {"卡名=", kCritName, ETermOp::kEq, {""}, {}},
        {"卡名=a||b", kCritName, ETermOp::kEq, {"a", "", "b"}, {}},
        {"卡名=x=y", kCritName, ETermOp::kEq, {"x=y"}, {}},  // the first operator counts
        {"卡种=普通怪兽 ", kTermKind, ETermOp::kEq, {"普通怪兽 "}, {}},
        {"卡包!=301|302", kTermPack, ETermOp::kNe, {"301", "302"}, {}},
        {"编号=+07", kTermNumber, ETermOp::kEq, {"+07"}, {7}},
        {"编号 > -3", kTermNumber, ETermOp::kGt, {"-3"}, {-3}},
        {"攻<1000", kCritAtk, ETermOp::kLt, {"1000"}, {1000}},
        // Of several bounds, the one that decides: the largest for <=.
        {"6<=1000| 2000 ", kCritAtk, ETermOp::kLe, {"1000", " 2000 "}, {2000}},
        {"编号>5|-3", kTermNumber, ETermOp::kGt, {"5", "-3"}, {-3}},
        {"防>=0", kCritDef, ETermOp::kGe, {"0"}, {0}},
        {"星级>99999999999999999999", kCritLevel, ETermOp::kGt, {"99999999999999999999"}, {}},
        {"星级=4", kCritLevel, ETermOp::kEq, {"4"}, {}},  // the window's text equality: no number
        {"星级=", kCritLevel, ETermOp::kEq, {""}, {}},
        {"攻==2000|0", kCritAtk, ETermOp::kSame, {"2000", "0"}, {}},
        {"race==龙", kCritRace, ETermOp::kSame, {"龙"}, {}},
        {"编号==09", kTermNumber, ETermOp::kSame, {"09"}, {}},  // the text whole
        {"ATK>=1", kCritAtk, ETermOp::kGe, {"1"}, {1}},
        {"any=怪兽", kCritAny, ETermOp::kEq, {"怪兽"}, {}},
        {"name!=龙", kCritName, ETermOp::kNe, {"龙"}, {}},
        {"无限制=怪兽", kCritAny, ETermOp::kEq, {"怪兽"}, {}},
        {"11=破坏", kCritEffect, ETermOp::kEq, {"破坏"}, {}},
    };
    for (const Row& row : rows) {
        std::string error;
        const std::optional<SFilterTerm> term = ParseFilterTerm(row.text, &error);
        ASSERT_TRUE(term.has_value()) << row.text << ": " << error;
        EXPECT_EQ(term->nName, row.name) << row.text;
        EXPECT_EQ(term->op, row.op) << row.text;
        std::vector<std::string> values;
        for (const std::string& v : row.values) values.push_back(G(v));
        EXPECT_EQ(term->values, values) << row.text;
        if (row.text.rfind("星级>9", 0) == 0) {
            ASSERT_EQ(term->numbers.size(), 1u);
            EXPECT_GT(term->numbers[0], 1LL << 40);  // beyond every atoi value
        } else {
            EXPECT_EQ(term->numbers, row.numbers) << row.text;
        }
    }
}

TEST(CardFilter, RejectsWhatDoesNotParse) {
    const char* const rows[] = {
        "",
        "攻",
        "=1",
        " = 1",
        "攻!1",
        "攻!",
        "foo=1",
        "12=1",
        "-1=1",
        "卡名<3",
        "属性>=光",
        "卡种>1",
        "卡包<=1",
        "无限制>1",
        "攻>=abc",
        "攻<",
        "攻<1|",
        "攻<1|x",
        "编号=",
        "编号=x",
        "编号=1.5",
        "卡名=😀",
        // A number's name takes numbers: these are typos of >= and ==, not texts to look for.
        "atk=>2000",
        "攻==1|x",
        "atk==x",
        "星级=?",
        "防!=1k",
        // Patterns RE2 refuses, a pattern's unknown flag, and text after its closing slash.
        "效果~(",
        "效果~/a/x",
        "效果~/a/ b",
        "效果~/a",
        "卡名~a{1001}",
    };
    for (const char* text : rows) {
        std::string error;
        EXPECT_FALSE(ParseFilterTerm(text, &error).has_value()) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// The prefilter may only be given bytes that every passing line holds.
TEST(CardFilter, NeedleOnlyForOneLiteralOfEquality) {
    struct Row {
        std::string text;
        std::string needle;  // UTF-8
    };
    const Row rows[] = {
        {"卡名=龙", "龙"},
        {"星级=4", "4"},
        {"卡包=301", "301"},
        {"卡种=魔法", "魔法"},
        {"卡名=龙|凤", ""},
        {"种族=恐龙|龙|海龙", "龙"},
        {"种族=|龙", ""},
        {"卡名!=龙", ""},
        {"卡名=", ""},
        {"攻>=1000", ""},
        {"编号=12", ""},
        // == needs its value whole; a pattern the literal that every match holds, when it is
        // made of ideographs (the prefilter's atoms come lower-cased).
        {"race==龙", "龙"},
        {"编号==12", "12"},
        {"卡名==龙|凤", ""},
        {"效果~破坏.{0,6}卡", "破坏"},
        {"效果~/(破坏|除外).怪兽/", "怪兽"},
        {"效果~破坏|除外", ""},
        {"效果~/Dragon/", ""},
        {"效果~龙?", ""},
    };
    for (const Row& row : rows) {
        std::string error;
        const std::optional<SFilterTerm> term = ParseFilterTerm(row.text, &error);
        ASSERT_TRUE(term.has_value()) << row.text;
        EXPECT_EQ(std::string(TermNeedle(*term)), G(row.needle)) << row.text;
    }
}

// Alternatives looked up at once find what testing each in turn finds: containment only where a
// character begins, equality of the whole text.
TEST(CardFilter, ValueSetAgreesWithEachValueInTurn) {
    const std::vector<std::string> fields = {
        "",       G("青眼白龙"), "\xB0\xA1\xB0\xA1", "\xA1\xB0", "x\xB0\xA1y", G("龙") + "\x81", "\x81",
        "abcabd", "ab",
    };
    const std::vector<std::vector<std::string>> lists = {
        {G("龙"), G("凤")}, {"\xA1\xB0", "zz"}, {"\xB0\xA1", "\xA1"}, {"abd", "abc", "ab"},
        {"bcab", "cabd"},   {"", G("龙")},      {"\x81", "q"},        {G("白龙"), G("青眼白"), "y"},
    };
    for (const std::vector<std::string>& values : lists) {
        const CValueSet contained(values, CValueSet::kContained), whole(values, CValueSet::kWhole);
        for (const std::string& field : fields) {
            bool anyContains = false, anyEquals = false;
            for (const std::string& value : values) {
                anyContains = anyContains || gbk::Contains(field, value);
                anyEquals = anyEquals || field == value;
            }
            EXPECT_EQ(contained.Holds(field), anyContains) << testing::PrintToString(field);
            EXPECT_EQ(whole.Holds(field), anyEquals) << testing::PrintToString(field);
        }
    }
}

}  // namespace
