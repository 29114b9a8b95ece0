/*
 * Turns "NAME OP VALUE" text into an SFilterTerm and tests cards against it. ParseFilterTerm cuts
 * the text at its operator and hands the pieces to MakeFilterTerm, which checks them against the
 * name's row of kCriterionTable, converts the alternatives to GBK and ends with PrepareTerm.
 * PassesTerm then relies on that preparation: one bound for a comparison, a value set for two or
 * more alternatives. JoinTerms changes the alternatives and drops the set, so PrepareTerm has to
 * run again before the term is tested. The other functions derive a prefilter needle, a note for
 * the user or query text from the same fields.
 */
#include "core/card_filter.h"

#include <algorithm>

#include "core/gbk.h"
#include "core/term_regex.h"
#include "core/value_set.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Works on UTF-8 or plain ASCII text, where a space or tab byte is never part of a longer
// character.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// An optional sign and at least one digit, nothing else; saturates far beyond any atoi value.
std::optional<long long> IntegerOf(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // A lone sign or an empty text has no digit.
    if (i == text.size()) return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        // Once value reaches 2^40 further digits are checked but not added, so it stays below
        // about 1.1e13 and cannot overflow: twenty nines stop at 9999999999999.
        if (value < (1LL << 40)) value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// Tests one alternative by the kind of name: a window criterion through PassesCriterion, a numeric
// test by value, anything else through PassesTest. The numeric case needs numbers[k] to belong to
// values[k], which MakeFilterTerm and JoinTerms keep by appending to both.
bool EqualsAlternative(const SCardSlice& card, const SFilterTerm& term, std::size_t k) {
    if (term.nName < kCriterionCount) return PassesCriterion(card, term.nName, term.values[k]);
    if (kCriterionTable[term.nName].test == ETest::kNumber)
        return gbk::Atoi(card.Field(kCriterionTable[term.nName].fields[0])) == term.numbers[k];
    return PassesTest(card, term.nName, term.values[k]);
}

// `=` over several alternatives at once, behind the gate the caller has checked.
bool EqualsSome(const SCardSlice& card, const SFilterTerm& term) {
    // PrepareTerm builds no set for a single alternative, and JoinTerms drops it; testing the
    // values in turn gives the answer in both cases.
    if (!term.set) {
        for (std::size_t k = 0; k < term.values.size(); ++k) {
            if (EqualsAlternative(card, term, k)) return true;
        }
        return false;
    }
    // A criterion's empty value passes on the gate alone, as in the window.
    if (term.nName < kCriterionCount && term.set->HasEmpty()) return true;
    const SCriterionInfo& c = kCriterionTable[term.nName];
    // The set holds decimal texts made by to_string, so the field takes the same route: with +07
    // among the alternatives the set holds "7", and a field "007" is looked up as "7".
    if (c.test == ETest::kNumber) return term.set->Holds(std::to_string(gbk::Atoi(card.Field(c.fields[0]))));
    // Which fields a name tests can depend on the card's kind, hence the lookup per card.
    for (ECardField f : TestedFields(term.nName, KindOf(card.Field(kFieldKind)))) {
        if (term.set->Holds(card.Field(f))) return true;
    }
    return false;
}

bool Compare(long long a, ETermOp op, long long b) {
    switch (op) {
        case ETermOp::kLt:
            return a < b;
        case ETermOp::kLe:
            return a <= b;
        case ETermOp::kGt:
            return a > b;
        case ETermOp::kGe:
            return a >= b;
        default:
            return false;
    }
}

// Of two bounds on the same side, the one that passes more (`wider`) or fewer cards.
long long Bound(ETermOp op, long long a, long long b, bool wider) {
    const bool upper = op == ETermOp::kLt || op == ETermOp::kLe;
    // For < and <= the larger bound passes more cards, for > and >= the smaller. So > with 5 and
    // -3 gives -3 when wider and 5 when narrower.
    return upper == wider ? std::max(a, b) : std::min(a, b);
}

std::string Utf8List(const std::vector<SVocabText>& values) {
    std::string list;
    for (const SVocabText& v : values) {
        if (!list.empty()) list += ' ';
        list += v.utf8;
    }
    return list;
}

}  // namespace

