/*
 * Turns TSV text, arriving in chunks cut anywhere, into rows for a terminal, with optional column
 * alignment and optional colour for the header and the words searched for. Take gathers the text
 * into rows and hands each full block to ShowBlock, which measures all its rows before it writes
 * the first. Finish has to come last, to write the rows still held. Column widths and the pending
 * header flag carry over from block to block.
 */
#include "terminal_table.h"

#include <algorithm>

#include "core/terminal_text.h"

namespace {

constexpr std::string_view kBold = "\x1B[1m";
constexpr std::string_view kHit = "\x1B[1;31m";
constexpr std::string_view kPlain = "\x1B[0m";
constexpr std::string_view kGap = "  ";

}  // namespace

CTerminalTable::CTerminalTable(std::vector<std::string> words, bool align, bool color, bool header)
    : m_words(std::move(words)), m_bAlign(align), m_bColor(color), m_bHeader(header) {
    // The longest first, so that a word inside another is not found first.
    std::sort(m_words.begin(), m_words.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    // An empty word would match everywhere with length 0, and the loop in ShowCell would never
    // advance.
    m_words.erase(std::remove(m_words.begin(), m_words.end(), std::string()), m_words.end());
}

void CTerminalTable::Take(std::string_view text, std::string& shown) {
    for (;;) {
        const std::size_t lf = text.find('\n');
        if (lf == std::string_view::npos) break;
        // The row may have begun in earlier calls, whose text m_partial holds.
        m_partial += text.substr(0, lf);
        // Fields are escaped: a TAB always separates two, an LF always ends the row.
        std::vector<std::string> cells;
        for (std::size_t start = 0;;) {
            const std::size_t tab = m_partial.find('\t', start);
            cells.push_back(m_partial.substr(start, tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        m_rows.push_back(std::move(cells));
        m_partial.clear();
        text.remove_prefix(lf + 1);
        if (m_rows.size() == kBlockRows) ShowBlock(shown);
    }
    m_partial += text;
}

void CTerminalTable::Finish(std::string& shown) {
    // A last line without its LF is completed here; with nothing pending, the LF would add an
    // empty row.
    if (!m_partial.empty()) Take("\n", shown);
    ShowBlock(shown);
}

void CTerminalTable::ShowCell(std::string_view cell, EStyle style, std::string& shown) const {
    if (!m_bColor || style == EStyle::kPlain) {
        shown += cell;
        return;
    }
    if (style == EStyle::kHeader) {
        shown += kBold;
        shown += cell;
        shown += kPlain;
        return;
    }
    for (std::size_t at = 0; at < cell.size();) {
        std::size_t hit = std::string_view::npos, length = 0;
        for (const std::string& word : m_words) {
            const std::size_t found = cell.find(word, at);
            // npos is the largest value, so a word not found never wins. On a tie the earlier,
            // longer word stays: with "abc" and "ab", "xabcab" shows x, then abc and ab
            // highlighted.
            if (found < hit) {
                hit = found;
                length = word.size();
            }
        }
        shown += cell.substr(at, hit - at);
        if (hit == std::string_view::npos) break;
        shown += kHit;
        shown += cell.substr(hit, length);
        shown += kPlain;
        at = hit + length;
    }
}

void CTerminalTable::ShowBlock(std::string& shown) {
    for (const std::vector<std::string>& row : m_rows) {
        // Widths only grow, so a later block can be wider than one already written, never
        // narrower.
        if (m_widths.size() < row.size()) m_widths.resize(row.size(), 0);
        for (std::size_t c = 0; c < row.size(); ++c) m_widths[c] = std::max(m_widths[c], TextWidth(row[c]));
    }
    for (const std::vector<std::string>& row : m_rows) {
        const bool header = m_bHeader;
        m_bHeader = false;
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) shown += m_bAlign ? kGap : "\t";
            // Cannot wrap below zero, as the loop above measured every row. The bare cell is
            // measured, so colour sequences take no columns: width 5 and a cell of 3 give 2
            // spaces.
            const std::size_t pad = m_bAlign ? m_widths[c] - TextWidth(row[c]) : 0;
            // The line number stands right-aligned; the rest to the left, the last unpadded.
            if (c == 0) shown.append(pad, ' ');
            // The line number is never a hit.
            ShowCell(row[c], header ? EStyle::kHeader : c == 0 ? EStyle::kPlain : EStyle::kHits, shown);
            if (c > 0 && c + 1 < row.size()) shown.append(pad, ' ');
        }
        shown += '\n';
    }
    m_rows.clear();
}
