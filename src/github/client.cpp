// The GitHub API client: one request at a time with GitHub's headers, the rate-limit record
// that holds a request back, and the texts of a failed request.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "forge/rows.h"
#include "github/github_internal.h"
#include "support/digits.h"
#include "support/json.h"
#include "support/local_time.h"
#include "support/text.h"

namespace tallyvane::github {
namespace {

using std::chrono::system_clock;

// The product token sent as "User-Agent" on every GitHub request.
constexpr std::string_view kUserAgent = "tallyvane-github-client/" TALLYVANE_USER_AGENT_VERSION;
constexpr std::string_view kRateLimitPrefix = "API rate limit exceeded for ";
constexpr std::string_view kAbuseDocSuffix = "/v3/#abuse-rate-limits";
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::optional<std::int64_t> headerInt(const http::Response& response, std::string_view name) {
  const auto value = response.HeaderValue(name);
  if (!value) return std::nullopt;
  // Header values may carry optional white space around them.
  return ParseDecimal(TrimBlanks(*value), Sign::Allowed);
}

// Nanoseconds from `now` to `reset`, in a width where no header value can overflow.
__int128 nanosUntil(std::int64_t reset, system_clock::time_point now) {
  const auto nowNanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return static_cast<__int128>(reset) * kNanosPerSecond - nowNanos;
}

std::string textMember(const json::Value& object, std::string_view key) {
  const json::Value* v = object.Find(key);
  return v != nullptr && v->IsString() ? v->text : std::string();
}

struct ErrorEntry {
  std::string resource, field, code, message;
};

// What GitHub's error bodies say. A body that is not a JSON object leaves all of it empty,
// so the status alone still makes a readable error.
struct ErrorBody {
  std::string message;
  std::vector<ErrorEntry> errors;
  std::string documentationURL;
};

ErrorBody readErrorBody(const http::Response& response) {
  ErrorBody out;
  if (response.bodyError) return out;
  const auto value = json::Parse(response.body);
  if (!value || !value->IsObject()) return out;
  out.message = textMember(*value, "message");
  out.documentationURL = textMember(*value, "documentation_url");
  const json::Value* errors = value->Find("errors");
  if (errors != nullptr && errors->IsArray()) {
    for (const json::Value& item : errors->items) {
      ErrorEntry entry;
      if (item.IsObject()) {
        entry = {textMember(item, "resource"), textMember(item, "field"), textMember(item, "code"),
                 textMember(item, "message")};
      }
      out.errors.push_back(std::move(entry));
    }
  }
  return out;
}

std::string formatErrors(const std::vector<ErrorEntry>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    const ErrorEntry& e = errors[i];
    if (i > 0) out += ' ';
    out += "{Resource:" + e.resource + " Field:" + e.field + " Code:" + e.code +
           " Message:" + e.message + "}";
  }
  return out + "]";
}

// "METHOD URL: STATUS MESSAGE", the common head of the status failures.
std::string failureHead(std::string_view method, std::string_view url, int status,
                        std::string_view message) {
  std::string out(method);
  out += ' ';
  out += url;
  out += ": ";
  out += std::to_string(status);
  out += ' ';
  out += message;
  return out;
}

// One GitHub client per comment: the rate-limit record lives exactly as long as it does, so

}  // namespace

