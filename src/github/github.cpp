// The pull-request comment: the two GitHub requests, their rate-limit bookkeeping and the
// texts of their failures.
#include "github/github.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "github/actions_internal.h"
#include "github/github_internal.h"
#include "support/digits.h"
#include "support/json.h"
#include "support/local_time.h"
#include "support/log.h"
#include "support/text.h"

namespace tallyvane::github {
namespace {

using std::chrono::system_clock;

// The product token sent as "User-Agent" on every GitHub request.
constexpr std::string_view kUserAgent = "tallyvane-github-client/" TALLYVANE_USER_AGENT_VERSION;
constexpr std::string_view kPullAccept =
    "application/vnd.github.symmetra-preview+json, application/vnd.github.sailor-v-preview+json";
constexpr std::string_view kCommentAccept = "application/vnd.github.v3+json";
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

bool isJSONBlank(std::string_view s) {
  return std::ranges::all_of(s, json::IsSpace);
}

// A JSON number written as a whole int64 ("12", "-3"; not "1.0" or "1e3"), else nullopt.
std::optional<std::int64_t> wholeNumber(const json::Value* v) {
  if (v == nullptr || !v->IsNumber()) return std::nullopt;
  return ParseDecimal(v->text, Sign::Allowed);
}

// What stood where an int64 was expected, as the decoding error names it.
std::string unmarshalled(const json::Value* v) {
  if (v == nullptr) return "nothing";
  return v->IsNumber() ? "number " + v->text : json::KindName(v->kind);
}

// Decodes a success body into a record: nullopt for an empty body or null, the object
// otherwise; anything else at the top is a type error.
Result<std::optional<json::Value>> decodeRecord(std::string_view body, std::string_view what) {
  if (isJSONBlank(body)) return std::nullopt;
  auto value = json::Parse(body);
  if (!value) return Fail(value.error());
  if (value->IsNull()) return std::nullopt;
  if (!value->IsObject()) {
    return Fail("json: cannot unmarshal " + json::KindName(value->kind) + " into the " +
                std::string(what) + " record");
  }
  return std::optional<json::Value>(std::move(*value));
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
// the first answer can hold back the second request but nothing outlives the call.
class APIClient {
 public:
  APIClient(http::Client& http, std::string_view baseURL, std::string_view token, Clock now)
      : http_(http),
        baseURL_(baseURL),
        token_(token),
        authorization_("Bearer " + token_),
        now_(std::move(now)) {}

  Result<http::Response> send(std::string_view method, std::string_view path,
                              std::string_view accept, std::string body) {
    return sendTo(method, baseURL_ + std::string(path), accept, std::move(body));
  }

  // `text` without the token in any form: for texts that hold what GitHub chose.
  std::string Mask(std::string text) const { return RedactSecrets(std::move(text), {token_}); }

  // A request to a full address below the base, such as the next page GitHub links to.
  Result<http::Response> sendTo(std::string_view method, const std::string& url,
                                std::string_view accept, std::string body) {
    if (auto refusal = checkRateLimit(method, url)) return Fail(Mask(refusal->Message()));

    http::Request request;
    request.method = std::string(method);
    request.url = url;
    request.headers = {{"Accept", std::string(accept)},
                       {"Authorization", authorization_},
                       {"User-Agent", std::string(kUserAgent)}};
    if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);

    auto response = http_.Do(request);
    if (!response) return Fail(Mask(response.error().Message()));
    rate_ = detail::readRateLimit(*response);
    if (auto failure = detail::judgeStatus(method, url, *response, now_(), token_)) {
      return Fail(std::move(*failure));
    }
    if (response->bodyError) return Fail(Mask(response->bodyError->Message()));
    return response;
  }

 private:
  // While the last answer said the limit is used up, asking again only burns goodwill.
  std::optional<Error> checkRateLimit(std::string_view method, const std::string& url) const {
    if (!rate_.reset || rate_.remaining != 0) return std::nullopt;
    const auto now = now_();
    if (nanosUntil(*rate_.reset, now) <= 0) return std::nullopt;
    const std::string message = "API rate limit of " + std::to_string(rate_.limit) +
                                " still exceeded until " + detail::formatLocalTime(*rate_.reset) +
                                ", not making remote request.";
    return Error(failureHead(method, url, 403, message) + " " +
                 detail::resetPhrase(*rate_.reset, now));
  }

  http::Client& http_;
  std::string baseURL_;
  std::string token_;
  std::string authorization_;
  Clock now_;
  detail::RateLimit rate_;
};

}  // namespace

namespace {

constexpr std::string_view kNoDetails = "github details not provided, skipping comment on PR";

// The number of the pull request to fetch, or nullopt (after the skip record) when the CI
// details do not name one. In Actions mode the payload comes first, then the ref.
Result<std::optional<std::int64_t>> pullRequestToFetch(const CIFacts& ci) {
  if (!ci.actions) {
    if (ci.repo.empty() || ci.owner.empty() || ci.pullRequestURL.empty()) {
      log::Info(kNoDetails);
      return std::nullopt;
    }
    const auto number = getPrNumber(ci.pullRequestURL);
    if (!number) return Fail(number.error());
    return *number;
  }
  actions::EventFacts event;
  if (!ci.eventPath.empty()) {
    const auto payload = actions::ReadEventFile(ci.eventPath);
    if (!payload) return Fail(payload.error());
    event = actions::ReadEvent(*payload, ci.eventName);
  }
  if (!event.number) event.number = actions::PullNumberFromRef(ci.ref);
  if (ci.owner.empty() || ci.repo.empty() || !event.number) {
    log::Info(kNoDetails);
    return std::nullopt;
  }
  if (event.fork) {
    log::Info("pull request from a fork, the token cannot comment; skipping comment on PR");
    return std::nullopt;
  }
  return event.number;
}

// The id of the newest comment on the issue at `issuePath` that carries the marker. Walks
// the list page by page as GitHub links them, never to an address outside `baseURL` (the
// token goes with every request), and at most kMaxCommentPages pages.
Result<std::optional<std::int64_t>> findMarkedComment(APIClient& github, std::string_view baseURL,
                                                      const std::string& issuePath) {
  std::string url = std::string(baseURL) + issuePath + "/comments?per_page=100";
  std::optional<std::int64_t> newest;
  for (int page = 0; page < kMaxCommentPages; ++page) {
    const auto listed = github.sendTo("GET", url, kCommentAccept, "");
    if (!listed) return Fail(listed.error());
    const auto marked = detail::lastMarkedComment(listed->body, kCommentMarker);
    if (!marked) return Fail(marked.error());
    if (*marked) newest = *marked;
    const auto next = detail::nextPageURL(*listed);
    if (!next) break;
    if (!next->starts_with(baseURL)) {
      return Fail(github.Mask("GET " + url + ": the next page " + *next + " is not below " +
                              std::string(baseURL)));
    }
    url = *next;
  }
  return newest;
}

}  // namespace

Status commentOnGithubPR(http::Client& client, const CIFacts& ci, std::string_view baseURL,
                         std::string_view summaryHTML, Clock now, CommentMode mode) {
  if (ci.token.empty()) {
    log::Info("no github token provided, skipping comment on PR");
    return {};
  }
  const auto prNumber = pullRequestToFetch(ci);
  if (!prNumber) return Fail(prNumber.error());
  if (!*prNumber) return {};

  if (!now) now = [] { return system_clock::now(); };
  APIClient github(client, baseURL, ci.token, std::move(now));
  const std::string repoPath = "repos/" + PercentEncode(ci.owner) + "/" + PercentEncode(ci.repo);

  const auto pull =
      github.send("GET", repoPath + "/pulls/" + std::to_string(**prNumber), kPullAccept, "");
  if (!pull) return Fail(pull.error());
  const auto number = detail::pullRequestNumber(pull->body);
  if (!number) return Fail(number.error());

  const std::string issuePath = repoPath + "/issues/" + std::to_string(*number);
  std::string body(summaryHTML);
  std::optional<std::int64_t> marked;
  if (mode == CommentMode::Update) {
    body += '\n';
    body += kCommentMarker;
    const auto found = findMarkedComment(github, baseURL, issuePath);
    if (!found) return Fail(found.error());
    marked = *found;
  }
  const auto comment =
      marked
          ? github.send("PATCH", repoPath + "/issues/comments/" + std::to_string(*marked),
                        kCommentAccept, detail::commentBody(body))
          : github.send("POST", issuePath + "/comments", kCommentAccept, detail::commentBody(body));
  if (!comment) return Fail(comment.error());
  // GitHub has created the comment by now; a garbled answer is still reported.
  const auto record = decodeRecord(comment->body, "comment");
  if (!record) return Fail(record.error());
  return {};
}

Result<std::int64_t> getPrNumber(std::string_view url) {
  constexpr std::string_view kMarker = "/pull/";
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = url.find(kMarker); at != std::string_view::npos;
       at = url.find(kMarker, at + 1)) {
    const std::size_t start = at + kMarker.size();
    std::size_t end = start;
    while (end < url.size() && isDigit(url[end])) ++end;
    if (end == start) continue;
    const std::string_view digits = url.substr(start, end - start);
    const auto number = ParseDecimal(digits);
    if (!number) return Fail("failed to parse PR number: " + std::string(digits));
    return *number;
  }
  return Fail("no PR number found in URL: " + std::string(url));
}

