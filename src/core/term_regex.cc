#include "core/term_regex.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <vector>

#include "core/gbk.h"

namespace {

// Whether a UTF-8 text is made of CJK ideographs alone: they have no case, so RE2's prefilter,
// which lower-cases what it extracts, gives them back as written, and they map one to one to GBK.
bool IsIdeographs(std::string_view utf8) {
    if (utf8.empty() || utf8.size() % 3 != 0) return false;
    for (std::size_t i = 0; i < utf8.size(); i += 3) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
        const auto b2 = static_cast<unsigned char>(utf8[i + 2]);
        if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
        const unsigned cp = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        if (cp < 0x4E00 || cp > 0x9FFF) return false;
    }
    return true;
}

// The longest literal that every match holds, by RE2's prefilter: an atom is needed when the
// pattern cannot match with every other atom present.
std::string NeededLiteral(std::string_view pattern, const RE2::Options& options) {
    re2::FilteredRE2 filter(/*min_atom_len=*/2);
    int id = 0;
    if (filter.Add(re2::StringPiece(pattern.data(), pattern.size()), options, &id) != RE2::NoError) return {};
    std::vector<std::string> atoms;
    filter.Compile(&atoms);
    std::string best;
    std::vector<int> others, potential;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (atoms[i].size() <= best.size() || !IsIdeographs(atoms[i])) continue;
        others.clear();
        for (std::size_t k = 0; k < atoms.size(); ++k) {
            if (k != i) others.push_back(static_cast<int>(k));
        }
        filter.AllPotentials(others, &potential);
        if (!potential.empty()) continue;
        if (std::optional<std::string> bytes = gbk::FromUtf8(atoms[i])) best = std::move(*bytes);
    }
    return best;
}

}  // namespace

CTermRegex::~CTermRegex() = default;

std::shared_ptr<const CTermRegex> CTermRegex::Make(std::string_view pattern, bool foldCase,
                                                   std::string* error) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_case_sensitive(!foldCase);
    options.set_never_capture(true);
    options.set_log_errors(false);
    auto re = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!re->ok()) {
        if (error) *error = re->error();
        return nullptr;
    }
    std::shared_ptr<CTermRegex> made(new CTermRegex());
    made->m_re = std::move(re);
    made->m_pattern = std::string(pattern);
    made->m_bFoldCase = foldCase;
    made->m_needle = NeededLiteral(pattern, options);
    return made;
}

bool CTermRegex::Matches(std::string_view gbk) const {
    // ASCII reads the same in UTF-8; anything else is decoded into a buffer of the thread's own.
    bool ascii = true;
    for (char c : gbk) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return RE2::PartialMatch(re2::StringPiece(gbk.data(), gbk.size()), *m_re);
    thread_local std::string utf8;
    utf8.clear();
    gbk::AppendUtf8(gbk, utf8, /*escape=*/false);
    return RE2::PartialMatch(utf8, *m_re);
}

std::optional<SRegexLiteral> ParseRegexLiteral(std::string_view text, std::string* error) {
    SRegexLiteral literal;
    std::size_t i = 1;
    for (;; ++i) {
        if (i >= text.size()) {
            if (error) *error = "the regular expression has no closing /";
            return std::nullopt;
        }
        if (text[i] == '/') break;
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '/') {
            literal.pattern += '/';
            ++i;
            continue;
        }
        literal.pattern += text[i];
    }
    for (++i; i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z'));
         ++i) {
        if (text[i] != 'i') {
            if (error)
                *error = std::string("unknown flag \"") + text[i] +
                         "\" after the regular expression (i folds case)";
            return std::nullopt;
        }
        literal.foldCase = true;
    }
    literal.end = i;
    return literal;
}
