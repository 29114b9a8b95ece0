// search --where, the output formats and the command-line habits of cardquery-cli.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "card_output.h"
#include "cardgen_core.h"
#include "cli.h"
#include "core/card_loader.h"
#include "core/card_model.h"
#include "core/card_text.h"
#include "core/gbk.h"
#include "core/search_engine.h"
#include "help.h"
#include "support/cli_run.h"
#include "support/gbk_test_util.h"
#include "support/json_reader.h"

namespace {

using WhereTest = CCliDbTest;
// Bound by reference, so nothing is copied. The tests that write these cards expect line numbers
// counted from 1 in this order, so adding, removing or moving a card changes their expected
// values.
const std::vector<std::string>& kCards = kSampleCards;

// The first column of each output line: the line numbers of a TSV listing.
std::string LineNumbers(const std::string& out) {
    std::string numbers;
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t end = out.find('\n', start);
        numbers += out.substr(start, out.find('\t', start) - start) + " ";
        start = end + 1;
    }
    return numbers;
}

// Handed to testjson::FieldBytes as the way back from the JSON's UTF-8 to the file's GBK bytes. An
// empty result means that the text has no GBK form.
std::optional<std::string> Encode(std::string_view utf8) {
    return gbk::FromUtf8(utf8);
}

// Each row's expected lines were worked out by hand from the six cards above.
TEST_F(WhereTest, WhereTable) {
    WriteDbLines(kCards);
    // `lines` is in the form LineNumbers returns, trailing blank included, and is empty when no
    // card passes.
    struct Row {
        std::vector<std::string> options;
        std::string lines;
    };
    // Alternatives joined by | are tried one by one: a comparison passes when one of them holds,
    // so 星级<5|11 admits whatever is below 11. A != term passes when none of its alternatives
    // matches, but the kind gate stays in force: 属性!=光 gives 2 and 5, not 3, 4 and 6, which are
    // spells and traps.
    const Row rows[] = {
        // Numbers behind the monster gate: the spell's attack 1000 does not count; the unknown
        // kind passes the gate as in the window.
        {{"--where", "攻>=1000"}, "1 2 5 "},
        {{"--where", " 攻 >= 1000 "}, "1 2 5 "},
        {{"--where=攻>1000"}, "2 "},
        {{"--where", "6<1000"}, ""},
        {{"--where", "防<1000"}, "2 "},
        {{"--where", "防<=1000"}, "2 5 "},
        {{"--where", "星级>=4"}, "1 2 "},
        {{"--where", "星级<5|11"}, "1 2 5 "},
        // = is the window's test: text equality for 星级, containment for 属性 and 卡名.
        {{"--where", "星级=4"}, "1 "},
        {{"--where", "星级=04"}, ""},
        {{"--where", "属性=暗|光"}, "1 2 "},
        {{"--where", "属性!=光"}, "2 5 "},
        {{"--where", "属性!=光|暗|地"}, ""},
        {{"--where", "卡名=日名"}, "1 2 4 "},
        {{"--where", "2=日名"}, "1 2 4 "},
        {{"--where", "无限制=怪兽"}, "1 2 "},
        {{"--where", "效果=破坏"}, "2 4 "},
        {{"--where", "效果!=破坏"}, "3 5 6 "},
        {{"--where", "魔法种类!=速攻"}, ""},
        {{"--where", "陷阱种类="}, "4 6 "},
        {{"--where", "陷阱种类!="}, ""},
        // Kind, pack and number apply to every card, the unknown kind too.
        {{"--where", "卡种=陷阱"}, "4 6 "},
        {{"--where", "卡种!=陷阱|魔法"}, "1 2 5 "},
        {{"--where", "卡种=普通怪兽 "}, "5 "},  // blanks after the value are part of it
        {{"--where", "卡包=301"}, "1 3 5 "},
        {{"--where", "卡包="}, "6 "},
        {{"--where", "编号=9"}, "6 "},
        {{"--where", "编号=+09"}, "6 "},
        {{"--where", "编号>=4"}, "4 5 6 "},
        {{"--where", "编号!=1|2|3"}, "4 5 6 "},
        // Several terms, and terms with the window's criteria.
        {{"--where", "攻>=1000", "--where", "属性=光"}, "1 "},
        {{"--where", "攻>=1000", "--where", "卡名=甲|乙"}, "1 2 "},
        {{"--kind", "效果怪兽", "--where", "攻>1000"}, "2 "},
        {{"--pack", "301", "--where", "卡种!=魔法"}, "1 5 "},
        {{"--field", "效果", "--value", "破坏", "--where", "卡种=陷阱"}, "4 "},
        // 无限制 does not look at a spell's attack, nor at a card of unrecognised kind.
        {{"--value", "1000", "--where", "防>=1000"}, "1 "},
        // The output keys name what the labels name, behind the same gates.
        {{"--where", "atk>=1000"}, "1 2 5 "},
        {{"--where", "def <= 1000"}, "2 5 "},
        {{"--where", "level=4"}, "1 "},
        {{"--where", "attribute!=光"}, "2 5 "},
        {{"--where", "kind=陷阱"}, "4 6 "},
        {{"--where", "pack="}, "6 "},
        {{"--where", "number>=4"}, "4 5 6 "},
        {{"--where", "effect=破坏"}, "2 4 "},
        {{"--where", "trap_type="}, "4 6 "},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"search"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        // A fresh run for each row, so that no term carries over from the row before.
        const SResult r = RunDb(args);
        EXPECT_EQ(r.status, 0) << Join(args) << r.err;
        EXPECT_EQ(LineNumbers(r.out), row.lines) << Join(args);
        // A level outside the list (04) is searched for, with a note.
        EXPECT_EQ(r.err.empty(), Join(args).find("=04") == std::string::npos) << Join(args) << r.err;
        // --count agrees with the listing.
        args.push_back("--count");
        const SResult count = RunDb(args);
        // The expected string holds one blank per line, so counting blanks gives the number of
        // cards: "1 2 5 " must print 3, and an empty string 0.
        EXPECT_EQ(count.out, std::to_string(std::count(row.lines.begin(), row.lines.end(), ' ')) + "\n")
            << Join(args);
    }
}

