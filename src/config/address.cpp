// The API address rule. Written here rather than with libcurl's URL parser, which accepts far
// more than an API base may be (user information, relative forms, guessed schemes) and would
// pull the transfer layer into the configuration.
#include "config/address.h"

#include <algorithm>
#include <string>

#include "support/digits.h"
#include "support/text.h"

namespace tallyvane::config {
namespace {

// Decides whether a configured API base is acceptable and normalises the letter case of its scheme
// and host. CheckAPIAddress identifies the scheme, cuts out the authority and has splitAuthority
// separate host from port; that host then decides whether plain http is allowed.
// LowerSchemeAndHost is independent of the check and rejects nothing. Case folding covers ASCII
// letters only, so the locale cannot change a result.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `s` is folded, so `prefix` must be given in lower case.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '%';
}

// A dotted quad whose first part is 127.
bool isLoopbackIPv4(std::string_view host) {
  int parts = 0;
  std::size_t at = 0;
  // The bound includes host.size() so that a trailing dot yields one more, empty part and is
  // refused. Short forms such as "127.1" end with two parts and fail the final count.
  while (at <= host.size()) {
    std::size_t end = host.find('.', at);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view part = host.substr(at, end - at);
    const auto n = ParseDecimal(part);
    if (part.empty() || part.size() > 3 || !n || *n > 255) return false;
    if (parts == 0 && *n != 127) return false;
    ++parts;
    at = end + 1;
  }
  return parts == 4;
}

// The host part (without brackets checks beyond their pairing) of an authority, and whether
// the rest is a valid port.
bool splitAuthority(std::string_view authority, std::string_view* host) {
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    // Refuses a missing "]" and the empty pair "[]", where the closing bracket stands at index 1.
    if (close == std::string_view::npos || close == 1) return false;
    *host = authority.substr(0, close + 1);
    const std::string_view inner = authority.substr(1, close - 1);
    for (char c : inner) {
      if (!(IsDigit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.')) {
        return false;
      }
    }
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const std::size_t colon = authority.find(':');
    *host = authority.substr(0, colon);
    if (host->empty()) return false;
    for (char c : *host) {
      if (!isHostChar(c)) return false;
    }
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  // "host:" leaves `port` empty, just like no port at all, so the dangling colon has to be caught
  // before the next test accepts it.
  if (authority.ends_with(':')) return false;
  if (port.empty()) return true;
  const auto n = ParseDecimal(port);
  return port.size() <= 5 && n && *n >= 1 && *n <= 65535;
}

}  // namespace

// Compares spelling only and looks no name up. The brackets belong to the IPv6 form, matching the
// host that splitAuthority returns.
bool IsLoopbackHost(std::string_view host) {
  std::string lowered;
  for (char c : host) lowered += lower(c);
  if (lowered == "localhost" || lowered == "[::1]") return true;
  return isLoopbackIPv4(lowered);
}

std::string LowerSchemeAndHost(std::string_view value) {
  std::string out(value);
  const std::size_t scheme = out.find("://");
  if (scheme == std::string::npos) return out;
  const std::size_t end = out.find_first_of("/?#", scheme + 3);
  for (std::size_t i = 0; i < std::min(end, out.size()); ++i) out[i] = lower(out[i]);
  return out;
}

Status CheckAPIAddress(std::string_view variable, std::string_view value) {
  const std::string name(variable);
  const std::string quoted = Quote(value);
  const bool https = startsWithNoCase(value, "https://");
  const bool http = startsWithNoCase(value, "http://");
  if (!https && !http) {
    return Fail(name + " must start with https:// (or http:// for a loopback host), not " + quoted);
  }
  const std::string_view rest = value.substr(https ? 8 : 7);
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  // The value is not quoted here: user information may well be a password.
  if (authority.find('@') != std::string_view::npos) {
    return Fail(name + " must not hold user information (user@host)");
  }
  // Covers the whole value, path included: blanks, control characters and DEL are refused, while
  // bytes from 0x80 up pass this test.
  for (char c : value) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return Fail(name + " is not a valid URL: " + quoted);
    }
  }
  if (value.find('?') != std::string_view::npos) {
    return Fail(name + " must not hold a query (\"?...\"), not " + quoted);
  }
  if (value.find('#') != std::string_view::npos) {
    return Fail(name + " must not hold a fragment (\"#...\"), not " + quoted);
  }
  std::string_view host;
  if (!splitAuthority(authority, &host)) {
    return Fail(name + " is not a valid URL: " + quoted);
  }
  // This has to wait for splitAuthority, since only a host without its port can be compared:
  // "localhost:8080" passes over http because `host` is "localhost".
  if (http && !IsLoopbackHost(host)) {
    return Fail(name + " must start with https:// (or http:// for a loopback host), not " + quoted);
  }
  return {};
}

}  // namespace tallyvane::config
