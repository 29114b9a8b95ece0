// The search: three stages over `g_cards` (pack, kind, one field criterion), each writing its
// survivors into an index list of positions, ascending. Free functions so that the window and
// the command-line tool run the very same search.
#pragma once

#include <string_view>
#include <vector>

#include "core/card_record.h"

struct SSearchRequest {
    bool bAllPacks = true;      // the pack combo's entry 0 is current
    std::string_view strPack;   // otherwise its text (GBK), compared whole
    bool bAllKinds = true;      // the kind combo's entry 0 is current
    std::string_view strKind;   // otherwise its text (GBK), compared whole
    int nCode = 0;              // criterion code 0..11; anything else finds nothing
    std::string_view strValue;  // the value (GBK) from the control the code names
};

void RunPackStage(const SSearchRequest& request, std::vector<int>& packMatches);
void RunKindStage(const SSearchRequest& request, const std::vector<int>& packMatches,
                  std::vector<int>& kindMatches);
void RunCriterionStage(int code, std::string_view value, const std::vector<int>& kindMatches,
                       std::vector<int>& results);

// All three stages; each list is emptied and rebuilt.
void RunSearch(const SSearchRequest& request, std::vector<int>& packMatches, std::vector<int>& kindMatches,
               std::vector<int>& results);

// Whether one card passes all three stages of `request`: the search applied to a single card,
// for tools that stream a file instead of loading it.
bool PassesRequest(const SCardSlice& card, const SSearchRequest& request);

// Whether one card passes a criterion: its kind gate, and for a non-empty value its test.
bool PassesCriterion(const SCardSlice& card, int code, std::string_view value);