TEST_F(WhereTest, WhereUsageErrors) {
    WriteDbLines(kCards);
    // These expressions must fail while they are parsed: the loop expects exit status 2, nothing
    // on standard output, and a single line on standard error.
    const std::vector<std::string> expressions = {
        "攻",       // no operator
        "",         // nothing
        "=1",       // no name
        "卡名<3",   // comparison on a text field
        "属性>=1",  // likewise
        "卡包>1",   // likewise
        "foo=1",    // unknown name
        "atk=>1",   // a typo of >=: a value that is not a number for a numeric name
        "atk==x",   // likewise
        "12=1",     // code out of range
        "攻>=abc",  // not an integer
        "攻<",      // no number
        "攻<1|x",   // one alternative not an integer
        "编号=x",   // the number compares numbers
        "卡名=😀",   // no GBK form
        "攻!1",     // ! without =
    };
    for (const std::string& expression : expressions) {
        const SResult r = RunDb({"search", "--where", expression});
        EXPECT_EQ(r.status, 2) << expression;
        EXPECT_EQ(r.out, "") << expression;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        // The expression must be quoted as it was typed; the reason after it is left open.
        EXPECT_EQ(r.err.rfind("cardquery-cli: --where \"" + expression + "\": ", 0), 0u) << r.err;
    }
    // An unknown name is answered with the names there are.
    const SResult r = RunDb({"search", "--where", "foo=1"});
    // The whole message is compared, so the order counts too: the twelve criteria by code from 0
    // to 11, then the three names that have no code. A new or renamed criterion must be entered
    // here.
    EXPECT_EQ(r.err,
              "cardquery-cli: --where \"foo=1\": unknown name \"foo\"; the names: 无限制 any, 罕贵度 rarity, "
              "卡名 name, 星级 level, 属性 attribute, 种族 race, 攻 atk, 防 def, 效果速度 effect_speed, "
              "魔法种类 spell_type, 陷阱种类 trap_type, 效果 effect, 卡种 kind, 卡包 pack, 编号 number, "
              "or a code 0..11\n");
}

