/*
 * Turns the arguments into either a message with an exit code, or a folder to start in and a
 * database to open. ParseCommandLine sorts options from paths, then checks the single path against
 * the file system; a path that is not a folder goes on to LocateDatabase, which splits it by its
 * text alone. Printing and changing the working directory are left to the caller.
 */
#include "app/command_line.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/program.h"
#include "core/terminal_text.h"

namespace {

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

// `problem` is put in unescaped, so text the user typed has to pass through Quoted first.
SCommandLine Usage(const std::string& problem) {
    return Exit(2, "cardquery: " + problem + " (see --help)\n");
}

}  // namespace

std::string Quoted(std::string_view text) {
    return "\"" + Printable(text, "\"\\") + "\"";
}

SCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    bool optionsEnded = false;
    // The first option that ends the program wins: "--version -reverse" prints the version,
    // "-reverse --version" is refused. Paths are only collected here, so "somewhere --help" still
    // prints the help.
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
            // A lone "-" counts as a path, as does whatever follows "--".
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
    // Normalising keeps a trailing slash as an empty file name, so "/x/game/" takes parent_path
    // and gives "/x/game", the same as without the slash.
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
    // Only the innermost folder counts: "/g/file/a.cqdb" gives "/g" and "file/a.cqdb", "/g/a.cqdb"
    // gives "/g" and "a.cqdb".
    const bool inFileFolder = folder.filename() == "file";
    return {(inFileFolder ? folder.parent_path() : folder).string(),
            (inFileFolder ? fs::path("file") / path.filename() : path.filename()).string()};
}
