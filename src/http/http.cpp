// The HTTP client: one libcurl handle for the run, its options per request, and the redirect
// chain followed here rather than by libcurl, so credentials and methods follow our rules.
// One request at a time per Client.
#include "http/http.h"

#include <curl/curl.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <utility>

#include "http/policy_internal.h"
#include "http/transfer_internal.h"
#include "support/log.h"
#include "support/signals.h"
#include "support/text.h"

namespace tallyvane::http {

using detail::Abort;
using detail::HeaderList;
using detail::Sockets;
using detail::SteadyClock;
using detail::Transfer;

namespace {

constexpr int kMaxRedirects = 10;

// libcurl has a single limit for the TCP connect and the TLS handshake together, so the
// 30 s connect limit and the 10 s handshake limit become one budget of 40 s.
constexpr long kConnectTimeoutSeconds = 30 + 10;
constexpr long kKeepAliveSeconds = 30;
constexpr long kMaxConnections = 100;
constexpr long kMaxIdleSeconds = 90;
constexpr long kReceiveBuffer = 256 * 1024;
// libcurl's limit for one response header line (CURL_MAX_HTTP_HEADER).
constexpr std::uint64_t kMaxHeaderLine = 100 * 1024;

bool initLibcurl() {
  // A function-local static runs curl_global_init exactly once, even with several Clients.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

bool hasHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (EqualFoldASCII(h.name, name)) return true;
  }
  return false;
}

void removeHeaders(std::vector<Header>& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const Header& h) {
    for (std::string_view n : names) {
      if (EqualFoldASCII(h.name, n)) return true;
    }
    return false;
  });
}

