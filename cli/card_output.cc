#include "card_output.h"

#include <array>
#include <charconv>
#include <cstring>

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

void AppendJsonMember(std::string_view key, std::string_view gbk, std::string& out) {
    out += '"';
    out += key;
    out += "\":";
    if (AppendJsonString(gbk, out)) return;
    out += ",\"";
    out += key;
    out += "_hex\":\"";
    AppendHex(gbk, out);
    out += '"';
}

namespace {

// ,"row":[the texts], sized once for the most it can take.
void AppendRowJson(std::span<const std::string_view> row, std::string& out) {
    constexpr std::string_view kRow = ",\"row\":[";
    std::size_t bytes = 0;
    for (std::string_view text : row) bytes += text.size();
    const std::size_t at = out.size();
    out.resize(at + kRow.size() + row.size() * (gbk::JsonUtf8Room(0) + 3) + gbk::JsonUtf8Room(bytes) + 1);
    char* const begin = out.data() + at;
    std::memcpy(begin, kRow.data(), kRow.size());
    char* d = begin + kRow.size();
    for (std::size_t col = 0; col < row.size(); ++col) {
        if (col > 0) *d++ = ',';
        *d++ = '"';
        bool whole = true;  // the fields' own members carry the bytes
        d = gbk::PutJsonUtf8(row[col], d, whole);
        *d++ = '"';
    }
    *d++ = ']';
    out.resize(at + static_cast<std::size_t>(d - begin));
}

}  // namespace

void AppendCardJson(long long line, const SCardSlice& card, bool withRow, bool open, std::string& out) {
    // Each field's member name as it stands in the output, up to its value's opening quote:
    // a dump writes fifteen of them a card.
    static const std::array<std::string, kFieldCount + 1> kMembers = [] {
        std::array<std::string, kFieldCount + 1> members;
        for (int f = 1; f <= kFieldCount; ++f) members[f] = ",\"" + std::string(kFieldTable[f].key) + "\":\"";
        return members;
    }();
    static const std::size_t kMembersBytes = [] {
        std::size_t bytes = 0;
        for (const std::string& member : kMembers) bytes += member.size();
        return bytes;
    }();
    constexpr std::string_view kLine = "{\"line\":";
    // The card goes straight into `out`, sized once for the most it can take; what is left over
    // is cut off at the end.
    std::size_t textBytes = 0;
    for (int f = 1; f <= kFieldCount; ++f) textBytes += card.Field(f).size();
    const auto reserve = [&](char* d) {
        const std::size_t at = static_cast<std::size_t>(d - out.data());
        out.resize(at + kLine.size() + 24 + kMembersBytes + kFieldCount * (gbk::JsonUtf8Room(0) + 1) +
                   gbk::JsonUtf8Room(textBytes));
        return out.data() + at;
    };
    char* d = reserve(out.data() + out.size());
    std::memcpy(d, kLine.data(), kLine.size());
    d += kLine.size();
    d = std::to_chars(d, d + 24, line + 1).ptr;
    for (int f = 1; f <= kFieldCount; ++f) {
        const std::string& member = kMembers[f];
        std::memcpy(d, member.data(), member.size());
        d += member.size();
        const std::string_view field = card.Field(f);
        bool whole = true;
        d = gbk::PutJsonUtf8(field, d, whole);
        *d++ = '"';
        if (!whole) {
            out.resize(static_cast<std::size_t>(d - out.data()));
            out += ",\"";
            out += kFieldTable[f].key;
            out += "_hex\":\"";
            AppendHex(field, out);
            out += '"';
            d = reserve(out.data() + out.size());
        }
    }
    out.resize(static_cast<std::size_t>(d - out.data()));
    if (withRow) AppendRowJson(RowTexts(card), out);
    if (!open) out += '}';
}

void AppendCardTsv(long long line, std::span<const std::string_view> texts, std::string& out) {
    std::size_t bytes = 0;
    for (std::string_view text : texts) bytes += text.size();
    // Sized once for the most the line can take (the number, a TAB a text, the LF); what is
    // left over is cut off at the end.
    const std::size_t at = out.size();
    out.resize(at + 24 + texts.size() + 1 + gbk::Utf8Room(bytes));
    char* const begin = out.data() + at;
    char* d = std::to_chars(begin, begin + 24, line + 1).ptr;
    for (std::string_view text : texts) {
        *d++ = '\t';
        d = gbk::PutUtf8(text, d, /*escape=*/true);
    }
    *d++ = '\n';
    out.resize(at + static_cast<std::size_t>(d - begin));
}

void AppendCsvHeader(std::string& out) {
    out += "line";
    for (int f = 1; f <= kFieldCount; ++f) {
        out += ',';
        out += kFieldTable[f].key;
    }
    out += "\r\n";
}

namespace {

// Whether a CSV field holds a byte that makes it quoted: a quote, a comma, CR, LF, or NUL (which
// becomes U+FFFD). Every byte is looked at, without a branch on each, as nearly every field has none.
bool NeedsQuotes(std::string_view text) {
    bool special = false;
    for (const char c : text) special |= c == '"' || c == ',' || c == '\r' || c == '\n' || c == '\0';
    return special;
}

}  // namespace

void AppendCsvField(std::string_view gbk, std::string& out) {
    // Most fields need no quotes: written in place, and quoted afresh when they do.
    const std::size_t at = out.size();
    gbk::AppendUtf8(gbk, out, /*escape=*/false);
    if (!NeedsQuotes(std::string_view(out).substr(at))) return;
    const std::string text = out.substr(at);
    out.resize(at);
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

void AppendCardCsv(long long line, const SCardSlice& card, std::string& out) {
    char number[24];
    out.append(number, std::to_chars(number, number + sizeof number, line + 1).ptr);
    for (int f = 1; f <= kFieldCount; ++f) {
        out += ',';
        AppendCsvField(card.Field(f), out);
    }
    out += "\r\n";
}
