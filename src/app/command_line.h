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

// Text from the command line or the environment as it may reach a terminal, in double quotes:
// control characters (C0, DEL, C1), bytes that are not UTF-8, the quote and the backslash are
// written \xHH; everything else, Chinese included, is kept.
std::string Quoted(std::string_view text);

// `args` without the program name. PATH is a database file or a folder; a file's game folder is
// the folder holding its `file/` folder, or its own folder when that is not named `file`.
SCommandLine ParseCommandLine(const std::vector<std::string>& args);
