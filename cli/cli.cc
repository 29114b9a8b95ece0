#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "core/card_record.h"
#include "core/card_stream.h"
#include "core/card_text.h"
#include "core/card_vocab.h"
#include "core/gbk.h"
#include "core/search_engine.h"

namespace {

constexpr std::string_view kUsage =
    "usage: cardquery-cli [--db PATH] search [--pack TEXT] [--kind TEXT] [--field LABEL|CODE] [--value "
    "TEXT]\n"
    "       cardquery-cli [--db PATH] show NUMBER\n"
    "       cardquery-cli [--db PATH] dump\n"
    "       cardquery-cli [--db PATH] check\n"
    "       cardquery-cli --help | --version\n"
    "\n"
    "Reads a Tavlora card database (GBK text, one card per line, fields separated by '^'),\n"
    "by default file/ocg.cqdb under the current directory. The file is only read.\n"
    "\n"
    "  search  cards that pass the pack, kind and field criterion, in file order:\n"
    "          line number, then 日文名 中文名 卡种 属性 卡包 攻 防, TAB-separated.\n"
    "          --pack/--kind: omitted, 全部卡包 or 全部卡种 mean all; otherwise the field must equal the "
    "text.\n"
    "          --field: 无限制 罕贵度 卡名 星级 属性 种族 攻 防 效果速度 魔法种类 陷阱种类 效果, or 0..11.\n"
    "  show    the information text of card NUMBER and its picture path.\n"
    "  dump    every line: line number, then the fifteen fields, TAB-separated.\n"
    "  check   lists damaged lines; exit status 1 when there are any.\n"
    "\n"
    "Output is UTF-8; undecodable bytes are written \\xHH, and \\ TAB CR LF as \\\\ \\t \\r \\n.\n"
    "Exit status: 0 success, 1 problems found or a card of unrecognised kind, 2 usage or database error\n"
    "or output that could not be written.\n";

constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;

// Buffers output so that a million lines cost a few large writes. Remembers the first failed
// write (a full disk, a closed pipe): output after it is dropped, and RunCli reports it, since a
// truncated listing must not pass for a complete one.
class COutput {
public:
    explicit COutput(std::FILE* file) : m_file(file) { m_buffer.reserve(kFlushAt + 4096); }
    ~COutput() { Flush(); }
    std::string& Buffer() { return m_buffer; }
    void MaybeFlush() {
        if (m_buffer.size() >= kFlushAt) Flush();
    }
    void Flush() {
        if (m_error == 0) {
            errno = 0;
            const bool written = m_buffer.empty() ||
                                 std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) == m_buffer.size();
            if (!written || std::fflush(m_file) != 0) m_error = errno != 0 ? errno : EIO;
        }
        m_buffer.clear();
    }
    // errno of the first failed write, 0 when every write succeeded.
    int Error() const { return m_error; }

private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    std::FILE* m_file;
    std::string m_buffer;
    int m_error = 0;
};

// The length of the UTF-8 character at the start of `s`, or 0 when it is not one (a stray or
// missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t Utf8CharLength(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(0);
    if (c < 0x80) return 1;
    std::size_t n;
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

// A message as it may reach a terminal: arguments, paths and fields are quoted as they came, so
// control characters (C0, DEL and C1, which a terminal takes as commands) and bytes that are not
// UTF-8 are written \xHH; everything else is kept.
std::string Printable(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](std::string_view bytes) {
        for (const char ch : bytes) {
            const auto c = static_cast<unsigned char>(ch);
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    };
    for (std::size_t n; !text.empty(); text.remove_prefix(n)) {
        const auto c = static_cast<unsigned char>(text[0]);
        n = Utf8CharLength(text);
        if (n == 0) {
            n = 1;
            escape(text.substr(0, 1));
        } else if (c < 0x20 || c == 0x7F || (c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0)) {
            escape(text.substr(0, n));
        } else {
            out.append(text.substr(0, n));
        }
    }
    return out;
}

// Every message of the tool goes out here, in one write.
struct SError {
    std::FILE* err;
    int Fail(int code, std::string_view message) const {
        const std::string line = "cardquery-cli: " + Printable(message) + "\n";
        std::fwrite(line.data(), 1, line.size(), err);
        return code;
    }
};

