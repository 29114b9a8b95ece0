// What every command of cardquery-cli shares: the buffered output, the one error channel, the
// exit statuses, the database and the reading of it, and the texts of fields in messages.
#pragma once

#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "args.h"
#include "command.h"
#include "core/card_stream.h"
#include "core/terminal_text.h"

constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;

// Buffers output so that a million lines cost a few large writes. Remembers the first failed
// write (a full disk, a closed pipe): output after it is dropped, and RunCli reports it, since a
// truncated listing must not pass for a complete one.
// What output passes through before it is written: the table a terminal is shown.
class COutputFilter {
public:
    virtual ~COutputFilter() = default;
    // Text as the command writes it, in order; what is to be shown of it so far into `shown`.
    virtual void Take(std::string_view text, std::string& shown) = 0;
    // The end of the text: what is still held.
    virtual void Finish(std::string& shown) = 0;
};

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
    // From now on, text passes through `filter` (which must outlive it, or a call of Finish).
    void SetFilter(COutputFilter* filter) { m_filter = filter; }
    // Flushes, and lets the filter write what it holds; then text goes out as it is again.
    void Finish() {
        Flush();
        if (m_filter == nullptr) return;
        std::string rest;
        m_filter->Finish(rest);
        m_filter = nullptr;
        Put(rest);
    }
    // errno of the first failed write, 0 when every write succeeded.
    int Error() const { return m_error; }
    // The descriptor written to, or -1 when the output is not a file (a memory stream).
    int Fd() const { return fileno(m_file); }

private:
    // Writes and flushes `text` (through the filter) unless a write failed before.
    void Put(std::string_view text) {
        if (m_error != 0) return;
        if (m_filter != nullptr) {
            m_shown.clear();
            m_filter->Take(text, m_shown);
            text = m_shown;
        }
        errno = 0;
        const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), m_file) == text.size();
        if (!written || std::fflush(m_file) != 0) m_error = errno != 0 ? errno : EIO;
    }

    static constexpr std::size_t kFlushAt = 1 << 20;
    std::FILE* m_file;
    COutputFilter* m_filter = nullptr;
    std::string m_shown;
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

// One run of the tool: where its output and its messages go, the database and the commands. The
// command table's handlers take it (command.h).
struct SRun {
    COutput& out;
    const SError& e;
    std::string db;
    std::span<const SCommand> commands;
};

// Opens the database for reading; returns -1 after reporting. The tools stream the file in
// blocks of lines instead of loading it: a search then costs little more than reading the file.
int OpenDatabase(const std::string& path, const SError& e, int& status);

// What is said of a line longer than a stream holds, after "line N: " or "N: ".
std::string LongLineText();

// The usual report of such a line by the commands that go on past it (their status becomes 2).
bool ReportLongLine(long long index, const SError& e, int& status);

// Streams every line of the database to `visit(lineIndex, slice)`, and a line too long to hold
// to `longLine(lineIndex)`; each returns false to stop.
bool ForEachCard(const std::string& path, const SError& e, int& status, FLongLineVisitor longLine,
                 FCardVisitor visit);

// Converts a UTF-8 argument to GBK, or reports it.
std::optional<std::string> ToGbk(std::string_view option, const std::string& value, const SError& e,
                                 int& status);

void AppendField(std::string_view field, std::string& out);

// The most text a TSV line is written with whole, and the piece of a longer one's field that
// WriteField writes between flushes.
constexpr std::size_t kTsvPiece = 64 << 10;

// A field of any length into the output, in pieces with a flush between them: escaped, a field
// grows fourfold, and the buffer must not hold a whole long one.
void WriteField(std::string_view field, COutput& out);

// A field quoted in a message: its first 40 characters, then "..." when there are more, so
// that a message stays a line whatever the field holds.
std::string QuoteField(std::string_view field);

// --format: one of the command's formats, the first when omitted; nullopt after reporting.
std::optional<std::string> FormatOf(const SParsedArgs& a, const SCommand& command, const SError& e,
                                    int& status);
