// The regular expression of a `~` term: RE2, so that matching takes time linear in the text
// whatever the pattern, matched against a field's text decoded to UTF-8 (a byte that is no GBK
// character reads as U+FFFD). The literal text that every match holds is kept in GBK for the
// line prefilter, as RE2's own prefilter finds it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

class CTermRegex {
public:
    // nullopt with `error` set (UTF-8) when RE2 refuses the pattern (UTF-8).
    static std::shared_ptr<const CTermRegex> Make(std::string_view pattern, bool foldCase,
                                                  std::string* error);
    ~CTermRegex();

    // Whether the pattern matches somewhere in the GBK text.
    bool Matches(std::string_view gbk) const;
    // GBK bytes that every text the pattern matches holds; empty when no such text is known.
    std::string_view Needle() const { return m_needle; }
    const std::string& Pattern() const { return m_pattern; }
    bool FoldsCase() const { return m_bFoldCase; }

private:
    CTermRegex() = default;

    std::unique_ptr<re2::RE2> m_re;
    std::string m_pattern;
    bool m_bFoldCase = false;
    std::string m_needle;
};

// A pattern written between slashes, /PATTERN/FLAGS, with \/ for a slash inside it; the flag i
// folds case. `text` begins with the first slash.
struct SRegexLiteral {
    std::string pattern;  // \/ already a slash; every other escape is left to RE2
    bool foldCase = false;
    std::size_t end = 0;  // the offset in `text` after the flags
};
// nullopt with `error` set when the closing slash is missing or a flag is unknown. The flags
// are the letters right after the closing slash.
std::optional<SRegexLiteral> ParseRegexLiteral(std::string_view text, std::string* error);