// A term on a criterion, written out as an expression; the reference below evaluates the
// structured form, without the parser.
struct STermCase {
    int name;  // criterion code or 12 卡种, 13 卡包, 14 编号
    std::string op;
    std::vector<std::string> values;  // UTF-8
};

// Evaluates one term on one card with plain loops. It shares PassesCriterion and gbk::Atoi with
// the search, so it checks the parsing and combining of terms, not those two functions.
bool ReferencePasses(const CCardRecord& record, const SCardSlice& slice, const STermCase& term) {
    // Indexed by STermCase::name. A 0 marks a name without a numeric field, so the comparison
    // operators may be used only with 3, 6, 7 and 14.
    static const int kNumericField[] = {0, 0, 0, kFieldLevel, 0, 0, kFieldAtk,   kFieldDef,
                                        0, 0, 0, 0,           0, 0, kFieldNumber};
    // An empty value leaves just the kind gate of the criterion to decide, as 陷阱种类= lists both
    // traps above. The gate has to come before the operator: otherwise a spell, which fails every
    // 属性 test, would pass 属性!=光 once the result is negated.
    if (term.name < kCriterionCount && !PassesCriterion(slice, term.name, "")) return false;
    if (term.op == "=" || term.op == "!=") {
        bool any = false;
        for (const std::string& value : term.values) {
            const std::string g = G(value);
            if (term.name == 12) {
                any = any || record.m_strKind == g;
            } else if (term.name == 13) {
                any = any || record.m_strPack == g;
            } else if (term.name == 14) {
                // Compared as integers, not as text, so that +09 finds card number 9.
                any = any || gbk::Atoi(record.m_strNumber) == std::stoll(value);
            } else {
                any = any || PassesCriterion(slice, term.name, g);
            }
        }
        // The negation covers the whole list. For 属性!=光|暗 a card of 暗 sets `any` on the second
        // value and is turned away, although it differs from the first.
        return term.op == "=" ? any : !any;
    }
    const long long field = gbk::Atoi(record.Field(kNumericField[term.name]));
    // One alternative that holds is enough. With 编号<=-1|5, card number 3 fails against -1 and
    // passes against 5.
    for (const std::string& value : term.values) {
        const long long n = std::stoll(value);
        if ((term.op == "<" && field < n) || (term.op == "<=" && field <= n) ||
            (term.op == ">" && field > n) || (term.op == ">=" && field >= n))
            return true;
    }
    return false;
}

