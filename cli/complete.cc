#include <set>
#include <string>

#include "card_order.h"
#include "commands.h"
#include "core/card_filter.h"
#include "core/card_model.h"
#include "core/gbk.h"
#include "run.h"

// The hidden command behind the completions: one candidate a line.
//   complete commands | options COMMAND | formats COMMAND | fields | names | kinds | packs |
//            values NAME | operators NAME | keys | sortkeys
// packs are the pack codes of the database in use; values those a --where NAME takes; operators
// those it takes; keys what count --by takes, sortkeys what --sort takes.
int Complete(const SCommand&, const SParsedArgs& a, SRun& run) {
    const SError& e = run.e;
    const std::string what = a.operands.empty() ? "" : a.operands[0];
    const std::string arg = a.operands.size() > 1 ? a.operands[1] : "";
    std::string& buf = run.out.Buffer();
    auto line = [&buf](std::string_view text) {
        buf += text;
        buf += '\n';
    };
    const SVocabulary& v = Vocabulary();
    if (what == "commands") {
        for (const SCommand& command : run.commands) {
            if (!command.hidden) line(command.name);
        }
    } else if (what == "options") {
        // Without a command, or with one the tool does not have: the options of every command.
        const SCommand* command = FindCommand(run.commands, arg);
        for (const SOptionInfo& option : OptionTable()) {
            if (command != nullptr ? CommandTakes(*command, option) : option.everyCommand) line(option.name);
        }
    } else if (what == "formats") {
        if (const SCommand* command = FindCommand(run.commands, arg)) {
            for (std::string_view format : command->formats) line(format);
        }
    } else if (what == "fields") {
        for (const SVocabText& label : v.criterionLabels) line(label.utf8);
    } else if (what == "names") {
        for (const SCriterionInfo& name : kCriterionTable) line(name.label);
        for (int name = 0; name < kTermNameCount; ++name) {
            if (!CriterionKey(name).empty()) line(CriterionKey(name));
        }
    } else if (what == "kinds" || (what == "values" && CriterionNamed(arg) == kTermKind)) {
        for (const SVocabText& kind : v.kinds) line(kind.utf8);
    } else if (what == "packs" || (what == "values" && CriterionNamed(arg) == kTermPack)) {
        std::set<std::string> packs;
        int status = kExitOk;
        const auto skip = [](long long) { return true; };  // a line too long to hold names no pack
        const bool read = ForEachCard(run.db, e, status, skip, [&](long long, const SCardSlice& slice) {
            const std::string_view pack = slice.Field(kFieldPack);
            if (!pack.empty() && gbk::FindInvalid(pack) == std::string_view::npos) packs.emplace(pack);
            return true;
        });
        if (!read) return status;
        for (const std::string& pack : packs) line(gbk::ToUtf8(pack));
    } else if (what == "operators") {
        if (const int name = CriterionNamed(arg); name >= 0) {
            for (const SOperatorInfo& o : kOperatorTable) {
                if (!IsComparison(o.op) || kCriterionTable[name].numeric) line(o.text);
            }
        }
    } else if (what == "keys") {
        for (int f = 1; f <= kFieldCount; ++f) line(kFieldTable[f].key);
    } else if (what == "sortkeys") {
        for (std::string_view key : SortKeyNames()) line(key);
    } else if (what == "values") {
        for (const SVocabText& value : CriterionValues(CriterionNamed(arg))) line(value.utf8);
    } else {
        return e.Fail(kExitUsage, "complete: unknown list \"" + what + "\"");
    }
    return kExitOk;
}
