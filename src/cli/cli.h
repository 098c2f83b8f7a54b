// The command-line surface: argument scanning, help page, error line. Pure functions over
// the arguments and a given environment; nothing here touches global state.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "service/cli.h"
#include "support/env.h"
#include "support/error.h"

namespace tallyvane::cli {

inline constexpr std::string_view kAppName = "tallyvane";

enum class Parsed {
  Run,   // the record is filled; call Run
  Help,  // help was requested; print the help page and exit 0
};

// Scans `args` (without the program name), then fills `*record` from `env` and the flags.
// On a command-line error returns its message (e.g. "unknown flag --foo"); the error wins
// over a help request. On a help request the environment is not read.
Result<Parsed> Parse(std::span<const std::string> args, const Environment& env, CLI* record);

// The help page laid out for `width` columns, every line ending in "\n".
std::string HelpPage(int width);

// The help page's width: $COLUMNS when it is a whole number, else the column count of the
// terminal on `fd` when that is a terminal reporting one, else 80.
int HelpWidth(const Environment& env, int fd);

// "tallyvane: error: MESSAGE\n", each further line of MESSAGE indented by 18 blanks.
std::string ErrorLine(std::string_view message);

}  // namespace tallyvane::cli
