// The usage texts of cardquery-cli: the whole one, and one per command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::string UsageText();
// The text of one command; nullopt for a command the tool does not have.
std::optional<std::string> CommandHelp(std::string_view command);
