// The GitHub Actions fuzz target: CI detection from an environment and the reading of an event
// payload. Shared by the libFuzzer harness and the replay test of the kept inputs. Returns the
// first broken invariant, or the empty text.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane::fuzz {

// The input: "NAME=value" lines up to an empty line, then the event payload. The environment's
// GITHUB_EVENT_NAME names the event the payload is read as.
std::string CheckActions(std::string_view input);

}  // namespace tallyvane::fuzz
