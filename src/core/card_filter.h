// Terms of a search beyond the window's one criterion: "NAME OP VALUE", as cardquery-cli's
// --where gives them. A term names one of the twelve criteria (with its kind gate and, for `=`,
// the window's own test) or the kind, the pack or the card number, which every card has
// (card_model.h). Terms are parsed and tested here; the search (search_engine.h) applies them
// over loaded cards and over a stream alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/card_model.h"
#include "core/card_record.h"

enum class ETermOp { kEq, kNe, kLt, kLe, kGt, kGe };

struct SFilterTerm {
    int nName = 0;  // a criterion code or ETermName: its row of kCriterionTable
    ETermOp op = ETermOp::kEq;
    // The alternatives of VALUE (split at '|'): GBK texts, and for a numeric test their numbers.
    std::vector<std::string> values;
    std::vector<long long> numbers;
};

// Parses one "NAME OP VALUE" (UTF-8; blanks around OP optional). nullopt with `error` set (UTF-8,
// for a message that names the expression) when it does not parse, names nothing known,
// compares a text field, or has a value without a GBK form or a number that is not an integer.
std::optional<SFilterTerm> ParseFilterTerm(std::string_view utf8, std::string* error);

// Whether a card passes the term. `=`: the window's test of the criterion (an empty value passes
// every card the gate admits), equality for kind and pack, numeric equality for the number; `!=`:
// a card the term applies to that fails `=` for every alternative; <, <=, >, >=: the atoi of the
// field against the number, behind the criterion's kind gate. Any alternative may satisfy `=` and
// the comparisons.
bool PassesTerm(const SCardSlice& card, const SFilterTerm& term);

// Bytes that every line passing the term holds, for the line prefilter; empty when there are none
// (several alternatives, `!=`, comparisons, an empty value, the number).
std::string_view TermNeedle(const SFilterTerm& term);
