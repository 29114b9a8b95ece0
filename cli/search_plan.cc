#include "search_plan.h"

#include <unistd.h>

#include "core/card_filter.h"
#include "core/card_model.h"
#include "core/gbk.h"

namespace {

// The --where terms, or nullopt after reporting the first that does not parse.
std::optional<std::vector<SQueryNode>> WhereTerms(const SParsedArgs& a, const SError& e, int& status) {
    std::vector<SQueryNode> terms;
    for (const std::string& expression : a.All("--where")) {
        std::string error;
        std::optional<SFilterTerm> term = ParseFilterTerm(expression, &error);
        if (!term) {
            status = e.Fail(kExitUsage, "--where \"" + expression + "\": " + error);
            return std::nullopt;
        }
        if (const std::string note = TermNote(*term); !note.empty())
            e.Fail(kExitOk, "note: --where \"" + expression + "\": " + note);
        SQueryNode node;
        node.term = std::move(*term);
        terms.push_back(std::move(node));
    }
    return terms;
}

// At most this many columns of the query on either side of the place a message points at.
constexpr std::size_t kQuotedColumns = 60;

// "query column N: MESSAGE: QUERY" and under it a caret at the place, as compilers point: the
// columns are counted as a terminal shows them (a wide character takes two). A long query is
// quoted around the place.
std::string QueryMessage(std::string_view query, std::size_t offset, std::string_view message) {
    const std::string head = "cardquery-cli: query column " +
                             std::to_string(TextWidth(query.substr(0, offset)) + 1) + ": " +
                             Printable(message) + ": ";
    // Whole characters before and after the place, each printed as a terminal may safely show it.
    std::string before, after;
    std::size_t begin = offset, width = 0;
    while (begin > 0 && width < kQuotedColumns) {
        std::size_t start = begin - 1;
        while (start > 0 && (static_cast<unsigned char>(query[start]) & 0xC0) == 0x80) --start;
        width += TextWidth(Printable(query.substr(start, begin - start)));
        begin = start;
    }
    before = (begin > 0 ? "..." : "") + Printable(query.substr(begin, offset - begin));
    std::size_t end = offset;
    for (width = 0; end < query.size() && width < kQuotedColumns;) {
        const std::size_t n = std::max<std::size_t>(1, Utf8CharLength(query.substr(end)));
        width += TextWidth(Printable(query.substr(end, n)));
        end += n;
    }
    after = Printable(query.substr(offset, end - offset)) + (end < query.size() ? "..." : "");
    return head + before + after + "\n" + std::string(TextWidth(head) + TextWidth(before), ' ') + "^\n";
}

}  // namespace

std::optional<SSearchPlan> PlanSearch(const SParsedArgs& a, const SError& e, int& status) {
    if (a.operands.size() > 1) {
        status = e.Fail(kExitUsage, a.command + ": one QUERY, not " + std::to_string(a.operands.size()) +
                                        " arguments (quote the query for the shell: '" + a.operands[0] + " " +
                                        a.operands[1] + "')");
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
    std::optional<std::vector<SQueryNode>> terms = WhereTerms(a, e, status);
    if (!terms) return std::nullopt;
    SSearchPlan plan;
    if (!a.operands.empty()) {
        plan.queryText = a.operands[0];
        SQueryError error;
        std::vector<SQueryNote> notes;
        std::optional<SQueryNode> query = ParseQuery(plan.queryText, &error, &notes);
        if (!query) {
            const std::string text = QueryMessage(plan.queryText, error.offset, error.message);
            std::fwrite(text.data(), 1, text.size(), e.err);
            status = kExitUsage;
            return std::nullopt;
        }
        for (const SQueryNote& note : notes) {
            e.Fail(kExitOk, "note: query column " +
                                std::to_string(
                                    TextWidth(std::string_view(plan.queryText).substr(0, note.offset)) + 1) +
                                ": " + note.message);
        }
        terms->push_back(std::move(*query));
    }
    if (!terms->empty()) plan.query = Optimized(AllOf(std::move(*terms)));
    const SVocabulary& v = Vocabulary();
    // An empty text is a text like any other: it finds the cards whose field is empty.
    plan.bAllPacks = !packGiven || *gPack == v.allPacks.gbk;
    plan.pack = std::move(*gPack);
    plan.bAllKinds = !kindGiven || *gKind == v.allKinds.gbk;
    plan.kind = std::move(*gKind);
    plan.code = code;
    plan.value = std::move(*gValue);
    return plan;
}

bool StreamPlan(const SSearchPlan& plan, SRun& run, int& status, FPieceVisitor visit, FPieceWriter write) {
    const int fd = OpenDatabase(run.db, run.e, status);
    if (fd < 0) return false;
    std::string error;
    const auto longLine = [&](long long line) { return ReportLongLine(line, run.e, status); };
    // Pieces of the file are searched on several threads; each thread puts its cards into its
    // piece, and the pieces come back here one at a time, in file order.
    const bool ok = StreamSearch(fd, plan.Request(), visit, write, longLine, &error);
    close(fd);
    if (!ok) status = run.e.Fail(kExitUsage, "cannot read database " + run.db + ": " + error);
    return ok;
}

bool CardCountOf(const SParsedArgs& a, std::string_view option, std::optional<long long>& n, const SError& e,
                 int& status) {
    const std::optional<std::string> given = a.Last(option);
    if (!given) return true;
    long long number = 0;
    bool digits = !given->empty() && given->size() <= 18;
    for (char c : *given) {
        digits = digits && c >= '0' && c <= '9';
        number = number * 10 + (c - '0');
    }
    if (!digits) {
        status = e.Fail(kExitUsage, std::string(option) + ": \"" + *given + "\" is not a number of cards");
        return false;
    }
    n = number;
    return true;
}
