#pragma once
// Text that came from outside (arguments, paths, the environment, fields) as it may safely reach
// a terminal: a terminal takes control characters as commands, so they and bytes that are not
// UTF-8 are written \xHH. Both programs' messages use this one rule.

#include <cstddef>
#include <string>
#include <string_view>

// The length of the UTF-8 character at the start of `s`, or 0 when it is not one (a stray or
// missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t Utf8CharLength(std::string_view s);

bool IsUtf8(std::string_view s);

// `text` with C0, DEL and C1 controls, bytes that are not UTF-8 and each byte of `alsoEscape`
// (ASCII only) written \xHH; everything else, Chinese included, is kept.
std::string Printable(std::string_view text, std::string_view alsoEscape = {});

// The columns a terminal gives a character: two for East Asian wide and fullwidth characters
// (CJK, kana, Hangul, fullwidth forms), none for combining marks, one for the others.
int CharWidth(char32_t cp);
// The columns of a UTF-8 text; a byte that is no character counts one.
std::size_t TextWidth(std::string_view utf8);
