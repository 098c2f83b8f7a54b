// The HTTP client's pure decisions: URL parts, proxy choice, redirect rules, header checks.
#include "http/policy_internal.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>

#include "support/digits.h"
#include "support/text.h"

namespace tallyvane::http::detail {

namespace {

// Stateless decisions taken around a transfer, most of them comparing URLs that have already been
// split. ParseURL checks the scheme itself, leaves the rest of the parsing to libcurl's URL API
// and yields a URLParts with a lower-case, unbracketed host and the effective port. The proxy and
// credential rules compare those fields directly, so they rely on that normal form. Both rules
// share IsDomainOrSubdomain, and a change there moves proxy bypass and credential forwarding
// together. Header validation and Retry-After parsing stand apart and work on raw text.
struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

// The text before the first ":" when it has the form of a URL scheme; empty otherwise.
std::string schemeOf(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    // A scheme starts with a letter. "localhost:8080" therefore yields "localhost", which ParseURL
    // then reports as an unsupported scheme.
    const bool ok =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return "";
  }
  return LowerASCII(url.substr(0, colon));
}

// Copies the part out and frees libcurl's buffer. An absent part and a failed lookup both come
// back as empty text, so callers test for emptiness.
std::string urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return "";
  std::string out(value);
  curl_free(value);
  return out;
}

// The copy supplies the terminating NUL that inet_pton needs. A bracketed IPv6 address is not
// recognised, so brackets must be removed first.
bool isIPLiteral(std::string_view host) {
  const std::string h(host);
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

// libcurl returns an IPv6 host in its brackets, while inet_pton and the parsed NO_PROXY hosts have
// none.
std::string unbracket(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

// Takes an unsigned char because std::isalnum is undefined for negative values.
bool isTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return kExtra.find(static_cast<char>(c)) != std::string_view::npos;
}

struct NoProxyEntry {
  std::string host;
  std::int64_t port = 0;  // 0: any port; -1: a port that is no number, so none matches
};

// Splits one trimmed, lower-cased NO_PROXY entry into host and optional port. A bare IPv6
// literal has several colons and no port.
NoProxyEntry parseEntry(std::string_view entry) {
  NoProxyEntry out;
  std::string_view host = entry;
  std::string_view port;
  // front() needs a non-empty entry; BypassesProxy skips empty ones before calling.
  if (entry.front() == '[') {
    const auto close = entry.find(']');
    if (close != std::string_view::npos) {
      // For "[::1]:8080" the bracket closes at 4, so the host is "::1" and the port text starts at
      // 6.
      host = entry.substr(1, close - 1);
      if (close + 1 < entry.size() && entry[close + 1] == ':') port = entry.substr(close + 2);
    }
  } else if (const auto colon = entry.find(':');
             colon != std::string_view::npos &&
             entry.find(':', colon + 1) == std::string_view::npos) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
  // An entry ending in a bare colon leaves the port text empty and so still matches any port.
  if (!port.empty()) out.port = ParseDecimal(port).value_or(-1);
  // The order matters: "*.example.com" first loses its star, then the dot that this exposes,
  // leaving "example.com".
  if (host.starts_with("*.")) host.remove_prefix(1);
  if (host.starts_with(".")) host.remove_prefix(1);
  out.host = std::string(host);
  return out;
}

}  // namespace

Result<URLParts> ParseURL(std::string_view url) {
  const std::string scheme = schemeOf(url);
  if (scheme != "http" && scheme != "https") {
    return Fail("unsupported protocol scheme " + Quote(scheme));
  }
  URLHandle u(curl_url());
  if (!u) return Fail("out of memory");
  if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0);
      rc != CURLUE_OK) {
    return Fail(std::string("invalid URL: ") + curl_url_strerror(rc));
  }
  URLParts parts;
  parts.scheme = scheme;
  parts.host = LowerASCII(unbracket(urlPart(u.get(), CURLUPART_HOST)));
  if (parts.host.empty()) return Fail("no host in request URL");
  // libcurl has checked the port: digits within 1..65535.
  parts.port = static_cast<int>(
      ParseDecimal(urlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)).value_or(0));
  return parts;
}

