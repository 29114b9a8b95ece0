// The usage texts of cardquery-cli: the whole one, and one per command, from the command table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command.h"

std::string UsageText(std::span<const SCommand> commands);
// The text of one command; nullopt for a command the tool does not have (or hides).
std::optional<std::string> CommandHelp(std::span<const SCommand> commands, std::string_view name);
