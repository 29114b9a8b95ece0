// A strict reader of JSON (RFC 8259) for tests and the fuzzer: it rejects what a strict parser
// rejects (invalid UTF-8, raw control characters in strings, lone surrogates, trailing commas,
// trailing bytes) and keeps object members in order, so that a test can see exactly what a
// writer produced.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testjson {

// Parses JSON text by recursive descent into a tree of SValue nodes, with one cursor moving
// forward over the text. Parse wraps a CReader, whose Document reads the outermost value; Value
// looks at the first character and hands over to the reader for that kind, and objects and arrays
// call Value again for their contents. A failure records a message and returns false up through
// the callers, so a half-built tree is dropped. The cursor is not rewound, so a reader serves for
// one Document call. FieldBytes works on a finished tree and turns a card's member back into
// bytes.
struct SMember;

// One node of the tree. `type` tells which of the other fields counts; the rest keep their
// defaults.
struct SValue {
    enum EType { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
    bool boolean = false;
    // Numbers stay unconverted, so 1.0 and 1 remain distinct and no digits are lost.
    std::string text;  // a string's UTF-8, or a number as written
    std::vector<SValue> items;
    // SMember is still incomplete here, which std::vector permits as long as it is complete before
    // the vector's members are used; hence Find is defined below SMember.
    std::vector<SMember> members;

