#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "card_writer.h"
#include "commands.h"
#include "core/card_filter.h"
#include "core/card_model.h"
#include "core/gbk.h"
#include "core/search_engine.h"
#include "run.h"

namespace {

// The --where terms, or nullopt after reporting the first that does not parse.
std::optional<std::vector<SFilterTerm>> WhereTerms(const SParsedArgs& a, const SError& e, int& status) {
    std::vector<SFilterTerm> terms;
    for (const std::string& expression : a.All("--where")) {
        std::string error;
        std::optional<SFilterTerm> term = ParseFilterTerm(expression, &error);
        if (!term) {
            status = e.Fail(kExitUsage, "--where \"" + expression + "\": " + error);
            return std::nullopt;
        }
        terms.push_back(std::move(*term));
    }
    return terms;
}

// What a search asks, from its arguments: the texts in GBK, the criterion, the terms, the output.
struct SSearchPlan {
    bool bAllPacks, bAllKinds;
    std::string pack, kind, value;
    int code;
    std::vector<SFilterTerm> terms;
    std::string format;
    bool count, header;

    // Valid while the plan lives.
    SSearchRequest Request() const { return {bAllPacks, pack, bAllKinds, kind, code, value, terms}; }
};

// The plan of a search, or nullopt after reporting what is wrong with the arguments.
std::optional<SSearchPlan> PlanSearch(const SCommand& command, const SParsedArgs& a, const SError& e,
                                      int& status) {
    if (!a.operands.empty()) {
        status = e.Fail(kExitUsage, "search: unknown argument \"" + a.operands[0] + "\" (see --help)");
        return std::nullopt;
    }
    const std::optional<std::string> packGiven = a.Last("--pack"), kindGiven = a.Last("--kind");
    const std::string pack = packGiven.value_or(""), kind = kindGiven.value_or("");
    const std::string field = a.Last("--field").value_or("0"), value = a.Last("--value").value_or("");
    auto gPack = ToGbk("--pack", pack, e, status);
    auto gKind = gPack ? ToGbk("--kind", kind, e, status) : std::nullopt;
    const auto gField = gKind ? ToGbk("--field", field, e, status) : std::nullopt;
    auto gValue = gField ? ToGbk("--value", value, e, status) : std::nullopt;
    if (!gValue) return std::nullopt;
    // The criteria alone: the term names beyond them are for --where.
    const int code = CriterionNamed(field);
    if (code < 0 || code >= kCriterionCount) {
        status = e.Fail(kExitUsage, "--field: \"" + field + "\" is not a criterion label or code 0..11");
        return std::nullopt;
    }
    std::optional<std::vector<SFilterTerm>> terms = WhereTerms(a, e, status);
    if (!terms) return std::nullopt;
    std::optional<std::string> format = FormatOf(a, command, e, status);
    if (!format) return std::nullopt;
    const bool count = a.Has("--count");
    if (a.Has("--header") && *format != "tsv" && *format != "csv" && !count) {
        status = e.Fail(kExitUsage, "--header is for --format tsv and csv");
        return std::nullopt;
    }
    const SVocabulary& v = Vocabulary();
    SSearchPlan plan;
    // An empty text is a text like any other: it finds the cards whose field is empty.
    plan.bAllPacks = !packGiven || *gPack == v.allPacks.gbk;
    plan.pack = std::move(*gPack);
    plan.bAllKinds = !kindGiven || *gKind == v.allKinds.gbk;
    plan.kind = std::move(*gKind);
    plan.code = code;
    plan.value = std::move(*gValue);
    plan.terms = std::move(*terms);
    plan.format = std::move(*format);
    plan.count = count;
    plan.header = a.Has("--header");
    return plan;
}

// The cards the plan finds, or their number.
int WriteSearch(const SSearchPlan& plan, SRun& run) {
    int status = kExitOk;
    const int fd = OpenDatabase(run.db, run.e, status);
    if (fd < 0) return status;
    const SSearchRequest request = plan.Request();
    std::string error;
    const auto longLine = [&](long long line) { return ReportLongLine(line, run.e, status); };
    bool ok = true;
    // Pieces of the file are searched on several threads; each thread puts its cards into its
    // piece, and the pieces come back here one at a time, in file order.
    if (plan.count) {
        long long found = 0;
        ok = StreamSearch(
            fd, request, [](SPiece&, long long, const SCardSlice&) {},
            [&](SPiece& piece) {
                found += piece.cards;
                return true;
            },
            longLine, &error);
        if (ok) run.out.Buffer() += std::to_string(found) + "\n";
    } else {
        CCardWriter writer(plan.format, /*rows=*/true, run.out);
        writer.Begin(plan.header);
        ok = StreamSearch(
            fd, request,
            [&](SPiece& piece, long long line, const SCardSlice& slice) {
                writer.AppendToPiece(line, slice, piece.out);
            },
            [&](SPiece& piece) {
                writer.Piece(piece);
                return true;
            },
            longLine, &error);
        writer.End();
    }
    close(fd);
    if (!ok) return run.e.Fail(kExitUsage, "cannot read database " + run.db + ": " + error);
    return status;
}

}  // namespace

int Search(const SCommand& command, const SParsedArgs& a, SRun& run) {
    int status = kExitOk;
    const std::optional<SSearchPlan> plan = PlanSearch(command, a, run.e, status);
    return plan ? WriteSearch(*plan, run) : status;
}
