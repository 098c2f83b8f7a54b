// Reading the Link header (RFC 8288) of a paged API answer: GitHub and GitLab both name the
// next page of a list there.
#pragma once

#include <optional>
#include <string>

#include "http/http.h"

namespace tallyvane::http {

// The URL of the rel="next" entry of the first Link header of `response` that has one, or
// nullopt when none has. Header names match ASCII case-insensitively, as do "rel" and "next".
std::optional<std::string> NextPageURL(const Response& response);

}  // namespace tallyvane::http
