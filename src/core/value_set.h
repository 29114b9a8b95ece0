// The alternatives of one term (属性=暗|光|...) looked up at once: a term may list thousands of
// values, and testing a field against each in turn costs the cards times the values. Whole texts
// are looked up in a hash set; contained texts are found by walking a trie of the values from each
// character of the field, so a field costs its length times the longest value at most, whatever
// the number of values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CValueSet {
public:
    enum EMode { kWhole, kContained };
    // GBK values; an empty one is contained in every text.
    CValueSet(const std::vector<std::string>& values, EMode mode);

    // kWhole: the text equals a value; kContained: a value occurs in it at a character boundary
    // (gbk::Contains of any value).
    bool Holds(std::string_view text) const;
    bool HasEmpty() const { return m_bEmpty; }

private:
    bool StartsHere(std::string_view rest) const;

    EMode m_mode;
    std::vector<std::string> m_values;             // owned: the set's views point here
    std::unordered_set<std::string_view> m_whole;  // kWhole
    bool m_bEmpty = false;                         // some value is empty
    // kContained: a byte trie. A node's children are found by (node << 8 | byte); the root's by
    // byte alone, the step every character of a field takes.
    std::vector<std::int32_t> m_rootChild = std::vector<std::int32_t>(256, -1);
    std::unordered_map<std::uint64_t, std::int32_t> m_child;
    std::vector<bool> m_end;  // by node: a value ends here
};
