// What the forge harnesses share: a forge answer read from a fuzz input, and the next-page
// invariant every paged list keeps.
#pragma once

#include <string>
#include <string_view>

#include "http/http.h"

namespace tallyvane::fuzz {

// A forge answer written as a fuzz input: a first line with the status (and the method of the
// request, when it names one), header lines "Name: value", a blank line, the body. A header
// X-Body-Error makes the body one cut short. `firstLine` gets the first line.
http::Response ReadAnswerInput(std::string_view input, std::string_view* firstLine);

// A next page is only ever one of the addresses in angle brackets of a Link header: the empty
// text when that holds for `response`, else what broke.
std::string CheckNextPage(const http::Response& response);

}  // namespace tallyvane::fuzz
