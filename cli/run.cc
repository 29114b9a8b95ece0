#include "run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/gbk.h"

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
