/*
 * Turns an argument list into one run of the tool. RunCli sets up the error reporter and the
 * output buffer, and RunCommand parses the arguments against the command table, settles the
 * database path and calls the handler of the entry found. Handlers share one SRun, which carries
 * the output, the error reporter, the path and the table. Their text may still be in the buffer
 * when they return, so RunCli flushes it before it decides the final status.
 */
#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "args.h"
#include "command.h"
#include "commands.h"
#include "core/program.h"
#include "run.h"

namespace {

// The table below takes its option and format lists from these arrays, while its usage texts spell
// the same names out by hand. Nothing ties the two together, so a new option has to be added in
// both places.
constexpr std::string_view kSearchOptions[] = {"--pack",  "--kind",  "--field",  "--value",
                                               "--where", "--count", "--format", "--header",
                                               "--sort",  "--limit", "--offset", "--color"};
// Shared by search and count, so a format added here is offered by both.
constexpr std::string_view kSearchFormats[] = {"tsv", "csv", "json", "jsonl"};
// The criteria of search plus --by. The options that order, cut or colour a list of cards are left
// out, as is --count.
constexpr std::string_view kCountOptions[] = {"--pack",  "--kind",   "--field",  "--value",
                                              "--where", "--format", "--header", "--by"};
constexpr std::string_view kShowOptions[] = {"--format"};
// Here "text" takes the place of the tabular formats, since show writes one card.
constexpr std::string_view kShowFormats[] = {"text", "json"};
constexpr std::string_view kDumpOptions[] = {"--format", "--header"};
constexpr std::string_view kDumpFormats[] = {"tsv", "csv", "json", "jsonl"};

// The commands, in the order of the usage text.
const SCommand kCommands[] = {
    {"search",
     "search [QUERY] [--pack TEXT] [--kind TEXT]\n"
     "                                 [--field NAME] [--value TEXT] [--where EXPR]...\n"
     "                                 [--sort KEY[,KEY...]] [--offset N] [--limit N]\n"
     "                                 [--format tsv|csv|json|jsonl] [--header]\n"
     "                                 [--count] [--color auto|always|never]",
     "  search  cards that pass the QUERY, the pack, kind and field criterion and\n"
     "          every --where, in file order. --pack/--kind: omitted, 全部卡包 or\n"
     "          全部卡种 mean all; otherwise the field must equal the text.\n"
     "          --field: 无限制 罕贵度 卡名 星级 属性 种族 攻 防 效果速度 魔法种类\n"
     "          陷阱种类 效果, or 0..11, or a key as for --where.\n"
     "          --where NAME OP VALUE (repeatable; blanks around OP optional):\n"
     "            NAME  a --field label or code, or 卡种 卡包 编号 (kind, pack code,\n"
     "                  card number), or its key, in any case: any rarity name\n"
     "                  level attribute race atk def effect_speed spell_type\n"
     "                  trap_type effect kind pack number.\n"
     "            OP    =   the window's test of the criterion; equality for 卡种\n"
     "                      卡包, numbers for 编号\n"
     "                  !=  a card the name applies to that fails = (the kind gate\n"
     "                      holds; -NAME=VALUE in a QUERY is the plain complement)\n"
     "                  ==  the whole field equals VALUE (race==龙: not 恐龙)\n"
     "                  < <= > >=  星级 攻 防 编号 only: the field's number (atoi)\n"
     "                      against an integer\n"
     "                  ~   a regular expression (RE2) on the field's text, any of\n"
     "                      their fields for 无限制 and 卡名; /RE/i folds case\n"
     "            VALUE alternatives separated by |: = passes either, != none.\n"
     "                  星级 攻 防 编号 take numbers only; a value outside a name's\n"
     "                  list (属性=dark) is searched for, with a note.\n"
     "          Quote an expression for the shell: '攻>=2000' '属性=暗|光'.\n"
     "          A criterion's kind gate holds for --where too: 攻 applies to monsters\n"
     "          only, and so on.\n"
     "          QUERY: terms joined by and (a blank, and, AND, &&), or (or, OR, ||),\n"
     "          not (-, !, not, NOT) and parentheses; a term is NAME OP VALUE, or a\n"
     "          VALUE alone, which any field the card shows must contain (无限制).\n"
     "          VALUE: a word, \"a quoted text\" (\\\" and \\\\ inside), or /RE/\n"
     "          (\\/ inside); a blank after OP ends the VALUE. Example:\n"
     "            search 'attribute=暗 (race=龙 or race=恐龙) -effect~/破坏/'\n"
     "          A query holds at most 1048576 bytes and 100 levels of parentheses\n"
     "          and negations; its cost grows with its length, not with its\n"
     "          alternatives times the cards.\n"
     "          --sort: the fields' keys (as JSON names them) and line; -KEY\n"
     "          descends. level atk def number line by number, text in pinyin\n"
     "          order; ties in file order. --offset N skips N cards, --limit N\n"
     "          writes N at most.\n"
     "          tsv: line number, then 日文名 中文名 卡种 属性 卡包 攻 防,\n"
     "          TAB-separated; --header adds the column names. csv: every field, as\n"
     "          dump's. json: one array of cards; jsonl: one card object per line.\n"
     "          --count prints only the number of cards found.\n"
     "          At a terminal, tsv is shown as aligned columns, the query's words in\n"
     "          colour; --color auto (the default: at a terminal, unless NO_COLOR is\n"
     "          set), always or never. A pipe gets the TSV as it is.\n",
     kSearchOptions, kSearchFormats, Search},
    {"count",
     "count --by KEY [QUERY] [search's criteria]\n"
     "                                 [--format tsv|csv|json|jsonl] [--header]",
     "  count   how many of the cards found hold each value of the field KEY (an\n"
     "          output key: attribute race pack ...), most first, equal counts in\n"
     "          the order the values first appear. tsv: value TAB count (--header:\n"
     "          KEY TAB count first); csv: value,count with that header; json: an\n"
     "          array of {\"value\":...,\"count\":N}; jsonl: one such object a line.\n",
     kCountOptions, kSearchFormats, Count},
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
    // The tests run from left to right and the first that fails gives false. A stream without a
    // descriptor, a terminal or a pipe is therefore out at once, and a database that cannot be
    // examined is left for the handler to report. Device and inode are compared rather than paths,
    // so a hard link or another spelling of the path still matches. The size test lets "dump > db"
    // through, because the shell has emptied the file by then.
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
    // The path starts as the built-in default and may be replaced twice below, so run.db is final
    // only after --db has been looked at.
    SRun run{out, e, std::string(program::kDefaultDatabase), kCommands};
    // Comes before the tests for a command and a database, so --help works with neither. Help is
    // given the table entry of "help" even for "search --help", and finds the topic in the parsed
    // arguments. The result of FindCommand is used without a null test, so the table must keep an
    // entry named "help".
    if (a.Has("--help") || a.command == "help") return Help(*FindCommand(kCommands, "help"), a, run);
    // Needs no command either, and wins over one that is given; with --help present as well, the
    // help text comes first.
    if (a.Has("--version")) {
        out.Buffer() += "cardquery-cli " + std::string(program::kVersion) + "\n";
        return kExitOk;
    }
    if (a.command.empty()) return e.Fail(kExitUsage, "no command given (see --help)");
    // A variable that is set but empty counts as unset and leaves the default in place.
    if (const char* env = std::getenv("CARDQUERY_DB"); env != nullptr && *env != '\0') run.db = env;
    // Read after the variable so that the option wins: with CARDQUERY_DB=a and "--db b --db c" the
    // path is c.
    if (const std::optional<std::string> given = a.Last("--db")) run.db = *given;
    const SCommand* command = FindCommand(kCommands, a.command);
    if (command == nullptr) return e.Fail(kExitUsage, "unknown command \"" + a.command + "\" (see --help)");
    // Must come after the path is settled and before the handler runs, since a handler may write
    // as it reads. Done here, it covers every command in the table, also those that write little.
    if (IsOutputOf(run.db, out)) return e.Fail(kExitUsage, run.db + ": input file is output file");
    // The handler gets its own table entry, from which Check, for one, takes the name it puts in
    // its error message.
    return command->handler(*command, a, run);
}

}  // namespace

// The span looks at the static table, so it stays valid as long as the program runs. It includes
// the hidden "complete" entry, which a caller that lists commands for the user has to skip by its
// hidden flag.
std::span<const SCommand> Commands() {
    return kCommands;
}

int RunCli(const std::vector<std::string>& args, std::FILE* outFile, std::FILE* err) {
    const SError e{err};
    COutput out(outFile);
    const int status = RunCommand(args, out, e);
    // Has to come before the tests of Error(): a short output may still be wholly in the buffer,
    // and then this is its first write and the first chance for it to fail.
    out.Flush();
    // A reader that went away (head, a closed pager) wanted no more: that stays silent, but with
    // SIGPIPE ignored the run still ends in failure, since the output is cut short.
    if (out.Error() == EPIPE) return kExitUsage;
    // A failed write replaces whatever the command returned, even 0 or the 1 of check, because a
    // script could not rely on a result whose text is incomplete. On a full disk a check without
    // problems thus ends with status 2 and one line on the error stream.
    if (out.Error() != 0)
        return e.Fail(kExitUsage, std::string("cannot write output: ") + std::strerror(out.Error()));
    // Reached only when all output was written, so the command's own status stands.
    return status;
}
