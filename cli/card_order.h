// The order of search --sort: keys are the output keys and "line"; numeric fields (level atk def
// number) and the line by their number (atoi, as the terms read them), text fields in Chinese
// pinyin order by ICU's collator; ties keep file order.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/card_record.h"

struct SSortKey {
    int field = 0;  // 1..15, or 0 for the line number
    bool descending = false;
};

// "KEY[,KEY...]", each "-KEY" for a descending order; nullopt with `error` set.
std::optional<std::vector<SSortKey>> ParseSortKeys(std::string_view text, std::string* error);
// The keys --sort takes, for messages and the completion: the output keys, then "line".
std::vector<std::string_view> SortKeyNames();

// A card kept for the order: its place in it and its line's bytes.
struct SOrderedCard {
    std::vector<long long> numbers;  // by key: the number, or nothing for a text key
    std::vector<std::string> texts;  // by key: the collation key of a text key
    long long line = 0;
    std::string bytes;
};

class CCardOrder {
public:
    // nullptr with `error` set when ICU has no collator.
    static std::unique_ptr<CCardOrder> Make(std::vector<SSortKey> keys, std::string* error);
    ~CCardOrder();

    // The card's sort keys and line number, without its bytes; on any thread.
    SOrderedCard Keyed(long long line, const SCardSlice& card) const;
    // A keyed card into bytes and back, so that the keys can be made on the threads that search.
    void Append(const SOrderedCard& card, std::string_view bytes, std::string& out) const;
    // Reads the card Append wrote at `at`, its bytes into `bytes` (a view of `from`), and moves
    // `at` past it.
    SOrderedCard Read(std::string_view from, std::size_t& at, std::string_view& bytes) const;
    // Whether `a` comes before `b`: by the keys, then by line.
    bool Before(const SOrderedCard& a, const SOrderedCard& b) const;

private:
    CCardOrder() = default;
    struct SCollator;

    std::vector<SSortKey> m_keys;
    std::unique_ptr<SCollator> m_collator;
};

// Keeps the first `most` cards of an order as they come, in a heap: a million cards sorted for ten
// hold ten; without a bound, every card.
class CTopCards {
public:
    CTopCards(const CCardOrder& order, std::optional<std::size_t> most) : m_order(order), m_most(most) {}
    // Whether a card of these keys would be kept, before its line is copied.
    bool Wants(const SOrderedCard& card) const;
    void Add(SOrderedCard card);
    // The cards kept, in order.
    std::vector<SOrderedCard> Take();

private:
    const CCardOrder& m_order;
    std::optional<std::size_t> m_most;
    std::vector<SOrderedCard> m_cards;  // a heap with the last in order on top, when bounded
};
