#include "core/terminal_text.h"

#include <gtest/gtest.h>

// What reaches a terminal: controls and broken UTF-8 escaped, characters of any script kept.
TEST(TerminalText, EscapesControlsAndBytesThatAreNotUtf8) {
    const struct {
        std::string_view in;
        std::string_view also;
        std::string_view out;
        bool utf8;
    } cases[] = {
        {"plain 卡片", "", "plain 卡片", true},
        {"\x1B[2J", "", "\\x1B[2J", true},       // ESC: a terminal command
        {"a\tb\x7F", "", "a\\x09b\\x7F", true},  // C0 and DEL
        {"\xC2\x9B"
         "2J",
         "", "\\xC2\\x9B2J", true},                      // C1 CSI, a whole character
        {"\xC2\xA0", "", "\xC2\xA0", true},              // no-break space is printable
        {"\xFF\xE6\x98", "", "\\xFF\\xE6\\x98", false},  // stray byte, character cut short
        {"\xED\xA0\x80", "", "\\xED\\xA0\\x80", false},  // a surrogate
        {"\xC0\xAF", "", "\\xC0\\xAF", false},           // an overlong slash
        {"a\"b\\c", "", "a\"b\\c", true},
        {"a\"b\\c", "\"\\", "a\\x22b\\x5Cc", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Printable(c.in, c.also), c.out) << c.in;
        EXPECT_EQ(IsUtf8(c.in), c.utf8) << c.in;
    }
}
