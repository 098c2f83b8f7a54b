// The command line's fuzz target, shared by the libFuzzer harness and the replay test of the
// kept inputs. Returns the first broken invariant, or the empty text when all hold.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane::fuzz {

// A non-empty input is split at NUL bytes; a piece that begins with byte 0x01 is an environment
// entry NAME=value, every other piece an argument. The help page is laid out for the width
// the environment gives (bounded, so a huge COLUMNS does not make a huge page).
std::string CheckCommandLine(std::string_view input);

}  // namespace tallyvane::fuzz