// The streamed --where against a plain filter over the loaded cards, on a generated database.
TEST_F(WhereTest, WhereAgreesWithAFilterOverTheLoadedCards) {
    const cardgen::SDatabase db = cardgen::GenerateDatabase(3000, 11);
    // The same bytes go to the tool's file and into the array, so position n in `cards` is line n
    // + 1 of the tool's listing.
    WriteDb(db.bytes);
    CCardArray cards;
    cards.LoadFromBytes(db.bytes);
    // In the order of the codes used in STermCase::name, so that names[6] is 攻 and names[14] is
    // 编号.
    const std::string names[] = {"无限制",   "罕贵度",   "卡名",     "星级", "属性", "种族", "攻",  "防",
                                 "效果速度", "魔法种类", "陷阱种类", "效果", "卡种", "卡包", "编号"};
    // The inner list is one request, whose terms must all hold. A name may occur twice, as in 星级
    // from 7 to 8, where both bounds apply to the same field.
    const std::vector<std::vector<STermCase>> requests = {
        {{6, ">=", {"2000"}}, {4, "=", {"暗"}}, {2, "=", {"龙"}}},
        {{6, "<", {"1000"}}, {7, ">", {"2000"}}},
        {{3, ">=", {"7"}}, {3, "<=", {"8"}}},
        {{3, "=", {"4", "3"}}},
        {{4, "!=", {"光", "暗"}}},
        {{5, "=", {"兽"}}, {12, "!=", {"效果怪兽"}}},
        {{13, "=", {"301", "DL1"}}},
        {{14, ">", {"2990"}}},
        {{14, "=", {"17"}}},
        {{14, "<=", {"-1", "5"}}},
        {{8, "=", {"2"}}},
        {{9, "=", {"永久"}}, {13, "!=", {"其他"}}},
        {{10, "!=", {"反击"}}},
        {{11, "=", {std::string(cardgen::kRareWordUtf8)}}},
        {{0, "=", {"怪兽"}}, {7, "<=", {"1500"}}},
        {{0, "=", {"龙"}}, {4, "=", {"暗"}}, {2, "=", {"龙"}}},  // a line is split only when it holds both
        {{1, "=", {"UR", "SR"}}},
        {{0, "!=", {"1"}}},
        {{12, "=", {"魔法"}}, {6, ">=", {"0"}}},  // attack is behind the monster gate
    };
    for (const auto& terms : requests) {
        std::vector<std::string> args = {"--db", m_db, "search"};
        for (std::size_t k = 0; k < terms.size(); ++k) {
            std::string value;
            // Joins the alternatives as the command line takes them: {"4", "3"} becomes "4|3". The
            // separator depends on `value` being empty, so an empty first alternative would lose
            // its bar.
            for (const std::string& v : terms[k].values) value += (value.empty() ? "" : "|") + v;
            // The name by label or code, with and without blanks.
            const std::string name = k % 2 ? std::to_string(terms[k].name) : names[terms[k].name];
            args.push_back("--where");
            // The first request becomes "攻>=2000", "4 = 暗" and "卡名=龙". Names from 12 up have no
            // code, so they keep their label even in an odd position.
            args.push_back(terms[k].name < 12 && k % 2 ? name + " " + terms[k].op + " " + value
                                                       : names[terms[k].name] + terms[k].op + value);
        }
        const SResult r = RunTool(args);
        // Stops the test here, because the parse further down dereferences its result without a
        // check and relies on the tool having accepted the same expressions.
        ASSERT_EQ(r.status, 0) << Join(args) << r.err;
        std::string expected;
        int found = 0;
        for (int pos = 0; pos < cards.GetSize(); ++pos) {
            bool pass = true;
            for (const STermCase& term : terms)
                pass = pass && ReferencePasses(cards[pos], cards.Slice(pos), term);
            if (pass) {
                // Positions count from 0 and printed lines from 1. The format is that of
                // LineNumbers, so the two strings can be compared directly.
                expected += std::to_string(pos + 1) + " ";
                ++found;
            }
        }
        EXPECT_EQ(LineNumbers(r.out), expected) << Join(args);
        // Two empty lists would agree as well, so the three-term requests, the first one and the
        // one beginning with 无限制=龙, must find something for the comparison to mean anything.
        if (terms.size() == 3) {
            EXPECT_GT(found, 0) << "the first request should find cards";
        }

        // The loaded search evaluates the same terms.
        std::vector<SFilterTerm> parsed;
        // args holds --db, the path and search at 0 to 2. From 3 on come pairs of --where and its
        // expression, hence steps of two and the expression at k + 1.
        for (std::size_t k = 3; k < args.size(); k += 2) {
            std::string error;
            parsed.push_back(*ParseFilterTerm(args[k + 1], &error));
        }
        SSearchRequest request;
        // `terms` is a view of the vector and owns nothing, so `parsed` must stay alive and
        // unchanged until RunSearch returns.
        request.terms = parsed;
        std::vector<int> packMatches, kindMatches, results;
        // The first two lists receive the pack and kind stages. The terms show in `results`, the
        // one compared here.
        RunSearch(cards, request, packMatches, kindMatches, results);
        std::string loaded;
        for (int pos : results) loaded += std::to_string(pos + 1) + " ";
        EXPECT_EQ(loaded, expected) << Join(args);
    }
}