namespace detail {

APIClient::APIClient(http::Client& http, std::string_view baseURL, std::string_view token,
                     Clock now)
    : http_(http),
      baseURL_(baseURL),
      token_(token),
      authorization_("Bearer " + token_),
      now_(std::move(now)) {}

Result<http::Response> APIClient::send(std::string_view method, std::string_view path,
                                       std::string_view accept, std::string body,
                                       const Answers& answers) {
  return sendTo(method, baseURL_ + std::string(path), accept, std::move(body), answers);
}

std::string APIClient::Mask(std::string text) const {
  return RedactSecrets(std::move(text), {token_});
}

Result<http::Response> APIClient::sendTo(std::string_view method, const std::string& url,
                                         std::string_view accept, std::string body,
                                         const Answers& answers) {
  if (auto refusal = checkRateLimit(method, url)) return Fail(Mask(refusal->Message()));

  http::Request request;
  request.method = std::string(method);
  request.url = url;
  request.headers = {{"Accept", std::string(accept)},
                     {std::string(forge::kGitHub.credentialHeader), authorization_},
                     {"User-Agent", std::string(kUserAgent)}};
  if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
  request.credentialHeaders = {std::string(forge::kGitHub.credentialHeader)};
  request.body = std::move(body);
  request.followRedirects = answers.followRedirects;
  request.keepMethod = answers.keepMethod;
  request.beforeRepeat = answers.beforeRepeat;

  auto response = http_.Do(request);
  if (!response) return Fail(Mask(response.error().Message()));
  rate_ = detail::readRateLimit(*response);
  if (std::ranges::find(answers.statuses, response->status) != answers.statuses.end()) {
    return response;
  }
  // After a redirect the answer is the last host's: the error names the URL that gave it.
  const std::string& answered = response->url.empty() ? url : response->url;
  if (auto failure = detail::judgeStatus(method, answered, *response, now_(), token_)) {
    return Fail(std::move(*failure));
  }
  if (response->bodyError) {
    return Fail(Mask(std::string(method) + " " + answered + ": " + response->bodyError->Message()));
  }
  return response;
}

// While the last answer said the limit is used up, asking again only burns goodwill.
std::optional<Error> APIClient::checkRateLimit(std::string_view method,
                                               const std::string& url) const {
  if (!rate_.reset || rate_.remaining != 0) return std::nullopt;
  const auto now = now_();
  if (nanosUntil(*rate_.reset, now) <= 0) return std::nullopt;
  const std::string message = "API rate limit of " + std::to_string(rate_.limit) +
                              " still exceeded until " + detail::formatLocalTime(*rate_.reset) +
                              ", not making remote request.";
  return Error(failureHead(method, url, 403, message) + " " +
               detail::resetPhrase(*rate_.reset, now));
}

RateLimit readRateLimit(const http::Response& response) {
  RateLimit rate;
  rate.limit = headerInt(response, "X-RateLimit-Limit").value_or(0);
  rate.remaining = headerInt(response, "X-RateLimit-Remaining").value_or(0);
  const auto reset = headerInt(response, "X-RateLimit-Reset");
  if (reset && *reset != 0) rate.reset = *reset;
  return rate;
}

std::string resetPhrase(std::int64_t reset, system_clock::time_point now) {
  const __int128 until = nanosUntil(reset, now);
  const bool passed = until < 0;
  const __int128 distance = passed ? -until : until;
  const __int128 seconds = (distance + kNanosPerSecond / 2) / kNanosPerSecond;
  const auto minutes = static_cast<std::int64_t>(seconds / 60);
  const auto rest = static_cast<int>(seconds % 60);
  char span[48];
  if (minutes > 0) {
    std::snprintf(span, sizeof span, "%lldm%02ds", static_cast<long long>(minutes), rest);
  } else {
    std::snprintf(span, sizeof span, "%ds", rest);
  }
  return passed ? "[rate limit was reset " + std::string(span) + " ago]"
                : "[rate reset in " + std::string(span) + "]";
}

std::string formatLocalTime(std::int64_t seconds) {
  const std::optional<LocalTime> local = ToLocalTime(seconds);
  // Beyond the years a calendar can hold there is no calendar form; the count still says it.
  if (!local) return std::to_string(seconds);
  return FormatDateTime(*local, ' ') + " " + FormatOffset(local->offset, "") + " " + local->zone;
}

std::optional<Error> judgeStatus(std::string_view method, std::string_view url,
                                 const http::Response& response, system_clock::time_point now,
                                 std::string_view token) {
  const int status = response.status;
  if (status == 202) {
    if (response.bodyError) return *response.bodyError;
    return Error("job scheduled on GitHub side; try again later");
  }
  if (status >= 200 && status <= 299) return std::nullopt;

  ErrorBody body = readErrorBody(response);
  body.message = QuoteBody(RedactSecrets(std::move(body.message), {token}));
  std::string head = failureHead(method, url, status, body.message);
  const auto remaining = response.HeaderValue("X-RateLimit-Remaining");
  if (status == 403 && remaining && TrimBlanks(*remaining) == "0" &&
      body.message.starts_with(kRateLimitPrefix)) {
    // Without a reset time there is no distance to tell, so the phrase is left out.
    const RateLimit rate = readRateLimit(response);
    if (rate.reset) head += " " + resetPhrase(*rate.reset, now);
    return Error(RedactSecrets(std::move(head), {token}));
  }
  if (status == 403 && body.documentationURL.ends_with(kAbuseDocSuffix)) {
    return Error(RedactSecrets(std::move(head), {token}));
  }
  const std::string errors = QuoteBody(RedactSecrets(formatErrors(body.errors), {token}));
  return Error(RedactSecrets(head + " " + errors, {token}));
}

}  // namespace detail
}  // namespace tallyvane::github
