// The event pages' fuzz target, shared by the libFuzzer harness and the replay test of the
// kept inputs. Returns the first broken invariant, or the empty text when all hold.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane::fuzz {

// Reads the input as a page of experiment events, the way the case comparison does, twice:
// once as given and once after a copy of every row with a lower _xact_id (an older version a
// later page repeats). Both readings must give the same cases. Every key must be canonical
// JSON (reading and rewriting it gives it back), every shown text at most 500 code points and
// "…" and free of the secret, no score NaN, and the cases compared with themselves must have
// no change and no case that got worse.
std::string CheckEvents(std::string_view input);

}  // namespace tallyvane::fuzz
