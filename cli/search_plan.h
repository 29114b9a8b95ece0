// What search and count ask, from their arguments: the window's criteria, the --where terms and
// the QUERY, read once for both commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/query.h"
#include "core/search_engine.h"
#include "run.h"

struct SSearchPlan {
    bool bAllPacks = true, bAllKinds = true;
    std::string pack, kind, value;  // GBK
    int code = kCritAny;
    std::optional<SQueryNode> query;  // the QUERY and the --where terms, ready to run
    std::string queryText;            // the QUERY as given (UTF-8), for the highlighting of its words

    // Valid while the plan lives.
    SSearchRequest Request() const {
        SSearchRequest request{bAllPacks, pack, bAllKinds, kind, code, value, {}};
        request.query = query ? &*query : nullptr;
        return request;
    }
};

// The plan of a search with its one optional operand, QUERY, or nullopt after reporting what is
// wrong with the arguments (a malformed query: its text with a caret under the place). Notes of
// values outside their name's list go to stderr.
std::optional<SSearchPlan> PlanSearch(const SParsedArgs& a, const SError& e, int& status);

// Streams the cards the plan finds in pieces (piece_stream.h); false after reporting a read error.
bool StreamPlan(const SSearchPlan& plan, SRun& run, int& status, FPieceVisitor visit, FPieceWriter write);

// A number of cards given to an option (--limit, --offset): a decimal integer from 0, into `n`
// (left alone when the option is not given). False after reporting anything else.
bool CardCountOf(const SParsedArgs& a, std::string_view option, std::optional<long long>& n, const SError& e,
                 int& status);
