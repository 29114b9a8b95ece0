// The window program's command line: what it prints, where it starts and which database it opens.
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>

namespace {

std::string Join(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += "[" + a + "]";
    return s;
}

TEST(CommandLine, NoArgumentsStartsAsBefore) {
    const SCommandLine line = ParseCommandLine({});
    EXPECT_EQ(line.exitCode, -1);
    EXPECT_EQ(line.gameFolder, "");
    EXPECT_EQ(line.database, "");
}

TEST(CommandLine, HelpAndVersionPrintAndEnd) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--version"}, {"somewhere", "--help"}, {"--version", "-reverse"}}) {
        const SCommandLine line = ParseCommandLine(args);
        EXPECT_EQ(line.exitCode, 0) << Join(args);
        const bool version = args[0] == "--version";
        EXPECT_EQ(line.message.rfind(version ? "cardquery 3.20\n" : "usage: cardquery [PATH]\n", 0), 0u)
            << Join(args) << line.message;
    }
}

// Qt's options would change the window (-reverse mirrors the list); like any other unknown
// option, and like a path that is not there, they end the program with one line on stderr.
TEST(CommandLine, RefusedArguments) {
    QTemporaryDir dir;
    const std::string existing = dir.path().toStdString();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-reverse"},
             {"-style", "fusion"},
             {"-platform", "offscreen"},
             {"--frobnicate"},
             {existing, existing},
             {""},
             {existing + "/no_such.cqdb"},
             {existing + "/no_such_folder/"},
         }) {
        const SCommandLine line = ParseCommandLine(args);
        EXPECT_EQ(line.exitCode, 2) << Join(args);
        EXPECT_EQ(line.message.rfind("cardquery: ", 0), 0u) << Join(args) << line.message;
        EXPECT_EQ(std::count(line.message.begin(), line.message.end(), '\n'), 1)
            << Join(args) << line.message;
    }
}

// What the user typed comes back quoted, with control characters and bytes that are not UTF-8
// written \xHH, so that a line on the terminal cannot carry commands to it; Chinese stays text.
TEST(CommandLine, MessagesEscapeControlsAndInvalidUtf8) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-\x1B[2J"}, "cardquery: unknown option \"-\\x1B[2J\" (see --help)\n"},
        {{"--\xFF\x07"}, "cardquery: unknown option \"--\\xFF\\x07\" (see --help)\n"},
        {{"-\xC2\x9B"
          "2J"},
         "cardquery: unknown option \"-\\xC2\\x9B2J\" (see --help)\n"},  // C1 CSI
        {{"game\x1B[2J"}, "cardquery: \"game\\x1B[2J\": No such file or directory\n"},
        {{"游戏\x7F\xE6\x98"},
         "cardquery: \"游戏\\x7F\\xE6\\x98\": No such file or directory\n"},  // cut short
        {{"a\"b\\c"}, "cardquery: \"a\\x22b\\x5Cc\": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const SCommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.exitCode, 2) << Join(c.args);
        EXPECT_EQ(line.message, c.message) << Join(c.args);
    }
}

// The game folder is the folder holding file/ (where image/ is), or a loose database's own folder.
TEST(CommandLine, PathNamesTheGameFolderAndTheDatabase) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = QDir(dir.path()).canonicalPath().toStdString();
    for (const char* folder : {"game/file", "game/image", "loose", "empty", "file/file"}) {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/" + folder)));
    }
    for (const char* file : {"game/file/ocg.cqdb", "game/file/other.cqdb", "loose/cards.cqdb", "-dash.cqdb",
                             "file/file/ocg.cqdb", "file/x.cqdb"}) {
        std::ofstream(root + "/" + file) << "x";
    }
    const struct {
        std::vector<std::string> args;
        std::string folder;  // relative to root
        std::string database;
    } cases[] = {
        {{root + "/game"}, "game", ""},
        {{root + "/game/"}, "game", ""},
        {{root + "/empty"}, "empty", ""},  // no database there: the usual message and dialog follow
        {{root + "/game/file/ocg.cqdb"}, "game", "file/ocg.cqdb"},
        {{root + "/game/file/other.cqdb"}, "game", "file/other.cqdb"},
        {{root + "/loose/cards.cqdb"}, "loose", "cards.cqdb"},
        {{root + "/game/image/../file/./ocg.cqdb"}, "game", "file/ocg.cqdb"},
        {{root + "/file/file/ocg.cqdb"}, "file", "file/ocg.cqdb"},
        {{root + "/file/x.cqdb"}, "", "file/x.cqdb"},
        // Relative to the working directory (the root).
        {{"game/file/ocg.cqdb"}, "game", "file/ocg.cqdb"},
        {{"loose/cards.cqdb"}, "loose", "cards.cqdb"},
        {{"game"}, "game", ""},
        {{"."}, "", ""},
        {{"--", "-dash.cqdb"}, "", "-dash.cqdb"},
    };
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(root)));
    for (const auto& c : cases) {
        const SCommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.exitCode, -1) << Join(c.args) << line.message;
        EXPECT_EQ(line.gameFolder, c.folder.empty() ? root : root + "/" + c.folder) << Join(c.args);
        EXPECT_EQ(line.database, c.database) << Join(c.args);
    }
    QDir::setCurrent(previous);
}

}  // namespace
