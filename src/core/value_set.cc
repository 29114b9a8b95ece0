/*
 * Indexes the values once, at construction, as either a hash set or a byte trie whose nodes are
 * numbered by their position in m_end. Holds picks the index by mode; for contained texts it
 * restarts StartsHere at successive characters until one walk reaches the end of a value.
 */
#include "core/value_set.h"

#include "core/gbk.h"

CValueSet::CValueSet(const std::vector<std::string>& values, EMode mode) : m_mode(mode), m_values(values) {
    for (const std::string& value : m_values) {
        if (value.empty()) m_bEmpty = true;
        if (mode == kWhole) {
            m_whole.insert(value);
            continue;
        }
        if (value.empty()) continue;
        std::int32_t node = -1;  // the root
        for (unsigned char byte : value) {
            std::int32_t* child = nullptr;
            if (node < 0) {
                child = &m_rootChild[byte];
            } else {
                // The shift keeps keys distinct: node 3 with byte 0x41 is 0x341.
                child = &m_child[(static_cast<std::uint64_t>(node) << 8) | byte];
                // A fresh map entry is 0, which is never a child (node 0 is the root's first).
                if (*child == 0) *child = -1;
            }
            if (*child < 0) {
                *child = static_cast<std::int32_t>(m_end.size());
                m_end.push_back(false);
            }
            node = *child;
        }
        m_end[node] = true;
    }
}

// Needs a non-empty rest, which the loop in Holds ensures. The shortest value on the path decides:
// with AB and ABC stored, the walk stops at B.
bool CValueSet::StartsHere(std::string_view rest) const {
    std::int32_t node = m_rootChild[static_cast<unsigned char>(rest[0])];
    for (std::size_t i = 1; node >= 0; ++i) {
        if (m_end[node]) return true;
        if (i == rest.size()) return false;
        const auto found =
            m_child.find((static_cast<std::uint64_t>(node) << 8) | static_cast<unsigned char>(rest[i]));
        node = found == m_child.end() ? -1 : found->second;
    }
    return false;
}

bool CValueSet::Holds(std::string_view text) const {
    if (m_mode == kWhole) return m_whole.count(text) != 0;
    // Empty values are not in the trie, so this flag answers for them, even for an empty text.
    if (m_bEmpty) return true;
    // Only where a character begins, as gbk::Contains looks.
    for (std::size_t i = 0; i < text.size();
         i += gbk::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1) {
        if (StartsHere(text.substr(i))) return true;
    }
    return false;
}
