// search's TSV as a terminal shows it: the columns aligned (an East Asian wide character takes two
// columns), and, in colour, the header bold and the query's literal words highlighted. Rows are
// aligned a block at a time, so that the first rows show before the search ends; a column only
// widens from one block to the next.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run.h"

class CTerminalTable : public COutputFilter {
public:
    // `words`: UTF-8 texts to highlight; `align`: columns padded; `color`: ANSI colours.
    CTerminalTable(std::vector<std::string> words, bool align, bool color, bool header);

    void Take(std::string_view text, std::string& shown) override;
    void Finish(std::string& shown) override;

private:
    void ShowBlock(std::string& shown);
    enum class EStyle { kHits, kHeader, kPlain };
    void ShowCell(std::string_view cell, EStyle style, std::string& shown) const;

    static constexpr std::size_t kBlockRows = 1000;
    std::vector<std::string> m_words;
    bool m_bAlign, m_bColor, m_bHeader;
    std::string m_partial;                         // a line not ended yet
    std::vector<std::vector<std::string>> m_rows;  // the block's rows, by cell
    std::vector<std::size_t> m_widths;             // by column
};
