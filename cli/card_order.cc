/*
 * Sorts cards by a list of keys and keeps the first of them. ParseSortKeys makes the key list,
 * Make builds the order from it, and Keyed computes a card's keys once so that Before only
 * compares numbers and bytes. Append and Read carry keyed cards through a flat byte string, and
 * both must run with the same key list, as the number of keys is not written. CTopCards uses
 * Before for its heap and its final sort; callers ask Wants before Add.
 */
#include "card_order.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>

#include "core/card_model.h"
#include "core/gbk.h"

namespace {

constexpr std::string_view kLineKey = "line";

}  // namespace

std::vector<std::string_view> SortKeyNames() {
    std::vector<std::string_view> names;
    for (int f = 1; f <= kFieldCount; ++f) names.push_back(kFieldTable[f].key);
    names.push_back(kLineKey);
    return names;
}

std::optional<std::vector<SSortKey>> ParseSortKeys(std::string_view text, std::string* error) {
    std::vector<SSortKey> keys;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // At the last key `comma` is npos and substr clips the count to the rest. "atk,-line"
        // gives "atk", then "-line" from position 4.
        std::string_view name = text.substr(start, comma - start);
        SSortKey key;
        if (!name.empty() && name[0] == '-') {
            key.descending = true;
            name.remove_prefix(1);
        }
        key.field = FieldKeyed(name);
        // Field 0 means both "not a field" and the line number, so the name decides which it is.
        if (key.field == 0 && name != kLineKey) {
            std::string list;
            for (std::string_view n : SortKeyNames()) list += (list.empty() ? "" : " ") + std::string(n);
            *error = "unknown key \"" + std::string(name) + "\"; the keys: " + list + " (-KEY: descending)";
            return std::nullopt;
        }
        keys.push_back(key);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return keys;
}

// Defined here so that the header needs no ICU types; the destructor is defined below it because
// deleting the member needs the complete type.
struct CCardOrder::SCollator {
    std::unique_ptr<icu::Collator> collator;
};

CCardOrder::~CCardOrder() = default;

std::unique_ptr<CCardOrder> CCardOrder::Make(std::vector<SSortKey> keys, std::string* error) {
    std::unique_ptr<CCardOrder> order(new CCardOrder());
    order->m_keys = std::move(keys);
    order->m_collator = std::make_unique<SCollator>();
    const bool text = std::any_of(order->m_keys.begin(), order->m_keys.end(),
                                  [](const SSortKey& k) { return k.field != 0 && !IsNumericField(k.field); });
    // Without a text key the collator stays null, and Keyed then never reaches the branch that
    // uses it.
    if (text) {
        // Chinese's default order in ICU is pinyin.
        UErrorCode status = U_ZERO_ERROR;
        order->m_collator->collator.reset(icu::Collator::createInstance(icu::Locale("zh"), status));
        if (U_FAILURE(status) || !order->m_collator->collator) {
            *error = std::string("no Chinese collator: ") + u_errorName(status);
            return nullptr;
        }
    }
    return order;
}

namespace {

template <class T>
void Put(T value, std::string& out) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T>
T Get(std::string_view from, std::size_t& at) {
    // Copied with memcpy because the value may stand at any offset, aligned or not.
    T value;
    std::memcpy(&value, from.data() + at, sizeof value);
    at += sizeof value;
    return value;
}

void PutText(std::string_view text, std::string& out) {
    Put(static_cast<std::uint32_t>(text.size()), out);
    out += text;
}

std::string_view GetText(std::string_view from, std::size_t& at) {
    const auto size = Get<std::uint32_t>(from, at);
    const std::string_view text = from.substr(at, size);
    at += size;
    return text;
}

}  // namespace

