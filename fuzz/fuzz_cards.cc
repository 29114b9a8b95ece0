// libFuzzer target over the loader, the search and the texts built from its results.
//
// Input layout: a five-byte header chooses the search request, then come the texts the header
// takes from the input, then the database bytes, loaded as the file would be:
//   [0] flags: bit 0 all packs, bit 1 all kinds, bit 2 pack text from the vocabulary, bit 3 kind
//       text from the vocabulary (otherwise both come from the input); bits 4..7 pick the field
//       that the reference Contains check looks at
//   [1] criterion code: low four bits give -2..13, 0xFE and 0xFF give INT_MIN and INT_MAX; with
//       bits 4 and 5 both set the streamed search also reads the database from a socket in pieces
//       (the block reader's buffer costs more than the rest under ASan, so only a quarter of the
//       inputs pay for it); bits 6 and 7, when not both clear, bound the lines of that stream to
//       16 to 63 bytes (the low bits of [2] choose) so that over-long lines are skipped and numbered on
//   [2] pack text length, or its vocabulary index
//   [3] kind text length, or its vocabulary index
//   [4] value length
//   [5] a further term (--where): 0 none; otherwise the low four bits pick its name (0..14, see
//       card_filter.h; 15: the whole expression is the input's bytes) and the high four its
//       operator (= != < <= > >= == ~, repeating), joined with the value as "NAME OP VALUE"
//   [6] the term's value (or expression) length
// A missing header byte reads as 0 (all packs off, 无限制, empty texts). With the environment
// variable FUZZ_CARDS_CORE_ONLY set, the database is never read from a socket: a session that
// only wants the loader and the search then goes several times as fast.
//
// Besides what the sanitizers catch, the target aborts when an invariant breaks: the loader's
// slices against both splitters of one line and against the separators found character by character, the
// three index lists against the rules of their stages, the texts of every result, and the streamed search,
// from bytes and from a file descriptor, against the search over the loaded array; with a term, both against
// a plain filter over the loaded cards; and the JSON of the results, which must parse and give back every
// field's bytes.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "card_output.h"
#include "core/card_filter.h"
#include "core/card_loader.h"
#include "core/card_model.h"
#include "core/card_stream.h"
#include "core/card_text.h"
#include "core/gbk.h"
#include "core/search_engine.h"
#include "core/term_regex.h"
#include "support/json_reader.h"

