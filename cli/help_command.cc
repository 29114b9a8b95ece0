/*
 * Picks a help topic from the parsed arguments and appends its text to the output buffer; an empty
 * topic means the whole usage text.
 */
#include <optional>
#include <string>

#include "commands.h"
#include "help.h"
#include "run.h"

int Help(const SCommand&, const SParsedArgs& a, SRun& run) {
    const SError& e = run.e;
    COutput& out = run.out;
    std::string topic = a.command == "help" ? "" : a.command;
    if (a.command == "help") {
        if (a.operands.size() > 1) return e.Fail(kExitUsage, "help takes one command (see --help)");
        if (!a.operands.empty()) topic = a.operands[0];
        // A bare "help" keeps the topic empty, while "help --help" describes the help command
        // itself.
        if (a.operands.empty() && a.Has("--help")) topic = "help";
    }
    if (topic.empty()) {
        out.Buffer() += UsageText(run.commands);
        return kExitOk;
    }
    const std::optional<std::string> text = CommandHelp(run.commands, topic);
    if (!text) return e.Fail(kExitUsage, "unknown command \"" + topic + "\" (see --help)");
    out.Buffer() += *text;
    return kExitOk;
}
