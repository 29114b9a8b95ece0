/*
 * Turns the text of a query into a tree of terms, rewrites that tree into a smaller one with the
 * same meaning, prints it, and tests cards against it. ParseQuery checks length and UTF-8, then
 * hands the text to a recursive descent parser whose levels run from or through and down to a
 * single term, all moving one shared position. A level that gets null from the one below passes it
 * straight up, so the first error ends the parse. The other functions walk the finished tree by
 * recursion. QueryNeedles draws from it texts that a passing card must hold, so that cards without
 * them can be skipped before PassesQuery is asked.
 */
#include "core/query.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>

#include "core/card_model.h"
#include "core/term_regex.h"
#include "core/terminal_text.h"

namespace {

using EKind = SQueryNode::EKind;

enum class EKeyword { kNone, kAnd, kOr, kNot };

// Or binds loosest, then and, then negation: "a or b c" becomes or(a, and(b, c)), and "-a b"
// becomes and(not a, b). One object parses one text, since m_pos and m_failed are not reset.
class CQueryParser {
public:
    // The text is held as a view and must outlive the parser. Either pointer may be null, and then
    // errors or notes are dropped.
    CQueryParser(std::string_view text, SQueryError* error, std::vector<SQueryNote>* notes)
        : m_text(text), m_error(error), m_notes(notes) {}

    std::optional<SQueryNode> Parse() {
        SkipBlanks();
        if (m_pos == m_text.size()) return Fail("an empty query: give at least one term", 0);
        std::optional<SQueryNode> root = Or(0);
        if (!root) return std::nullopt;
        SkipBlanks();
        // Or returns a tree only at the end of the text or in front of a ")", so anything left
        // here is a closing parenthesis that no level opened.
        if (m_pos < m_text.size()) return Fail("\")\" without its \"(\"", m_pos);
        return root;
    }

private:
    // Keeps the first error only, so a later, vaguer one cannot replace it. Returning nullopt lets
    // a caller fail and leave in one statement.
    std::nullopt_t Fail(std::string message, std::size_t offset) {
        if (m_error && !m_failed) *m_error = SQueryError{std::move(message), offset};
        m_failed = true;
        return std::nullopt;
    }

    // Blanks: ASCII white space and the ideographic space (U+3000) a Chinese input method types.
    std::size_t BlankAt(std::size_t at) const {
        // Gives the length of the blank in bytes, 0 for none, so callers can step by it. The bound
        // is tested first because substr throws when it starts past the end.
        if (at >= m_text.size()) return 0;
        const char c = m_text[at];
        if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
        return m_text.substr(at, 3) == "\xE3\x80\x80" ? 3 : 0;
    }
    void SkipBlanks() {
        while (std::size_t n = BlankAt(m_pos)) m_pos += n;
    }
    bool JoinerAt(std::size_t at) const {
        const std::string_view two = m_text.substr(at, 2);
        return two == "&&" || two == "||";
    }
    // Where a word ends: a blank, a parenthesis, && or ||, or the end.
    bool WordEndsAt(std::size_t at) const {
        return at >= m_text.size() || BlankAt(at) != 0 || m_text[at] == '(' || m_text[at] == ')' ||
               JoinerAt(at);
    }
    // Sets `length` only when a keyword is found. The signs && and || count wherever they stand,
    // but a word counts only if it ends there: "orange" is not "or", while "not(" is "not". Mixed
    // case such as "And" stays an ordinary word.
    EKeyword KeywordAt(std::size_t at, std::size_t& length) const {
        if (JoinerAt(at)) {
            length = 2;
            return m_text[at] == '&' ? EKeyword::kAnd : EKeyword::kOr;
        }
        static constexpr std::pair<std::string_view, EKeyword> kWords[] = {
            {"and", EKeyword::kAnd}, {"AND", EKeyword::kAnd}, {"or", EKeyword::kOr},
            {"OR", EKeyword::kOr},   {"not", EKeyword::kNot}, {"NOT", EKeyword::kNot},
        };
        for (const auto& [word, keyword] : kWords) {
            if (m_text.substr(at, word.size()) == word && WordEndsAt(at + word.size())) {
                length = word.size();
                return keyword;
            }
        }
        return EKeyword::kNone;
    }
    // The operator at `at`, or null.
    const SOperatorInfo* OperatorAt(std::size_t at) const {
        // The first entry that fits wins, so an operator that begins with another one must stand
        // before it in kOperatorTable, or the shorter would be taken.
        for (const SOperatorInfo& o : kOperatorTable) {
            if (m_text.substr(at, o.text.size()) == o.text) return &o;
        }
        return nullptr;
    }