// Opens the database for reading; returns -1 after reporting. The tools stream the file in
// blocks of lines instead of loading it: a search then costs little more than reading the file.
int OpenDatabase(const std::string& path, const SError& e, int& status) {
    // Non-blocking open so that a FIFO without a writer cannot hang us; reads block again below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        status = e.Fail(kExitUsage, "cannot open database " + path + ": " + std::strerror(errno));
        return -1;
    }
    struct stat st {};
    std::string error;
    if (fstat(fd, &st) != 0) {
        error = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        error = "is a directory";
    } else if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        error = "not a regular file";
    }
    if (!error.empty()) {
        close(fd);
        status = e.Fail(kExitUsage, "cannot read database " + path + ": " + error);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// What is said of a line longer than a stream holds, after "line N: " or "N: ".
std::string LongLineText() {
    return "longer than " + std::to_string(kMaxLineBytes) + " bytes, the most a line may hold";
}

// The usual report of such a line by the commands that go on past it (their status becomes 2).
bool ReportLongLine(long long index, const SError& e, int& status) {
    status = e.Fail(kExitUsage, "line " + std::to_string(index + 1) + ": " + LongLineText() + "; skipped");
    return true;
}

// Streams every line of the database to `visit(lineIndex, slice)`, and a line too long to hold
// to `longLine(lineIndex)`; each returns false to stop.
bool ForEachCard(const std::string& path, const SError& e, int& status, FLongLineVisitor longLine,
                 FCardVisitor visit) {
    const int fd = OpenDatabase(path, e, status);
    if (fd < 0) return false;
    std::string error;
    const bool ok = StreamCards(fd, visit, longLine, &error);
    close(fd);
    if (!ok) status = e.Fail(kExitUsage, "cannot read database " + path + ": " + error);
    return ok;
}

// Converts a UTF-8 argument to GBK, or reports it.
std::optional<std::string> ToGbk(std::string_view option, const std::string& value, const SError& e,
                                 int& status) {
    std::optional<std::string> converted = gbk::FromUtf8(value);
    if (!converted) {
        status = e.Fail(kExitUsage, std::string(option) + ": \"" + value + "\" " +
                                        (IsUtf8(value) ? "has no GBK form" : "is not UTF-8"));
    }
    return converted;
}

std::optional<int> ParseCriterion(const std::string& gbkText) {
    if (!gbkText.empty() && gbkText.size() <= 2 &&
        gbkText.find_first_not_of("0123456789") == std::string::npos) {
        const int code = std::stoi(gbkText);
        if (code < kCriterionCount) return code;
        return std::nullopt;
    }
    const SVocabulary& v = Vocabulary();
    for (int code = 0; code < kCriterionCount; ++code) {
        if (gbk::Equals(gbkText, v.criterionLabels[code].gbk)) return code;
    }
    return std::nullopt;
}

void AppendField(std::string_view field, std::string& out) {
    gbk::AppendUtf8(field, out, /*escape=*/true);
}

// A field of any length into the output, in pieces with a flush between them: escaped, a field
// grows fourfold, and the buffer must not hold a whole long one.
void WriteField(std::string_view field, COutput& out) {
    constexpr std::size_t kPiece = 64 << 10;
    while (field.size() > kPiece) {
        const std::string_view piece = gbk::Prefix(field, kPiece);  // whole characters
        AppendField(piece, out.Buffer());
        out.MaybeFlush();
        field.remove_prefix(piece.size());
    }
    AppendField(field, out.Buffer());
}

// A line holding CR is most likely a file saved with CR line ends: it reads as one line whose
// last field holds all the others, so the maintainer is told why.
std::string CrMessage(std::string_view line, std::size_t first) {
    const auto count = std::count(line.begin(), line.end(), '\r');
    return std::to_string(count) + (count == 1 ? " CR character" : " CR characters") +
           ", the first at byte " + std::to_string(first + 1) +
           " of the line: a line ends only at LF or CR LF";
}

// A field quoted in a message: its first 40 characters, then "..." when there are more, so
// that a message stays a line whatever the field holds.
std::string QuoteField(std::string_view field) {
    constexpr int kQuotedChars = 40;
    std::size_t end = 0;
    for (int n = 0; n < kQuotedChars && end < field.size(); ++n) {
        end += gbk::IsLeadByte(static_cast<unsigned char>(field[end])) && end + 1 < field.size() ? 2 : 1;
    }
    std::string quoted = "\"";
    AppendField(field.substr(0, end), quoted);
    quoted += '"';
    if (end < field.size()) quoted += "...";
    return quoted;
}

int Search(const std::vector<std::string>& args, std::size_t i, COutput& out, const SError& e,
           const std::string& db) {
    std::string pack, kind, field = "0", value;
    bool packGiven = false;
    bool kindGiven = false;
    for (; i < args.size(); ++i) {
        std::string name = args[i];
        std::string arg;
        const std::size_t eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            arg = name.substr(eq + 1);
            name.resize(eq);
        } else if (i + 1 < args.size()) {
            arg = args[++i];
        } else if (name == "--pack" || name == "--kind" || name == "--field" || name == "--value") {
            return e.Fail(kExitUsage, name + " needs a value");
        }
        if (name == "--pack") {
            pack = arg;
            packGiven = true;
        } else if (name == "--kind") {
            kind = arg;
            kindGiven = true;
        } else if (name == "--field") {
            field = arg;
        } else if (name == "--value") {
            value = arg;
        } else {
            return e.Fail(kExitUsage, "search: unknown argument \"" + name + "\" (see --help)");
        }
    }
    int status = kExitOk;
    const auto gPack = ToGbk("--pack", pack, e, status);
    const auto gKind = gPack ? ToGbk("--kind", kind, e, status) : std::nullopt;
    const auto gField = gKind ? ToGbk("--field", field, e, status) : std::nullopt;
    const auto gValue = gField ? ToGbk("--value", value, e, status) : std::nullopt;
    if (!gValue) return status;
    const std::optional<int> code = ParseCriterion(*gField);
    if (!code) {
        return e.Fail(kExitUsage, "--field: \"" + field + "\" is not a criterion label or code 0..11");
    }
    const SVocabulary& v = Vocabulary();
    SSearchRequest request;
    // An empty text is a text like any other: it finds the cards whose field is empty.
    request.bAllPacks = !packGiven || *gPack == v.allPacks.gbk;
    request.strPack = *gPack;
    request.bAllKinds = !kindGiven || *gKind == v.allKinds.gbk;
    request.strKind = *gKind;
    request.nCode = *code;
    request.strValue = *gValue;

    const int fd = OpenDatabase(db, e, status);
    if (fd < 0) return status;
    std::string& buf = out.Buffer();
    std::string error;
    const bool ok = StreamSearch(
        fd, request,
        [&](long long line, const SCardSlice& slice) {
            buf += std::to_string(line + 1);
            for (std::string_view text : RowTexts(RecordOf(slice))) {
                buf += '\t';
                WriteField(text, out);
            }
            buf += '\n';
            out.MaybeFlush();
            return true;
        },
        [&](long long line) { return ReportLongLine(line, e, status); }, &error);
    close(fd);
    if (!ok) return e.Fail(kExitUsage, "cannot read database " + db + ": " + error);
    return status;
}

