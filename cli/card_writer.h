// Lists of cards in one format; search and dump share the writer of each format.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "card_output.h"
#include "core/card_model.h"
#include "core/card_text.h"
#include "core/piece_stream.h"
#include "run.h"

// A search writes each card's result row (the TSV columns, the JSON member "row"), a dump every
// field: each card's result row (the TSV columns, the JSON member "row"), a dump every field.
class CCardWriter {
public:
    CCardWriter(std::string_view format, bool rows, COutput& out)
        : m_format(format == "tsv"   ? kTsv
                   : format == "csv" ? kCsv
                                     : kJson),
          m_rows(rows),
          m_array(format == "json"),
          m_out(out),
          m_buf(out.Buffer()) {}

    // TSV: the column names when `header` is set; CSV: its header line; JSON: the array's start.
    void Begin(bool header) {
        if (m_format == kTsv && header) {
            m_buf += "line";
            if (m_rows) {
                for (const SColumnInfo& column : kColumnTable) AppendName(kFieldTable[column.field].key);
            } else {
                for (int f = 1; f <= kFieldCount; ++f) AppendName(kFieldTable[f].key);
            }
            m_buf += '\n';
        }
        if (m_format == kCsv) AppendCsvHeader(m_buf);
        if (m_array) m_buf += '[';
    }
    void Card(long long line, const SCardSlice& slice) {
        if (m_array) m_buf += m_first ? "\n" : ",\n";
        if (!AppendCard(line, slice, m_buf)) WriteTsvInPieces(line, slice);
        m_first = false;
        m_out.MaybeFlush();
    }
    // One card as it stands in the list (a TSV line, a CSV record, a JSON line, or the JSON
    // array's element without its separator) appended to `out`. Returns false, leaving `out`
    // alone, for a TSV line whose texts are too long to be held whole: Card writes it in pieces.
    // With `whole`, a TSV line is appended whatever its length.
    bool AppendCard(long long line, const SCardSlice& slice, std::string& out, bool whole = false) const {
        if (m_format == kTsv) {
            return m_rows ? AppendTsvLine(line, RowTexts(slice), out, whole)
                          : AppendTsvLine(line, FieldTexts(slice, std::make_index_sequence<kFieldCount>()),
                                          out, whole);
        }
        if (m_format == kCsv) {
            AppendCardCsv(line, slice, out);
        } else {
            AppendCardJson(line, slice, /*withRow=*/m_rows, /*open=*/false, out);
            if (!m_array) out += '\n';
        }
        return true;
    }
    // One card into a piece of the output, on any thread: the piece holds its fields whole. In a
    // JSON array every card of a piece has its separator; Piece drops the first of all.
    void AppendToPiece(long long line, const SCardSlice& slice, std::string& piece) const {
        if (m_array) piece += ",\n";
        AppendCard(line, slice, piece, /*whole=*/true);
    }
    // A piece, in its turn.
    void Piece(const SPiece& piece) {
        const bool dropSeparator = m_array && m_first && piece.cards > 0;
        m_out.Write(std::string_view(piece.out).substr(dropSeparator ? 1 : 0));
        m_first = m_first && piece.cards == 0;
    }
    // The JSON array's end.
    void End() {
        if (m_array) m_buf += m_first ? "]\n" : "\n]\n";
    }

private:
    enum EFormat { kTsv, kCsv, kJson };  // JSON as one array or as lines

    void AppendName(std::string_view key) {
        m_buf += '\t';
        m_buf += key;
    }
    // Every field, the array built in place.
    template <std::size_t... kField>
    static std::array<std::string_view, kFieldCount> FieldTexts(const SCardSlice& slice,
                                                                std::index_sequence<kField...>) {
        return {slice.Field(static_cast<int>(kField) + 1)...};
    }
    static bool AppendTsvLine(long long line, std::span<const std::string_view> texts, std::string& out,
                              bool whole) {
        std::size_t bytes = 0;
        for (std::string_view text : texts) bytes += text.size();
        if (!whole && bytes > kTsvPiece) return false;
        AppendCardTsv(line, texts, out);
        return true;
    }
    void WriteTsvInPieces(long long line, const SCardSlice& slice) {
        m_buf += std::to_string(line + 1);
        const auto write = [&](std::span<const std::string_view> texts) {
            for (std::string_view text : texts) {
                m_buf += '\t';
                WriteField(text, m_out);
            }
        };
        if (m_rows) {
            write(RowTexts(slice));
        } else {
            write(FieldTexts(slice, std::make_index_sequence<kFieldCount>()));
        }
        m_buf += '\n';
    }

    EFormat m_format;
    bool m_rows;
    bool m_array;
    bool m_first = true;
    COutput& m_out;
    std::string& m_buf;
};
