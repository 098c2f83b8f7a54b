// The merge-request note's fuzz target: how one GitLab response is read (the failure text, the
// page link, the note list) and the pure pieces around it. Shared by the libFuzzer harness and
// the replay test of the kept inputs. Returns the first broken invariant, or the empty text.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane::fuzz {

// The input reads like a response: a first line with the status (and "PUT" or "POST" for a
// note request, else GET), header lines "Name: value" up to an empty line, then the body. A
// header "X-Body-Error" marks the body as cut short; "X-User" gives the token user's id.
std::string CheckGitLabResponse(std::string_view input);

}  // namespace tallyvane::fuzz
