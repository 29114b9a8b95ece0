// Terms of a search beyond the window's one criterion: "NAME OP VALUE", as cardquery-cli's
// --where and its query language give them. A term names one of the twelve criteria (with its
// kind gate and, for `=`, the window's own test) or the kind, the pack or the card number, which
// every card has (card_model.h). Terms are parsed and tested here; the query (query.h) joins
// them, and the search (search_engine.h) applies them over loaded cards and over a stream alike.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/card_model.h"
#include "core/card_record.h"

class CValueSet;
class CTermRegex;

enum class ETermOp {
    kEq,     // =   the window's test
    kNe,     // !=  a card the name applies to that fails =
    kLt,     // <
    kLe,     // <=
    kGt,     // >
    kGe,     // >=
    kSame,   // ==  whole-field equality
    kMatch,  // ~   a regular expression
};

// The operators as written, longest first where one begins another.
struct SOperatorInfo {
    std::string_view text;
    ETermOp op;
};
inline constexpr SOperatorInfo kOperatorTable[] = {
    {"==", ETermOp::kSame}, {"!=", ETermOp::kNe}, {"<=", ETermOp::kLe}, {">=", ETermOp::kGe},
    {"=", ETermOp::kEq},    {"<", ETermOp::kLt},  {">", ETermOp::kGt},  {"~", ETermOp::kMatch},
};
std::string_view OperatorText(ETermOp op);
// < <= > >=: the operators that compare numbers, for the names that hold them.
inline bool IsComparison(ETermOp op) {
    return op == ETermOp::kLt || op == ETermOp::kLe || op == ETermOp::kGt || op == ETermOp::kGe;
}

struct SFilterTerm {
    int nName = 0;  // a criterion code or ETermName: its row of kCriterionTable
    ETermOp op = ETermOp::kEq;
    // The alternatives of VALUE (split at '|'): GBK texts, and for a numeric test their numbers.
    // A comparison keeps the one number that decides it (the largest for < and <=, the smallest
    // for > and >=).
    std::vector<std::string> values;
    std::vector<long long> numbers;
    std::shared_ptr<const CValueSet> set;     // two alternatives or more, looked up at once
    std::shared_ptr<const CTermRegex> regex;  // ~
};

// Parses one "NAME OP VALUE" (UTF-8; blanks around OP optional). nullopt with `error` set (UTF-8,
// for a message that names the expression) when it does not parse, names nothing known,
// compares a text field, or has a value without a GBK form, a value that is not a number for a
// numeric name, or a regular expression that RE2 refuses. `~` takes the rest as the pattern, or
// /PATTERN/FLAGS.
std::optional<SFilterTerm> ParseFilterTerm(std::string_view utf8, std::string* error);

// The term of NAME (UTF-8, trimmed), OP and VALUE (UTF-8; for `~` the pattern, with `foldCase`
// from its flag), with ParseFilterTerm's errors.
std::optional<SFilterTerm> MakeFilterTerm(std::string_view name, ETermOp op, std::string_view value,
                                          bool foldCase, std::string* error);

// Whether a card passes the term. `=`: the window's test of the criterion (an empty value passes
// every card the gate admits), equality for kind and pack, numeric equality for the number; `!=`:
// a card the term applies to that fails `=` for every alternative; <, <=, >, >=: the atoi of the
// field against the number; `==`: one of the fields the name tests equals an alternative whole;
// `~`: the pattern matches one of them. Every operator keeps the name's kind gate. Any
// alternative may satisfy `=`, `==` and the comparisons.
bool PassesTerm(const SCardSlice& card, const SFilterTerm& term);

// Bytes that every line passing the term holds, for the line prefilter; empty when there are none
// (`!=`, comparisons, an empty value, the number, alternatives that share no one of them).
std::string_view TermNeedle(const SFilterTerm& term);

// When a value of `=`, `!=` or `==` cannot be found in the name's value list (属性=dark): a note
// (UTF-8) that lists the values, for the user, since such a term finds nothing. Empty otherwise.
std::string TermNote(const SFilterTerm& term);

// Whether two terms test the same: the same name, operator and alternatives (or pattern).
bool SameTerm(const SFilterTerm& a, const SFilterTerm& b);
// Joins the alternatives of terms that test the same name with the same operator, into `into`:
// `name=a` or `name=b` is `name=a|b`, `name!=a` and `name!=b` is `name!=a|b`, and of two bounds
// of the same side the wider (`join` true, for or) or the narrower (false, for and) is kept.
// Returns false, leaving `into` alone, when the two do not join so.
bool JoinTerms(SFilterTerm& into, const SFilterTerm& other, bool orJoin);
// Builds what the alternatives are looked up with, after JoinTerms.
void PrepareTerm(SFilterTerm& term);

// The term as the query language writes it: NAME OP VALUE, the name as its label.
std::string DescribeTerm(const SFilterTerm& term);