// The headers that carry a credential: HTTP's own and those the request names.
void removeCredentials(std::vector<Header>& headers, const std::vector<std::string>& named) {
  removeHeaders(headers, {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"});
  std::erase_if(headers, [&](const Header& h) {
    return std::ranges::any_of(named,
                               [&](const std::string& n) { return EqualFoldASCII(h.name, n); });
  });
}

// libcurl's messages may span lines; an error text is one line.
std::string oneLine(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool control = static_cast<unsigned char>(c) < 0x20;
    if (control && (out.empty() || out.back() == ' ')) continue;
    out += control ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string describeDuration(std::chrono::seconds d) {
  const long long n = d.count();
  if (n >= 60 && n % 60 == 0) {
    return std::to_string(n / 60) + (n == 60 ? " minute" : " minutes");
  }
  return std::to_string(n) + (n == 1 ? " second" : " seconds");
}

std::string describeSize(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// The URL as an error text shows it: a password in it is masked.
std::string displayURL(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return url;
  std::string out = url;
  char* password = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK) {
    curl_free(password);
    char* masked = nullptr;
    if (curl_url_set(u, CURLUPART_PASSWORD, "***", 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &masked, 0) == CURLUE_OK) {
      out = masked;
      curl_free(masked);
    }
  }
  curl_url_cleanup(u);
  return out;
}

Error noResponse(std::string_view method, const std::string& url, Error cause) {
  return Error::Wrap(detail::ErrorOp(method) + " " + Quote(displayURL(url)) + ": ",
                     std::move(cause));
}

// One request of a redirect chain, as it goes on the wire.
struct Hop {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::string body;
  bool sendBody = false;
};

std::string runDeadlineCause(std::chrono::seconds limit) {
  return "the run's requests did not finish within " + describeDuration(limit);
}

// libcurl refuses a header line over its limit as out of memory (older versions) or as too
// large. Told from a real shortage by the bytes received but never handed over as headers:
// only a header line still being read can hold that many.
bool headerLineRefused(CURLcode rc, const Transfer& t, std::uint64_t unread) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (rc == CURLE_TOO_LARGE && !t.headersDone) return true;
#endif
  return rc == CURLE_OUT_OF_MEMORY && t.abort == Abort::None && !t.headersDone &&
         unread >= kMaxHeaderLine;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::optional<std::string_view> Response::HeaderValue(std::string_view name) const {
  for (const Header& h : headers) {
    if (EqualFoldASCII(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

struct Client::Impl {
  Environment env;
  Roots roots;
  Limits limits;
  std::string userAgent;
  Sockets sockets;
  // One easy handle for the whole run: its connection cache is the shared pool of kept-alive
  // connections, and curl_easy_reset keeps that cache between requests.
  CURL* easy = nullptr;
  // Set when the first request starts: every request of the client must end by then.
  std::optional<SteadyClock::time_point> runDeadline;
  std::vector<std::string> secrets;  // masked in the URLs of log records

  // How the last attempt's connection failed, for the retry rule: Other for every failure
  // that asking again would not mend (a deadline, a limit, a signal, a certificate).
  enum class Failure { Other, Unsent, Dropped };
  Failure failure = Failure::Other;
  std::string failureCause;  // its cause, as the error text ends
  std::uint64_t retrySeed = 0;

  Result<Response> attempt(const Request& request, const std::string& method);
  SteadyClock::duration backOff(int attempt);

  void configure(const Hop& hop, const std::string& proxy, Transfer* t, char* errorBuffer);
  Result<Response> perform(const Hop& hop, SteadyClock::time_point deadline);
};

void Client::Impl::configure(const Hop& hop, const std::string& proxy, Transfer* t,
                             char* errorBuffer) {
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
  // Send the path as given: a percent-encoded ".." must reach the server unchanged.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);

  // The proxy decision is ours; setting both options keeps libcurl from reading the
  // proxy variables of the process environment on its own.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, kMaxConnections);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  // The stall and deadline rules live in the progress callback: libcurl's own low-speed rule
  // averages over its window, so a slow drip would pass and a pause be misreported.
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, detail::onOpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &sockets);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, detail::onCloseSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &sockets);
  // Larger reads than libcurl's 16 KiB: a summary of megabytes arrives in a few hundred
  // calls rather than thousands.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, detail::onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t);

  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Either one set replaces both of the system's defaults: a company's roots alone decide.
  if (roots.file || roots.dir) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, roots.file ? roots.file->c_str() : nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, roots.dir ? roots.dir->c_str() : nullptr);
  }
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");

  if (!hop.sendBody) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    if (hop.method == "POST") {
      // libcurl repeats a request by itself when a reused connection returns nothing, even
      // after the server read it whole; with a body it cannot rewind it fails instead, and
      // only the retry rule decides whether a POST goes out again.
      t->upload = hop.body;
      t->uploaded = 0;
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, detail::onUpload);
      curl_easy_setopt(easy, CURLOPT_READDATA, t);
    } else {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, hop.body.c_str());
    }
    if (hop.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  if (!hasHeader(hop.headers, "User-Agent")) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
  }

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, detail::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, detail::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
}

Result<Response> Client::Impl::perform(const Hop& hop, SteadyClock::time_point deadline) {
  auto target = detail::ParseURL(hop.url);
  if (!target) return Fail(target.error());
  if (easy == nullptr) return Fail("libcurl could not be initialised");

  HeaderList list;
  bool listOK = true;
  for (const Header& h : hop.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    listOK = listOK && list.Add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // Keep what goes out to what the caller set: no "Expect: 100-continue" round trip, and
  // no form Content-Type made up for a body.
  if (!hasHeader(hop.headers, "Expect")) listOK = listOK && list.Add("Expect:");
  if (hop.sendBody && !hasHeader(hop.headers, "Content-Type")) {
    listOK = listOK && list.Add("Content-Type:");
  }
  if (!listOK) return Fail("out of memory");

  Transfer t;
  t.limits = &limits;
  t.sockets = &sockets;
  t.deadline = deadline;
  t.runDeadline = *runDeadline;
  t.lastActivity = SteadyClock::now();
  const std::uint64_t receivedBefore = sockets.ReceivedBytes();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  configure(hop, detail::ProxyFor(env, *target), &t, errorBuffer);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.list);
  const CURLcode rc = curl_easy_perform(easy);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));

  t.response.url = hop.url;
  // HTTP/3 is never asked for, so a response came over either HTTP/2 or HTTP/1.x.
  long version = CURL_HTTP_VERSION_NONE;
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  t.response.httpVersion = version == CURL_HTTP_VERSION_2_0 ? 2 : 1;
  // Saturating: over HTTP/2 the decoded headers may outweigh the bytes that carried them.
  const std::uint64_t received = sockets.ReceivedBytes() - receivedBefore;
  const std::uint64_t unread = received > t.headerBytes ? received - t.headerBytes : 0;
  if (headerLineRefused(rc, t, unread)) return Fail("response header too large (over 100 KiB)");
  if (rc == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
  switch (t.abort) {
    case Abort::OutOfMemory:
      throw std::bad_alloc();
    case Abort::Signal:
      return Fail("stopped by signal: " + signals::Description(signals::Received()));
    case Abort::Deadline:
      return Fail("no complete response within " + describeDuration(limits.deadline));
    case Abort::RunDeadline:
      return Fail(runDeadlineCause(limits.run));
    case Abort::TooLarge:
      return Fail("response body larger than " + describeSize(limits.maxBody));
    case Abort::Stall:
    case Abort::None:
      break;
  }
  if (rc == CURLE_OK && t.headersDone) return std::move(t.response);

  std::string cause = oneLine(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc));
  if (t.abort == Abort::Stall) {
    cause = "no data received for " + describeDuration(limits.stall);
  } else if (rc == CURLE_OK) {
    cause = "no response headers received";
  }
  // A proxy that refused the tunnel has answered; asking it again changes nothing.
  long proxyStatus = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
  if (t.abort == Abort::None && (proxyStatus == 0 || proxyStatus == 200)) {
    switch (rc) {
      case CURLE_COULDNT_CONNECT:
        failure = Failure::Unsent;
        break;
      case CURLE_SEND_FAIL_REWIND:
        // libcurl's own repeat of a request the server had read, refused by onUpload.
        cause = "Empty reply from server";
        failure = Failure::Dropped;
        break;
      case CURLE_GOT_NOTHING:
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_PARTIAL_FILE: {
        long sent = 0;
        curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
        failure = sent == 0 && !t.headersDone ? Failure::Unsent : Failure::Dropped;
        break;
      }
      default:
        break;
    }
    failureCause = cause;
  }
  if (t.headersDone) {
    t.response.bodyError = Error(std::move(cause));
    return std::move(t.response);
  }
  return Fail(std::move(cause));
}