TEST_F(WhereTest, HeaderAndCount) {
    WriteDbLines(kCards);
    const SResult header = RunDb({"search", "--header", "--pack", "301"});
    // The + 1 keeps the line feed in the first part, so that the rest begins exactly at the first
    // card.
    EXPECT_EQ(header.out.substr(0, header.out.find('\n') + 1),
              "line\tname_jp\tname_cn\tkind\tattribute\tpack\tatk\tdef\n");
    // The header may add a line and nothing else: what follows it must equal the listing made
    // without it.
    EXPECT_EQ(header.out.substr(header.out.find('\n') + 1), RunDb({"search", "--pack", "301"}).out);
    EXPECT_EQ(RunDb({"search", "--count"}).out, "6\n");
    EXPECT_EQ(RunDb({"search", "--count", "--pack", "999"}).out, "0\n");
    const SResult dump = RunDb({"dump", "--header"});
    EXPECT_EQ(dump.out.substr(0, dump.out.find('\n') + 1),
              "line\tkind\tname_cn\tlevel\tattribute\trace\tatk\tdef\teffect_speed\tspell_type\ttrap_"
              "type\tpack\teffect\t"
              "number\tname_jp\trarity\n");
    EXPECT_EQ(dump.out.substr(dump.out.find('\n') + 1), RunDb({"dump"}).out);
}

