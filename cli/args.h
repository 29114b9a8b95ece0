// The command line of cardquery-cli: options in any position, before or after the command, in the
// forms "--name VALUE" and "--name=VALUE"; "--" ends the options. The first operand is the command.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command.h"

struct SOptionInfo {
    std::string_view name;   // "--pack"
    std::string_view alias;  // "-h", or empty
    bool takesValue;
    bool everyCommand;  // otherwise only the commands that list it (SCommand::options) take it
};

// Every option the tool knows; the completion lists them from here too.
std::span<const SOptionInfo> OptionTable();
// Whether `command` takes the option.
bool CommandTakes(const SCommand& command, const SOptionInfo& option);

struct SParsedArgs {
    std::string command;                                       // empty when none was given
    std::vector<std::string> operands;                         // the operands after the command
    std::vector<std::pair<std::string, std::string>> options;  // by long name, in order given

    bool Has(std::string_view name) const;
    // The value given last, or nullopt.
    std::optional<std::string> Last(std::string_view name) const;
    std::vector<std::string> All(std::string_view name) const;
};

// nullopt with `error` set for an unknown option, an option without its value, or an option that
// the command (one of `commands`) does not take.
std::optional<SParsedArgs> ParseArgs(const std::vector<std::string>& args, std::span<const SCommand> commands,
                                     std::string* error);
