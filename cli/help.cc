/*
 * Builds the usage texts from the command table and two fixed blocks, one on options and one on
 * output. Synopsis and body come from each command's table entry, so the whole text and the
 * single-command text agree.
 */
#include "help.h"

#include "core/program.h"

namespace {

// The default path is joined in by literal concatenation, so its macro must expand to a string
// literal.
constexpr std::string_view kOptions =
    "Options may stand before or after the command; -- ends them.\n"
    "--name=VALUE works too.\n"
    "  --db PATH       the database, - for standard input; default $CARDQUERY_DB,\n"
    "                  else " CARDQUERY_DEFAULT_DATABASE
    " under the current directory. The file is\n"
    "                  only read.\n"
    "  -h, --help      this text;  -V, --version  the version.\n";

constexpr std::string_view kOutput =
    "Arguments are UTF-8. Output is UTF-8. In tsv and text, undecodable bytes are\n"
    "written \\xHH, and \\ TAB CR LF as \\\\ \\t \\r \\n. JSON card: \"line\", the fifteen\n"
    "fields by key (kind name_cn level attribute race atk def effect_speed\n"
    "spell_type trap_type pack effect number name_jp rarity), and for search and\n"
    "show \"row\", the seven row texts. JSON is lossless: a field with bytes that are\n"
    "not GBK has U+FFFD for them and after it \"KEY_hex\", the field's bytes in\n"
    "hexadecimal; any other field's text encoded back to GBK gives its bytes. CSV\n"
    "has U+FFFD for such bytes and for NUL.\n"
    "Exit status: 0 success, 1 problems found or a card of unrecognised kind, 2 usage\n"
    "or database error or output that could not be written.\n";

// Both prefixes are seven characters wide, so later synopses line up under the first.
std::string Synopsis(const SCommand& command, bool first) {
    return std::string(first ? "usage: " : "       ") + "cardquery-cli [--db PATH] " +
           std::string(command.synopsis) + "\n";
}

}  // namespace

std::string UsageText(std::span<const SCommand> commands) {
    std::string text;
    for (const SCommand& command : commands) {
        // The text stays empty until a visible command is written, so "usage: " goes to the first
        // one shown even when hidden ones precede it.
        if (!command.hidden) text += Synopsis(command, text.empty());
    }
    text += "       cardquery-cli -h | --help | -V | --version\n\n";
    text += "Reads a Tavlora card database (GBK text, a card a line, fields split by '^').\n\n";
    for (const SCommand& command : commands) text += command.body;
    text += '\n';
    text += kOptions;
    text += '\n';
    text += kOutput;
    return text;
}

std::optional<std::string> CommandHelp(std::span<const SCommand> commands, std::string_view name) {
    for (const SCommand& command : commands) {
        // A hidden command is passed over like a wrong name, so asking for it ends in nullopt.
        if (command.name != name || command.hidden) continue;
        std::string text =
            Synopsis(command, true) + "\n" + std::string(command.body) + "\n" + std::string(kOptions);
        // The help command lists no cards, so its text leaves out the output notes.
        if (name != "help") text += "\n" + std::string(kOutput);
        return text;
    }
    return std::nullopt;
}
