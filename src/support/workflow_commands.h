// GitHub Actions' runner reads every line a step writes to standard output or standard error
// and acts on those in its command grammar ("::name key=value::message" after leading blanks,
// or "##[name key=value;]message" anywhere in a line). Text a server chose must never be such
// a line; these pieces fence it off, and escape the parts of a command the tool means to give.
// Pure but for the token, which comes from the system's random source.
#pragma once

#include <string>
#include <string_view>

#include "support/env.h"

namespace tallyvane::workflow {

// Whether the process runs under a runner that takes workflow commands from its output.
bool TakesCommands(const Environment& env);

// Whether the runner could take some line of `text` (lines end at a line feed or a carriage
// return, as the runner splits them) as a command: a line whose first character after leading
// blanks or non-ASCII characters is "::" starting, or one holding "##[". Errs on the side of yes.
bool MayHoldCommand(std::string_view text);

// A token no server can have seen: 32 lower-case hex digits from the system's random source.
std::string FreshToken();

// `lines` (whole lines, each ending in a line feed) as written where the runner reads them:
// unchanged when no line could be a command, else between "::stop-commands::TOKEN" and
// "::TOKEN::" lines with a fresh token, which the runner acts on without showing them.
std::string Fence(std::string lines);

// A command's message and property values escaped as the runner unescapes them: "%" "\r"
// "\n" as %25 %0D %0A, and in a property also ":" and "," as %3A and %2C.
std::string EscapeData(std::string_view text);
std::string EscapeProperty(std::string_view text);

// An annotation command, one line: "::KIND title=TITLE::MESSAGE\n" (KIND "error" or
// "warning"), the title escaped as a property and the message as data, so no text can end
// the line, then the other controls shown as \xHH as in the error line (EscapeControls).
std::string Annotation(std::string_view kind, std::string_view title, std::string_view message);

}  // namespace tallyvane::workflow