SOrderedCard CCardOrder::Keyed(long long line, const SCardSlice& card) const {
    SOrderedCard keyed;
    keyed.line = line;
    // Both lists get a slot for every key. The slot a key does not use stays 0 or empty, so it
    // compares equal in Before.
    keyed.numbers.resize(m_keys.size());
    keyed.texts.resize(m_keys.size());
    for (std::size_t k = 0; k < m_keys.size(); ++k) {
        const int field = m_keys[k].field;
        if (field == 0) {
            keyed.numbers[k] = line + 1;
        } else if (IsNumericField(field)) {
            keyed.numbers[k] = gbk::Atoi(card.Field(field));
        } else {
            // A collator is used by one thread at a time: each thread has a copy of its own.
            thread_local const icu::Collator* s_from = nullptr;
            thread_local std::unique_ptr<icu::Collator> s_copy;
            // The clone is made on a thread's first text key and again when the order's collator
            // is another one; otherwise it is reused from card to card.
            if (s_from != m_collator->collator.get()) {
                s_copy.reset(m_collator->collator->clone());
                s_from = m_collator->collator.get();
            }
            const std::string utf8 = gbk::ToUtf8(card.Field(field));
            const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
            std::string& sortKey = keyed.texts[k];
            // A first guess at the key's length: 10 bytes of UTF-8 get 64, 30 bytes get 120.
            // getSortKey returns the length it needs even when the buffer is too short, so a
            // second pass with that size fits.
            sortKey.resize(std::max<std::size_t>(64, utf8.size() * 4));
            for (;;) {
                const int32_t need = s_copy->getSortKey(text, reinterpret_cast<uint8_t*>(sortKey.data()),
                                                        static_cast<int32_t>(sortKey.size()));
                const bool fits = need <= static_cast<int32_t>(sortKey.size());
                sortKey.resize(static_cast<std::size_t>(need));
                if (fits) break;
            }
        }
    }
    return keyed;
}

void CCardOrder::Append(const SOrderedCard& card, std::string_view bytes, std::string& out) const {
    // The layout is the line, then for each key its number and length-prefixed text, then the
    // card's bytes. With one numeric key and 10 bytes of card that is 8 + 8 + 4 + 0 + 4 + 10 = 34
    // bytes. Read must take the parts in this same order.
    Put(card.line, out);
    for (std::size_t k = 0; k < m_keys.size(); ++k) {
        Put(card.numbers[k], out);
        PutText(card.texts[k], out);
    }
    PutText(bytes, out);
}

SOrderedCard CCardOrder::Read(std::string_view from, std::size_t& at, std::string_view& bytes) const {
    SOrderedCard card;
    card.line = Get<long long>(from, at);
    card.numbers.resize(m_keys.size());
    card.texts.resize(m_keys.size());
    for (std::size_t k = 0; k < m_keys.size(); ++k) {
        card.numbers[k] = Get<long long>(from, at);
        card.texts[k] = std::string(GetText(from, at));
    }
    // `bytes` is valid only while the buffer behind `from` lives, and card.bytes is left empty for
    // the caller to fill.
    bytes = GetText(from, at);
    return card;
}

bool CCardOrder::Before(const SOrderedCard& a, const SOrderedCard& b) const {
    for (std::size_t k = 0; k < m_keys.size(); ++k) {
        // Collation keys are made to be compared byte by byte, which std::string does with the
        // bytes taken as unsigned.
        const int c = a.numbers[k] != b.numbers[k] ? (a.numbers[k] < b.numbers[k] ? -1 : 1)
                      : a.texts[k] != b.texts[k]   ? (a.texts[k] < b.texts[k] ? -1 : 1)
                                                   : 0;
        // The first key that differs decides. For 3000 against 2500, `c` is 1, so `a` comes first
        // only when descending. Ties fall to the lower line even under descending keys, and a card
        // is never before itself, as std::sort and the heap require.
        if (c != 0) return m_keys[k].descending ? c > 0 : c < 0;
    }
    return a.line < b.line;
}

bool CTopCards::Wants(const SOrderedCard& card) const {
    // The heap's front is the last in order of the cards kept, so a full heap wants only a card
    // that comes before it. A bound of 0 wants none.
    return !m_most || m_cards.size() < *m_most || (!m_cards.empty() && m_order.Before(card, m_cards.front()));
}

void CTopCards::Add(SOrderedCard card) {
    const auto before = [this](const SOrderedCard& a, const SOrderedCard& b) { return m_order.Before(a, b); };
    if (!m_most) {
        m_cards.push_back(std::move(card));
        return;
    }
    if (*m_most == 0) return;
    if (m_cards.size() == *m_most) {
        std::pop_heap(m_cards.begin(), m_cards.end(), before);
        m_cards.back() = std::move(card);
    } else {
        m_cards.push_back(std::move(card));
    }
    std::push_heap(m_cards.begin(), m_cards.end(), before);
}

std::vector<SOrderedCard> CTopCards::Take() {
    // A full sort serves both cases, as the unbounded list was never made a heap. The cards are
    // then moved out, so Take is the last call on the object.
    std::sort(m_cards.begin(), m_cards.end(),
              [this](const SOrderedCard& a, const SOrderedCard& b) { return m_order.Before(a, b); });
    return std::move(m_cards);
}
