// The pull-request comment's fuzz target: how one GitHub response is judged (status, rate-limit
// headers, error body) and the pure pieces around it. Shared by the libFuzzer harness and the
// replay test of the kept inputs. Returns the first broken invariant, or the empty text.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane::fuzz {

// The input reads like a response: a first line with the status (and "POST" for the comment
// request, else GET), header lines "Name: value" up to an empty line, then the body. A header
// "X-Body-Error" marks the body as cut short; "X-Token" gives the token the texts must hide.
std::string CheckGitHubResponse(std::string_view input);

}  // namespace tallyvane::fuzz
