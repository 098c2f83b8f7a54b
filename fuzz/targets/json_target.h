// The JSON reader's fuzz target, shared by the libFuzzer harness and the replay test of the
// kept inputs. Returns the first broken invariant, or the empty text when all hold.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane::fuzz {

// Parses the input; the verdict and tree must match the reference reader's (for inputs it
// can take), a tree must be well formed, and writing it out and reading
// that back must give the same tree. A copy must equal the original too (the copy is
// iterative and easy to get subtly wrong).
std::string CheckJSON(std::string_view input);

}  // namespace tallyvane::fuzz
