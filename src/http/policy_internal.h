// The HTTP client's pure decisions, apart from the transfer itself: URL parts, proxy choice,
// redirect rules and header checks. Internal to src/http; exposed for its tests. No state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "support/env.h"
#include "support/error.h"

namespace tallyvane::http::detail {

struct URLParts {
  std::string scheme;  // lower case: "http" or "https"
  std::string host;    // lower case, IPv6 literals without their brackets
  int port = 0;        // the effective port: explicit, or 80 / 443 by scheme
};

// Splits an absolute http or https URL. Fails on a malformed URL or another scheme
// ("unsupported protocol scheme \"ftp\"").
Result<URLParts> ParseURL(std::string_view url);

// `reference` (a Location value, absolute or relative) resolved against `base`.
Result<std::string> ResolveReference(std::string_view base, std::string_view reference);

// The proxy URL for a request to `target`, or the empty text for a direct connection.
// https targets use HTTPS_PROXY, else https_proxy; http targets HTTP_PROXY, else http_proxy
// (an empty value counts as unset). A proxy without scheme is taken as http://.
std::string ProxyFor(const Environment& env, const URLParts& target);

// Whether `noProxy` (a NO_PROXY value) sends `target` direct: comma-separated entries, "*"
// for every host; an entry (with an optional leading "." and optional ":port") matches the
// host itself and its subdomains; IP literals match only as the same text.
bool BypassesProxy(std::string_view noProxy, const URLParts& target);

// Whether `host` is `parent` or a subdomain of it (IP literals: only the same text).
bool IsDomainOrSubdomain(std::string_view host, std::string_view parent);

// Whether credentials may follow a redirect from `from` to `to`: same port, and the new
// host is the old one or a subdomain of it.
bool KeepsCredentials(const URLParts& from, const URLParts& to);

// The cause for a header that must not be sent (a name that is no HTTP token, a value with a
// control character), naming the header but never quoting its value; nullopt when it is fine.
std::optional<std::string> InvalidHeader(const Header& header);

// "Get" for "GET": the method as an error text starts, first letter upper case.
std::string ErrorOp(std::string_view method);

// The wait a Retry-After value asks for: delta-seconds (digits only, saturating), or an HTTP
// date in the IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT") less `now`, zero once it has
// passed; nullopt for anything else, blanks around it allowed.
std::optional<std::chrono::seconds> RetryAfter(std::string_view value,
                                               std::chrono::system_clock::time_point now);

// Whether an answer of `status` is worth asking again: 429, 502, 503, 504.
bool TransientStatus(int status);

}  // namespace tallyvane::http::detail
