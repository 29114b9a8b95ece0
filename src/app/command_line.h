// The window program's command line: `cardquery [PATH]`, `--help`, `--version`. Qt's own options
// are not among them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct SCommandLine {
    // -1: start the window; otherwise print `message` (stdout for 0, stderr else) and end with it.
    int exitCode = -1;
    std::string message;
    // The folder to make the working directory before start-up, where the pictures are looked up
    // (image/N.jpg); empty: stay where we were started.
    std::string gameFolder;
    // The database to open, relative to that folder; empty: the default file/ocg.cqdb.
    std::string database;
};

// Where a database's game is: its game folder is the folder holding the database's `file/`
// folder, where the pictures are (image/N.jpg), or the database's own folder when that is not
// named `file`.
struct SDatabaseLocation {
    std::string gameFolder;  // absolute
    std::string database;    // relative to gameFolder
};

// `databaseFile` is absolute or relative to the working directory; taken lexically, so a
// symbolic link named `file` marks the game folder too.
SDatabaseLocation LocateDatabase(const std::string& databaseFile);

// Text from the command line or the environment as it may reach a terminal, in double quotes:
// control characters (C0, DEL, C1), bytes that are not UTF-8, the quote and the backslash are
// written \xHH; everything else, Chinese included, is kept.
std::string Quoted(std::string_view text);

// `args` without the program name. PATH is a database file (see LocateDatabase) or a game folder.
SCommandLine ParseCommandLine(const std::vector<std::string>& args);