int Show(const std::vector<std::string>& args, std::size_t i, COutput& out, const SError& e,
         const std::string& db) {
    if (i + 1 != args.size()) return e.Fail(kExitUsage, "show takes one card number (see --help)");
    const std::string& text = args[i];
    std::size_t digits = text.size() > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digits == text.size() || text.find_first_not_of("0123456789", digits) != std::string::npos) {
        return e.Fail(kExitUsage, "show: \"" + text + "\" is not a card number");
    }
    // Saturating conversion: a huge number is simply out of range.
    const long long wanted = static_cast<long long>(gbk::Atoi(text)) - 1;
    int status = kExitOk;
    bool found = false;
    bool known = false;
    bool tooLong = false;
    std::string info, kind, path;
    const auto longLine = [&](long long line) { return !(tooLong = line == wanted); };
    const bool read = ForEachCard(db, e, status, longLine, [&](long long line, const SCardSlice& slice) {
        if (line != wanted) return true;
        const CCardRecord card = RecordOf(slice);
        found = true;
        known = BuildInfoText(card, info);
        AppendField(card.m_strKind, kind);
        path = PicturePath(card);
        return false;
    });
    if (!read) return status;
    if (tooLong) return e.Fail(kExitUsage, "line " + std::to_string(wanted + 1) + ": " + LongLineText());
    if (!found) {
        std::fprintf(e.err, "遇到无效参数。\n");
        return kExitUsage;
    }
    if (!known) return e.Fail(kExitProblem, "card " + text + " has an unrecognised kind \"" + kind + "\"");
    std::string& buf = out.Buffer();
    // Fields never hold LF, so every CR LF in the text is a line join.
    std::size_t start = 0;
    for (;;) {
        const std::size_t join = info.find("\r\n", start);
        AppendField(std::string_view(info).substr(
                        start, join == std::string::npos ? std::string::npos : join - start),
                    buf);
        buf += '\n';
        if (join == std::string::npos) break;
        start = join + 2;
    }
    buf += "图片:";
    buf += path;
    buf += '\n';
    return kExitOk;
}

