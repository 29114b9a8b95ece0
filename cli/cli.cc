#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "args.h"
#include "card_output.h"
#include "command.h"
#include "core/card_filter.h"
#include "core/card_model.h"
#include "core/card_record.h"
#include "core/card_stream.h"
#include "core/card_text.h"
#include "core/gbk.h"
#include "core/program.h"
#include "core/search_engine.h"
#include "core/terminal_text.h"
#include "help.h"

namespace {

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
        Put(m_buffer);
        m_buffer.clear();
    }
    // Text already gathered elsewhere: written as it is when it is large, not copied first.
    void Write(std::string_view text) {
        if (m_buffer.size() + text.size() < kFlushAt) {
            m_buffer += text;
            return;
        }
        Flush();
        Put(text);
    }
    // errno of the first failed write, 0 when every write succeeded.
    int Error() const { return m_error; }
    // The descriptor written to, or -1 when the output is not a file (a memory stream).
    int Fd() const { return fileno(m_file); }

private:
    // Writes and flushes `text` unless a write failed before.
    void Put(std::string_view text) {
        if (m_error != 0) return;
        errno = 0;
        const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), m_file) == text.size();
        if (!written || std::fflush(m_file) != 0) m_error = errno != 0 ? errno : EIO;
    }

    static constexpr std::size_t kFlushAt = 1 << 20;
    std::FILE* m_file;
    std::string m_buffer;
    int m_error = 0;
};

// Every message of the tool goes out here, in one write.
struct SError {
    std::FILE* err;
    int Fail(int code, std::string_view message) const {
        const std::string line = "cardquery-cli: " + Printable(message) + "\n";
        std::fwrite(line.data(), 1, line.size(), err);
        return code;
    }
};

constexpr std::string_view kStandardInput = "-";  // as --db: the database comes on standard input

