// Synthetic card databases for tests, benchmarks and demos: realistic GBK lines of all six kinds,
// deterministic for a seed, so that a benchmark or a bug report can be reproduced byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cardgen {

// A two-character word that the generator gives to about one card in a hundred (as a name prefix
// and in the effect text) and nowhere else: a value with a known, moderate hit rate for
// benchmarks and for comparing the search with grep.
inline constexpr std::string_view kRareWordUtf8 = "琥珀";

// Length of every effect text, in characters (a two-byte character or an ASCII digit counts one).
inline constexpr int kEffectMinChars = 40;
inline constexpr int kEffectMaxChars = 160;

struct SDatabaseFacts {
    int cards = 0;
    int shortLines = 0;                 // 12 separators: no Japanese name, no rarity
    int rareWordCards = 0;              // cards that carry kRareWordUtf8
    std::array<int, 6> kindCards = {};  // by ECardKind (normal, fusion, ritual, effect, spell, trap)
    std::size_t bytes = 0;
};

struct SDatabase {
    std::string bytes;  // GBK, CR LF line ends, card n on line n
    SDatabaseFacts facts;
};

// `cards` lines (none for cards <= 0); the same seed always gives the same bytes.
SDatabase GenerateDatabase(int cards, std::uint32_t seed);

}  // namespace cardgen
