// The request-URI rule of link wrapping: which texts are URIs of the kind an HTTP request line
// carries. Written out rule by rule because URL libraries normalise, or accept other schemes'
// forms, and we must link exactly these texts and no others. Pure functions; no state.
#include <cstddef>
#include <string_view>

#include "report/links/links.h"
#include "report/report.h"
#include "report/report_internal.h"
#include "support/digits.h"
#include "support/text.h"

namespace tallyvane::report {
namespace {

bool isAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether s[i] is "%" followed by two hexadecimal digits.
bool escapeAt(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0;
}

int escapedByte(std::string_view s, std::size_t i) {
  return HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]);
}

bool validEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (!escapeAt(s, i)) return false;
    i += 2;
  }
  return true;
}

// The ASCII bytes that may stand in a host as they are.
bool isHostByte(unsigned char c) {
  return isAlpha(c) || IsDigit(c) ||
         std::string_view("\"!$&'()*+,-.:;<=>[]_~").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

enum class HostPart { Name, Zone };

// In a host name an escape may only stand for a byte from 0x80 up (or be "%25"); in an IPv6
// zone it may only stand for what could be written as it is, a "%" or a space.
bool validHostBytes(std::string_view s, HostPart part) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c != '%') {
      if (c < 0x80 && !isHostByte(c)) return false;
      continue;
    }
    if (!escapeAt(s, i)) return false;
    const int v = escapedByte(s, i);
    const bool percent = s.substr(i, 3) == "%25";
    if (part == HostPart::Name && v < 0x80 && !percent) return false;
    if (part == HostPart::Zone && !percent && v != ' ' &&
        !(v < 0x80 && isHostByte(static_cast<unsigned char>(v)))) {
      return false;
    }
    i += 2;
  }
  return true;
}

// "" or ":" followed by digits only.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool validHost(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    if (!validOptionalPort(host.substr(close + 1))) return false;
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      return validHostBytes(host.substr(0, zone), HostPart::Name) &&
             validHostBytes(host.substr(zone, close - zone), HostPart::Zone) &&
             validHostBytes(host.substr(close), HostPart::Name);
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(host.substr(colon))) return false;
  }
  return validHostBytes(host, HostPart::Name);
}

bool validUserinfo(std::string_view user) {
  for (char c : user) {
    if (!isAlpha(c) && !IsDigit(c) &&
        std::string_view("-._~!$&'()*+,;=:@%").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return validEscapes(user);
}

bool validAuthority(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return validHost(authority);
  return validHost(authority.substr(at + 1)) && validUserinfo(authority.substr(0, at));
}

struct SchemeSplit {
  bool valid = true;  // false: the text begins with ":"
  std::string_view scheme;
  std::string_view rest;
};

SchemeSplit splitScheme(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (isAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return {false, {}, {}};
      return {true, s.substr(0, i), s.substr(i + 1)};
    }
    break;
  }
  return {true, {}, s};
}

}  // namespace

namespace detail {

bool isRequestURI(std::string_view s) {
  if (s.empty()) return false;
  // Only "*", a path or the schemes http, https and mailto pass: most texts of a summary are
  // settled by their first byte.
  switch (s.front()) {
    case '*':
    case '/':
    case 'h':
    case 'H':
    case 'm':
    case 'M':
      break;
    default:
      return false;
  }
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  if (s == "*") return true;

  const SchemeSplit split = splitScheme(s);
  if (!split.valid) return false;
  const bool hasScheme = !split.scheme.empty();
  if (hasScheme && !EqualFoldASCII(split.scheme, "http") &&
      !EqualFoldASCII(split.scheme, "https") && !EqualFoldASCII(split.scheme, "mailto")) {
    return false;
  }

  // The query is not examined. (A lone "?" at the very end is also cut here: it is the first
  // "?" as well.)
  std::string_view rest = split.rest.substr(0, split.rest.find('?'));
  if (!rest.starts_with('/')) return hasScheme;  // an opaque rest passes unexamined

  std::string_view path = rest;
  if (hasScheme && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const std::size_t slash = authority.find('/');
    path = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (!validAuthority(authority)) return false;
  }
  return validEscapes(path);
}

}  // namespace detail
}  // namespace tallyvane::report
