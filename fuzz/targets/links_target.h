// The link wrapping's fuzz target, shared by the links harness and the replay test of the
// kept inputs. Returns the first broken invariant, or the empty text when all hold.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane::fuzz {

// Link wrapping: the text escaped, possibly inside one of the two link forms, and a link only
// for what the request-URI rules or the address reader accept.
std::string CheckLinks(std::string_view s);

}  // namespace tallyvane::fuzz