std::string_view OperatorText(ETermOp op) {
    for (const SOperatorInfo& o : kOperatorTable) {
        if (o.op == op) return o.text;
    }
    return {};
}

// Builds a term from its three parts, or returns nullopt with the reason in `error`, which may be
// null. A term with values always leaves with at least one, possibly empty, so values[0] exists
// for later readers.
std::optional<SFilterTerm> MakeFilterTerm(std::string_view nameText, ETermOp op, std::string_view valueText,
                                          bool foldCase, std::string* error) {
    auto fail = [&](std::string_view why) -> std::optional<SFilterTerm> {
        if (error) *error = std::string(why);
        return std::nullopt;
    };
    SFilterTerm term;
    term.op = op;
    term.nName = CriterionNamed(nameText);
    if (term.nName < 0)
        return fail("unknown name \"" + std::string(nameText) + "\"; the names: " + CriterionNameList());
    const SCriterionInfo& name = kCriterionTable[term.nName];
    const bool comparison = IsComparison(op);
    if (comparison && !name.numeric)
        return fail(std::string(name.label) + " is a text field: only = != == ~ compare it");
    // A pattern leaves before the split below, so its '|' stays an alternation of the expression
    // and the term has neither values nor numbers.
    if (op == ETermOp::kMatch) {
        std::string why;
        term.regex = CTermRegex::Make(valueText, foldCase, &why);
        if (!term.regex) return fail("the regular expression \"" + std::string(valueText) + "\": " + why);
        return term;
    }
    // `==` compares the text whole, also of the number.
    const bool number = comparison || (name.test == ETest::kNumber && op != ETermOp::kSame);

    // Split before the conversion: a GBK trail byte may equal '|'.
    for (std::size_t start = 0;;) {
        const std::size_t bar = valueText.find('|', start);
        // Without a further bar, `bar` is npos and substr clips the length to the rest of the
        // text. Empty pieces are kept: a||b gives "a", "" and "b".
        const std::string_view alternative = valueText.substr(start, bar - start);
        // Only the number is read from trimmed text; the value stored below keeps its blanks,
        // since they count in a text comparison.
        const std::optional<long long> integer = IntegerOf(Trim(alternative));
        if (number) {
            // An empty alternative is no integer either, so 攻<1| is refused here.
            if (!integer) return fail("\"" + std::string(alternative) + "\" is not an integer");
            term.numbers.push_back(*integer);
        } else if (name.numeric && !alternative.empty() && !integer) {
            // 攻=>2000 and 攻==x are typos, not texts to look for.
            return fail("\"" + std::string(alternative) + "\" is not a number, and " +
                        std::string(name.label) + " holds numbers" +
                        (alternative.find_first_of("<>=") == 0
                             ? " (an operator is one of = != == < <= > >= ~)"
                             : ""));
        }
        std::optional<std::string> converted = gbk::FromUtf8(alternative);
        if (!converted) return fail("\"" + std::string(alternative) + "\" has no GBK form");
        term.values.push_back(std::move(*converted));
        // Tested after the push, so the last alternative, or the only one, is stored as well.
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    PrepareTerm(term);
    return term;
}

std::optional<SFilterTerm> ParseFilterTerm(std::string_view utf8, std::string* error) {
    auto fail = [&](std::string_view why) -> std::optional<SFilterTerm> {
        if (error) *error = std::string(why);
        return std::nullopt;
    };
    // The first operator character ends the name, so 卡名=x=y looks for the text "x=y".
    const std::size_t at = utf8.find_first_of("=!<>~");
    const auto notOp = [&] { return fail("not NAME OP VALUE (OP one of = != == < <= > >= ~)"); };
    if (at == std::string_view::npos) return notOp();
    const SOperatorInfo* found = nullptr;
    for (const SOperatorInfo& o : kOperatorTable) {
        // The table lists two-character operators first; otherwise <= would be taken as < with a
        // value that begins with '='.
        if (utf8.substr(at, o.text.size()) == o.text) {
            found = &o;
            break;
        }
    }
    // Reached by a '!' that no '=' follows, which begins no operator.
    if (found == nullptr) return notOp();
    const std::string_view nameText = Trim(utf8.substr(0, at));
    // Blanks are dropped only in front of the value; trailing ones stay part of it, as in "普通怪兽 ".
    std::string_view valueText = utf8.substr(at + found->text.size());
    while (!valueText.empty() && IsBlank(valueText.front())) valueText.remove_prefix(1);
    // A pattern that begins with a slash is read as /PATTERN/FLAGS and must end the text; any
    // other is taken as it stands, with case kept.
    if (found->op == ETermOp::kMatch && !valueText.empty() && valueText.front() == '/') {
        std::string why;
        const std::optional<SRegexLiteral> literal = ParseRegexLiteral(valueText, &why);
        if (!literal) return fail(why);
        if (literal->end != valueText.size()) return fail("text after the regular expression's closing /");
        return MakeFilterTerm(nameText, found->op, literal->pattern, literal->foldCase, error);
    }
    return MakeFilterTerm(nameText, found->op, valueText, false, error);
}

bool PassesTerm(const SCardSlice& card, const SFilterTerm& term) {
    // Checked before the operator, so that != does not pass cards the name does not apply to.
    if (!PassesGate(card, term.nName)) return false;
    switch (term.op) {
        case ETermOp::kEq:
            return EqualsSome(card, term);
        case ETermOp::kNe:
            return !EqualsSome(card, term);
        case ETermOp::kSame:
        case ETermOp::kMatch:
            for (ECardField f : TestedFields(term.nName, KindOf(card.Field(kFieldKind)))) {
                const std::string_view field = card.Field(f);
                // For == a prepared term has a set when there are several alternatives; without
                // one only values[0] is compared, so a joined term must go through PrepareTerm
                // first.
                if (term.regex ? term.regex->Matches(field)
                    : term.set ? term.set->Holds(field)
                               : field == term.values[0])
                    return true;
            }
            return false;
        default:
            break;
    }
    // Comparisons read only the first field of the name's row, converted once for all bounds.
    const long long field = gbk::Atoi(card.Field(kCriterionTable[term.nName].fields[0]));
    for (long long number : term.numbers) {
        if (Compare(field, term.op, number)) return true;
    }
    return false;
}

// For = and == the result is a view into term.values, so it lasts only while the term lives and
// its values are unchanged.
std::string_view TermNeedle(const SFilterTerm& term) {
    if (term.op == ETermOp::kMatch) return term.regex->Needle();
    // A number tested with = has no needle because its written form need not occur in the line:
    // +07 also passes a field "7".
    if ((term.op != ETermOp::kEq && term.op != ETermOp::kSame) ||
        (term.op == ETermOp::kEq && kCriterionTable[term.nName].test == ETest::kNumber))
        return {};
    // Of several alternatives, one that each of them holds (龙 of 龙|恐龙): a line that holds
    // an alternative holds its bytes. An empty one is held by all, and needs nothing.
    std::string_view needle;
    for (const std::string& candidate : term.values) {
        // Only a longer candidate can improve on the needle. For 恐龙|龙|海龙, 恐龙 fails because 龙 does
        // not hold it, 龙 is in all three, and 海龙 is longer but not shared.
        if (candidate.size() <= needle.size() && !needle.empty()) continue;
        const bool inEvery = std::all_of(term.values.begin(), term.values.end(), [&](const std::string& v) {
            return v.find(candidate) != std::string::npos;
        });
        if (inEvery) needle = candidate;
        if (candidate.empty()) return {};
    }
    return needle;
}

std::string TermNote(const SFilterTerm& term) {
    const std::vector<SVocabText>& list = CriterionValues(term.nName);
    if (list.empty() || term.op == ETermOp::kMatch || IsComparison(term.op)) return {};
    // = finds a value contained in the field where the criterion tests containment.
    const bool contained = term.op != ETermOp::kSame && kCriterionTable[term.nName].test == ETest::kContains;
    for (const std::string& value : term.values) {
        if (value.empty()) continue;
        const bool listed = std::any_of(list.begin(), list.end(), [&](const SVocabText& v) {
            // The written value has to be part of a listed one, not the reverse: 龙 would be found
            // in a listed 恐龙.
            return contained ? gbk::Contains(v.gbk, value) : v.gbk == value;
        });
        if (!listed) {
            return "\"" + gbk::ToUtf8(value) + "\" is none of the values of " +
                   std::string(kCriterionTable[term.nName].label) + " (" + Utf8List(list) +
                   "); searching for it anyway";
        }
    }
    return {};
}

// Values are compared in order and as written, so a|b and b|a count as different. The set is left
// out because it is derived from the values.
bool SameTerm(const SFilterTerm& a, const SFilterTerm& b) {
    if (a.nName != b.nName || a.op != b.op) return false;
    if (a.regex || b.regex)
        return a.regex && b.regex && a.regex->Pattern() == b.regex->Pattern() &&
               a.regex->FoldsCase() == b.regex->FoldsCase();
    return a.values == b.values && a.numbers == b.numbers;
}

bool JoinTerms(SFilterTerm& into, const SFilterTerm& other, bool orJoin) {
    if (into.nName != other.nName || into.op != other.op) return false;
    if (IsComparison(into.op)) {
        // Both terms must have been prepared, as only numbers[0] of each is read.
        into.numbers = {Bound(into.op, into.numbers[0], other.numbers[0], orJoin)};
        // Rewritten to match the kept bound, since SameTerm and DescribeTerm read the values.
        into.values = {std::to_string(into.numbers[0])};
        return true;
    }
    const bool joins =
        orJoin ? into.op == ETermOp::kEq || into.op == ETermOp::kSame : into.op == ETermOp::kNe;
    // What remains cannot be one list of alternatives: = or == joined by and would need both
    // values to hold, and != joined by or would need only one to fail.
    if (!joins) return false;
    into.values.insert(into.values.end(), other.values.begin(), other.values.end());
    into.numbers.insert(into.numbers.end(), other.numbers.begin(), other.numbers.end());
    // The old set lacks the added alternatives and would make lookups miss them.
    into.set.reset();
    return true;
}

void PrepareTerm(SFilterTerm& term) {
    if (IsComparison(term.op)) {
        long long bound = term.numbers[0];
        // Any alternative may satisfy a comparison, so the widest bound decides alone: <=1000|2000
        // passes the same cards as <=2000.
        for (long long n : term.numbers) bound = Bound(term.op, bound, n, /*wider=*/true);
        term.numbers = {bound};
        return;
    }
    term.set.reset();
    if (term.values.size() < 2 || term.op == ETermOp::kMatch) return;
    const ETest test = kCriterionTable[term.nName].test;
    if (test == ETest::kNumber && term.op != ETermOp::kSame) {
        // Numbers compare as numbers: the set holds their decimal texts.
        std::vector<std::string> texts;
        texts.reserve(term.numbers.size());
        for (long long n : term.numbers) texts.push_back(std::to_string(n));
        term.set = std::make_shared<CValueSet>(texts, CValueSet::kWhole);
        return;
    }
    // Whole-text lookup serves == and names tested by equality; the remaining names find a value
    // anywhere in the field where a character begins.
    const bool whole = term.op == ETermOp::kSame || test == ETest::kEquals;
    term.set = std::make_shared<CValueSet>(term.values, whole ? CValueSet::kWhole : CValueSet::kContained);
}

std::string DescribeTerm(const SFilterTerm& term) {
    std::string text(kCriterionTable[term.nName].label);
    text += OperatorText(term.op);
    if (term.regex) {
        std::string escaped;
        for (char c : term.regex->Pattern()) {
            // A bare slash would close the literal early, so the pattern a/b is written as /a\/b/.
            if (c == '/') escaped += '\\';
            escaped += c;
        }
        return text + "/" + escaped + "/" + (term.regex->FoldsCase() ? "i" : "");
    }
    std::string value;
    for (const std::string& v : term.values) {
        // The first value is told by its address rather than by `value` being empty, so an empty
        // first alternative keeps its bar: "" and "b" give |b.
        if (&v != &term.values.front()) value += '|';
        value += gbk::ToUtf8(v);
    }
    text += '"';
    // Escaping runs on the UTF-8 text, where a quote or backslash byte is always that character;
    // in GBK a trail byte may equal a backslash.
    for (char c : value) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    return text + '"';
}
