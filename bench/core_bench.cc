// Loading and the search's criterion stage over generated databases of 10k, 100k and 1M cards.
// Run a single size with e.g. --benchmark_filter='/100000$'.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cardgen_core.h"
#include "core/card_loader.h"
#include "core/card_model.h"
#include "core/gbk.h"
#include "core/search_engine.h"

namespace {

constexpr std::uint32_t kSeed = 1;
constexpr int kSizes[] = {10'000, 100'000, 1'000'000};

// Generating a million cards takes a while: once per size per run.
const cardgen::SDatabase& Database(int cards) {
    static std::map<int, cardgen::SDatabase> cache;
    auto it = cache.find(cards);
    if (it == cache.end()) it = cache.emplace(cards, cardgen::GenerateDatabase(cards, kSeed)).first;
    return it->second;
}

CCardArray s_cards;
int s_loadedCards = -1;

void EnsureLoaded(int cards) {
    if (s_loadedCards == cards) return;
    s_cards.LoadFromBytes(Database(cards).bytes);
    s_loadedCards = cards;
}

void SetThroughput(benchmark::State& state, int cards) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Database(cards).facts.bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * cards);
}

void BM_Load(benchmark::State& state) {
    const int cards = static_cast<int>(state.range(0));
    const std::string& bytes = Database(cards).bytes;
    for (auto _ : state) {
        s_cards.LoadFromBytes(bytes);
        benchmark::DoNotOptimize(s_cards.GetSize());
    }
    s_loadedCards = cards;
    SetThroughput(state, cards);
}

// The criterion stage over every card, as after "全部卡包" and "全部卡种".
void BM_Criterion(benchmark::State& state, int code, const std::string& value) {
    const int cards = static_cast<int>(state.range(0));
    EnsureLoaded(cards);
    std::vector<int> all(static_cast<std::size_t>(cards));
    for (int pos = 0; pos < cards; ++pos) all[pos] = pos;
    std::vector<int> results;
    results.reserve(all.size());
    for (auto _ : state) {
        RunCriterionStage(s_cards, code, value, all, results);
        benchmark::DoNotOptimize(results.data());
    }
    state.counters["matches"] = static_cast<double>(results.size());
    SetThroughput(state, cards);
}

struct SCase {
    const char* name;
    int code;
    std::string_view utf8;
};

// A value a user would pick or type for each criterion; criterion 0 also with an empty value and
// with the generator's rare two-character word, which has to scan every field of nearly every
// card.
const SCase kCases[] = {
    {"00_any_empty", kCritAny, ""},  // the start-up search: every card passes unread
    {"00_any_number", kCritAny, "2500"},
    {"00_any_word", kCritAny, cardgen::kRareWordUtf8},
    {"01_rarity", kCritRarity, "金字UR"},
    {"02_name", kCritName, "魔导"},
    {"03_level", kCritLevel, "4"},
    {"04_attribute", kCritAttribute, "暗"},
    {"05_race", kCritRace, "龙"},
    {"06_atk", kCritAtk, "1800"},
    {"07_def", kCritDef, "1000"},
    {"08_effect_speed", kCritEffectSpeed, "2"},
    {"09_spell_type", kCritSpellType, "速攻"},
    {"10_trap_type", kCritTrapType, "反击"},
    {"11_effect", kCritEffect, "墓地"},
};

}  // namespace

int main(int argc, char** argv) {
    // By size, so that each database is loaded once for all criteria.
    for (int cards : kSizes) {
        benchmark::RegisterBenchmark("Load", BM_Load)->Arg(cards)->Unit(benchmark::kMicrosecond);
        for (const SCase& c : kCases) {
            const std::string value = gbk::Literal(c.utf8);
            benchmark::RegisterBenchmark(
                (std::string("Criterion/") + c.name).c_str(),
                [code = c.code, value](benchmark::State& state) { BM_Criterion(state, code, value); })
                ->Arg(cards)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