// Every JSON output decodes back to the file's bytes, field by field; a field carries "_hex"
// exactly when its bytes are not all GBK.
TEST_F(WhereTest, JsonIsValidAndLossless) {
    // The expected count of 5, here and below, belongs to this database and not to the six sample
    // cards.
    const std::string bytes = AwkwardDatabase();
    WriteDb(bytes);
    CCardArray cards;
    cards.LoadFromBytes(bytes);
    ASSERT_EQ(cards.GetSize(), 5);

    // Used for search, dump and show alike. An ASSERT inside a lambda returns from the lambda
    // only, so a failure ends the check of this card and the test goes on with the next.
    auto checkCard = [&](const testjson::SValue& card, bool withRow, const std::string& what) {
        ASSERT_EQ(card.type, testjson::SValue::kObject) << what;
        const testjson::SValue* line = card.Find("line");
        ASSERT_TRUE(line && line->type == testjson::SValue::kNumber) << what;
        const int pos = std::stoi(line->text) - 1;
        ASSERT_TRUE(cards.IsValidIndex(pos)) << what;
        EXPECT_EQ(card.members[0].first, "line") << what;
        for (int f = 1; f <= kFieldCount; ++f) {
            const std::string key(kFieldTable[f].key);
            const std::string_view field = cards.Field(pos, f);
            const std::optional<std::string> back = testjson::FieldBytes(card, key, Encode);
            ASSERT_TRUE(back.has_value()) << what << " " << key;
            // Compared as hex, so that a failure prints readable text even for bytes that are no
            // characters.
            EXPECT_EQ(Hex(*back), Hex(field)) << what << " line " << pos + 1 << " " << key;
            // Checks both directions: a missing hex member would lose bytes, and a needless one
            // would break the rule that its presence marks invalid GBK.
            EXPECT_EQ(card.Find(key + "_hex") != nullptr, gbk::FindInvalid(field) != std::string_view::npos)
                << what << " " << key;
        }
        const testjson::SValue* row = card.Find("row");
        EXPECT_EQ(row != nullptr, withRow) << what;
        if (row) {
            ASSERT_EQ(row->items.size(), 7u) << what;
            const auto texts = RowTexts(cards[pos]);
            for (int k = 0; k < 7; ++k) EXPECT_EQ(row->items[k].text, gbk::ToUtf8(texts[k])) << what << k;
        }
    };

    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"search"}, {"dump"}}) {
        const bool withRow = command[0] == "search";
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--format", "json"});
        const SResult array = RunDb(args);
        ASSERT_EQ(array.status, 0) << array.err;
        std::string error;
        const std::optional<testjson::SValue> doc = testjson::Parse(array.out, &error);
        ASSERT_TRUE(doc.has_value()) << error << "\n" << array.out;
        ASSERT_EQ(doc->type, testjson::SValue::kArray);
        ASSERT_EQ(doc->items.size(), 5u);
        for (const testjson::SValue& card : doc->items) checkCard(card, withRow, Join(args));

        // Replaces the last argument, json, and keeps the rest, so both formats are asked for the
        // same cards.
        args.back() = "jsonl";
        const SResult lines = RunDb(args);
        ASSERT_EQ(lines.status, 0);
        std::size_t n = 0;
        for (std::size_t start = 0; start < lines.out.size(); ++n) {
            const std::size_t end = lines.out.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            const std::optional<testjson::SValue> card =
                testjson::Parse(lines.out.substr(start, end - start), &error);
            ASSERT_TRUE(card.has_value()) << error;
            checkCard(*card, withRow, Join(args));
            // Must stop before the next line indexes the array's items with n, in case jsonl gives
            // more cards than the array did.
            ASSERT_LT(n, doc->items.size());
            EXPECT_EQ(card->members.size(), doc->items[n].members.size());
            start = end + 1;
        }
        EXPECT_EQ(n, 5u);
    }
    // An array without cards is still a JSON document, so json prints brackets; jsonl has one line
    // per card and therefore prints nothing.
    EXPECT_EQ(RunDb({"search", "--format", "json", "--pack", "999"}).out, "[]\n");
    EXPECT_EQ(RunDb({"search", "--format", "jsonl", "--pack", "999"}).out, "");

    // show: the same object, the information text by lines, the picture path.
    for (const char* number : {"1", "2", "3"}) {
        const SResult r = RunDb({"show", "--format", "json", number});
        ASSERT_EQ(r.status, 0) << r.err;
        // The object takes one line, so line breaks within its texts must be escaped or split into
        // the items of "info".
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
        std::string error;
        const std::optional<testjson::SValue> card = testjson::Parse(r.out, &error);
        ASSERT_TRUE(card.has_value()) << error;
        checkCard(*card, true, std::string("show ") + number);
        const int pos = std::stoi(number) - 1;
        std::string info;
        // BuildInfoText returns false for a card of unknown kind, so the numbers in this loop must
        // be those of cards with a known one.
        ASSERT_TRUE(BuildInfoText(cards[pos], info));
        std::string joined;
        for (const testjson::SValue& line : card->Find("info")->items)
            joined += (joined.empty() ? "" : "\n") + line.text;
        std::string expected = gbk::ToUtf8(info);
        // The information text separates its lines with CR LF, while `joined` was put together
        // with LF alone, so the pairs are reduced before the two are compared.
        for (std::size_t at; (at = expected.find("\r\n")) != std::string::npos;)
            expected.replace(at, 2, "\n");
        EXPECT_EQ(joined, expected);
        EXPECT_EQ(card->Find("picture")->text, PicturePath(cards[pos]));
    }
}

TEST_F(WhereTest, CsvDump) {
    // The NUL is added as a one-character std::string because a C string would end at it. The CR
    // inside the effect text must not end the card: only a line feed does. The second card has 13
    // of the 15 fields and no line feed at its end.
    WriteDb(G("陷阱^昢,^^^^^^1^^普通^其他^说\"明\r第二行^5^^") + "\xFF" + std::string(1, '\0') + "\n" +
            G("魔法^火球^^^^^^2^速攻^^301^^6"));
    const SResult r = RunDb({"dump", "--format", "csv"});
    EXPECT_EQ(r.status, 0);
    // A comma, a quote or a CR puts a field in quotes, and a quote inside is doubled. The bytes
    // 0xFF and NUL each become U+FFFD, EF BF BD in UTF-8, in a field that is quoted too. The
    // second card's two missing fields come out as empty columns.
    EXPECT_EQ(r.out,
              "line,kind,name_cn,level,attribute,race,atk,def,effect_speed,spell_type,trap_type,pack,effect,"
              "number,name_jp,rarity\r\n"
              "1,陷阱,\"昢,\",,,,,,1,,普通,其他,\"说\"\"明\r第二行\",5,,\"\xEF\xBF\xBD\xEF\xBF\xBD\"\r\n"
              "2,魔法,火球,,,,,,2,速攻,,301,,6,,\r\n");
}