    std::optional<SQueryNode> Or(int depth) {
        std::vector<SQueryNode> children;
        for (;;) {
            std::optional<SQueryNode> child = And(depth);
            if (!child) return std::nullopt;
            children.push_back(std::move(*child));
            SkipBlanks();
            std::size_t length = 0;
            if (KeywordAt(m_pos, length) != EKeyword::kOr) break;
            m_pos += length;
        }
        return Joined(EKind::kOr, std::move(children));
    }

    // Terms side by side are joined as if "and" stood between them.
    std::optional<SQueryNode> And(int depth) {
        std::vector<SQueryNode> children;
        for (;;) {
            std::optional<SQueryNode> child = Unary(depth);
            if (!child) return std::nullopt;
            children.push_back(std::move(*child));
            SkipBlanks();
            if (m_pos >= m_text.size() || m_text[m_pos] == ')') break;
            std::size_t length = 0;
            const EKeyword keyword = KeywordAt(m_pos, length);
            if (keyword == EKeyword::kOr) break;
            // Only an explicit and is stepped over. With no keyword, or with a not, the position
            // stays put and Unary reads what is there, so "a not b" is and(a, not b).
            if (keyword == EKeyword::kAnd) m_pos += length;
        }
        return Joined(EKind::kAnd, std::move(children));
    }

    // A lone child is returned as it is, so the parser makes no and or or of one child. Both
    // callers pass at least one child, which the index below relies on.
    static SQueryNode Joined(EKind kind, std::vector<SQueryNode> children) {
        if (children.size() == 1) return std::move(children[0]);
        SQueryNode node;
        node.kind = kind;
        node.offset = children[0].offset;
        node.children = std::move(children);
        return node;
    }

    // `depth` counts the negations and parentheses around this point; terms side by side do not
    // add to it.
    std::optional<SQueryNode> Unary(int depth) {
        SkipBlanks();
        const std::size_t start = m_pos;
        if (m_pos >= m_text.size()) return Fail("the query ends where a term should be", start);
        if (m_text[m_pos] == ')') return Fail("a term should stand before \")\"", start);
        std::size_t length = 0;
        const EKeyword keyword = KeywordAt(m_pos, length);
        if (keyword == EKeyword::kAnd || keyword == EKeyword::kOr)
            return Fail("a term should stand before \"" + std::string(m_text.substr(m_pos, length)) + "\"",
                        start);
        // "!=" is an operator, so its "!" must not be taken as a negation of what follows; it is
        // left to Term.
        const bool bang = m_text[m_pos] == '!' && m_text.substr(m_pos, 2) != "!=";
        const bool negation = keyword == EKeyword::kNot || m_text[m_pos] == '-' || bang;
        // Tested before going down, so it bounds the recursion of the parser and, for a parsed
        // tree, of the functions that walk it. In "--a" the signs stand at depths 0 and 1.
        if ((negation || m_text[m_pos] == '(') && depth >= kMaxQueryDepth)
            return Fail("nested more than " + std::to_string(kMaxQueryDepth) + " levels deep", start);
        if (negation) {
            m_pos += keyword == EKeyword::kNot ? length : 1;
            // Calls Unary and not And, so a negation covers just the next term or parenthesis.
            std::optional<SQueryNode> child = Unary(depth + 1);
            if (!child) return std::nullopt;
            SQueryNode node;
            node.kind = EKind::kNot;
            node.offset = start;
            node.children.push_back(std::move(*child));
            return node;
        }
        if (m_text[m_pos] == '(') {
            ++m_pos;
            std::optional<SQueryNode> inner = Or(depth + 1);
            if (!inner) return std::nullopt;
            SkipBlanks();
            // Or stops only at a ")" or at the end, so failing here means the text ran out. The
            // message names the column of the opening parenthesis, while the error's offset is the
            // byte where the text ends.
            if (m_pos >= m_text.size() || m_text[m_pos] != ')')
                return Fail("\")\" missing for the \"(\" at column " + std::to_string(DisplayColumn(start)),
                            m_pos);
            ++m_pos;
            return inner;
        }
        return Term();
    }

