// libFuzzer target over the query language's parser and evaluator: any bytes as a query.
//
// Besides what the sanitizers catch, the target aborts when an invariant breaks: a query that does
// not parse has a message and a place within it; one that parses is answered the same by its
// optimized tree as by the tree as written, over cards of every kind and of damaged lines; and
// every card it passes holds each needle the line prefilter would be given.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/card_loader.h"
#include "core/gbk.h"
#include "core/query.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_query: invariant broken: %s\n", what);
    std::abort();
}

const CCardArray& Cards() {
    static const CCardArray* cards = [] {
        const char* const lines[] = {
            "普通怪兽^战士甲^4^光^兽战士^1000^1200^^^^301^^1^日名甲^平卡N",
            "效果怪兽^野兽乙^10^暗^兽^10000^0^1^^^302^破坏一张卡^2^日名乙^银字R",
            "魔法^火球^^光^^1000^^2^速攻^^301^给予伤害^3^^面闪SR",
            "陷阱^落穴^^^^^^1^^普通^其他^破坏 反击^4^日名丁^金字UR",
            "融合怪兽^龙王^8^暗^龙^3000^2500^^^^DL1^龙族怪兽×2^5^Dragon^爆闪PR",
            "普通怪兽 ^怪物^1^地^兽^1000^1000^^^^301^^6",
        };
        std::string bytes;
        for (const char* line : lines) bytes += gbk::Literal(line) + "\r\n";
        bytes += std::string("\xFF^\x81^a\0b^^^", 10) + "\n\n^^^^^^^^^^^^^^^^^\n";
        auto* loaded = new CCardArray();  // lives as long as the process: no exit-time order to keep
        loaded->LoadFromBytes(bytes);
        return loaded;
    }();
    return *cards;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SQueryError error;
    std::vector<SQueryNote> notes;
    const std::optional<SQueryNode> query = ParseQuery(text, &error, &notes);
    if (!query) {
        Check(!error.message.empty(), "a failed parse says why");
        Check(error.offset <= text.size() || error.offset == kMaxQueryBytes, "the place lies in the query");
        return 0;
    }
    for (const SQueryNote& note : notes) Check(note.offset < text.size(), "a note's place lies in the query");
    Check(!DescribeQuery(*query).empty(), "a tree describes itself");
    const SQueryNode fast = Optimized(*query);
    std::vector<std::string_view> needles;
    QueryNeedles(fast, needles);
    const CCardArray& cards = Cards();
    for (int pos = 0; pos < cards.GetSize(); ++pos) {
        const SCardSlice card = cards.Slice(pos);
        const bool passes = PassesQuery(card, *query);
        Check(PassesQuery(card, fast) == passes, "the optimized tree passes what the tree passes");
        if (!passes) continue;
        for (std::string_view needle : needles)
            Check(cards.Line(pos).find(needle) != std::string_view::npos,
                  "a passing line holds every needle");
    }
    return 0;
}
