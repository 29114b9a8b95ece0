#include "core/card_filter.h"

#include "core/gbk.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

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
    if (i == text.size()) return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        if (value < (1LL << 40)) value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

bool EqualsAlternative(const SCardSlice& card, const SFilterTerm& term, std::size_t k) {
    if (term.nName < kCriterionCount) return PassesCriterion(card, term.nName, term.values[k]);
    if (kCriterionTable[term.nName].test == ETest::kNumber)
        return gbk::Atoi(card.Field(kCriterionTable[term.nName].fields[0])) == term.numbers[k];
    return PassesTest(card, term.nName, term.values[k]);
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

}  // namespace

std::optional<SFilterTerm> ParseFilterTerm(std::string_view utf8, std::string* error) {
    auto fail = [&](std::string_view why) -> std::optional<SFilterTerm> {
        if (error) *error = std::string(why);
        return std::nullopt;
    };
    const std::size_t at = utf8.find_first_of("=!<>");
    if (at == std::string_view::npos) return fail("not NAME OP VALUE (OP one of = != < <= > >=)");
    SFilterTerm term;
    std::size_t opLength = 1;
    switch (utf8[at]) {
        case '=':
            term.op = ETermOp::kEq;
            break;
        case '!':
            if (at + 1 >= utf8.size() || utf8[at + 1] != '=')
                return fail("not NAME OP VALUE (OP one of = != < <= > >=)");
            term.op = ETermOp::kNe;
            opLength = 2;
            break;
        default: {
            const bool orEqual = at + 1 < utf8.size() && utf8[at + 1] == '=';
            opLength = orEqual ? 2 : 1;
            if (utf8[at] == '<') {
                term.op = orEqual ? ETermOp::kLe : ETermOp::kLt;
            } else {
                term.op = orEqual ? ETermOp::kGe : ETermOp::kGt;
            }
            break;
        }
    }
    const std::string_view nameText = Trim(utf8.substr(0, at));
    std::string_view valueText = utf8.substr(at + opLength);
    while (!valueText.empty() && IsBlank(valueText.front())) valueText.remove_prefix(1);

    term.nName = CriterionNamed(nameText);
    if (term.nName < 0)
        return fail("unknown name \"" + std::string(nameText) + "\"; the names: " + CriterionNameList());
    const SCriterionInfo& name = kCriterionTable[term.nName];
    const bool comparison = term.op != ETermOp::kEq && term.op != ETermOp::kNe;
    if (comparison && !name.numeric)
        return fail(std::string(name.label) + " is a text field: only = and != compare it");
    const bool numeric = comparison || name.test == ETest::kNumber;

    // Split before the conversion: a GBK trail byte may equal '|'.
    for (std::size_t start = 0;;) {
        const std::size_t bar = valueText.find('|', start);
        const std::string_view alternative = valueText.substr(start, bar - start);
        if (numeric) {
            const std::optional<long long> number = IntegerOf(Trim(alternative));
            if (!number) return fail("\"" + std::string(alternative) + "\" is not an integer");
            term.numbers.push_back(*number);
        }
        std::optional<std::string> converted = gbk::FromUtf8(alternative);
        if (!converted) return fail("\"" + std::string(alternative) + "\" has no GBK form");
        term.values.push_back(std::move(*converted));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return term;
}

bool PassesTerm(const SCardSlice& card, const SFilterTerm& term) {
    if (!PassesGate(card, term.nName)) return false;
    if (term.op == ETermOp::kEq || term.op == ETermOp::kNe) {
        bool any = false;
        for (std::size_t k = 0; k < term.values.size() && !any; ++k) any = EqualsAlternative(card, term, k);
        return any == (term.op == ETermOp::kEq);
    }
    const long long field = gbk::Atoi(card.Field(kCriterionTable[term.nName].fields[0]));
    for (long long number : term.numbers) {
        if (Compare(field, term.op, number)) return true;
    }
    return false;
}

std::string_view TermNeedle(const SFilterTerm& term) {
    if (term.op != ETermOp::kEq || term.values.size() != 1 ||
        kCriterionTable[term.nName].test == ETest::kNumber)
        return {};
    return term.values[0];
}