    // The display column (East Asian wide characters count two) of a byte, from 1.
    std::size_t DisplayColumn(std::size_t offset) const { return TextWidth(m_text.substr(0, offset)) + 1; }

    // A quoted text at m_pos, unescaped; m_pos after it.
    std::optional<std::string> Quoted() {
        // m_pos moves only when the closing quote is found, and an unclosed text is reported at
        // its opening quote.
        const std::size_t open = m_pos;
        std::string text;
        for (std::size_t i = open + 1; i < m_text.size(); ++i) {
            const char c = m_text[i];
            if (c == '"') {
                m_pos = i + 1;
                return text;
            }
            // A backslash escapes only a quote or another backslash; before anything else it stays
            // in the text, so "a\d" keeps all three characters.
            if (c == '\\' && i + 1 < m_text.size() && (m_text[i + 1] == '"' || m_text[i + 1] == '\\')) ++i;
            text += m_text[i];
        }
        Fail("the quoted text has no closing \"", open);
        return std::nullopt;
    }
    std::optional<SRegexLiteral> Regex() {
        std::string why;
        std::optional<SRegexLiteral> literal = ParseRegexLiteral(m_text.substr(m_pos), &why);
        if (!literal) {
            Fail(why, m_pos);
            return std::nullopt;
        }
        // `end` counts from the start of the view passed in, which began at m_pos, so it is added
        // and not assigned.
        m_pos += literal->end;
        return literal;
    }
    // After a quoted text or a pattern, the word must end.
    bool WordEnds() {
        // Refuses "a"b, where it would be unclear whether b belongs to the value; "a"(b) and
        // "a"&&b are accepted.
        if (WordEndsAt(m_pos)) return true;
        Fail("a blank or a parenthesis should follow here", m_pos);
        return false;
    }
    // Stopping at an operator finds the end of a name; not stopping reads a value, which may then
    // hold operator signs. It steps by whole characters, and by at least one byte so that the loop
    // ends.
    std::size_t WordEnd(std::size_t from, bool stopAtOperator) const {
        std::size_t i = from;
        while (!WordEndsAt(i) && !(stopAtOperator && OperatorAt(i) != nullptr)) {
            const std::size_t n = Utf8CharLength(m_text.substr(i));
            i += n == 0 ? 1 : n;
        }
        return i;
    }

    std::optional<SQueryNode> MakeTerm(std::string_view name, ETermOp op, std::string_view value,
                                       bool foldCase, std::size_t start, std::size_t valueAt) {
        // The name is checked apart from the value so that each error points at its own place: an
        // unknown name at `start`, a bad value at `valueAt`.
        if (CriterionNamed(name) < 0) {
            return Fail("unknown name \"" + std::string(name) + "\"; the names: " + CriterionNameList(),
                        start);
        }
        std::string why;
        std::optional<SFilterTerm> term = MakeFilterTerm(name, op, value, foldCase, &why);
        if (!term) return Fail(why, valueAt);
        // Notes are added as terms are read, so those of earlier terms remain even if the query
        // fails further on.
        if (m_notes) {
            if (std::string note = TermNote(*term); !note.empty())
                m_notes->push_back({std::move(note), start});
        }
        SQueryNode node;
        node.term = std::move(*term);
        node.offset = start;
        return node;
    }

