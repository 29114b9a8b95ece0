#include "help.h"

#include <array>

namespace {

struct SCommandHelp {
    std::string_view name;
    std::string_view synopsis;
    std::string_view body;
};

constexpr std::array<SCommandHelp, 5> kCommands = {{
    {"search",
     "search [--pack TEXT] [--kind TEXT] [--field LABEL|CODE] [--value TEXT]\n"
     "                                        [--where EXPR]... [--format tsv|json|jsonl] [--header] "
     "[--count]",
     "  search  cards that pass the pack, kind and field criterion and every --where, in file order.\n"
     "          --pack/--kind: omitted, 全部卡包 or 全部卡种 mean all; otherwise the field must equal the "
     "text.\n"
     "          --field: 无限制 罕贵度 卡名 星级 属性 种族 攻 防 效果速度 魔法种类 陷阱种类 效果, or 0..11.\n"
     "          --where NAME OP VALUE (repeatable; blanks around OP optional):\n"
     "            NAME  a --field label or code, or 卡种 卡包 编号 (kind, pack code, card number);\n"
     "            OP    =   the window's test of the criterion; equality for 卡种 卡包, numbers for 编号\n"
     "                  !=  a card the name applies to that fails =\n"
     "                  < <= > >=  星级 攻 防 编号 only: the field's number (atoi) against an integer\n"
     "            VALUE alternatives separated by |: = passes either, != none of them.\n"
     "          A criterion's kind gate holds for --where too: 攻 applies to monsters only, and so on.\n"
     "          tsv: line number, then 日文名 中文名 卡种 属性 卡包 攻 防, TAB-separated; --header adds\n"
     "          the column names. json: one array of cards; jsonl: one card object per line.\n"
     "          --count prints only the number of cards found.\n"},
    {"show", "show [--format text|json] NUMBER",
     "  show    the information text of card NUMBER and its picture path; json: the card object with\n"
     "          \"info\" (the text's lines) and \"picture\".\n"},
    {"dump", "dump [--format tsv|csv|json|jsonl] [--header]",
     "  dump    every line: line number, then the fifteen fields. tsv as search's (--header adds the\n"
     "          field names); csv per RFC 4180 with a header line and CR LF line ends; json, jsonl.\n"},
    {"check", "check", "  check   lists damaged lines; exit status 1 when there are any.\n"},
    {"help", "help [COMMAND]", "  help    this text, or the text of one command (also: COMMAND --help).\n"},
}};

constexpr std::string_view kOptions =
    "Options may stand before or after the command; -- ends them. --name=VALUE works too.\n"
    "  --db PATH       the database; default $CARDQUERY_DB, else file/ocg.cqdb under the current\n"
    "                  directory. The file is only read.\n"
    "  -h, --help      this text;  -V, --version  the version.\n";

constexpr std::string_view kOutput =
    "Arguments are UTF-8. Output is UTF-8. In tsv and text, undecodable bytes are written \\xHH,\n"
    "and \\ TAB CR LF as \\\\ \\t \\r \\n. JSON card: \"line\", the fifteen fields by key (kind name_cn\n"
    "level attribute race atk def effect_speed spell_type trap_type pack effect number name_jp\n"
    "rarity), and for search and show \"row\", the seven row texts. JSON is lossless: a field with bytes "
    "that\n"
    "are not GBK has U+FFFD for them and after it \"KEY_hex\", the field's bytes in hexadecimal;\n"
    "any other field's text encoded back to GBK gives its bytes. CSV has U+FFFD for such bytes and\n"
    "for NUL.\n"
    "Exit status: 0 success, 1 problems found or a card of unrecognised kind, 2 usage or database error\n"
    "or output that could not be written.\n";

std::string Synopsis(const SCommandHelp& command, bool first) {
    return std::string(first ? "usage: " : "       ") + "cardquery-cli [--db PATH] " +
           std::string(command.synopsis) + "\n";
}

}  // namespace

std::string UsageText() {
    std::string text;
    for (const SCommandHelp& command : kCommands) text += Synopsis(command, text.empty());
    text += "       cardquery-cli -h | --help | -V | --version\n\n";
    text += "Reads a Tavlora card database (GBK text, one card per line, fields separated by '^').\n\n";
    for (const SCommandHelp& command : kCommands) text += command.body;
    text += '\n';
    text += kOptions;
    text += '\n';
    text += kOutput;
    return text;
}

std::optional<std::string> CommandHelp(std::string_view name) {
    for (const SCommandHelp& command : kCommands) {
        if (command.name != name) continue;
        std::string text =
            Synopsis(command, true) + "\n" + std::string(command.body) + "\n" + std::string(kOptions);
        if (name != "help") text += "\n" + std::string(kOutput);
        return text;
    }
    return std::nullopt;
}