Result<std::string> ResolveReference(std::string_view base, std::string_view reference) {
  URLHandle u(curl_url());
  if (!u) return Fail("out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(base).c_str(), 0);
  if (rc == CURLUE_OK) {
    rc = curl_url_set(u.get(), CURLUPART_URL, std::string(reference).c_str(),
                      CURLU_NON_SUPPORT_SCHEME);
  }
  if (rc != CURLUE_OK) return Fail(curl_url_strerror(rc));
  std::string resolved = urlPart(u.get(), CURLUPART_URL);
  if (resolved.empty()) return Fail("cannot resolve the location");
  return resolved;
}

std::string ProxyFor(const Environment& env, const URLParts& target) {
  const auto pick = [&env](std::string_view upper, std::string_view lowerName) {
    if (auto v = env.Lookup(upper); v && !v->empty()) return std::string(*v);
    return env.Get(lowerName);
  };
  std::string proxy = target.scheme == "https" ? pick("HTTPS_PROXY", "https_proxy")
                                               : pick("HTTP_PROXY", "http_proxy");
  if (proxy.empty() || BypassesProxy(pick("NO_PROXY", "no_proxy"), target)) return "";
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

bool BypassesProxy(std::string_view noProxy, const URLParts& target) {
  while (!noProxy.empty()) {
    const auto comma = noProxy.find(',');
    const std::string entry = LowerASCII(TrimBlanks(noProxy.substr(0, comma)));
    // Advances before any check, so each continue below moves on to the next entry.
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    const NoProxyEntry e = parseEntry(entry);
    // Entries such as "." or ":80" have no host left and match nothing. A port mismatch rules out
    // this entry only; a later one may still match.
    if (e.host.empty() || (e.port != 0 && e.port != target.port)) continue;
    if (IsDomainOrSubdomain(target.host, e.host)) return true;
  }
  return false;
}

bool IsDomainOrSubdomain(std::string_view host, std::string_view parent) {
  if (host == parent) return true;
  if (parent.empty() || isIPLiteral(host) || isIPLiteral(parent)) return false;
  // The dot keeps "badexample.com" from matching "example.com". The size test must come first, or
  // the index would wrap around.
  return host.size() > parent.size() && host.ends_with(parent) &&
         host[host.size() - parent.size() - 1] == '.';
}

// One direction only: example.com to api.example.com keeps them, the reverse drops them.
bool KeepsCredentials(const URLParts& from, const URLParts& to) {
  return from.port == to.port && IsDomainOrSubdomain(to.host, from.host);
}

std::optional<std::string> InvalidHeader(const Header& header) {
  bool nameOK = !header.name.empty();
  for (const char c : header.name) nameOK = nameOK && isTokenChar(static_cast<unsigned char>(c));
  if (!nameOK) return "invalid header field name " + Quote(header.name);
  for (const char ch : header.value) {
    const auto c = static_cast<unsigned char>(ch);
    // A CR or LF would end the header line early and turn the rest into further headers. The
    // unsigned conversion lets bytes from 0x80 up pass instead of comparing as negative.
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return "invalid header field value for " + Quote(header.name);
    }
  }
  return std::nullopt;
}

std::string ErrorOp(std::string_view method) {
  // Also guards op[0] below.
  if (method.empty()) return "Get";
  std::string op = LowerASCII(method);
  op[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(op[0])));
  return op;
}

bool TransientStatus(int status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

std::optional<std::chrono::seconds> RetryAfter(std::string_view value,
                                               std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  value = TrimBlanks(value);
  if (value.empty()) return std::nullopt;
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    constexpr std::int64_t kCap = std::int64_t{1} << 40;  // far past any wait that is honoured
    std::int64_t n = 0;
    // Capping at every digit keeps the product far below the 64-bit limit, however long the
    // number.
    for (const char c : value) n = std::min(kCap, n * 10 + (c - '0'));
    return seconds(n);
  }
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT", 29 bytes.
  constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length test comes first and makes every fixed offset below valid.
  if (value.size() != 29 || value.substr(3, 2) != ", " || value[7] != ' ' || value[11] != ' ' ||
      value[16] != ' ' || value[19] != ':' || value[22] != ':' || value.substr(25) != " GMT") {
    return std::nullopt;
  }
  // Digits only, so a sign or blank inside a field rejects the date.
  const auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int n = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (value[i] < '0' || value[i] > '9') return std::nullopt;
      n = n * 10 + (value[i] - '0');
    }
    return n;
  };
  const auto day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
             second = number(23, 2);
  const auto month = std::ranges::find(kMonths, value.substr(8, 3));
  // The weekday must be a known name but is not compared with the date. Second 60 admits a leap
  // second and rolls into the next minute.
  if (!day || !year || !hour || !minute || !second || month == std::end(kMonths) ||
      std::ranges::find(kDays, value.substr(0, 3)) == std::end(kDays) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  // Qualified because the locals year, month and day hide the chrono types.
  const year_month_day date{std::chrono::year(*year),
                            std::chrono::month(static_cast<unsigned>(month - kMonths + 1)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // Catches day 0 and dates such as 31 Feb.
  if (!date.ok()) return std::nullopt;
  const sys_seconds at = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
  // `now` loses its fraction, so 29.5 seconds left are returned as 30.
  const seconds left = duration_cast<seconds>(at - time_point_cast<seconds>(now));
  return left.count() > 0 ? left : seconds(0);
}

}  // namespace tallyvane::http::detail