    std::optional<SQueryNode> Term() {
        const std::size_t start = m_pos;
        // A value without a name goes through MakeTerm under this label, the same way as a name
        // that was typed.
        const std::string_view any = kCriterionTable[kCritAny].label;
        if (m_text[m_pos] == '"') {
            std::optional<std::string> value = Quoted();
            if (!value || !WordEnds()) return std::nullopt;
            // The unescaped text lives only in this block, so the term must not keep a view of it.
            return MakeTerm(any, ETermOp::kEq, *value, false, start, start);
        }
        if (m_text[m_pos] == '/') {
            std::optional<SRegexLiteral> literal = Regex();
            if (!literal || !WordEnds()) return std::nullopt;
            return MakeTerm(any, ETermOp::kMatch, literal->pattern, literal->foldCase, start, start);
        }
        const std::size_t wordEnd = WordEnd(m_pos, /*stopAtOperator=*/true);
        // Blanks may stand before an operator but not after it: "name ==x" has the value x.
        std::size_t opAt = wordEnd;
        while (std::size_t n = BlankAt(opAt)) opAt += n;
        const SOperatorInfo* op = OperatorAt(opAt);
        if (op == nullptr || (opAt != wordEnd && wordEnd == start)) {
            // A word alone: a bare value, operators and all.
            m_pos = WordEnd(m_pos, /*stopAtOperator=*/false);
            return MakeTerm(any, ETermOp::kEq, m_text.substr(start, m_pos - start), false, start, start);
        }
        if (wordEnd == start) return Fail("a NAME should stand before " + std::string(op->text), opAt);
        const std::string_view name = m_text.substr(start, wordEnd - start);
        // A blank after the operator ends the value: name== x is name=="" and x.
        m_pos = opAt + op->text.size();
        const std::size_t valueAt = m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '"') {
            std::optional<std::string> value = Quoted();
            if (!value || !WordEnds()) return std::nullopt;
            return MakeTerm(name, op->op, *value, false, start, valueAt);
        }
        if (m_pos < m_text.size() && m_text[m_pos] == '/') {
            // A value that merely starts with a slash has to be quoted to go with another
            // operator.
            if (op->op != ETermOp::kMatch)
                return Fail("a /regular expression/ goes with ~, not " + std::string(op->text), valueAt);
            std::optional<SRegexLiteral> literal = Regex();
            if (!literal || !WordEnds()) return std::nullopt;
            return MakeTerm(name, op->op, literal->pattern, literal->foldCase, start, valueAt);
        }
        m_pos = WordEnd(m_pos, /*stopAtOperator=*/false);
        return MakeTerm(name, op->op, m_text.substr(valueAt, m_pos - valueAt), false, start, valueAt);
    }

    std::string_view m_text;
    // A byte offset into m_text, kept on the start of a character and at most the text's size.
    std::size_t m_pos = 0;
    SQueryError* m_error;
    std::vector<SQueryNote>* m_notes;
    bool m_failed = false;
};

// Terms that one look-up can answer together: the same name and operator.
using FTermKey = std::pair<int, ETermOp>;

}  // namespace

std::optional<SQueryNode> ParseQuery(std::string_view utf8, SQueryError* error,
                                     std::vector<SQueryNote>* notes) {
    // Tested first, so that an overlong text is not scanned at all.
    if (utf8.size() > kMaxQueryBytes) {
        if (error) {
            *error = {
                "the query is longer than " + std::to_string(kMaxQueryBytes) + " bytes, the most it may be",
                kMaxQueryBytes};
        }
        return std::nullopt;
    }
    // The parser steps by characters and relies on this check. A length of 0 marks a bad sequence
    // and would also keep the loop from advancing.
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = Utf8CharLength(utf8.substr(i));
        if (n == 0) {
            if (error) *error = {"the query is not UTF-8", i};
            return std::nullopt;
        }
        i += n;
    }
    return CQueryParser(utf8, error, notes).Parse();
}

// Writes the tree in prefix form, with each operator in its own parentheses: a b or c gives (or
// (and a b) c), with DescribeTerm's text for each term.
std::string DescribeQuery(const SQueryNode& node) {
    switch (node.kind) {
        case EKind::kTerm:
            return DescribeTerm(node.term);
        case EKind::kNot:
            return "(not " + DescribeQuery(node.children[0]) + ")";
        case EKind::kAnd:
        case EKind::kOr: {
            std::string text = node.kind == EKind::kAnd ? "(and" : "(or";
            for (const SQueryNode& child : node.children) text += " " + DescribeQuery(child);
            return text + ")";
        }
    }
    return {};
}