Client::Client(Environment env, std::optional<std::string> caFile, Limits limits)
    : Client(std::move(env), Roots{std::move(caFile), std::nullopt}, limits) {}

Client::Client(Environment env, Roots roots, Limits limits) : impl_(std::make_unique<Impl>()) {
  impl_->env = std::move(env);
  impl_->roots = std::move(roots);
  impl_->limits = limits;
  if (initLibcurl()) impl_->easy = curl_easy_init();
  impl_->userAgent = std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
}

Client::~Client() {
  if (impl_->easy != nullptr) curl_easy_cleanup(impl_->easy);
}

void Client::MaskInRecords(std::vector<std::string> secrets) {
  impl_->secrets = std::move(secrets);
}

SteadyClock::duration Client::Impl::backOff(int attempt) {
  if (retrySeed == 0) {
    std::random_device device;
    retrySeed = (static_cast<std::uint64_t>(device()) << 32) ^ device() ^ 1;
  }
  retrySeed = retrySeed * 6364136223846793005ULL + 1442695040888963407ULL;
  const double share = 0.5 + static_cast<double>(retrySeed >> 11) / 0x1p53 / 2;
  const auto full = limits.retryBase * (1 << (attempt - 1));
  return std::chrono::duration_cast<SteadyClock::duration>(full * share);
}

namespace {

// Sleeps `wait` in short steps, so a stop signal ends it; false when one did.
bool waitOrStop(SteadyClock::duration wait) {
  const auto until = SteadyClock::now() + wait;
  while (signals::Received() == 0) {
    const auto left = until - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) return true;
    const auto step = std::min<SteadyClock::duration>(left, std::chrono::milliseconds(50));
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(step).count());
    ts.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(step % std::chrono::seconds(1))
            .count());
    ::nanosleep(&ts, nullptr);
  }
  return false;
}

}  // namespace

