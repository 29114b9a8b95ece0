// What the window, its resources and cardquery-cli say alike: the program's version (the build's
// project version), the database it reads by default and the messages they share. Macros where a
// text is joined into longer literals (usage texts, the about box, the release notes).
#pragma once

#include <string_view>

#include "core/version.h"

#define CARDQUERY_DEFAULT_DATABASE "file/ocg.cqdb"

namespace program {

constexpr std::string_view kVersion = CARDQUERY_VERSION;
// Relative to the current directory, which is the game folder.
constexpr std::string_view kDefaultDatabase = CARDQUERY_DEFAULT_DATABASE;
// A list row that names no card (string 61477).
constexpr std::string_view kInvalidArgument = "遇到无效参数。";

}  // namespace program