    // The member named `key`, or null.
    const SValue* Find(std::string_view key) const;
};

struct SMember {
    std::string first;  // the name
    SValue second;
};

// Scans in document order, so the first of several equal names wins. A value that is not an object
// has no members and gives null. The pointer leads into this tree and lasts no longer than it.
inline const SValue* SValue::Find(std::string_view key) const {
    for (const SMember& member : members) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

// Holds a view, so the text must outlive the reader. The cursor never passes the end of the text,
// which the substr calls rely on: substr throws for a start beyond the end.
class CReader {
public:
    explicit CReader(std::string_view text) : m_s(text) {}

    // One value and nothing but white space after it; nullopt with Error() set otherwise.
    std::optional<SValue> Document() {
        SValue value;
        if (!Value(value, 0)) return std::nullopt;
        Blank();
        // For "{} x" the value ends at byte 2, the blank is skipped, and the error names byte 3.
        if (m_pos != m_s.size()) return Fail("bytes after the value");
        return value;
    }
    const std::string& Error() const { return m_error; }
    // After a failure this can lie just past the offending character, since escapes are consumed
    // before they are judged.
    std::size_t Position() const { return m_pos; }

private:
    // Keeps the first message only. Returning nullopt lets Document fail in a single statement;
    // Bad does the same for the bool methods.
    std::nullopt_t Fail(const char* why) {
        if (m_error.empty()) m_error = std::string(why) + " at byte " + std::to_string(m_pos);
        return std::nullopt;
    }
    bool Bad(const char* why) {
        Fail(why);
        return false;
    }
    void Blank() {
        while (m_pos < m_s.size() &&
               (m_s[m_pos] == ' ' || m_s[m_pos] == '\t' || m_s[m_pos] == '\n' || m_s[m_pos] == '\r'))
            ++m_pos;
    }
    // At the end of the text substr gives a shorter piece, so "tru" simply differs. What follows
    // the word is left to the caller: "truex" passes here and fails on the x.
    bool Literal(std::string_view word) {
        if (m_s.substr(m_pos, word.size()) != word) return Bad("bad literal");
        m_pos += word.size();
        return true;
    }
    bool Value(SValue& v, int depth) {
        // Bounds the recursion, and with it the stack. The outermost value has depth 0, so 65
        // nested arrays are accepted if the innermost is empty; a value inside that one would have
        // depth 65.
        if (depth > 64) return Bad("too deep");
        Blank();
        if (m_pos >= m_s.size()) return Bad("end of input");
        const char c = m_s[m_pos];
        if (c == '{') return Object(v, depth);
        if (c == '[') return Array(v, depth);
        if (c == '"') {
            v.type = SValue::kString;
            return String(v.text);
        }
        if (c == 't' || c == 'f') {
            v.type = SValue::kBool;
            v.boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v.type = SValue::kNull;
            return Literal("null");
        }
        // Whatever starts no other kind is tried as a number, so in "[1,]" the bracket after the
        // comma is reported as "bad number at byte 3".
        v.type = SValue::kNumber;
        return Number(v.text);
    }
    bool Object(SValue& v, int depth) {
        v.type = SValue::kObject;
        ++m_pos;
        Blank();
        // The empty object is settled before the loop. Inside it a comma leads back to the demand
        // for a name, so a closing brace after a comma is refused.
        if (m_pos < m_s.size() && m_s[m_pos] == '}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            Blank();
            if (m_pos >= m_s.size() || m_s[m_pos] != '"') return Bad("member name expected");
            std::string key;
            if (!String(key)) return false;
            Blank();
            if (m_pos >= m_s.size() || m_s[m_pos] != ':') return Bad("':' expected");
            ++m_pos;
            SValue member;
            if (!Value(member, depth + 1)) return false;
            // Repeated names are all kept, not merged, so a test can detect them.
            v.members.push_back(SMember{std::move(key), std::move(member)});
            Blank();
            if (m_pos < m_s.size() && m_s[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_s.size() && m_s[m_pos] == '}') {
                ++m_pos;
                return true;
            }
            return Bad("',' or '}' expected");
        }
    }
    bool Array(SValue& v, int depth) {
        v.type = SValue::kArray;
        ++m_pos;
        Blank();
        // As with objects, a closing bracket is accepted here or after an item, not after a comma.
        if (m_pos < m_s.size() && m_s[m_pos] == ']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            SValue item;
            if (!Value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            Blank();
            if (m_pos < m_s.size() && m_s[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_s.size() && m_s[m_pos] == ']') {
                ++m_pos;
                return true;
            }
            return Bad("',' or ']' expected");
        }
    }
    // Needs at least one digit but sets no message, so that Number can say which part was wrong.
    bool Digits() {
        const std::size_t start = m_pos;
        while (m_pos < m_s.size() && m_s[m_pos] >= '0' && m_s[m_pos] <= '9') ++m_pos;
        return m_pos > start;
    }
    bool Number(std::string& out) {
        const std::size_t start = m_pos;
        if (m_pos < m_s.size() && m_s[m_pos] == '-') ++m_pos;
        // A leading zero ends the integer part. In "01" the 1 stays unread and the caller rejects
        // it.
        if (m_pos < m_s.size() && m_s[m_pos] == '0') {
            ++m_pos;
        } else if (!Digits()) {
            return Bad("bad number");
        }
        if (m_pos < m_s.size() && m_s[m_pos] == '.') {
            ++m_pos;
            if (!Digits()) return Bad("bad fraction");
        }
        if (m_pos < m_s.size() && (m_s[m_pos] == 'e' || m_s[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_s.size() && (m_s[m_pos] == '+' || m_s[m_pos] == '-')) ++m_pos;
            if (!Digits()) return Bad("bad exponent");
        }
        out.assign(m_s.substr(start, m_pos - start));
        return true;
    }
    // Appends a code point as UTF-8: U+706B becomes E7 81 AB. The caller has already ruled out
    // surrogates.
    static void Put(char32_t cp, std::string& out) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool Hex4(char32_t& cp) {
        if (m_pos + 4 > m_s.size()) return Bad("short \\u escape");
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = m_s[m_pos++];
            cp <<= 4;
            if (h >= '0' && h <= '9') {
                cp |= h - '0';
            } else if (h >= 'a' && h <= 'f') {
                cp |= h - 'a' + 10;
            } else if (h >= 'A' && h <= 'F') {
                cp |= h - 'A' + 10;
            } else {
                return Bad("bad \\u escape");
            }
        }
        return true;
    }
    // One UTF-8 character of a string, checked: shortest form, no surrogates, at most U+10FFFF.
    bool Utf8(std::string& out) {
        const auto c = static_cast<unsigned char>(m_s[m_pos]);
        std::size_t len = 0;
        char32_t cp = 0;
        // The high bits of the lead byte give the length. A stray continuation byte (80 to BF)
        // matches none of the patterns and ends in the last branch.
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return Bad("invalid UTF-8 lead byte");
        }
        if (m_pos + len > m_s.size()) return Bad("truncated UTF-8");
        for (std::size_t k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(m_s[m_pos + k]);
            if ((t & 0xC0) != 0x80) return Bad("invalid UTF-8 continuation");
            cp = (cp << 6) | (t & 0x3F);
        }
        // C0 AF would decode to 2F, below the two-byte minimum of 80, so the overlong form is
        // refused; ED A0 80 gives D800, a surrogate.
        const char32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Bad("invalid UTF-8");
        out.append(m_s.substr(m_pos, len));
        m_pos += len;
        return true;
    }
    // Expects the cursor on the opening quote, which callers have checked. Appends to `out`
    // without clearing it, so they pass an empty string.
    bool String(std::string& out) {
        ++m_pos;  // the opening quote
        for (;;) {
            if (m_pos >= m_s.size()) return Bad("unterminated string");
            const auto c = static_cast<unsigned char>(m_s[m_pos]);
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c < 0x20) return Bad("raw control character in a string");
            // Utf8 moves the cursor over the whole character itself, so this must come before the
            // single step below.
            if (c >= 0x80) {
                if (!Utf8(out)) return false;
                continue;
            }
            ++m_pos;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (m_pos >= m_s.size()) return Bad("unterminated escape");
            const char e = m_s[m_pos++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    char32_t cp = 0;
                    if (!Hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return Bad("lone low surrogate");
                    // A high surrogate must be followed at once by an escaped low one. D83D with
                    // DE00 gives 10000 + F400 + 200 = 1F600 (hex).
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        char32_t low = 0;
                        if (m_s.substr(m_pos, 2) != "\\u") return Bad("lone high surrogate");
                        m_pos += 2;
                        if (!Hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return Bad("bad low surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    Put(cp, out);
                    break;
                }
                default:
                    return Bad("unknown escape");
            }
        }
    }

    std::string_view m_s;
    std::size_t m_pos = 0;
    std::string m_error;
};

// The result owns its strings, so `text` may go away afterwards. `error` is written on failure
// only and keeps its old content on success.
inline std::optional<SValue> Parse(std::string_view text, std::string* error = nullptr) {
    CReader reader(text);
    std::optional<SValue> value = reader.Document();
    if (!value && error) *error = reader.Error();
    return value;
}

// The bytes a card field stands for in the writer's JSON: "<key>_hex" when present, otherwise
// the text encoded to GBK by `encode` (nullopt when it has no GBK form).
inline std::optional<std::string> FieldBytes(const SValue& card, const std::string& key,
                                             std::optional<std::string> (*encode)(std::string_view)) {
    // The hex form takes precedence, and a malformed one gives nullopt instead of falling back to
    // the text. Lower-case digits and odd lengths count as malformed; an empty string gives empty
    // bytes.
    if (const SValue* hex = card.Find(key + "_hex")) {
        if (hex->type != SValue::kString || hex->text.size() % 2 != 0) return std::nullopt;
        std::string bytes;
        for (std::size_t i = 0; i < hex->text.size(); i += 2) {
            auto nibble = [](char h) -> int {
                if (h >= '0' && h <= '9') return h - '0';
                if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                return -1;
            };
            const int hi = nibble(hex->text[i]), lo = nibble(hex->text[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // "B7" gives 11 * 16 + 7 = 183, the byte B7.
            bytes += static_cast<char>(hi * 16 + lo);
        }
        return bytes;
    }
    const SValue* text = card.Find(key);
    // A missing or non-string member gives the same nullopt as text that `encode` cannot convert,
    // so the caller cannot tell them apart.
    if (text == nullptr || text->type != SValue::kString) return std::nullopt;
    return encode(text->text);
}

}  // namespace testjson
