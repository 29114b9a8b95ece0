// Helpers shared by the core's tests: GBK fixtures written as UTF-8 literals, and a readable
// form of bytes for failure messages.
#pragma once

#include <string>
#include <string_view>

#include "core/gbk.h"

// GBK bytes of a UTF-8 literal (gbk::Literal throws for a literal with no GBK form).
inline std::string G(std::string_view utf8) {
    return gbk::Literal(utf8);
}

inline std::string Hex(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        out += ' ';
    }
    return out;
}
