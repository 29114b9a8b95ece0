/*
 * Walks UTF-8 text one character at a time, with Utf8CharLength as the single judge of what is
 * well formed. The other loops advance by the length it returns and differ in how they take a 0:
 * IsUtf8 gives up, Printable escapes one byte and goes on, TextWidth counts one column and goes
 * on.
 */
#include "core/terminal_text.h"

std::size_t Utf8CharLength(std::string_view s) {
    if (s.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(0);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    // Narrowing the second byte is enough to reject overlong forms, surrogates and values past
    // U+10FFFF: E0 80 80 fails because 80 is below A0.
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size test comes first, so byte(1) is not read from a text cut short.
    if (s.size() < n || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return n;
}

bool IsUtf8(std::string_view s) {
    for (std::size_t n; !s.empty(); s.remove_prefix(n)) {
        if ((n = Utf8CharLength(s)) == 0) return false;
    }
    return true;
}

std::string Printable(std::string_view text, std::string_view alsoEscape) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t n; !text.empty(); text.remove_prefix(n)) {
        const auto c = static_cast<unsigned char>(text[0]);
        n = Utf8CharLength(text);
        // C1 controls are two bytes in UTF-8, C2 80 to C2 9F; C2 A0 is already printable.
        const bool control =
            c < 0x20 || c == 0x7F || (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0);
        // Only ASCII is looked up in alsoEscape, so a multi-byte character is not escaped for a
        // byte it contains.
        const bool escape =
            n == 0 || control || (c < 0x80 && alsoEscape.find(text[0]) != std::string_view::npos);
        // A bad byte is consumed alone, so the next one gets a fresh chance to start a character.
        if (n == 0) n = 1;
        if (!escape) {
            out.append(text.substr(0, n));
            continue;
        }
        for (const char ch : text.substr(0, n)) {
            const auto b = static_cast<unsigned char>(ch);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

int CharWidth(char32_t cp) {
    // The wide ranges of Unicode's East Asian Width (W and F) that a card text can hold.
    static constexpr char32_t kWide[][2] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
    };
    if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F)) return 0;
    for (const auto& range : kWide) {
        if (cp >= range[0] && cp <= range[1]) return 2;
    }
    return 1;
}

std::size_t TextWidth(std::string_view utf8) {
    std::size_t width = 0;
    while (!utf8.empty()) {
        const std::size_t n = Utf8CharLength(utf8);
        if (n == 0) {
            ++width;
            utf8.remove_prefix(1);
            continue;
        }
        const auto byte = [&](std::size_t i) {
            return static_cast<char32_t>(static_cast<unsigned char>(utf8[i]));
        };
        // The shift leaves the lead byte's payload bits. E5 8D A1 gives 5, then 0x14D, then
        // 0x5361, which is two columns wide. ASCII is taken whole, since a shift by 1 would lose
        // bit 6.
        char32_t cp = n == 1 ? byte(0) : byte(0) & (0x7F >> n);
        for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
        width += static_cast<std::size_t>(CharWidth(cp));
        utf8.remove_prefix(n);
    }
    return width;
}
