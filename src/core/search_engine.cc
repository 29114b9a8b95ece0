#include "core/search_engine.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <span>
#include <system_error>
#include <thread>

#include "core/card_loader.h"
#include "core/gbk.h"
#include "core/line_prefilter.h"

namespace {

// The tests of one card, shared by the loaded and the streamed search.
bool PassesPack(std::string_view pack, const SSearchRequest& request) {
    return request.bAllPacks || gbk::Equals(pack, request.strPack);
}

bool PassesKind(std::string_view kind, const SSearchRequest& request) {
    return request.bAllKinds || gbk::Equals(kind, request.strKind);
}

bool PassesTerms(const SCardSlice& card, std::span<const SFilterTerm> terms) {
    for (const SFilterTerm& term : terms) {
        if (!PassesTerm(card, term)) return false;
    }
    return true;
}

// `hit`: where the stream's needle first occurs in the line; it tells the criterion where its
// value is only when the needle is the value.
bool PassesRequest(const SCardSlice& card, const SSearchRequest& request, bool needleIsValue,
                   std::size_t hit) {
    const std::size_t valueHit = needleIsValue ? hit : std::string_view::npos;
    return PassesPack(card.Field(kFieldPack), request) && PassesKind(card.Field(kFieldKind), request) &&
           PassesCriterion(card, request.nCode, request.strValue, valueHit) &&
           PassesTerms(card, request.terms) &&
           (request.query == nullptr || PassesQuery(card, *request.query));
}

// Keeps the members of `results` that pass every term and the query, in order.
void RunTermStage(const CCardArray& cards, const SSearchRequest& request, std::vector<int>& results) {
    std::size_t kept = 0;
    for (int pos : results) {
        if (!cards.IsValidIndex(pos)) continue;
        const SCardSlice card = cards.Slice(pos);
        if (PassesTerms(card, request.terms) &&
            (request.query == nullptr || PassesQuery(card, *request.query)))
            results[kept++] = pos;
    }
    results.resize(kept);
}

// The byte strings some test cannot pass without, the longest first: the longer, the rarer, as
// a rule. The criterion's value comes first among equals, so a search without terms keeps it.
std::vector<std::string_view> NeedlesOf(const SSearchRequest& request) {
    std::vector<std::string_view> needles;
    if (!request.strValue.empty()) needles.push_back(request.strValue);
    for (const SFilterTerm& term : request.terms) {
        if (const std::string_view bytes = TermNeedle(term); !bytes.empty()) needles.push_back(bytes);
    }
    if (request.query != nullptr) QueryNeedles(*request.query, needles);
    std::stable_sort(needles.begin(), needles.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    return needles;
}

// Where the line of the card at `pos` begins in the loaded file.
std::size_t LineStart(const CCardArray& cards, int pos) {
    return static_cast<std::size_t>(cards.LineBegin(pos) - cards.Bytes().data());
}

// What a hit stage scans: the whole loaded file, a card's part being its line, where a hit tells
// the criterion where the value is.
struct SFileLayout {
    const CCardArray& cards;
    std::string_view Bytes() const { return cards.Bytes(); }
    std::size_t Start(int pos) const { return LineStart(cards, pos); }
    std::size_t End(int pos) const { return LineStart(cards, pos) + cards.Line(pos).size(); }
    std::size_t Hint(std::size_t hit, int pos) const { return hit - Start(pos); }
};

// Or only the cards' names, a fraction of the file, for a criterion that reads nothing else.
struct SNameLayout {
    CCardArray::SNameColumn column;
    std::string_view Bytes() const { return column.bytes; }
    std::size_t Start(int pos) const { return column.Start(pos); }
    std::size_t End(int pos) const { return column.End(pos) - 1; }  // without its last LF
    std::size_t Hint(std::size_t, int) const { return std::string_view::npos; }
};

// The first of ascending positions [from, end) whose part begins at or after `start`: it is
// usually near, so a few steps in order come first, then steps that grow.
template <class Layout>
const int* FirstLineFrom(const Layout& layout, const int* from, const int* end, std::size_t start) {
    const auto before = [&](int pos, std::size_t at) { return layout.Start(pos) < at; };
    constexpr int kStepsInOrder = 256;
    for (int i = 0; i < kStepsInOrder; ++i, ++from) {
        if (from == end || !before(*from, start)) return from;
    }
    std::size_t step = 1;
    const int* low = from;
    while (step < static_cast<std::size_t>(end - low) && before(low[step], start)) {
        low += step;
        step *= 2;
    }
    return std::lower_bound(low, low + std::min<std::size_t>(step, static_cast<std::size_t>(end - low)),
                            start, before);
}

bool IsStrictlyAscending(std::span<const int> positions) {
    return std::adjacent_find(positions.begin(), positions.end(), std::greater_equal<>()) == positions.end();
}

// The positions of an ascending list that name cards: those outside lie at either end.
std::span<const int> ValidPart(const CCardArray& cards, std::span<const int> positions) {
    const auto first = std::lower_bound(positions.begin(), positions.end(), 0);
    const auto last = std::lower_bound(first, positions.end(), cards.GetSize());
    return {first, last};
}

// The criterion stage for a non-empty value over positions in any order: each listed line is asked
// whether it holds the value's bytes.
void RunLineStage(const CCardArray& cards, int code, std::string_view value, std::span<const int> positions,
                  std::vector<int>& results) {
    const std::string_view bytes = cards.Bytes();
    CLinePrefilter prefilter(bytes, value);
    for (int pos : positions) {
        if (!cards.IsValidIndex(pos)) continue;
        const std::string_view line = cards.Line(pos);
        const std::size_t lineStart = LineStart(cards, pos);
        if (!prefilter.Holds(lineStart, lineStart + line.size())) continue;
        if (PassesCriterion(cards.Slice(pos), code, value, prefilter.Hit() - lineStart))
            results.push_back(pos);
    }
}

// The same over strictly ascending positions of cards, where the parts before the one that holds
// the value's next occurrence are passed over by their starts alone: a rare value costs about one
// scan of the layout's bytes, not a call per card as well. The criterion decides every card that
// holds the value, so the layout only chooses what is scanned.
template <class Layout>
void RunHitStage(const CCardArray& cards, const Layout& layout, int code, std::string_view value,
                 std::span<const int> positions, std::vector<int>& results) {
    if (positions.empty()) return;
    // The scan ends with the last listed card: another thread may have the cards after it.
    CLinePrefilter prefilter(layout.Bytes().substr(0, layout.End(positions.back())), value);
    const int* next = positions.data();
    const int* const end = next + positions.size();
    while (next != end) {
        const int pos = *next;
        if (prefilter.Holds(layout.Start(pos), layout.End(pos))) {
            if (PassesCriterion(cards.Slice(pos), code, value, layout.Hint(prefilter.Hit(), pos)))
                results.push_back(pos);
            ++next;
        } else if (prefilter.Hit() == std::string_view::npos) {
            break;
        } else {
            // Only the last listed card whose part begins at or before the occurrence may hold it.
            next = std::max(next + 1, FirstLineFrom(layout, next + 1, end, prefilter.Hit() + 1) - 1);
        }
    }
}

// 0: the default, worth a thread's start (about 0.1 ms; a scan of a million cards takes 10).
std::atomic<std::size_t> g_minCardsToShare{0};

std::size_t MinCardsToShare() {
    static const std::size_t kDefault =
        std::thread::hardware_concurrency() >= 2 ? std::size_t{1} << 16 : SIZE_MAX;
    const std::size_t set = g_minCardsToShare.load(std::memory_order_relaxed);
    return set != 0 ? set : kDefault;
}

// A long list is shared by two threads, each over one half of the cards and so of the file: one
// thread alone does not take all the memory bandwidth.
template <class Layout>
void RunSharedHitStage(const CCardArray& cards, const Layout& layout, int code, std::string_view value,
                       std::span<const int> positions, std::vector<int>& results) {
    if (positions.size() < MinCardsToShare()) {
        RunHitStage(cards, layout, code, value, positions, results);
        return;
    }
    const std::span<const int> first = positions.first(positions.size() / 2);
    const std::span<const int> second = positions.subspan(first.size());
    std::vector<int> secondResults;
    secondResults.reserve(second.size());  // no copies as it fills
    std::future<void> other;
    try {
        other = std::async(std::launch::async,
                           [&] { RunHitStage(cards, layout, code, value, second, secondResults); });
    } catch (const std::system_error&) {
        RunHitStage(cards, layout, code, value, positions, results);  // no thread to be had
        return;
    }
    RunHitStage(cards, layout, code, value, first, results);
    other.get();
    results.insert(results.end(), secondResults.begin(), secondResults.end());
}

// Whether criterion `code` reads the names and nothing else, as the name column holds them.
bool ReadsOnlyNames(int code) {
    const SCriterionInfo& c = kCriterionTable[code];
    return c.test == ETest::kContains && c.fields[0] == kNameFields[0] && c.fields[1] == kNameFields[1];
}

}  // namespace

std::size_t SetMinCardsToShare(std::size_t cards) {
    return g_minCardsToShare.exchange(cards);
}

void RunPackStage(const CCardArray& cards, const SSearchRequest& request, std::vector<int>& packMatches) {
    packMatches.clear();
    const int n = cards.GetSize();
    if (request.bAllPacks) {
        packMatches.resize(static_cast<std::size_t>(n));
        for (int pos = 0; pos < n; ++pos) packMatches[pos] = pos;
        return;
    }
    for (int pos = 0; pos < n; ++pos) {
        if (PassesPack(cards.Field(pos, kFieldPack), request)) packMatches.push_back(pos);
    }
}

void RunKindStage(const CCardArray& cards, const SSearchRequest& request, const std::vector<int>& packMatches,
                  std::vector<int>& kindMatches) {
    if (request.bAllKinds) {
        kindMatches = packMatches;
        return;
    }
    kindMatches.clear();
    for (int pos : packMatches) {
        if (cards.IsValidIndex(pos) && PassesKind(cards.Field(pos, kFieldKind), request))
            kindMatches.push_back(pos);
    }
}

void RunCriterionStage(const CCardArray& cards, int code, std::string_view value,
                       const std::vector<int>& kindMatches, std::vector<int>& results) {
    results.clear();
    if (code < 0 || code >= kCriterionCount) return;
    if (value.empty()) {
        // A gate that admits every kind, unrecognised ones too, lets every card through unread:
        // at a million cards reading each kind field is most of a whole-list search.
        constexpr unsigned kEveryKind = (KindBit(kKindUnknown) << 1) - 1;
        if ((kCriterionTable[code].gate & kEveryKind) == kEveryKind) {
            results.reserve(kindMatches.size());
            for (int pos : kindMatches) {
                if (cards.IsValidIndex(pos)) results.push_back(pos);
            }
            return;
        }
        // Only the kind decides: the kind field is read without splitting the rest of the line.
        const unsigned gate = kCriterionTable[code].gate;
        for (int pos : kindMatches) {
            if (cards.IsValidIndex(pos) && (gate & KindBit(KindOf(cards.Field(pos, kFieldKind)))) != 0)
                results.push_back(pos);
        }
        return;
    }
    if (IsStrictlyAscending(kindMatches)) {
        const std::span<const int> positions = ValidPart(cards, kindMatches);
        if (const CCardArray::SNameColumn names = cards.NameColumn();
            names.ends != nullptr && ReadsOnlyNames(code)) {
            RunSharedHitStage(cards, SNameLayout{names}, code, value, positions, results);
        } else {
            RunSharedHitStage(cards, SFileLayout{cards}, code, value, positions, results);
        }
    } else {
        RunLineStage(cards, code, value, kindMatches, results);
    }
}

void RunSearch(const CCardArray& cards, const SSearchRequest& request, std::vector<int>& packMatches,
               std::vector<int>& kindMatches, std::vector<int>& results) {
    RunPackStage(cards, request, packMatches);
    RunKindStage(cards, request, packMatches, kindMatches);
    RunCriterionStage(cards, request.nCode, request.strValue, kindMatches, results);
    if (!request.terms.empty() || request.query != nullptr) RunTermStage(cards, request, results);
}

namespace {

// A request as a stream tests it: the bytes its lines must hold, and the test of a card.
struct SStreamTest {
    explicit SStreamTest(const SSearchRequest& r)
        : request(r), needles(NeedlesOf(r)), needleIsValue(!needles.empty() && needles[0] == r.strValue) {}
    bool operator()(const SCardSlice& card, std::size_t hit) const {
        return PassesRequest(card, request, needleIsValue, hit);
    }

    const SSearchRequest& request;
    const std::vector<std::string_view> needles;
    const bool needleIsValue;
};

}  // namespace

bool StreamSearch(int fd, const SSearchRequest& request, FCardVisitor visit, FLongLineVisitor longLine,
                  std::string* error, std::size_t maxLine) {
    const SStreamTest test(request);
    return StreamCards(fd, test.needles, test, visit, longLine, error, maxLine);
}

bool StreamSearch(int fd, const SSearchRequest& request, FPieceVisitor visit, FPieceWriter write,
                  FLongLineVisitor longLine, std::string* error, std::size_t maxLine) {
    const SStreamTest test(request);
    return StreamCardsInPieces(fd, test.needles, test, visit, write, longLine, error, maxLine);
}

void StreamSearch(std::string_view bytes, const SSearchRequest& request, FCardVisitor visit) {
    const SStreamTest test(request);
    StreamCards(bytes, test.needles, test, visit);
}
