// Reading the Link header (RFC 8288) of a paged API answer: GitHub and GitLab both name the
// next page of a list there (forge/pages.h walks the pages).
#pragma once

#include <optional>
#include <string>

#include "http/http.h"

namespace tallyvane::http {

// The URL of the rel="next" entry of the first Link header of `response` that has one, or
// nullopt when none has. Header names match ASCII case-insensitively, as do "rel" and "next".
std::optional<std::string> NextPageURL(const Response& response);

// `url` with the dot segments of its path removed (RFC 3986, 5.2.4), plain or percent-encoded
// (a server decodes "%2e" before it resolves the path), so an address checked is the one a
// server resolves. Scheme, authority, query and fragment are kept as they are.
std::string WithoutDotSegments(const std::string& url);

}  // namespace tallyvane::http
