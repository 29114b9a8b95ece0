/*
 * Checks the arguments before the database is opened, then streams the file line by line into a
 * writer for the chosen format.
 */
#include <optional>
#include <string>

#include "card_writer.h"
#include "commands.h"
#include "run.h"

int Dump(const SCommand& command, const SParsedArgs& a, SRun& run) {
    const SError& e = run.e;
    if (!a.operands.empty()) return e.Fail(kExitUsage, std::string(command.name) + " takes no arguments");
    int status = kExitOk;
    const std::optional<std::string> format = FormatOf(a, command, e, status);
    if (!format) return status;
    if (a.Has("--header") && *format != "tsv" && *format != "csv")
        return e.Fail(kExitUsage, "--header is for --format tsv and csv");
    CCardWriter writer(*format, /*rows=*/false, run.out);
    writer.Begin(a.Has("--header"));
    // The report returns true, so the stream goes on: later cards are still written, but the
    // status ends as 2.
    const auto longLine = [&](long long line) { return ReportLongLine(line, e, status); };
    const bool read = ForEachCard(run.db, e, status, longLine, [&](long long line, const SCardSlice& slice) {
        writer.Card(line, slice);
        return true;
    });
    if (read) writer.End();
    return status;
}