// Works from the leaves up and consumes the node it is given. Each child is already in its
// smallest form when its parent looks at it, so one pass is enough.
SQueryNode Optimized(SQueryNode node) {
    if (node.kind == EKind::kTerm) return node;
    if (node.kind == EKind::kNot) {
        SQueryNode child = Optimized(std::move(node.children[0]));
        // Two negations cancel out: not(not a) gives a.
        if (child.kind == EKind::kNot) return std::move(child.children[0]);
        node.children[0] = std::move(child);
        return node;
    }
    const bool isOr = node.kind == EKind::kOr;
    std::vector<SQueryNode> flat;
    for (SQueryNode& child : node.children) {
        SQueryNode c = Optimized(std::move(child));
        // Lifts the children of an and inside an and, or of an or inside an or: and(a, and(b, c))
        // becomes and(a, b, c). One level suffices because the child has been flattened itself.
        if (c.kind == node.kind) {
            for (SQueryNode& grandchild : c.children) flat.push_back(std::move(grandchild));
        } else {
            flat.push_back(std::move(c));
        }
    }
    std::vector<SQueryNode> kept;
    std::unordered_set<std::string> seen;
    // Holds indexes and not pointers, since `kept` may move its elements as it grows.
    std::map<FTermKey, std::size_t> first;  // the first kept term of each name and operator
    // Runs parallel to `kept`, so every push to one needs a push to the other.
    std::vector<bool> joined;
    for (SQueryNode& c : flat) {
        if (c.kind != EKind::kTerm) {
            kept.push_back(std::move(c));
            joined.push_back(false);
            continue;
        }
        // Terms with the same description count as the same term, and a repeat changes neither an
        // and nor an or. Only terms are compared; repeated subtrees stay.
        if (!seen.insert(DescribeTerm(c.term)).second) continue;
        const FTermKey key{c.term.nName, c.term.op};
        // JoinTerms may refuse, and then the term is kept on its own. Later terms still try only
        // the first of their key, as emplace leaves an existing entry alone.
        if (const auto at = first.find(key);
            at != first.end() && JoinTerms(kept[at->second].term, c.term, isOr)) {
            joined[at->second] = true;
            continue;
        }
        first.emplace(key, kept.size());
        kept.push_back(std::move(c));
        joined.push_back(false);
    }
    // A term may have taken in many others, so it is prepared once after the last join and not
    // after each.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (joined[i]) PrepareTerm(kept[i].term);
    }
    // Repeats and joins can leave one child, as in "a a", and an operator over it would add
    // nothing.
    if (kept.size() == 1) return std::move(kept[0]);
    node.children = std::move(kept);
    return node;
}

// An empty list gives an and without children, which PassesQuery lets every card pass.
SQueryNode AllOf(std::vector<SQueryNode> nodes) {
    if (nodes.size() == 1) return std::move(nodes[0]);
    SQueryNode node;
    node.kind = EKind::kAnd;
    node.children = std::move(nodes);
    return node;
}

bool PassesQuery(const SCardSlice& card, const SQueryNode& node) {
    switch (node.kind) {
        case EKind::kTerm:
            return PassesTerm(card, node.term);
        case EKind::kNot:
            return !PassesQuery(card, node.children[0]);
        // Stops at the first child that settles the answer, so the order of children affects the
        // cost but not the result. Without children an and passes and an or does not.
        case EKind::kAnd:
            for (const SQueryNode& child : node.children) {
                if (!PassesQuery(card, child)) return false;
            }
            return true;
        case EKind::kOr:
            for (const SQueryNode& child : node.children) {
                if (PassesQuery(card, child)) return true;
            }
            return false;
    }
    return false;
}

// Appends to `needles` and leaves what is there. A not adds nothing, since a card passes it by
// failing the term inside. No needles means that nothing can be ruled out beforehand, not that no
// card passes.
void QueryNeedles(const SQueryNode& node, std::vector<std::string_view>& needles) {
    if (node.kind == EKind::kTerm) {
        if (const std::string_view needle = TermNeedle(node.term); !needle.empty()) needles.push_back(needle);
    } else if (node.kind == EKind::kAnd) {
        for (const SQueryNode& child : node.children) QueryNeedles(child, needles);
    } else if (node.kind == EKind::kOr) {
        // Of an or, a needle of one branch that some needle of every branch holds.
        std::vector<std::vector<std::string_view>> branches(node.children.size());
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            QueryNeedles(node.children[i], branches[i]);
            // A card may pass through this branch without holding any known text, so the whole or
            // can require none.
            if (branches[i].empty()) return;
        }
        // The longest text that fits, as it rules out the most cards. For branches "dragon" and
        // "dragonfly" it is "dragon", which both hold. For "abc" and "bcd" there is none: only
        // whole needles are tried, not the shared "bc".
        std::string_view best;
        for (const auto& from : branches) {
            for (std::string_view candidate : from) {
                // The cheap length test comes before the search through all branches; of equal
                // lengths the first found stays.
                if (candidate.size() <= best.size()) continue;
                const bool inEvery = std::all_of(branches.begin(), branches.end(), [&](const auto& branch) {
                    return std::any_of(branch.begin(), branch.end(), [&](std::string_view n) {
                        return n.find(candidate) != std::string_view::npos;
                    });
                });
                if (inEvery) best = candidate;
            }
        }
        if (!best.empty()) needles.push_back(best);
    }
}
