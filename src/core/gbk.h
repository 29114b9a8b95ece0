// Text rules of the card database: every field is kept as the GBK (code page 936) bytes of the
// file, and compared as bytes. These helpers are the only place that knows GBK's byte layout.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gbk {

// A byte from 0x81 to 0xFE begins a two-byte character and takes the next byte with it,
// whatever that byte is.
inline bool IsLeadByte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

// Whole-text byte equality; no trimming, no case folding.
inline bool Equals(std::string_view a, std::string_view b) {
    return a == b;
}

// Whether the character starting at byte `pos` of `text` begins a character, given that
// `text` itself starts on a character boundary.
bool IsCharStart(std::string_view text, std::size_t pos);

// The longest beginning of `text` of at most `maxBytes` bytes that ends on a character
// boundary: its decoding is the beginning of the text's decoding, so a long field can be shown
// in part at a cost bounded by maxBytes. Every character takes one or two bytes.
std::string_view Prefix(std::string_view text, std::size_t maxBytes);

// Character-aligned substring search: `needle` occurs in `text` starting on a character
// boundary, so a two-byte value never matches the trail byte of one character joined to the
// lead byte of the next. An empty needle is found everywhere.
bool Contains(std::string_view text, std::string_view needle);

// The C library's atoi: leading white space, an optional sign, decimal digits up to the first
// other byte; no digits gives 0. Out-of-range values saturate instead of overflowing.
int Atoi(std::string_view text);

// One step of decoding at byte `pos` of `text`: a character, or bytes that make none. A lead
// byte takes its trail with it when the pair is no character, unless the trail is ASCII, which
// stays readable text of its own; every byte of a bad step is shown as one mark (\xHH or U+FFFD).
// Every output decodes through this step, so they all agree on where characters begin.
struct SDecodeStep {
    char32_t cp;         // the character; meaningless when `bad`
    std::size_t length;  // bytes taken: 1 or 2
    bool bad;            // the bytes are no character
};
SDecodeStep DecodeAt(std::string_view text, std::size_t pos);

// UTF-8 to GBK; nullopt when some character has no GBK form or the input is not UTF-8.
std::optional<std::string> FromUtf8(std::string_view utf8);

// GBK to UTF-8. A byte sequence that does not decode is written as "\xHH" per byte when
// `escape` is set, or as U+FFFD otherwise. With `escape`, '\' TAB CR LF are written as "\\",
// "\t", "\r", "\n" and every other control byte (NUL, ESC, DEL, ...) as "\xHH", so that a field
// always stays on one line of one column and never reaches a terminal as a command.
void AppendUtf8(std::string_view gbk, std::string& out, bool escape);
std::string ToUtf8(std::string_view gbk, bool escape = false);

// The same into memory, for a writer that sizes its output once for many texts: writes at `d`,
// which must have Utf8Room(gbk.size()) bytes (it may write past what it keeps, within them), and
// returns the end of the text.
constexpr std::size_t Utf8Room(std::size_t bytes) {
    return 4 * bytes + 16;  // a byte's \xHH, and a vector store's spare
}
char* PutUtf8(std::string_view gbk, char* d, bool escape);

// GBK as the contents of a JSON string, without the quotes: UTF-8 with '"', '\\' and the bytes
// below 0x20 escaped as JSON asks, and U+FFFD for each byte that does not decode. Returns whether
// every byte decoded; then the text encoded back to GBK gives exactly these bytes.
bool AppendJsonUtf8(std::string_view gbk, std::string& out);

// The same into memory, for a writer that sizes its output once for many texts: writes at `d`,
// which must have JsonUtf8Room(gbk.size()) bytes (it may write past what it keeps, within
// them), returns the end of the text and clears `whole` when some byte does not decode.
constexpr std::size_t JsonUtf8Room(std::size_t bytes) {
    return 6 * bytes + 16;  // a control byte's \u00XX, and a vector store's spare
}
char* PutJsonUtf8(std::string_view gbk, char* d, bool& whole);

// Offset of the first byte that is not part of a valid GBK character, or npos.
std::size_t FindInvalid(std::string_view gbk);

// UTF-8 literal of this program converted to GBK. Throws std::logic_error when the literal has
// no GBK form (or is not UTF-8): that is a mistake in the program, not in its input.
std::string Literal(std::string_view utf8);

}  // namespace gbk