// Opens the database for reading; returns -1 after reporting. The tools stream the file in
// blocks of lines instead of loading it: a search then costs little more than reading the file.
int OpenDatabase(const std::string& path, const SError& e, int& status) {
    // "-": standard input, whatever it is; a copy, which the reader closes like any other.
    if (path == kStandardInput) {
        const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        struct stat st {};
        std::string error;
        if (fd < 0 || fstat(fd, &st) != 0) {
            error = std::strerror(errno);
        } else if (S_ISDIR(st.st_mode)) {
            error = "is a directory";
        }
        if (error.empty()) return fd;
        if (fd >= 0) close(fd);
        status = e.Fail(kExitUsage, "cannot read database " + path + ": " + error);
        return -1;
    }
    // Non-blocking first, so that a device node cannot hang the open; only a file or a FIFO is read.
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
    if (S_ISFIFO(st.st_mode)) {
        // Opened without blocking, a FIFO reads as empty until its writer comes, and a writer that
        // comes later is left blocked: open it again and wait for the writer, as cat does.
        close(fd);
        const int fifo = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat again {};
        if (fifo >= 0 && fstat(fifo, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino)
            return fifo;
        if (fifo >= 0) close(fifo);
        // Gone or replaced meanwhile: whatever the path names now is opened and checked afresh.
        return OpenDatabase(path, e, status);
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

void AppendField(std::string_view field, std::string& out) {
    gbk::AppendUtf8(field, out, /*escape=*/true);
}

// The most text a TSV line is written with whole, and the piece of a longer one's field that
// WriteField writes between flushes.
constexpr std::size_t kTsvPiece = 64 << 10;

// A field of any length into the output, in pieces with a flush between them: escaped, a field
// grows fourfold, and the buffer must not hold a whole long one.
void WriteField(std::string_view field, COutput& out) {
    while (field.size() > kTsvPiece) {
        const std::string_view piece = gbk::Prefix(field, kTsvPiece);  // whole characters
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
    // Characters by GBK's byte layout (a lead byte takes the next byte, whatever it is), as the
    // messages have always counted them.
    for (int n = 0; n < kQuotedChars && end < field.size(); ++n) {
        end += gbk::IsLeadByte(static_cast<unsigned char>(field[end])) && end + 1 < field.size() ? 2 : 1;
    }
    std::string quoted = "\"";
    AppendField(field.substr(0, end), quoted);
    quoted += '"';
    if (end < field.size()) quoted += "...";
    return quoted;
}

}  // namespace

// One run of the tool: where its output and its messages go, the database and the commands. The
// command table's handlers take it, so it is named outside this file (command.h).
struct SRun {
    COutput& out;
    const SError& e;
    std::string db;
    std::span<const SCommand> commands;
};

namespace {

// --format: one of the command's formats, the first when omitted.
std::optional<std::string> FormatOf(const SParsedArgs& a, const SCommand& command, const SError& e,
                                    int& status) {
    const std::optional<std::string> given = a.Last("--format");
    if (!given) return std::string(command.formats.front());
    std::string list;
    for (std::string_view name : command.formats) {
        if (*given == name) return *given;
        list += list.empty() ? "" : " ";
        list += name;
    }
    status = e.Fail(kExitUsage, a.command + ": --format \"" + *given + "\" is not one of " + list);
    return std::nullopt;
}

// The --where terms, or nullopt after reporting the first that does not parse.
std::optional<std::vector<SFilterTerm>> WhereTerms(const SParsedArgs& a, const SError& e, int& status) {
    std::vector<SFilterTerm> terms;
    for (const std::string& expression : a.All("--where")) {
        std::string error;
        std::optional<SFilterTerm> term = ParseFilterTerm(expression, &error);
        if (!term) {
            status = e.Fail(kExitUsage, "--where \"" + expression + "\": " + error);
            return std::nullopt;
        }
        terms.push_back(std::move(*term));
    }
    return terms;
}

// Lists of cards in one format; search and dump share the writer of each format. A search writes
// each card's result row (the TSV columns, the JSON member "row"), a dump every field.
class CCardWriter {
public:
    CCardWriter(std::string_view format, bool rows, COutput& out)
        : m_format(format == "tsv"   ? kTsv
                   : format == "csv" ? kCsv
                                     : kJson),
          m_rows(rows),
          m_array(format == "json"),
          m_out(out),
          m_buf(out.Buffer()) {}

    // TSV: the column names when `header` is set; CSV: its header line; JSON: the array's start.
    void Begin(bool header) {
        if (m_format == kTsv && header) {
            m_buf += "line";
            if (m_rows) {
                for (const SColumnInfo& column : kColumnTable) AppendName(kFieldTable[column.field].key);
            } else {
                for (int f = 1; f <= kFieldCount; ++f) AppendName(kFieldTable[f].key);
            }
            m_buf += '\n';
        }
        if (m_format == kCsv) AppendCsvHeader(m_buf);
        if (m_array) m_buf += '[';
    }
    void Card(long long line, const SCardSlice& slice) {
        if (m_array) m_buf += m_first ? "\n" : ",\n";
        if (!AppendCard(line, slice, m_buf)) WriteTsvInPieces(line, slice);
        m_first = false;
        m_out.MaybeFlush();
    }
    // One card as it stands in the list (a TSV line, a CSV record, a JSON line, or the JSON
    // array's element without its separator) appended to `out`. Returns false, leaving `out`
    // alone, for a TSV line whose texts are too long to be held whole: Card writes it in pieces.
    // With `whole`, a TSV line is appended whatever its length.
    bool AppendCard(long long line, const SCardSlice& slice, std::string& out, bool whole = false) const {
        if (m_format == kTsv) {
            return m_rows ? AppendTsvLine(line, RowTexts(slice), out, whole)
                          : AppendTsvLine(line, FieldTexts(slice, std::make_index_sequence<kFieldCount>()),
                                          out, whole);
        }
        if (m_format == kCsv) {
            AppendCardCsv(line, slice, out);
        } else {
            AppendCardJson(line, slice, /*withRow=*/m_rows, /*open=*/false, out);
            if (!m_array) out += '\n';
        }
        return true;
    }
    // One card into a piece of the output, on any thread: the piece holds its fields whole. In a
    // JSON array every card of a piece has its separator; Piece drops the first of all.
    void AppendToPiece(long long line, const SCardSlice& slice, std::string& piece) const {
        if (m_array) piece += ",\n";
        AppendCard(line, slice, piece, /*whole=*/true);
    }
    // A piece, in its turn.
    void Piece(const SPiece& piece) {
        const bool dropSeparator = m_array && m_first && piece.cards > 0;
        m_out.Write(std::string_view(piece.out).substr(dropSeparator ? 1 : 0));
        m_first = m_first && piece.cards == 0;
    }
    // The JSON array's end.
    void End() {
        if (m_array) m_buf += m_first ? "]\n" : "\n]\n";
    }

private:
    enum EFormat { kTsv, kCsv, kJson };  // JSON as one array or as lines

    void AppendName(std::string_view key) {
        m_buf += '\t';
        m_buf += key;
    }
    // Every field, the array built in place.
    template <std::size_t... kField>
    static std::array<std::string_view, kFieldCount> FieldTexts(const SCardSlice& slice,
                                                                std::index_sequence<kField...>) {
        return {slice.Field(static_cast<int>(kField) + 1)...};
    }
    static bool AppendTsvLine(long long line, std::span<const std::string_view> texts, std::string& out,
                              bool whole) {
        std::size_t bytes = 0;
        for (std::string_view text : texts) bytes += text.size();
        if (!whole && bytes > kTsvPiece) return false;
        AppendCardTsv(line, texts, out);
        return true;
    }
    void WriteTsvInPieces(long long line, const SCardSlice& slice) {
        m_buf += std::to_string(line + 1);
        const auto write = [&](std::span<const std::string_view> texts) {
            for (std::string_view text : texts) {
                m_buf += '\t';
                WriteField(text, m_out);
            }
        };
        if (m_rows) {
            write(RowTexts(slice));
        } else {
            write(FieldTexts(slice, std::make_index_sequence<kFieldCount>()));
        }
        m_buf += '\n';
    }

    EFormat m_format;
    bool m_rows;
    bool m_array;
    bool m_first = true;
    COutput& m_out;
    std::string& m_buf;
};

// What a search asks, from its arguments: the texts in GBK, the criterion, the terms, the output.
struct SSearchPlan {
    bool bAllPacks, bAllKinds;
    std::string pack, kind, value;
    int code;
    std::vector<SFilterTerm> terms;
    std::string format;
    bool count, header;

    // Valid while the plan lives.
    SSearchRequest Request() const { return {bAllPacks, pack, bAllKinds, kind, code, value, terms}; }
};

// The plan of a search, or nullopt after reporting what is wrong with the arguments.
std::optional<SSearchPlan> PlanSearch(const SCommand& command, const SParsedArgs& a, const SError& e,
                                      int& status) {
    if (!a.operands.empty()) {
        status = e.Fail(kExitUsage, "search: unknown argument \"" + a.operands[0] + "\" (see --help)");
        return std::nullopt;
    }
    const std::optional<std::string> packGiven = a.Last("--pack"), kindGiven = a.Last("--kind");
    const std::string pack = packGiven.value_or(""), kind = kindGiven.value_or("");
    const std::string field = a.Last("--field").value_or("0"), value = a.Last("--value").value_or("");
    auto gPack = ToGbk("--pack", pack, e, status);
    auto gKind = gPack ? ToGbk("--kind", kind, e, status) : std::nullopt;
    const auto gField = gKind ? ToGbk("--field", field, e, status) : std::nullopt;
    auto gValue = gField ? ToGbk("--value", value, e, status) : std::nullopt;
    if (!gValue) return std::nullopt;
    // The criteria alone: the term names beyond them are for --where.
    const int code = CriterionNamed(field);
    if (code < 0 || code >= kCriterionCount) {
        status = e.Fail(kExitUsage, "--field: \"" + field + "\" is not a criterion label or code 0..11");
        return std::nullopt;
    }
    std::optional<std::vector<SFilterTerm>> terms = WhereTerms(a, e, status);
    if (!terms) return std::nullopt;
    std::optional<std::string> format = FormatOf(a, command, e, status);
    if (!format) return std::nullopt;
    const bool count = a.Has("--count");
    if (a.Has("--header") && *format != "tsv" && *format != "csv" && !count) {
        status = e.Fail(kExitUsage, "--header is for --format tsv and csv");
        return std::nullopt;
    }
    const SVocabulary& v = Vocabulary();
    SSearchPlan plan;
    // An empty text is a text like any other: it finds the cards whose field is empty.
    plan.bAllPacks = !packGiven || *gPack == v.allPacks.gbk;
    plan.pack = std::move(*gPack);
    plan.bAllKinds = !kindGiven || *gKind == v.allKinds.gbk;
    plan.kind = std::move(*gKind);
    plan.code = code;
    plan.value = std::move(*gValue);
    plan.terms = std::move(*terms);
    plan.format = std::move(*format);
    plan.count = count;
    plan.header = a.Has("--header");
    return plan;
}

// The cards the plan finds, or their number.
int WriteSearch(const SSearchPlan& plan, SRun& run) {
    int status = kExitOk;
    const int fd = OpenDatabase(run.db, run.e, status);
    if (fd < 0) return status;
    const SSearchRequest request = plan.Request();
    std::string error;
    const auto longLine = [&](long long line) { return ReportLongLine(line, run.e, status); };
    bool ok = true;
    // Pieces of the file are searched on several threads; each thread puts its cards into its
    // piece, and the pieces come back here one at a time, in file order.
    if (plan.count) {
        long long found = 0;
        ok = StreamSearch(
            fd, request, [](SPiece&, long long, const SCardSlice&) {},
            [&](SPiece& piece) {
                found += piece.cards;
                return true;
            },
            longLine, &error);
        if (ok) run.out.Buffer() += std::to_string(found) + "\n";
    } else {
        CCardWriter writer(plan.format, /*rows=*/true, run.out);
        writer.Begin(plan.header);
        ok = StreamSearch(
            fd, request,
            [&](SPiece& piece, long long line, const SCardSlice& slice) {
                writer.AppendToPiece(line, slice, piece.out);
            },
            [&](SPiece& piece) {
                writer.Piece(piece);
                return true;
            },
            longLine, &error);
        writer.End();
    }
    close(fd);
    if (!ok) return run.e.Fail(kExitUsage, "cannot read database " + run.db + ": " + error);
    return status;
}

int Search(const SCommand& command, const SParsedArgs& a, SRun& run) {
    int status = kExitOk;
    const std::optional<SSearchPlan> plan = PlanSearch(command, a, run.e, status);
    return plan ? WriteSearch(*plan, run) : status;
}

// show --format json: the card object, its information text by lines, its picture path.
void AppendShowJson(long long line, const SCardSlice& slice, const std::string& info, const std::string& path,
                    std::string& out) {
    AppendCardJson(line, slice, /*withRow=*/true, /*open=*/true, out);
    out += ",\"info\":[";
    // Fields never hold LF, so every CR LF in the text is a line join.
    for (std::size_t start = 0;;) {
        const std::size_t join = info.find("\r\n", start);
        AppendJsonString(
            std::string_view(info).substr(start, join == std::string::npos ? join : join - start), out);
        if (join == std::string::npos) break;
        out += ',';
        start = join + 2;
    }
    out += "],\"picture\":";
    AppendJsonString(path, out);
    out += "}\n";
}

int Show(const SCommand& command, const SParsedArgs& a, SRun& run) {
    const SError& e = run.e;
    if (a.operands.size() != 1) return e.Fail(kExitUsage, "show takes one card number (see --help)");
    const std::string& text = a.operands[0];
    int status = kExitOk;
    const std::optional<std::string> format = FormatOf(a, command, e, status);
    if (!format) return status;
    std::size_t digits = text.size() > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digits == text.size() || text.find_first_not_of("0123456789", digits) != std::string::npos) {
        return e.Fail(kExitUsage, "show: \"" + text + "\" is not a card number");
    }
    // Saturating conversion: a huge number is simply out of range.
    const long long wanted = static_cast<long long>(gbk::Atoi(text)) - 1;
    bool found = false;
    bool known = false;
    bool tooLong = false;
    long long lines = 0;  // read so far: all of them when the card is not found
    std::string info, kind, path, json;
    const auto longLine = [&](long long line) {
        lines = line + 1;
        return !(tooLong = line == wanted);
    };
    const bool read = ForEachCard(run.db, e, status, longLine, [&](long long line, const SCardSlice& slice) {
        lines = line + 1;
        if (line != wanted) return true;
        const CCardRecord card = RecordOf(slice);
        found = true;
        known = BuildInfoText(card, info);
        kind = QuoteField(card.m_strKind);
        path = PicturePath(card);
        if (*format == "json") {
            // Without an information text, the card object alone, as search writes it.
            if (known) {
                AppendShowJson(line, slice, info, path, json);
            } else {
                AppendCardJson(line, slice, /*withRow=*/true, /*open=*/false, json);
                json += '\n';
            }
        }
        return false;
    });
    if (!read) return status;
    if (tooLong) return e.Fail(kExitUsage, "line " + std::to_string(wanted + 1) + ": " + LongLineText());
    if (!found) {
        return e.Fail(kExitUsage, "show: no card " + text +
                                      (lines == 0 ? " (the database holds no cards)"
                                                  : " (the cards are 1 to " + std::to_string(lines) + ")"));
    }
    std::string& buf = run.out.Buffer();
    if (!known) {
        buf += json;
        return e.Fail(kExitProblem, "card " + text + " has an unrecognised kind " + kind);
    }
    if (*format == "json") {
        buf += json;
        return kExitOk;
    }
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

int Dump(const SCommand& command, const SParsedArgs& a, SRun& run) {
    const SError& e = run.e;
    if (!a.operands.empty()) return e.Fail(kExitUsage, std::string(command.name) + " takes no arguments");
    int status = kExitOk;
    const std::optional<std::string> format = FormatOf(a, command, e, status);
    if (!format) return status;
    if (a.Has("--header") && *format != "tsv" && *format != "csv")
        return e.Fail(kExitUsage, "--header is for --format tsv and csv");
    CCardWriter writer(*format, /*rows=*/false, run.out);
    writer.Begin(a.Has("--header"));
    const auto longLine = [&](long long line) { return ReportLongLine(line, e, status); };
    const bool read = ForEachCard(run.db, e, status, longLine, [&](long long line, const SCardSlice& slice) {
        writer.Card(line, slice);
        return true;
    });
    if (read) writer.End();
    return status;
}

int Check(const SCommand& command, const SParsedArgs& a, SRun& run) {
    if (!a.operands.empty()) return run.e.Fail(kExitUsage, std::string(command.name) + " takes no arguments");
    const SError& e = run.e;
    COutput& out = run.out;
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
    const bool read = ForEachCard(run.db, e, status, longLine, [&](long long index, const SCardSlice& slice) {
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
// The hidden command behind the bash completion: one candidate a line.
//   complete commands | options COMMAND | formats COMMAND | fields | names | kinds | packs |
//            values NAME
// packs are the pack codes of the database in use; values those a --where NAME takes.
int Complete(const SCommand&, const SParsedArgs& a, SRun& run) {
    const SError& e = run.e;
    const std::string what = a.operands.empty() ? "" : a.operands[0];
    const std::string arg = a.operands.size() > 1 ? a.operands[1] : "";
    std::string& buf = run.out.Buffer();
    auto line = [&buf](std::string_view text) {
        buf += text;
        buf += '\n';
    };
    const SVocabulary& v = Vocabulary();
    if (what == "commands") {
        for (const SCommand& command : run.commands) {
            if (!command.hidden) line(command.name);
        }
    } else if (what == "options") {
        // Without a command, or with one the tool does not have: the options of every command.
        const SCommand* command = FindCommand(run.commands, arg);
        for (const SOptionInfo& option : OptionTable()) {
            if (command != nullptr ? CommandTakes(*command, option) : option.everyCommand) line(option.name);
        }
    } else if (what == "formats") {
        if (const SCommand* command = FindCommand(run.commands, arg)) {
            for (std::string_view format : command->formats) line(format);
        }
    } else if (what == "fields") {
        for (const SVocabText& label : v.criterionLabels) line(label.utf8);
    } else if (what == "names") {
        for (const SCriterionInfo& name : kCriterionTable) line(name.label);
        for (int name = 0; name < kTermNameCount; ++name) {
            if (!CriterionKey(name).empty()) line(CriterionKey(name));
        }
    } else if (what == "kinds" || (what == "values" && CriterionNamed(arg) == kTermKind)) {
        for (const SVocabText& kind : v.kinds) line(kind.utf8);
    } else if (what == "packs" || (what == "values" && CriterionNamed(arg) == kTermPack)) {
        std::set<std::string> packs;
        int status = kExitOk;
        const auto skip = [](long long) { return true; };  // a line too long to hold names no pack
        const bool read = ForEachCard(run.db, e, status, skip, [&](long long, const SCardSlice& slice) {
            const std::string_view pack = slice.Field(kFieldPack);
            if (!pack.empty() && gbk::FindInvalid(pack) == std::string_view::npos) packs.emplace(pack);
            return true;
        });
        if (!read) return status;
        for (const std::string& pack : packs) line(gbk::ToUtf8(pack));
    } else if (what == "values") {
        for (const SVocabText& value : CriterionValues(CriterionNamed(arg))) line(value.utf8);
    } else {
        return e.Fail(kExitUsage, "complete: unknown list \"" + what + "\"");
    }
    return kExitOk;
}

int Help(const SCommand&, const SParsedArgs& a, SRun& run) {
    const SError& e = run.e;
    COutput& out = run.out;
    std::string topic = a.command == "help" ? "" : a.command;
    if (a.command == "help") {
        if (a.operands.size() > 1) return e.Fail(kExitUsage, "help takes one command (see --help)");
        if (!a.operands.empty()) topic = a.operands[0];
        if (a.operands.empty() && a.Has("--help")) topic = "help";
    }
    if (topic.empty()) {
        out.Buffer() += UsageText(run.commands);
        return kExitOk;
    }
    const std::optional<std::string> text = CommandHelp(run.commands, topic);
    if (!text) return e.Fail(kExitUsage, "unknown command \"" + topic + "\" (see --help)");
    out.Buffer() += *text;
    return kExitOk;
}

constexpr std::string_view kSearchOptions[] = {"--pack",  "--kind",  "--field",  "--value",
                                               "--where", "--count", "--format", "--header"};
constexpr std::string_view kSearchFormats[] = {"tsv", "csv", "json", "jsonl"};
constexpr std::string_view kShowOptions[] = {"--format"};
constexpr std::string_view kShowFormats[] = {"text", "json"};
constexpr std::string_view kDumpOptions[] = {"--format", "--header"};
constexpr std::string_view kDumpFormats[] = {"tsv", "csv", "json", "jsonl"};

// The commands, in the order of the usage text.
const SCommand kCommands[] = {
    {"search",
     "search [--pack TEXT] [--kind TEXT]\n"
     "                                 [--field NAME] [--value TEXT] [--where EXPR]...\n"
     "                                 [--format tsv|csv|json|jsonl] [--header]\n"
     "                                 [--count]",
     "  search  cards that pass the pack, kind and field criterion and every --where,\n"
     "          in file order. --pack/--kind: omitted, 全部卡包 or 全部卡种 mean all;\n"
     "          otherwise the field must equal the text.\n"
     "          --field: 无限制 罕贵度 卡名 星级 属性 种族 攻 防 效果速度 魔法种类\n"
     "          陷阱种类 效果, or 0..11, or a key as for --where.\n"
     "          --where NAME OP VALUE (repeatable; blanks around OP optional):\n"
     "            NAME  a --field label or code, or 卡种 卡包 编号 (kind, pack code,\n"
     "                  card number), or the output key of the one field it tests:\n"
     "                  rarity level attribute race atk def effect_speed spell_type\n"
     "                  trap_type effect kind pack number.\n"
     "            OP    =   the window's test of the criterion; equality for 卡种\n"
     "                      卡包, numbers for 编号\n"
     "                  !=  a card the name applies to that fails =\n"
     "                  < <= > >=  星级 攻 防 编号 only: the field's number (atoi)\n"
     "                      against an integer\n"
     "            VALUE alternatives separated by |: = passes either, != none.\n"
     "          Quote an expression for the shell: '攻>=2000' '属性=暗|光'.\n"
     "          A criterion's kind gate holds for --where too: 攻 applies to monsters\n"
     "          only, and so on.\n"
     "          tsv: line number, then 日文名 中文名 卡种 属性 卡包 攻 防,\n"
     "          TAB-separated; --header adds the column names. csv: every field, as\n"
     "          dump's. json: one array of cards; jsonl: one card object per line.\n"
     "          --count prints only the number of cards found.\n",
     kSearchOptions, kSearchFormats, Search},
    {"show", "show [--format text|json] NUMBER",
     "  show    the information text of card NUMBER and its picture path; json: the\n"
     "          card object with \"info\" (the text's lines) and \"picture\".\n",
     kShowOptions, kShowFormats, Show},
    {"dump", "dump [--format tsv|csv|json|jsonl] [--header]",
     "  dump    every line: line number, then the fifteen fields. tsv as search's\n"
     "          (--header adds the field names); csv per RFC 4180 with a header line\n"
     "          and CR LF line ends; json, jsonl.\n",
     kDumpOptions, kDumpFormats, Dump},
    {"check", "check", "  check   lists damaged lines; exit status 1 when there are any.\n", {}, {}, Check},
    {"help",
     "help [COMMAND]",
     "  help    this text, or the text of one command (also: COMMAND --help).\n",
     {},
     {},
     Help},
    // Behind the bash completion.
    {"complete", "", "", {}, {}, Complete, /*hidden=*/true},
};

// Whether the output goes into the database itself (dump >> db), which would grow as it is read;
// cat's rule: a regular file that is not empty.
bool IsOutputOf(const std::string& db, const COutput& out) {
    struct stat output {};
    struct stat input {};
    return out.Fd() >= 0 && fstat(out.Fd(), &output) == 0 && S_ISREG(output.st_mode) &&
           (db == kStandardInput ? fstat(STDIN_FILENO, &input) : stat(db.c_str(), &input)) == 0 &&
           input.st_dev == output.st_dev && input.st_ino == output.st_ino && input.st_size > 0;
}

// The command itself; RunCli adds the check that its output was written.
int RunCommand(const std::vector<std::string>& args, COutput& out, const SError& e) {
    std::string error;
    const std::optional<SParsedArgs> parsed = ParseArgs(args, kCommands, &error);
    if (!parsed) return e.Fail(kExitUsage, error);
    const SParsedArgs& a = *parsed;
    SRun run{out, e, std::string(program::kDefaultDatabase), kCommands};
    if (a.Has("--help") || a.command == "help") return Help(*FindCommand(kCommands, "help"), a, run);
    if (a.Has("--version")) {
        out.Buffer() += "cardquery-cli " + std::string(program::kVersion) + "\n";
        return kExitOk;
    }
    if (a.command.empty()) return e.Fail(kExitUsage, "no command given (see --help)");
    if (const char* env = std::getenv("CARDQUERY_DB"); env != nullptr && *env != '\0') run.db = env;
    if (const std::optional<std::string> given = a.Last("--db")) run.db = *given;
    const SCommand* command = FindCommand(kCommands, a.command);
    if (command == nullptr) return e.Fail(kExitUsage, "unknown command \"" + a.command + "\" (see --help)");
    if (IsOutputOf(run.db, out)) return e.Fail(kExitUsage, run.db + ": input file is output file");
    return command->handler(*command, a, run);
}

}  // namespace

std::span<const SCommand> Commands() {
    return kCommands;
}

int RunCli(const std::vector<std::string>& args, std::FILE* outFile, std::FILE* err) {
    const SError e{err};
    COutput out(outFile);
    const int status = RunCommand(args, out, e);
    out.Flush();
    // A reader that went away (head, a closed pager) wanted no more: that stays silent, but with
    // SIGPIPE ignored the run still ends in failure, since the output is cut short.
    if (out.Error() == EPIPE) return kExitUsage;
    if (out.Error() != 0)
        return e.Fail(kExitUsage, std::string("cannot write output: ") + std::strerror(out.Error()));
    return status;
}
