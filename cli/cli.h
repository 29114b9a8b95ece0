// cardquery-cli: the headless face of the card core, for scripts and database maintainers.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "command.h"

// Runs the tool with `args` (without the program name); writes UTF-8 to `out` and one line per
// error to `err`. Returns the exit status: 0 success, 1 problems found (check) or a card of
// unrecognised kind (show), 2 usage error, bad argument or unreadable database.
int RunCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The commands of the tool, for its usage texts.
std::span<const SCommand> Commands();
