// The search: the pack, the kind and one field criterion, and for tools further terms
// (card_filter.h). The window searches the loaded cards in three stages, each writing its
// survivors into an index list of positions, ascending; tools that do not load the file stream it
// through the same tests and the same value prefilter.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/card_filter.h"
#include "core/card_loader.h"
#include "core/card_model.h"
#include "core/card_stream.h"
#include "core/piece_stream.h"
#include "core/query.h"

struct SSearchRequest {
    bool bAllPacks = true;               // the pack combo's entry 0 is current
    std::string_view strPack;            // otherwise its text (GBK), compared whole
    bool bAllKinds = true;               // the kind combo's entry 0 is current
    std::string_view strKind;            // otherwise its text (GBK), compared whole
    int nCode = kCritAny;                // criterion code (ECriterion); anything else finds nothing
    std::string_view strValue;           // the value (GBK) from the control the code names
    std::span<const SFilterTerm> terms;  // further terms a card must pass too; the window has none
    const SQueryNode* query = nullptr;   // and a query (query.h), when there is one
};

// ---- over loaded cards ----

void RunPackStage(const CCardArray& cards, const SSearchRequest& request, std::vector<int>& packMatches);
void RunKindStage(const CCardArray& cards, const SSearchRequest& request, const std::vector<int>& packMatches,
                  std::vector<int>& kindMatches);
void RunCriterionStage(const CCardArray& cards, int code, std::string_view value,
                       const std::vector<int>& kindMatches, std::vector<int>& results);

// For tests and benchmarks: from how many listed cards on the criterion stage shares the work for
// a non-empty value between two threads (by default a number that is worth a thread's start, on a
// machine with two cores or more; 0 sets it back). Returns the number it replaces.
std::size_t SetMinCardsToShare(std::size_t cards);

// All three stages, then the terms' stage when there are terms or a query; each list is emptied and rebuilt.
void RunSearch(const CCardArray& cards, const SSearchRequest& request, std::vector<int>& packMatches,
               std::vector<int>& kindMatches, std::vector<int>& results);

// ---- streamed ----

// The cards of the file behind `fd` that pass `request`, in file order, with their 0-based line
// numbers; a line longer than `maxLine` goes to `longLine` instead. The prefilter looks for the
// longest of the bytes that the value and the terms need, and a line is split only when it
// holds the others too. Returns false on a read error, with `error` set; the cards before it
// have been visited.
bool StreamSearch(int fd, const SSearchRequest& request, FCardVisitor visit, FLongLineVisitor longLine,
                  std::string* error, std::size_t maxLine = kMaxLineBytes);
// The same cards through pieces searched on several threads (piece_stream.h): each card into its
// piece by `visit`, which must be safe to call from several threads at once, and each piece to
// `write` in file order.
bool StreamSearch(int fd, const SSearchRequest& request, FPieceVisitor visit, FPieceWriter write,
                  FLongLineVisitor longLine, std::string* error, std::size_t maxLine = kMaxLineBytes);
// The same over bytes in memory.
void StreamSearch(std::string_view bytes, const SSearchRequest& request, FCardVisitor visit);