TEST_F(WhereTest, FormatUsageErrors) {
    WriteDbLines(kCards);
    // The commands differ in what they take: text is refused by search and dump, tsv by show, and
    // --header goes with neither json nor jsonl. The last cases are options the command does not
    // have, a value given to a plain switch, and an unknown short option.
    const std::vector<std::vector<std::string>> cases = {
        {"search", "--format", "text"},
        {"search", "--format", "xml"},
        {"search", "--format", "json", "--header"},
        {"show", "--format", "tsv", "1"},
        {"dump", "--format", "text"},
        {"dump", "--format", "jsonl", "--header"},
        {"check", "--format", "json"},
        {"dump", "--count"},
        {"show", "--where", "攻=1", "1"},
        {"search", "--count=yes"},
        {"search", "-x"},
    };
    for (const auto& args : cases) {
        const SResult r = RunDb(args);
        EXPECT_EQ(r.status, 2) << Join(args);
        EXPECT_EQ(r.out, "") << Join(args);
        EXPECT_EQ(r.err.rfind("cardquery-cli: ", 0), 0u) << Join(args) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << Join(args) << r.err;
    }
}

// Options before or after the command, both value forms, "--", help and version in all their
// spellings, the database from the environment.
TEST_F(WhereTest, CommandLineHabits) {
    WriteDbLines(kCards);
    // RunTool adds no --db of its own, so the spellings below can place it freely. This run is the
    // one they are measured against.
    const std::string expected =
        RunTool({"--db", m_db, "search", "--pack", "301", "--field", "攻", "--value", "1000"}).out;
    // Without this, spellings that all printed nothing would count as equal.
    ASSERT_FALSE(expected.empty());
    // The last case repeats --db, and the later one must win, since the first path does not exist.
    // It also swaps --field and --value for a --where term that selects the same cards.
    const std::vector<std::vector<std::string>> same = {
        {"search", "--db", m_db, "--pack", "301", "--field", "攻", "--value", "1000"},
        {"--pack", "301", "search", "--field=攻", "--db=" + m_db, "--value", "1000"},
        {"--value=1000", "--field", "6", "--pack=301", "--db", m_db, "search"},
        {"--db", "/nonexistent", "--db", m_db, "search", "--pack", "301", "--where", "攻=1000"},
    };
    for (const auto& args : same) EXPECT_EQ(RunTool(args).out, expected) << Join(args);

    // "--" ends the options: what follows is an operand even when it looks like one, here a
    // query: not 1000 (a doubled negation is none).
    const SResult dashes = RunTool({"--db", m_db, "search", "--", "--1000"});
    EXPECT_EQ(dashes.status, 0) << dashes.err;
    EXPECT_EQ(dashes.out, RunTool({"--db", m_db, "search", "1000"}).out);
    EXPECT_EQ(LineNumbers(dashes.out), "1 2 ");
    EXPECT_EQ(RunTool({"--db", m_db, "show", "--", "1"}).out, RunTool({"--db", m_db, "show", "1"}).out);
    // After "--" the -1 is read as a card number and not as an option, so the complaint is about
    // the range of cards.
    EXPECT_EQ(RunTool({"--db", m_db, "show", "--", "-1"}).err,
              "cardquery-cli: show: no card -1 (the cards are 1 to 6)\n");
    // A value may begin with "-".
    EXPECT_EQ(RunTool({"--db", m_db, "search", "--value", "-1"}).status, 0);

    const std::string usage = UsageText(Commands());
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
        const SResult r = RunTool(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usage) << Join(args);
    }
    for (const char* command : {"search", "show", "dump", "check", "help"}) {
        // Dereferenced without a check, so each command in this list must have a help text.
        const std::string text = *CommandHelp(Commands(), command);
        EXPECT_NE(text.find(command), std::string::npos);
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"help", command}, {command, "--help"}, {"-h", command}, {"--db", m_db, command, "-h"}}) {
            const SResult r = RunTool(args);
            EXPECT_EQ(r.status, 0) << Join(args);
            EXPECT_EQ(r.out, text) << Join(args);
        }
    }
    EXPECT_EQ(RunTool({"-V"}).out, "cardquery-cli 3.20\n");
    EXPECT_EQ(RunTool({"dump", "--version"}).out, "cardquery-cli 3.20\n");
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"help", "frob"}, {"help", "search", "show"}}) {
        const SResult r = RunTool(args);
        EXPECT_EQ(r.status, 2) << Join(args);
        EXPECT_EQ(r.err.rfind("cardquery-cli: ", 0), 0u) << r.err;
    }

    // CARDQUERY_DB when --db is not given; --db wins over it.
    ASSERT_EQ(setenv("CARDQUERY_DB", m_db.c_str(), 1), 0);
    const SResult fromEnv = RunTool({"search", "--pack", "301", "--field", "攻", "--value", "1000"});
    // The variable still names a good database here, so this run can fail only if --db takes
    // precedence.
    const SResult overridden = RunTool({"--db", m_db + ".missing", "search"});
    unsetenv("CARDQUERY_DB");
    EXPECT_EQ(fromEnv.out, expected);
    EXPECT_EQ(overridden.status, 2);
    EXPECT_NE(overridden.err.find(".missing"), std::string::npos) << overridden.err;
}