namespace {

CCardArray s_cards;

void Check(bool ok, const char* what, long long a = -1, long long b = -1) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_cards: invariant broken: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

class CReader {
public:
    CReader(const std::uint8_t* data, std::size_t size)
        : m_data(reinterpret_cast<const char*>(data)), m_size(size) {}
    std::uint8_t Byte() { return m_pos < m_size ? static_cast<std::uint8_t>(m_data[m_pos++]) : 0; }
    std::string_view Bytes(std::size_t n) {
        if (n > m_size - m_pos) n = m_size - m_pos;
        const std::string_view out(m_data + m_pos, n);
        m_pos += n;
        return out;
    }
    std::string_view Rest() { return Bytes(m_size - m_pos); }

private:
    const char* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

int CodeOf(std::uint8_t b) {
    if (b == 0xFF) return INT_MAX;
    if (b == 0xFE) return INT_MIN;
    const int low = b % 16;
    return low < 14 ? low : low - 16;
}

// Lines as the file defines them: ended by LF, a CR right before the LF dropped, the last line
// needing no line end.
std::vector<std::string_view> ReferenceLines(std::string_view db) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < db.size()) {
        const std::size_t lf = db.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(db.substr(start));
            break;
        }
        std::size_t end = lf;
        if (end > start && db[end - 1] == '\r') --end;
        lines.push_back(db.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

// Character-by-character substring search: the slow, obvious form of gbk::Contains.
bool NaiveContains(std::string_view text, std::string_view needle) {
    for (std::size_t i = 0; i + needle.size() <= text.size();
         i += gbk::IsLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1) {
        if (text.compare(i, needle.size(), needle) == 0) return true;
    }
    return false;
}

bool IsValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        const char32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// An escaped text stays on one line of one column, and is UTF-8.
void CheckEscaped(std::string_view gbkText) {
    const std::string escaped = gbk::ToUtf8(gbkText, /*escape=*/true);
    Check(std::none_of(escaped.begin(), escaped.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
          "escaped text holds a raw control byte", static_cast<long long>(gbkText.size()));
    Check(IsValidUtf8(escaped), "escaped text is not UTF-8", static_cast<long long>(gbkText.size()));
    Check(IsValidUtf8(gbk::ToUtf8(gbkText, /*escape=*/false)), "decoded text is not UTF-8",
          static_cast<long long>(gbkText.size()));
}

// The slice of line `pos` against the separators found character by character and against
// both splitters of one line over the same bytes.
void CheckSlice(int pos, std::string_view line) {
    const SCardSlice got = s_cards.Slice(pos);
    std::vector<std::uint32_t> seps;
    for (std::size_t i = line.find('^'); i != std::string_view::npos && seps.size() < kFieldCount - 1;
         i = line.find('^', i + 1)) {
        if (gbk::IsCharStart(line, i)) seps.push_back(static_cast<std::uint32_t>(i));
    }
    Check(got.m_nFields == seps.size() + 1, "field count", pos, got.m_nFields);
    for (std::size_t k = 0; k < seps.size(); ++k) Check(got.m_nEnd[k] == seps[k], "separator offset", pos, k);
    Check(got.m_nEnd[seps.size()] == line.size(), "line length", pos, got.m_nEnd[seps.size()]);

    const SCardSlice ref = SplitLineBytewise(line.data(), line.size());
    const SCardSlice fast = SplitLine(line.data(), line.size());
    Check(ref.m_nFields == got.m_nFields, "bytewise field count", pos, ref.m_nFields);
    Check(fast.m_nFields == got.m_nFields, "SplitLine field count", pos, fast.m_nFields);
    for (int f = 1; f <= kFieldCount; ++f) {
        Check(ref.Field(f) == got.Field(f), "bytewise field", pos, f);
        Check(fast.Field(f) == got.Field(f), "SplitLine field", pos, f);
        Check(s_cards.Field(pos, f) == got.Field(f), "array field", pos, f);
    }
}

// Each list holds exactly the members of `from` (all positions when `from` is null) that `keep`
// accepts, in the same order; this also proves it ascending, free of duplicates and in bounds.
template <class Keep>
void CheckStage(const char* what, const std::vector<int>* from, const std::vector<int>& got, Keep keep) {
    std::size_t j = 0;
    const int n = from ? static_cast<int>(from->size()) : s_cards.GetSize();
    for (int i = 0; i < n; ++i) {
        const int pos = from ? (*from)[i] : i;
        const bool have = j < got.size() && got[j] == pos;
        if (have) ++j;
        Check(have == keep(pos), what, pos, have);
    }
    Check(j == got.size(), what, static_cast<long long>(j), static_cast<long long>(got.size()));
}

void CheckResult(int pos, const SSearchRequest& request) {
    const CCardRecord card = s_cards[pos];
    for (int f = 1; f <= kFieldCount; ++f)
        Check(card.Field(f) == s_cards.Field(pos, f), "record field", pos, f);
    if (request.nCode == kCritAny && !request.strValue.empty()) {
        Check(card.MatchesAnyField(request.strValue), "result fails MatchesAnyField", pos);
    }
    for (std::string_view text : RowTexts(card)) CheckEscaped(text);
    (void)RowItemData(card);
    std::string info;
    const bool known = BuildInfoText(card, info);
    Check(known == (KindOf(card.m_strKind) != kKindUnknown), "information text for kind", pos, known);
    if (known) CheckEscaped(info);
    const std::string path = PicturePath(card);
    Check(path.rfind("image/", 0) == 0 && path.size() > 10 && path.compare(path.size() - 4, 4, ".jpg") == 0,
          "picture path", pos);
    for (int f = 1; f <= kFieldCount; ++f) CheckEscaped(card.Field(f));
}

// The lines of a streamed search, in order.
std::vector<int> StreamedLines(std::string_view db, const SSearchRequest& request) {
    std::vector<int> lines;
    StreamSearch(db, request, [&](long long line, const SCardSlice& card) {
        Check(line < s_cards.GetSize(), "streamed line number", line);
        for (int f = 1; f <= kFieldCount; ++f)
            Check(card.Field(f) == s_cards.Field(static_cast<int>(line), f), "streamed field", line, f);
        lines.push_back(static_cast<int>(line));
        return true;
    });
    return lines;
}

// A socket whose reads return `db` in pieces of `piece` bytes; -1 when the pieces do not fit the
// socket's buffer (nothing reads while they are written).
int SocketOf(std::string_view db, std::size_t piece) {
    int sv[2];
    Check(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) == 0, "socketpair");
    bool sent = true;
    for (std::size_t at = 0; at < db.size() && sent; at += piece) {
        const std::size_t n = std::min(piece, db.size() - at);
        sent = send(sv[0], db.data() + at, n, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    }
    close(sv[0]);
    if (sent) return sv[1];
    close(sv[1]);
    return -1;
}

// Whether each line of `db` is longer than `maxLine` bytes before its LF (a CR before it counts).
std::vector<bool> LongLines(std::string_view db, std::size_t maxLine) {
    std::vector<bool> longer;
    for (std::size_t start = 0; start < db.size();) {
        std::size_t lf = db.find('\n', start);
        if (lf == std::string_view::npos) lf = db.size();
        longer.push_back(lf - start > maxLine);
        start = lf + 1;
    }
    return longer;
}

// The streams from a file descriptor must hand out whole lines, numbered on, however the reads
// split the file: every line, and the lines of the search; a line longer than `maxLine` is told
// apart by its number instead, and the lines after it keep theirs.
void CheckStreamsFromFd(std::string_view db, std::size_t piece, std::size_t maxLine,
                        const SSearchRequest& request, const std::vector<int>& results) {
    const std::vector<bool> longer = LongLines(db, maxLine);
    Check(longer.size() == static_cast<std::size_t>(s_cards.GetSize()), "reference line count",
          static_cast<long long>(longer.size()), s_cards.GetSize());
    int fd = SocketOf(db, piece);
    if (fd < 0) return;
    long long next = 0;
    std::string error;
    bool ok = StreamCards(
        fd,
        [&](long long line, const SCardSlice& card) {
            Check(line == next, "StreamCards line number", line, next);
            Check(line < s_cards.GetSize(), "StreamCards line count", line);
            Check(!longer[line], "StreamCards handed on a line over the bound", line);
            for (int f = 1; f <= kFieldCount; ++f)
                Check(card.Field(f) == s_cards.Field(static_cast<int>(line), f), "StreamCards field", line,
                      f);
            ++next;
            return true;
        },
        [&](long long line) {
            Check(line == next, "StreamCards long line number", line, next);
            Check(line < s_cards.GetSize() && longer[line], "StreamCards dropped a line within the bound",
                  line);
            ++next;
            return true;
        },
        &error, maxLine);
    close(fd);
    Check(ok, "StreamCards read error");
    Check(next == s_cards.GetSize(), "StreamCards line count", next, s_cards.GetSize());

    fd = SocketOf(db, piece);
    if (fd < 0) return;
    std::vector<int> lines, dropped, expected, expectedDropped;
    ok = StreamSearch(
        fd, request,
        [&](long long line, const SCardSlice&) {
            lines.push_back(static_cast<int>(line));
            return true;
        },
        [&](long long line) {
            dropped.push_back(static_cast<int>(line));
            return true;
        },
        &error, maxLine);
    close(fd);
    for (int pos : results) {
        if (!longer[pos]) expected.push_back(pos);
    }
    for (std::size_t k = 0; k < longer.size(); ++k) {
        if (longer[k]) expectedDropped.push_back(static_cast<int>(k));
    }
    Check(ok, "StreamSearch read error");
    Check(lines == expected, "StreamSearch from a file descriptor against RunSearch",
          static_cast<long long>(lines.size()), static_cast<long long>(expected.size()));
    Check(dropped == expectedDropped, "StreamSearch long lines", static_cast<long long>(dropped.size()),
          static_cast<long long>(expectedDropped.size()));
}

// The term as its rules say, written out plainly: the kind gate of a criterion, then either the
// window's test (=, !=) or the field's atoi against the numbers.
bool ReferenceTerm(int pos, const SFilterTerm& term) {
    const SCardSlice& card = s_cards.Slice(pos);
    if (term.nName < kCriterionCount && !PassesCriterion(card, term.nName, "")) return false;
    static const int kNumeric[kTermNameCount] = {0, 0, 0, kFieldLevel, 0, 0, kFieldAtk,   kFieldDef,
                                                 0, 0, 0, 0,           0, 0, kFieldNumber};
    if (term.op == ETermOp::kEq || term.op == ETermOp::kNe) {
        bool any = false;
        for (std::size_t k = 0; k < term.values.size(); ++k) {
            if (term.nName == kTermKind) {
                any |= s_cards.Field(pos, kFieldKind) == term.values[k];
            } else if (term.nName == kTermPack) {
                any |= s_cards.Field(pos, kFieldPack) == term.values[k];
            } else if (term.nName == kTermNumber) {
                any |= gbk::Atoi(s_cards.Field(pos, kFieldNumber)) == term.numbers[k];
            } else {
                any |= PassesCriterion(card, term.nName, term.values[k]);
            }
        }
        return term.op == ETermOp::kEq ? any : !any;
    }
    if (term.op == ETermOp::kSame || term.op == ETermOp::kMatch) {
        // == and ~ read the fields the name's test reads (every field the kind shows for 无限制).
        if (!PassesGate(card, term.nName)) return false;
        for (ECardField f : TestedFields(term.nName, KindOf(s_cards.Field(pos, kFieldKind)))) {
            const std::string_view field = s_cards.Field(pos, f);
            if (term.op == ETermOp::kMatch
                    ? term.regex->Matches(field)
                    : std::find(term.values.begin(), term.values.end(), field) != term.values.end())
                return true;
        }
        return false;
    }
    Check(kCriterionTable[term.nName].numeric, "comparison on a text field parsed", term.nName);
    const long long field = gbk::Atoi(s_cards.Field(pos, kNumeric[term.nName]));
    for (long long n : term.numbers) {
        const bool holds = term.op == ETermOp::kLt   ? field < n
                           : term.op == ETermOp::kLe ? field <= n
                           : term.op == ETermOp::kGt ? field > n
                                                     : field >= n;
        if (holds) return true;
    }
    return false;
}

// The JSON of a card parses strictly and gives back each field's bytes: the text encoded to GBK,
// or the hex member, which is there exactly when the bytes are not all GBK.
void CheckJson(int pos, bool withRow) {
    std::string json;
    AppendCardJson(pos, s_cards.Slice(pos), withRow, /*open=*/false, json);
    std::string error;
    const std::optional<testjson::SValue> card = testjson::Parse(json, &error);
    if (!card) std::fprintf(stderr, "fuzz_cards: %s\n%s\n", error.c_str(), json.c_str());
    Check(card.has_value(), "card JSON does not parse", pos);
    Check(card->members.size() >= 16 && card->members[0].first == "line" &&
              card->members[0].second.text == std::to_string(pos + 1),
          "card JSON line", pos);
    for (int f = 1; f <= kFieldCount; ++f) {
        const std::string key(kFieldTable[f].key);
        const std::string_view field = s_cards.Field(pos, f);
        const std::optional<std::string> bytes =
            testjson::FieldBytes(*card, key, [](std::string_view utf8) { return gbk::FromUtf8(utf8); });
        Check(bytes.has_value() && *bytes == field, "card JSON does not give the field's bytes back", pos, f);
        Check((card->Find(key + "_hex") != nullptr) == (gbk::FindInvalid(field) != std::string_view::npos),
              "card JSON hex member", pos, f);
    }
    Check((card->Find("row") != nullptr) == withRow, "card JSON row", pos);
    std::string csv;
    AppendCardCsv(pos, s_cards.Slice(pos), csv);
    Check(IsValidUtf8(csv) && csv.find('\0') == std::string::npos, "CSV record", pos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const SVocabulary& vocab = Vocabulary();
    CReader in(data, size);
    const std::uint8_t flags = in.Byte();
    const std::uint8_t codeSel = in.Byte();
    const int code = CodeOf(codeSel);
    static const bool coreOnly = std::getenv("FUZZ_CARDS_CORE_ONLY") != nullptr;
    const bool readFd = (codeSel & 0x30) == 0x30 && !coreOnly;
    const std::uint8_t packSel = in.Byte();
    const std::uint8_t kindSel = in.Byte();
    const std::uint8_t valueLen = in.Byte();
    const std::uint8_t termSel = in.Byte();
    const std::uint8_t termLen = in.Byte();

    SSearchRequest request;
    request.bAllPacks = flags & 1;
    request.bAllKinds = flags & 2;
    request.strPack =
        flags & 4 ? std::string_view(vocab.packs[packSel % vocab.packs.size()].gbk) : in.Bytes(packSel);
    request.strKind =
        flags & 8 ? std::string_view(vocab.kinds[kindSel % vocab.kinds.size()].gbk) : in.Bytes(kindSel);
    request.nCode = code;
    request.strValue = in.Bytes(valueLen);
    std::string expression;
    if (termSel != 0) {
        static const char* const kOps[] = {"=", "!=", "<", "<=", ">", ">=", "==", "~"};
        if ((termSel & 15) != 15) {
            expression = std::string(kCriterionTable[termSel & 15].label) + kOps[(termSel >> 4) % 8];
        }
        expression += in.Bytes(termLen);
    }
    const int probeField = (flags >> 4) == 0 ? kFieldNameCn : flags >> 4;
    const std::string_view db = in.Rest();

    s_cards.LoadFromBytes(db);
    const std::vector<std::string_view> lines = ReferenceLines(db);
    Check(s_cards.GetSize() == static_cast<int>(lines.size()), "card count", s_cards.GetSize(),
          static_cast<long long>(lines.size()));
    for (int pos = 0; pos < s_cards.GetSize(); ++pos) CheckSlice(pos, lines[pos]);

    std::vector<int> packMatches, kindMatches, results;
    RunSearch(s_cards, request, packMatches, kindMatches, results);
    CheckStage("pack stage", nullptr, packMatches, [&](int pos) {
        return request.bAllPacks || gbk::Equals(s_cards.Field(pos, kFieldPack), request.strPack);
    });
    CheckStage("kind stage", &packMatches, kindMatches, [&](int pos) {
        return request.bAllKinds || gbk::Equals(s_cards.Field(pos, kFieldKind), request.strKind);
    });
    const bool codeValid = code >= kCritAny && code < kCriterionCount;
    CheckStage("criterion stage", &kindMatches, results, [&](int pos) {
        return codeValid && PassesCriterion(s_cards.Slice(pos), code, request.strValue);
    });

    // The record's MatchesAnyField must agree with the slice's 无限制, and Contains with its
    // slow form, for the cards the criterion looked at.
    for (int pos : kindMatches) {
        const CCardRecord card = s_cards[pos];
        if (!request.strValue.empty()) {
            Check(card.MatchesAnyField(request.strValue) ==
                      PassesCriterion(s_cards.Slice(pos), kCritAny, request.strValue),
                  "MatchesAnyField against 无限制", pos);
        }
        const std::string_view field = card.Field(probeField);
        if (field.size() <= 4096) {
            Check(gbk::Contains(field, request.strValue) == NaiveContains(field, request.strValue),
                  "Contains against its character-by-character form", pos, probeField);
        }
    }
    for (int pos : results) CheckResult(pos, request);
    Check(StreamedLines(db, request) == results, "StreamSearch from bytes against RunSearch",
          static_cast<long long>(results.size()));
    if (termSel != 0) {
        std::string error;
        const std::optional<SFilterTerm> term = ParseFilterTerm(expression, &error);
        Check(term.has_value() != !error.empty(), "ParseFilterTerm: error exactly when it fails");
        if (term) {
            Check(!term->values.empty() || term->regex, "a term without a value");
            const std::string_view needle = TermNeedle(*term);
            std::vector<int> expected;
            for (int pos : results) {
                const bool passes = ReferenceTerm(pos, *term);
                Check(passes == PassesTerm(s_cards.Slice(pos), *term), "PassesTerm against the reference",
                      pos);
                if (passes) {
                    expected.push_back(pos);
                    const std::string_view line = lines[pos];
                    Check(needle.empty() || line.find(needle) != std::string_view::npos,
                          "a card passes without the needle", pos);
                }
            }
            SSearchRequest withTerm = request;
            withTerm.terms = std::span<const SFilterTerm>(&*term, 1);
            std::vector<int> termResults;
            RunSearch(s_cards, withTerm, packMatches, kindMatches, termResults);
            Check(termResults == expected, "RunSearch with a term against the plain filter",
                  static_cast<long long>(termResults.size()), static_cast<long long>(expected.size()));
            Check(StreamedLines(db, withTerm) == expected,
                  "StreamSearch with a term against the plain filter",
                  static_cast<long long>(expected.size()));
            if (readFd) CheckStreamsFromFd(db, 1 + db.size() / 64, kMaxLineBytes, withTerm, expected);
        }
    }
    for (std::size_t k = 0; k < results.size() && k < 64; ++k) CheckJson(results[k], (k & 1) == 0);
    if (readFd) {
        // At most 64 pieces, from single bytes up, so that they fit the socket's buffer.
        const std::size_t maxLine = (codeSel >> 6) == 0 ? kMaxLineBytes : (codeSel >> 6) * 16 + packSel % 16;
        CheckStreamsFromFd(db, std::max<std::size_t>(1 + db.size() / 64, 1 + 3 * (flags >> 4)), maxLine,
                           request, results);
    }
    return 0;
}
