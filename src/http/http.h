// The tool's one HTTP client configuration, on libcurl. One Client serves the whole run and
// keeps one pool of kept-alive connections. Single-threaded: use a Client from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/env.h"
#include "support/error.h"

namespace tallyvane::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // sent as given; no User-Agent here means libcurl's own
  std::string body;             // sent only when non-empty or the method is not GET
  // False: a redirect is returned as the response, for a write that must not land elsewhere.
  bool followRedirects = true;
  // True: a 301, 302 or 303, which would repeat the request as a GET without its body, is
  // returned as the response, for a write whose answer must be the write's (307 and 308 keep
  // the method and are followed).
  bool keepMethod = false;
  // The headers besides HTTP's own (Authorization, Cookie) that carry a credential, such as a
  // forge's token header: dropped, as those are, on a redirect to another host or port.
  std::vector<std::string> credentialHeaders = {};
  // Called before the request is sent again after a transient failure; false ends the tries
  // with the last result (a writer that looks whether the first try landed after all).
  std::function<bool()> beforeRepeat = {};
};

struct Response {
  int status = 0;
  std::string url;              // the URL that gave this response, after redirects
  std::vector<Header> headers;  // in arrival order, names as sent by the server
  std::string body;             // decompressed when it came gzip-encoded
  // 2 when the server chose HTTP/2 during the TLS handshake (ALPN), else 1 (HTTP/1.x).
  int httpVersion = 1;
  // Set when the status and headers arrived but the body could not be read whole
  // (connection cut, stall, bad gzip). The caller reports it as a body read error.
  std::optional<Error> bodyError;

  // The first header named `name` (ASCII case-insensitive), or nullopt.
  std::optional<std::string_view> HeaderValue(std::string_view name) const;
};

// The bounds of one request. The defaults are the tool's; tests pass shorter ones.
struct Limits {
  // A request that receives or sends no byte for this long is aborted, so a server that
  // accepts the connection and then goes silent cannot hang a CI job.
  std::chrono::seconds stall{300};
  // The whole request, redirects included, must be answered in full within this time.
  std::chrono::seconds deadline{600};
  // Every request of the client, from the start of its first, must be answered within this
  // time, so many slow answers cannot keep a CI job alive for hours either.
  std::chrono::seconds run{900};
  // A decoded response body may hold at most this many bytes.
  std::size_t maxBody = std::size_t{256} << 20;
  // The first wait before a request is tried again, doubled for the next; each wait is drawn
  // between half of it and all of it.
  std::chrono::milliseconds retryBase{1000};
};

// A transient failure is tried again, at most this many attempts in all.
inline constexpr int kMaxAttempts = 3;
// A Retry-After longer than this is not waited for: the failure is reported at once.
inline constexpr std::chrono::seconds kLongestRetryAfter{30};

// The roots of trust that replace the system's when either is set: a PEM bundle, a directory
// of certificates named by their subject hash, or both.
struct Roots {
  std::optional<std::string> file;
  std::optional<std::string> dir;
};

class Client {
 public:
  // The proxy is chosen from `env` (HTTPS_PROXY/https_proxy, HTTP_PROXY/http_proxy,
  // NO_PROXY/no_proxy; the run hands over only these, as config::RunConfig::proxies). `caFile`,
  // when set, replaces the system's trusted roots.
  explicit Client(Environment env, std::optional<std::string> caFile = std::nullopt,
                  Limits limits = {});
  Client(Environment env, Roots roots, Limits limits = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Masks each of `secrets` in the URLs of the client's log records.
  void MaskInRecords(std::vector<std::string> secrets);

  // Sends `request`, following redirects itself, and tries it again after a transient
  // failure: GET, PUT and PATCH after a failed or dropped connection and after 429, 502, 503
  // or 504; a POST only when none of it was sent, or after 429 or 503 with Retry-After (the
  // server did not act). At most kMaxAttempts in all, waiting Retry-After (seconds or an HTTP
  // date; one over kLongestRetryAfter ends the tries) or an exponential back-off with jitter,
  // never past the client's run deadline; each retry is an Info record "retrying METHOD URL
  // after STATUS (attempt N of 3)", the cause in place of STATUS for a failed connection. The
  // last attempt's result is returned as it stands.
  //
  // One attempt returns the final response, or, when no
  // response arrived, an error "Get \"URL\": cause" (method with only its first letter upper
  // case, URL quoted). Never puts a header value into an error text. The same form reports a
  // response that missed the deadline or the client's run deadline (a request begun after it
  // fails before anything is sent), a body over the limit, a header line over libcurl's 100 KiB
  // and a stop signal (see support/signals.h), even when the status had arrived. Throws
  // std::bad_alloc when memory runs out, like the rest of the tool.
  Result<Response> Do(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallyvane::http