TEST_F(WhereTest, CompletionLists) {
    WriteDbLines(kCards);
    // Each pack is listed once although cards 1, 3 and 5 share 301, and the empty pack of card 6
    // is not offered.
    EXPECT_EQ(RunDb({"complete", "packs"}).out, "301\n302\n其他\n");
    EXPECT_EQ(RunDb({"complete", "values", "卡包"}).out, "301\n302\n其他\n");
    // RunTool is given no database here, so the kinds must come from the program's own vocabulary.
    // Packs depend on the cards and are asked for through RunDb.
    EXPECT_EQ(RunTool({"complete", "kinds"}).out, "普通怪兽\n融合怪兽\n仪式怪兽\n效果怪兽\n魔法\n陷阱\n");
    EXPECT_EQ(RunTool({"complete", "commands"}).out, "search\ncount\nshow\ndump\ncheck\nhelp\n");
    EXPECT_EQ(RunTool({"complete", "options", "dump"}).out, "--db\n--help\n--version\n--format\n--header\n");
    const SResult names = RunTool({"complete", "names"});
    // The fifteen labels, then their fifteen keys.
    EXPECT_EQ(std::count(names.out.begin(), names.out.end(), '\n'), 15 + 15);
    // Pins the seam between the two halves: the last label, 编号, is followed directly by the first
    // key, any.
    EXPECT_NE(names.out.find("编号\nany\nrarity\nname\n"), std::string::npos) << names.out;
    EXPECT_EQ(RunTool({"complete", "values", "属性"}).out, "光\n地\n暗\n水\n风\n炎\n神\n");
    EXPECT_EQ(RunTool({"complete", "values", "attribute"}).out, "光\n地\n暗\n水\n风\n炎\n神\n");
    EXPECT_EQ(RunDb({"complete", "values", "pack"}).out, "301\n302\n其他\n");
    // Every option the completion offers is one the command takes.
    for (const char* command : {"search", "show", "dump", "check"}) {
        const std::string options = RunTool({"complete", "options", command}).out;
        for (std::size_t start = 0; start < options.size();) {
            const std::size_t end = options.find('\n', start);
            const std::string option = options.substr(start, end - start);
            start = end + 1;
            // The x stands in as a value or an operand, and the run may well fail because of it.
            // So the status is not checked, only that neither message about a refused option
            // appears.
            const SResult r = RunDb({command, option, "x"});
            EXPECT_EQ(r.err.find("does not take"), std::string::npos) << command << " " << option << r.err;
            EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << command << " " << option << r.err;
        }
    }
}

}  // namespace
