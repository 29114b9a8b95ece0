#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "card_order.h"
#include "card_writer.h"
#include "commands.h"
#include "core/card_loader.h"
#include "core/gbk.h"
#include "core/search_engine.h"
#include "run.h"
#include "search_plan.h"
#include "terminal_table.h"

namespace {

// How the cards found are written: the format and the window of them (--sort, --offset, --limit).
struct SOutputPlan {
    std::string format;
    bool count = false, header = false;
    std::vector<SSortKey> sort;
    std::optional<long long> limit;
    long long offset = 0;
    std::string color = "auto";  // --color: auto, always or never
};

std::optional<SOutputPlan> PlanOutput(const SCommand& command, const SParsedArgs& a, const SError& e,
                                      int& status) {
    SOutputPlan plan;
    std::optional<std::string> format = FormatOf(a, command, e, status);
    if (!format) return std::nullopt;
    plan.format = std::move(*format);
    plan.count = a.Has("--count");
    plan.header = a.Has("--header");
    if (plan.header && plan.format != "tsv" && plan.format != "csv" && !plan.count) {
        status = e.Fail(kExitUsage, "--header is for --format tsv and csv");
        return std::nullopt;
    }
    if (const std::optional<std::string> sort = a.Last("--sort")) {
        std::string error;
        std::optional<std::vector<SSortKey>> keys = ParseSortKeys(*sort, &error);
        if (!keys) {
            status = e.Fail(kExitUsage, "--sort \"" + *sort + "\": " + error);
            return std::nullopt;
        }
        plan.sort = std::move(*keys);
    }
    std::optional<long long> offset;
    if (!CardCountOf(a, "--limit", plan.limit, e, status) || !CardCountOf(a, "--offset", offset, e, status))
        return std::nullopt;
    plan.offset = offset.value_or(0);
    if (const std::optional<std::string> color = a.Last("--color")) {
        if (*color != "auto" && *color != "always" && *color != "never") {
            status = e.Fail(kExitUsage, "--color \"" + *color + "\" is not one of auto always never");
            return std::nullopt;
        }
        plan.color = *color;
    }
    return plan;
}

// The words of the query and the criterion that a card shown was found by: the values of its
// terms that are not negated and must be held (= and ==), as TSV writes them.
std::vector<std::string> FoundWords(const SSearchPlan& plan) {
    std::vector<std::string> words;
    if (!plan.value.empty()) words.push_back(gbk::ToUtf8(plan.value, /*escape=*/true));
    if (!plan.query) return words;
    ForEachTerm(*plan.query, [&](const SFilterTerm& term, bool negated) {
        if (negated || (term.op != ETermOp::kEq && term.op != ETermOp::kSame)) return;
        for (const std::string& value : term.values) words.push_back(gbk::ToUtf8(value, /*escape=*/true));
    });
    return words;
}

// The raw bytes of a split line.
std::string_view LineBytes(const SCardSlice& slice) {
    return {slice.m_pLine, slice.m_nFields > 0 ? slice.m_nEnd[slice.m_nFields - 1] : 0};
}

// Only the number of cards, of those the window lets through.
int WriteCount(const SSearchPlan& plan, const SOutputPlan& output, SRun& run) {
    int status = kExitOk;
    long long found = 0;
    const bool ok = StreamPlan(
        plan, run, status, [](SPiece&, long long, const SCardSlice&) {},
        [&](SPiece& piece) {
            found += piece.cards;
            return true;
        });
    if (!ok) return status;
    found = std::max(0LL, found - output.offset);
    if (output.limit) found = std::min(found, *output.limit);
    run.out.Buffer() += std::to_string(found) + "\n";
    return status;
}

// Every card found, in file order, from pieces searched on several threads.
int WriteAll(const SSearchPlan& plan, const SOutputPlan& output, SRun& run) {
    int status = kExitOk;
    CCardWriter writer(output.format, /*rows=*/true, run.out);
    writer.Begin(output.header);
    StreamPlan(
        plan, run, status,
        [&](SPiece& piece, long long line, const SCardSlice& slice) {
            writer.AppendToPiece(line, slice, piece.out);
        },
        [&](SPiece& piece) {
            writer.Piece(piece);
            return true;
        });
    writer.End();
    return status;
}

// A window of the cards in file order: the pieces are written card by card, and the search ends
// with the last card of the window.
int WriteWindow(const SSearchPlan& plan, const SOutputPlan& output, SRun& run) {
    int status = kExitOk;
    CCardWriter writer(output.format, /*rows=*/true, run.out);
    writer.Begin(output.header);
    long long seen = 0, written = 0;
    const auto full = [&] { return output.limit && written >= *output.limit; };
    std::string error;
    const std::unique_ptr<CCardOrder> lines = CCardOrder::Make({}, &error);  // the line number alone
    if (!full()) {
        // Each card of a piece as its line number and its line, written when its turn comes.
        StreamPlan(
            plan, run, status,
            [&](SPiece& piece, long long line, const SCardSlice& slice) {
                lines->Append(lines->Keyed(line, slice), LineBytes(slice), piece.out);
            },
            [&](SPiece& piece) {
                for (std::size_t at = 0; at < piece.out.size() && !full();) {
                    std::string_view bytes;
                    const SOrderedCard card = lines->Read(piece.out, at, bytes);
                    if (seen++ < output.offset) continue;
                    writer.Card(card.line, SplitLine(bytes.data(), bytes.size()));
                    ++written;
                }
                piece.out.clear();
                return !full();
            });
    }
    writer.End();
    return status;
}

// The cards in the order of --sort: with --limit only offset + limit of them are held.
int WriteSorted(const SSearchPlan& plan, const SOutputPlan& output, SRun& run) {
    std::string error;
    const std::unique_ptr<CCardOrder> order = CCardOrder::Make(output.sort, &error);
    if (!order) return run.e.Fail(kExitUsage, "--sort: " + error);
    std::optional<std::size_t> most;
    if (output.limit) most = static_cast<std::size_t>(*output.limit + output.offset);
    CTopCards top(*order, most);
    int status = kExitOk;
    // The keys are made on the searching threads; the writer keeps the cards that make the cut.
    const bool ok = StreamPlan(
        plan, run, status,
        [&](SPiece& piece, long long line, const SCardSlice& slice) {
            order->Append(order->Keyed(line, slice), LineBytes(slice), piece.out);
        },
        [&](SPiece& piece) {
            for (std::size_t at = 0; at < piece.out.size();) {
                std::string_view bytes;
                SOrderedCard card = order->Read(piece.out, at, bytes);
                if (!top.Wants(card)) continue;
                card.bytes = std::string(bytes);
                top.Add(std::move(card));
            }
            piece.out.clear();
            return true;
        });
    if (!ok) return status;
    CCardWriter writer(output.format, /*rows=*/true, run.out);
    writer.Begin(output.header);
    const std::vector<SOrderedCard> cards = top.Take();
    for (std::size_t i = static_cast<std::size_t>(std::min<long long>(output.offset, cards.size()));
         i < cards.size(); ++i) {
        writer.Card(cards[i].line, SplitLine(cards[i].bytes.data(), cards[i].bytes.size()));
    }
    writer.End();
    return status;
}

}  // namespace

int Search(const SCommand& command, const SParsedArgs& a, SRun& run) {
    int status = kExitOk;
    const std::optional<SSearchPlan> plan = PlanSearch(a, run.e, status);
    if (!plan) return status;
    const std::optional<SOutputPlan> output = PlanOutput(command, a, run.e, status);
    if (!output) return status;
    if (output->count) return WriteCount(*plan, *output, run);
    // At a terminal the rows are a table; a pipe gets the TSV as it is, coloured only when asked.
    const bool terminal = isatty(run.out.Fd()) == 1;
    const char* noColor = std::getenv("NO_COLOR");
    const bool color = output->color == "always" ||
                       (output->color == "auto" && terminal && (noColor == nullptr || *noColor == '\0'));
    std::optional<CTerminalTable> table;
    if (output->format == "tsv" && (terminal || color)) {
        table.emplace(FoundWords(*plan), terminal, color, output->header);
        run.out.SetFilter(&*table);
    }
    if (!output->sort.empty()) {
        status = WriteSorted(*plan, *output, run);
    } else if (output->limit || output->offset > 0) {
        status = WriteWindow(*plan, *output, run);
    } else {
        status = WriteAll(*plan, *output, run);
    }
    run.out.Finish();
    return status;
}
