// The command-line surface: argument scanning, help page, error line. Pure functions over
// the arguments and a given environment; nothing here touches global state.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "support/env.h"
#include "support/error.h"

namespace tallyvane::cli {

inline constexpr std::string_view kAppName = "tallyvane";

// One text flag of the options. Its command-line name derives from `field` (FlagName); the
// order of the table is the order of the help page and of the suggestions.
struct FlagSpec {
  std::string_view field;
  std::string_view envVar;  // empty when no variable sets it
  std::string_view help;    // empty when the flag has no help text
  std::string Options::*member;
  bool secret;  // its value is a credential, never echoed in an error
};

// The text flags, in field order.
std::span<const FlagSpec> Flags();

// The built-in help flag, which takes no value.
inline constexpr std::string_view kHelpName = "help";
inline constexpr char kHelpShort = 'h';
inline constexpr std::string_view kHelpText = "Show context-sensitive help.";

// The positional argument that takes the evaluation command and its arguments.
inline constexpr std::string_view kCommandField = "CMD";
inline constexpr std::string_view kCommandHelp =
    "command to run eval. eg: braintrust eval <path_to_eval_file.py>";

// A field name cut into words where the letter case changes (a run of capitals is one word,
// except that its last capital starts the next word when a lower-case letter follows),
// lower-cased and joined by "-": "BraintrustAPIKey" -> "braintrust-api-key", "CMD" -> "cmd".
std::string FlagName(std::string_view field);

enum class Parsed {
  Run,   // the options are filled; run with them
  Help,  // help was requested; print the help page and exit 0
};

// Scans `args` (without the program name), then fills `*options` from `env` and the flags.
// On a command-line error returns its message (e.g. "unknown flag --foo"); the error wins
// over a help request. On a help request the environment is not read.
Result<Parsed> Parse(std::span<const std::string> args, const Environment& env, Options* options);

// The help page laid out for `width` columns, every line ending in "\n".
std::string HelpPage(int width);

// The help page's width: $COLUMNS when it is a whole number, else the column count of the
// terminal on `fd` when that is a terminal reporting one, else 80.
int HelpWidth(const Environment& env, int fd);

// "tallyvane: error: MESSAGE\n", each further line of MESSAGE indented by 18 blanks, its
// controls escaped (EscapeControls), no line ending in a blank.
std::string ErrorLine(std::string_view message);

}  // namespace tallyvane::cli
