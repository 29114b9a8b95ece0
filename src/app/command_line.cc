#include "app/command_line.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/program.h"

namespace {

// The length of the UTF-8 character at the start of `s`, or 0 when it is not one (a stray or
// missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t Utf8CharLength(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(0);
    if (c < 0x80) return 1;
    std::size_t n = 0;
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

constexpr const char* kUsage =
    "usage: cardquery [PATH]\n"
    "       cardquery --help | --version\n"
    "\n"
    "Opens the Tavlora card query window. Without PATH it reads " CARDQUERY_DEFAULT_DATABASE
    " and the pictures\n"
    "image/N.jpg under the current directory.\n"
    "PATH is a card database (.cqdb) or a game folder holding " CARDQUERY_DEFAULT_DATABASE
    ". The game folder (the\n"
    "folder holding file/, or the database's own folder when that is not named file) becomes the\n"
    "working directory, so the pictures are found in its image/ folder.\n";

SCommandLine Exit(int code, std::string message) {
    SCommandLine line;
    line.exitCode = code;
    line.message = std::move(message);
    return line;
}

SCommandLine Usage(const std::string& problem) {
    return Exit(2, "cardquery: " + problem + " (see --help)\n");
}

}  // namespace

std::string Quoted(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (std::size_t n = 0; !text.empty(); text.remove_prefix(n)) {
        const auto c = static_cast<unsigned char>(text[0]);
        n = Utf8CharLength(text);
        const bool escape = n == 0 || c < 0x20 || c == 0x7F || c == '"' || c == '\\' ||
                            (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0);
        if (n == 0) n = 1;
        if (!escape) {
            out.append(text.substr(0, n));
            continue;
        }
        for (const char ch : text.substr(0, n)) {
            const auto b = static_cast<unsigned char>(ch);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out + "\"";
}

SCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            return Exit(0, kUsage);
        } else if (!optionsEnded && arg == "--version") {
            return Exit(0, "cardquery " CARDQUERY_VERSION "\n");
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            // Qt's -reverse, -style and the like included: they change how the window looks.
            return Usage("unknown option " + Quoted(arg));
        } else {
            paths.push_back(arg);
        }
    }
    SCommandLine line;
    if (paths.empty()) return line;
    if (paths.size() > 1) return Usage("one database or folder at most");
    if (paths[0].empty()) return Usage("empty path");

    std::error_code error;
    const fs::path path = fs::absolute(fs::path(paths[0]), error).lexically_normal();
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) {
        return Exit(2, "cardquery: " + Quoted(paths[0]) + ": " +
                           (error ? error.message() : std::string("No such file or directory")) + "\n");
    }
    if (fs::is_directory(status)) {
        // A folder without file/ocg.cqdb starts as the program does without arguments there.
        line.gameFolder = (path.has_filename() ? path : path.parent_path()).string();
        return line;
    }
    const SDatabaseLocation location = LocateDatabase(path.string());
    line.gameFolder = location.gameFolder;
    line.database = location.database;
    return line;
}

SDatabaseLocation LocateDatabase(const std::string& databaseFile) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path path = fs::absolute(fs::path(databaseFile), error);
    if (error) path = databaseFile;
    path = path.lexically_normal();
    const fs::path folder = path.parent_path();
    const bool inFileFolder = folder.filename() == "file";
    return {(inFileFolder ? folder.parent_path() : folder).string(),
            (inFileFolder ? fs::path("file") / path.filename() : path.filename()).string()};
}