int Dump(COutput& out, const SError& e, const std::string& db) {
    int status = kExitOk;
    std::string& buf = out.Buffer();
    const auto longLine = [&](long long line) { return ReportLongLine(line, e, status); };
    ForEachCard(db, e, status, longLine, [&](long long line, const SCardSlice& slice) {
        buf += std::to_string(line + 1);
        for (int f = 1; f <= kFieldCount; ++f) {
            buf += '\t';
            WriteField(slice.Field(f), out);
        }
        buf += '\n';
        out.MaybeFlush();
        return true;
    });
    return status;
}

int Check(COutput& out, const SError& e, const std::string& db) {
    int status = kExitOk;
    std::string& buf = out.Buffer();
    long long cards = 0;
    long long problems = 0;
    long long badLines = 0;
    const auto longLine = [&](long long index) {
        ++cards;
        ++problems;
        ++badLines;
        buf += std::to_string(index + 1) + ": " + LongLineText() + "; not checked\n";
        out.MaybeFlush();
        return true;
    };
    const bool read = ForEachCard(db, e, status, longLine, [&](long long index, const SCardSlice& slice) {
        ++cards;
        const std::string line = std::to_string(index + 1);
        const long long before = problems;
        auto report = [&](const std::string& message) {
            buf += line;
            buf += ": ";
            buf += message;
            buf += '\n';
            ++problems;
        };
        const int separators = slice.m_nFields - 1;
        if (separators < 12) {
            report(std::to_string(separators) + " separators; a card line has 12 or at least 14");
        } else if (separators == 13) {
            report("13 separators; a card line has 12 or at least 14");
        }
        if (slice.Field(kFieldNumber) != line) {
            report("number field is " + QuoteField(slice.Field(kFieldNumber)) + ", expected \"" + line +
                   "\"");
        }
        if (KindOf(slice.Field(kFieldKind)) == kKindUnknown) {
            report("unknown card kind " + QuoteField(slice.Field(kFieldKind)));
        }
        const std::string_view raw(slice.m_pLine, slice.m_nEnd[slice.m_nFields - 1]);
        if (const std::size_t cr = raw.find('\r'); cr != std::string_view::npos) {
            report(CrMessage(raw, cr));
        }
        const std::size_t bad = gbk::FindInvalid(raw);
        if (bad != std::string_view::npos) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(raw[bad]));
            report(std::string("invalid GBK byte ") + hex + " at byte " + std::to_string(bad + 1) +
                   " of the line");
        }
        if (problems != before) ++badLines;
        out.MaybeFlush();
        return true;
    });
    if (!read) return status;
    buf += std::to_string(cards) + " cards checked, " + std::to_string(problems) + " problems in " +
           std::to_string(badLines) + " lines\n";
    return problems == 0 ? kExitOk : kExitProblem;
}
}  // namespace

// The command itself; RunCli adds the check that its output was written.
static int RunCommand(const std::vector<std::string>& args, COutput& out, const SError& e) {
    std::string db = "file/ocg.cqdb";
    std::size_t i = 0;
    if (args.empty()) return e.Fail(kExitUsage, "no command given (see --help)");
    if (args[0] == "--help" || args[0] == "-h") {
        out.Buffer() += kUsage;
        return kExitOk;
    }
    if (args[0] == "--version") {
        out.Buffer() += "cardquery-cli 3.20\n";
        return kExitOk;
    }
    if (args[0] == "--db") {
        if (args.size() < 2) return e.Fail(kExitUsage, "--db needs a path");
        db = args[1];
        i = 2;
    } else if (args[0].rfind("--db=", 0) == 0) {
        db = args[0].substr(5);
        i = 1;
    }
    if (i >= args.size()) return e.Fail(kExitUsage, "no command given (see --help)");
    const std::string& command = args[i++];
    if (command == "search") return Search(args, i, out, e, db);
    if (command == "show") return Show(args, i, out, e, db);
    if (command == "dump" || command == "check") {
        if (i != args.size()) return e.Fail(kExitUsage, command + " takes no arguments");
        return command == "dump" ? Dump(out, e, db) : Check(out, e, db);
    }
    return e.Fail(kExitUsage, "unknown command \"" + command + "\" (see --help)");
}

int RunCli(const std::vector<std::string>& args, std::FILE* outFile, std::FILE* err) {
    const SError e{err};
    COutput out(outFile);
    const int status = RunCommand(args, out, e);
    out.Flush();
    // A reader that went away (head, a closed pager) wanted no more: that stays silent.
    if (out.Error() != 0 && out.Error() != EPIPE)
        return e.Fail(kExitUsage, std::string("cannot write output: ") + std::strerror(out.Error()));
    return status;
}