namespace detail {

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

std::string commentBody(std::string_view summaryHTML) {
  std::string out = "{\"body\":";
  out.reserve(summaryHTML.size() + 16);
  json::AppendString(out, summaryHTML);
  out += "}\n";
  return out;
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

namespace {

// The rel="next" target of one Link header value: entries are "<URL>; param; param",
// separated by commas that stand outside the brackets.
std::optional<std::string> nextInLink(std::string_view rest) {
  while (true) {
    std::size_t open = rest.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = rest.find('>', open);
    if (close == std::string_view::npos) return std::nullopt;
    // No address holds a "<": an unclosed one before it was no entry.
    open = rest.rfind('<', close);
    const std::string_view target = rest.substr(open + 1, close - open - 1);
    rest.remove_prefix(close + 1);
    const std::size_t end = std::min(rest.find(','), rest.size());
    std::string_view params = rest.substr(0, end);
    while (!params.empty()) {
      const std::size_t semi = params.find(';');
      std::string_view param = TrimBlanks(params.substr(0, semi));
      params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
      const std::size_t eq = param.find('=');
      if (eq == std::string_view::npos || !EqualFoldASCII(TrimBlanks(param.substr(0, eq)), "rel")) {
        continue;
      }
      std::string_view rel = TrimBlanks(param.substr(eq + 1));
      if (rel.size() >= 2 && rel.front() == '"' && rel.back() == '"') {
        rel = rel.substr(1, rel.size() - 2);
      }
      // rel may name several relations, separated by blanks.
      while (!rel.empty()) {
        const std::size_t blank = std::min(rel.find(' '), rel.size());
        if (EqualFoldASCII(rel.substr(0, blank), "next")) return std::string(target);
        rel.remove_prefix(blank);
        rel = TrimBlanks(rel);
      }
    }
    rest.remove_prefix(end);
  }
}

}  // namespace

std::optional<std::string> nextPageURL(const http::Response& response) {
  for (const http::Header& h : response.headers) {
    if (!EqualFoldASCII(h.name, "Link")) continue;
    if (auto next = nextInLink(h.value)) return next;
  }
  return std::nullopt;
}

Result<std::optional<std::int64_t>> lastMarkedComment(std::string_view body,
                                                      std::string_view marker) {
  if (isJSONBlank(body)) return std::nullopt;
  const auto list = json::Parse(body);
  if (!list) return Fail(list.error());
  if (list->IsNull()) return std::nullopt;
  if (!list->IsArray()) {
    return Fail("json: cannot unmarshal " + json::KindName(list->kind) + " into the comment list");
  }
  std::optional<std::int64_t> newest;
  for (const json::Value& item : list->items) {
    if (item.IsNull()) continue;
    if (!item.IsObject()) {
      return Fail("json: cannot unmarshal " + json::KindName(item.kind) +
                  " into the comment record");
    }
    const json::Value* text = item.Find("body");
    if (text != nullptr && !text->IsNull() && !text->IsString()) {
      return Fail("json: cannot unmarshal " + json::KindName(text->kind) +
                  " into the comment field \"body\" of type string");
    }
    if (text == nullptr || !text->IsString() || text->text.find(marker) == std::string::npos) {
      continue;
    }
    const json::Value* id = item.Find("id");
    const auto value = wholeNumber(id);
    if (!value) {
      return Fail("json: cannot unmarshal " + unmarshalled(id) +
                  " into the comment field \"id\" of type int64");
    }
    newest = *value;
  }
  return newest;
}

Result<std::int64_t> pullRequestNumber(std::string_view body) {
  const auto record = decodeRecord(body, "pull-request");
  if (!record) return Fail(record.error());
  if (!*record) return 0;
  const json::Value* number = (*record)->Find("number");
  if (number == nullptr || number->IsNull()) return 0;
  const auto value = wholeNumber(number);
  if (!value) {
    return Fail("json: cannot unmarshal " + unmarshalled(number) +
                " into the pull-request field \"number\" of type int64");
  }
  return *value;
}

}  // namespace detail
}  // namespace tallyvane::github
