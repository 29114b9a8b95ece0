// The query language of cardquery-cli's search: terms (card_filter.h) joined by and, or and not,
// in one line.
//
//   query  := or
//   or     := and { ("or" | "OR" | "||") and }
//   and    := unary { ["and" | "AND" | "&&"] unary }        (juxtaposition is and)
//   unary  := ("-" | "not" | "NOT" | "!") unary | "(" or ")" | term
//   term   := NAME OP VALUE | VALUE
//   OP     := "=" | "!=" | "==" | "<" | "<=" | ">" | ">=" | "~"
//   VALUE  := a word (no blank, no parenthesis) | "a quoted string" (\" and \\ inside)
//           | /a regular expression/ with \/, and the flag i
//
// NAME OP VALUE is the term --where takes; a VALUE alone is 无限制's test (any=VALUE, or any~/re/).
// Blanks may stand before OP; a blank after it ends the VALUE (name== x: an empty value, then x). A negation
// is the plain complement: -攻>=2000 passes every spell. A query is parsed into a tree as written, which
// Optimized then reshapes for the search.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/card_filter.h"
#include "core/card_record.h"

// The longest query taken, in bytes, and the deepest nesting of parentheses and negations: a
// query is parsed by descent, so its depth is bounded to keep the stack bounded.
constexpr std::size_t kMaxQueryBytes = 1 << 20;
constexpr int kMaxQueryDepth = 100;

struct SQueryNode {
    enum class EKind { kAnd, kOr, kNot, kTerm };
    EKind kind = EKind::kTerm;
    std::vector<SQueryNode> children;  // kAnd, kOr: two or more; kNot: one
    SFilterTerm term;                  // kTerm
    std::size_t offset = 0;            // the byte of the query where it begins
};

// What is wrong, and at which byte of the query.
struct SQueryError {
    std::string message;  // UTF-8
    std::size_t offset = 0;
};

// A term whose value is none of its name's list (TermNote), at the term's byte.
struct SQueryNote {
    std::string message;
    std::size_t offset = 0;
};

// The tree of a query (UTF-8), or nullopt with `error` set. Notes of values outside their lists
// go to `notes` when given.
std::optional<SQueryNode> ParseQuery(std::string_view utf8, SQueryError* error,
                                     std::vector<SQueryNote>* notes = nullptr);

// The tree as an s-expression: (and A B), (or A B), (not A), and each term as DescribeTerm writes
// it.
std::string DescribeQuery(const SQueryNode& node);

// The same test, cheaper to run: nested ands and ors flattened, double negations dropped, terms
// written twice kept once, and terms on one name joined where their alternatives can be looked
// up at once (JoinTerms): 3,000 --where 'name!=...' cost one look-up a card, not 3,000.
SQueryNode Optimized(SQueryNode node);

// An and of the nodes (or the one node).
SQueryNode AllOf(std::vector<SQueryNode> nodes);

bool PassesQuery(const SCardSlice& card, const SQueryNode& node);

// Appends bytes that every line passing the query holds: the needles of the terms it cannot pass
// without.
void QueryNeedles(const SQueryNode& node, std::vector<std::string_view>& needles);

// Calls `visit(term, negated)` for each term of the query.
template <class Visit>
void ForEachTerm(const SQueryNode& node, Visit&& visit, bool negated = false) {
    if (node.kind == SQueryNode::EKind::kTerm) {
        visit(node.term, negated);
        return;
    }
    for (const SQueryNode& child : node.children)
        ForEachTerm(child, visit, negated != (node.kind == SQueryNode::EKind::kNot));
}
