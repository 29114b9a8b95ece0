#include "card_output.h"

#include "core/card_model.h"
#include "core/card_text.h"
#include "core/gbk.h"

bool AppendJsonString(std::string_view gbk, std::string& out) {
    out += '"';
    const bool whole = gbk::AppendJsonUtf8(gbk, out);
    out += '"';
    return whole;
}

namespace {

void AppendHex(std::string_view bytes, std::string& out) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
}

}  // namespace

void AppendCardJson(long long line, const SCardSlice& card, bool withRow, bool open, std::string& out) {
    out += "{\"line\":";
    out += std::to_string(line + 1);
    for (int f = 1; f <= kFieldCount; ++f) {
        out += ",\"";
        out += kFieldTable[f].key;
        out += "\":";
        const std::string_view field = card.Field(f);
        if (!AppendJsonString(field, out)) {
            out += ",\"";
            out += kFieldTable[f].key;
            out += "_hex\":\"";
            AppendHex(field, out);
            out += '"';
        }
    }
    if (withRow) {
        out += ",\"row\":[";
        bool first = true;
        for (std::string_view text : RowTexts(RecordOf(card))) {
            if (!first) out += ',';
            first = false;
            AppendJsonString(text, out);
        }
        out += ']';
    }
    if (!open) out += '}';
}

void AppendCsvHeader(std::string& out) {
    out += "line";
    for (int f = 1; f <= kFieldCount; ++f) {
        out += ',';
        out += kFieldTable[f].key;
    }
    out += "\r\n";
}

void AppendCardCsv(long long line, const SCardSlice& card, std::string& out) {
    out += std::to_string(line + 1);
    std::string text;
    for (int f = 1; f <= kFieldCount; ++f) {
        out += ',';
        text.clear();
        gbk::AppendUtf8(card.Field(f), text, /*escape=*/false);
        if (text.find_first_of(std::string_view("\",\r\n\0", 5)) == std::string::npos) {
            out += text;
            continue;
        }
        out += '"';
        for (char c : text) {
            if (c == '"') {
                out += "\"\"";
            } else if (c == '\0') {
                out += "\xEF\xBF\xBD";  // U+FFFD: many CSV readers stop at a NUL
            } else {
                out += c;
            }
        }
        out += '"';
    }
    out += "\r\n";
}