Result<Response> Client::Do(const Request& request) {
  const std::string method = request.method.empty() ? std::string("GET") : request.method;
  const bool idempotent = method == "GET" || method == "PUT" || method == "PATCH";
  for (int attempt = 1;; ++attempt) {
    impl_->failure = Impl::Failure::Other;
    Result<Response> result = impl_->attempt(request, method);
    if (attempt == kMaxAttempts) return result;
    std::string after;  // what the record says the retry comes after
    std::optional<SteadyClock::duration> wait;
    const bool dropped = !result || result->bodyError;
    if (dropped) {
      // A connection that failed before any of the request went out is safe to use again
      // for any method; one that broke after, only for a request that can be repeated.
      const Impl::Failure failure = impl_->failure;
      if (failure == Impl::Failure::Other) return result;
      if (failure == Impl::Failure::Dropped && !idempotent) return result;
      if (!idempotent && method != "POST") return result;
      after = impl_->failureCause;
    } else {
      const int status = result->status;
      if (!detail::TransientStatus(status)) return result;
      const std::optional<std::string_view> header = result->HeaderValue("Retry-After");
      // The seconds Retry-After asks for, or -1 without a readable one.
      std::int64_t asked = -1;
      if (header) {
        if (const auto s = detail::RetryAfter(*header, std::chrono::system_clock::now())) {
          asked = s->count();
        }
      }
      // A POST is repeated only when the server says it did not act on it.
      if (!idempotent && !(method == "POST" && asked >= 0 && (status == 429 || status == 503))) {
        return result;
      }
      if (asked > kLongestRetryAfter.count()) return result;
      if (asked >= 0) wait = std::chrono::seconds(asked);
      after = std::to_string(status);
    }
    if (!wait) wait = impl_->backOff(attempt);
    if (impl_->runDeadline && SteadyClock::now() + *wait >= *impl_->runDeadline) return result;
    const std::string url = RedactEach(displayURL(request.url), impl_->secrets);
    log::Info("retrying " + method + " " + url + " after " + after + " (attempt " +
              std::to_string(attempt + 1) + " of " + std::to_string(kMaxAttempts) + ")");
    if (!waitOrStop(*wait)) return result;
    if (request.beforeRepeat && !request.beforeRepeat()) return result;
  }
}

Result<Response> Client::Impl::attempt(const Request& request, const std::string& method) {
  // Checked before anything is sent; the cause names the header, never its value.
  for (const Header& h : request.headers) {
    if (auto invalid = detail::InvalidHeader(h)) {
      return Fail(noResponse(method, request.url, Error(*invalid)));
    }
  }
  Hop hop{method, request.url, request.headers, request.body,
          !request.body.empty() || method != "GET"};

  const auto now = SteadyClock::now();
  if (!runDeadline) runDeadline = now + limits.run;
  const auto deadline = now + limits.deadline;
  for (int redirects = 0;; ++redirects) {
    if (SteadyClock::now() >= *runDeadline) {
      return Fail(noResponse(method, hop.url, Error(runDeadlineCause(limits.run))));
    }
    auto response = perform(hop, deadline);
    if (!response) return Fail(noResponse(method, hop.url, std::move(response.error())));
    if (!isRedirect(response->status) || !request.followRedirects) return response;
    const auto location = response->HeaderValue("Location");
    if (!location || location->empty()) return response;

    auto next = detail::ResolveReference(hop.url, *location);
    if (!next) {
      return Fail(noResponse(method, hop.url,
                             Error("failed to parse Location header " + Quote(*location) + ": " +
                                   next.error().Message())));
    }
    if (redirects == kMaxRedirects) {
      return Fail(noResponse(
          method, *next, Error("stopped after " + std::to_string(kMaxRedirects) + " redirects")));
    }
    auto from = detail::ParseURL(hop.url);
    auto to = detail::ParseURL(*next);
    if (!to) return Fail(noResponse(method, *next, std::move(to.error())));
    // Whatever the host, the credential would cross the network in clear text.
    if (from && from->scheme == "https" && to->scheme == "http") {
      return Fail(noResponse(method, *next, Error("redirect from https to http refused")));
    }
    if (!from || !detail::KeepsCredentials(*from, *to)) {
      removeCredentials(hop.headers, request.credentialHeaders);
    }
    if (response->status != 307 && response->status != 308) {
      // 301/302/303 repeat the request as GET without its body.
      if (request.keepMethod) return response;
      hop.method = "GET";
      hop.body.clear();
      hop.sendBody = false;
      removeHeaders(hop.headers, {"Content-Type", "Content-Length"});
    }
    hop.url = std::move(*next);
  }
}

}  // namespace tallyvane::http
