// One record per command of cardquery-cli: the usage text, the parser and the completion all read
// the same table (cli.cc), and the record names the function that runs the command.
#pragma once

#include <span>
#include <string_view>

struct SParsedArgs;
struct SRun;  // the output, the error channel and the database of one run (cli.cc)
struct SCommand;

using FCommandHandler = int (*)(const SCommand& command, const SParsedArgs& args, SRun& run);

struct SCommand {
    std::string_view name;
    std::string_view synopsis;                  // after "cardquery-cli [--db PATH] "
    std::string_view body;                      // its paragraph of the usage text
    std::span<const std::string_view> options;  // beyond the options every command takes
    std::span<const std::string_view> formats;  // --format's values, the default first; none: no --format
    FCommandHandler handler;
    bool hidden = false;  // left out of the usage text and the completion's command list
};

// The command named `name`, or null.
const SCommand* FindCommand(std::span<const SCommand> commands, std::string_view name);
