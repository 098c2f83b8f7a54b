// The pull-request comment's fuzz target: how one GitHub response is judged (status, rate-limit
// headers, error body) and the pure pieces around it. Shared by the libFuzzer harness and the
// replay test of the kept inputs. Returns the first broken invariant, or the empty text.
#include "targets/github_target.h"

#include <time.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "github/github.h"
#include "github/github_internal.h"
#include "http/http.h"
#include "http/link.h"
#include "http/policy_internal.h"
#include "support/json.h"
#include "support/text.h"
#include "targets/answer.h"

namespace tallyvane::fuzz {
namespace githubfuzz {
namespace {

using std::chrono::system_clock;

constexpr std::string_view kURL = "https://api.github.com/repos/o/r/pulls/1";

// 2024-05-01 13:00:00.5 UTC: half a second past, so rounding of the reset distance shows.
system_clock::time_point fixedNow() {
  return system_clock::time_point(std::chrono::milliseconds(1'714'568'400'500));
}

bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "[rate reset in D]" or "[rate limit was reset D ago]", D being "Ns" under a minute or
// "NmSSs" from a minute on.
bool isResetPhrase(std::string_view p) {
  std::string_view d;
  if (p.starts_with("[rate reset in ") && p.ends_with("]")) {
    d = p.substr(15, p.size() - 16);
  } else if (p.starts_with("[rate limit was reset ") && p.ends_with(" ago]")) {
    d = p.substr(22, p.size() - 27);
  } else {
    return false;
  }
  if (!d.ends_with('s')) return false;
  d.remove_suffix(1);
  const std::size_t m = d.find('m');
  if (m == std::string_view::npos) {
    return allDigits(d) && (d.size() == 1 || (d.size() == 2 && d[0] != '0' && d < "60"));
  }
  const std::string_view minutes = d.substr(0, m), seconds = d.substr(m + 1);
  return allDigits(minutes) && minutes[0] != '0' && seconds.size() == 2 && allDigits(seconds) &&
         seconds < "60";
}

// The calendar form of `seconds` in UTC, from the standard library's civil calendar, for
// years 0 to 9999; nullopt outside them.
std::optional<std::string> utcCalendar(std::int64_t seconds) {
  using namespace std::chrono;
  constexpr std::int64_t kFirst = -62'167'219'200;  // 0000-01-01 00:00:00
  constexpr std::int64_t kEnd = 253'402'300'800;    // 10000-01-01 00:00:00
  if (seconds < kFirst || seconds >= kEnd) return std::nullopt;
  const sys_seconds t{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d:%02d +0000 UTC", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()));
  return out;
}

std::optional<std::int64_t> headerNumber(const http::Response& r, std::string_view name) {
  const auto v = r.HeaderValue(name);
  if (!v) return std::nullopt;
  std::string_view s = *v;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.starts_with('+') && s.size() > 1 && s[1] != '-') s.remove_prefix(1);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

// The rate-limit record, the reset phrase and the local time of a reset.
std::string checkRateLimit(const http::Response& response) {
  const github::detail::RateLimit rate = github::detail::readRateLimit(response);
  if (rate.limit != headerNumber(response, "X-RateLimit-Limit").value_or(0) ||
      rate.remaining != headerNumber(response, "X-RateLimit-Remaining").value_or(0)) {
    return "rate-limit counts misread";
  }
  const auto reset = headerNumber(response, "X-RateLimit-Reset");
  if (rate.reset != (reset && *reset != 0 ? reset : std::nullopt)) return "reset misread";
  if (!rate.reset) return {};
  if (!isResetPhrase(github::detail::resetPhrase(*rate.reset, fixedNow()))) {
    return "reset phrase: " + github::detail::resetPhrase(*rate.reset, fixedNow());
  }
  const std::string local = github::detail::formatLocalTime(*rate.reset);
  const char* zone = std::getenv("TZ");
  if (zone != nullptr && std::string_view(zone) == "UTC") {
    if (const auto want = utcCalendar(*rate.reset); want && local != *want) {
      return "local time " + local + " for " + std::to_string(*rate.reset);
    }
  }
  return {};
}

// Whether `token` looks like a real credential: 8 or more token characters, none of the mask's
// own text. Only such a token can be kept out of every text for sure.
bool credentialLike(std::string_view token) {
  if (token.size() < 8 || std::string_view("[redacted]").find(token) != std::string_view::npos) {
    return false;
  }
  return token.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
         std::string_view::npos;
}

std::string checkJudgement(std::string_view method, const http::Response& response,
                           std::string_view token) {
  const int status = response.status;
  const std::optional<Error> failure =
      github::detail::judgeStatus(method, kURL, response, fixedNow(), token);
  if (failure && credentialLike(token) && failure->Message().find(token) != std::string::npos) {
    return "the token is in the failure text";
  }
  const bool success = status >= 200 && status <= 299 && status != 202;
  if (failure.has_value() == success) return "success misjudged for " + std::to_string(status);
  if (!failure) return {};
  const std::string& text = failure->Message();
  if (status == 202) {
    if (!response.bodyError && text != "job scheduled on GitHub side; try again later") {
      return "202 text";
    }
    return {};
  }
  const std::string head =
      std::string(method) + " " + std::string(kURL) + ": " + std::to_string(status) + " ";
  // A token that happens to stand in the address is masked there too.
  const bool masked = token.size() >= 8 && text.find("[redacted]") != std::string::npos;
  if (!text.starts_with(head) && !masked) return "failure head: " + text;
  return {};
}

// The pull-request number of a body: when read, it is the literal of its "number" member.
std::string checkPullRequestNumber(std::string_view body) {
  const Result<std::int64_t> number = github::detail::pullRequestNumber(body);
  if (!number || *number == 0) return {};
  const Result<json::Value> parsed = json::Parse(body);
  if (!parsed || !parsed->IsObject()) return "number read from a body that is no object";
  const json::Value* member = parsed->Find("number");
  if (member == nullptr || !member->IsNumber()) return "number read without a number member";
  if (std::strtoll(member->text.c_str(), nullptr, 10) != *number) return "number misread";
  return {};
}

// The comment record reads back as exactly {"body": the text, repaired}.
std::string checkCommentBody(std::string_view html) {
  const std::string record = github::detail::commentBody(html);
  if (!record.ends_with("}\n")) return "comment record without its line feed";
  for (unsigned char c : record.substr(0, record.size() - 1)) {
    if (c < 0x20) return "raw control byte in the comment record";
  }
  const Result<json::Value> parsed = json::Parse(record);
  if (!parsed || !parsed->IsObject() || parsed->members.size() != 1 ||
      parsed->members[0].first != "body" || !parsed->members[0].second.IsString()) {
    return "comment record is not {\"body\":...}";
  }
  if (parsed->members[0].second.text != RepairUTF8(html)) return "comment body changed";
  return {};
}

std::string checkPrNumber(std::string_view url) {
  const Result<std::int64_t> number = github::getPrNumber(url);
  if (number) {
    if (*number < 0) return "negative pull-request number";
    const std::size_t at = url.find("/pull/" + std::to_string(*number));
    if (at == std::string_view::npos && url.find("/pull/0") == std::string_view::npos) {
      return "pull-request number not in the address";
    }
    return {};
  }
  const std::string& text = number.error().Message();
  if (text != "no PR number found in URL: " + std::string(url) &&
      !text.starts_with("failed to parse PR number: ")) {
    return "getPrNumber error text: " + text;
  }
  return {};
}

// A comment of ours is found only in a list that decodes; its marker stands in the body and its
// id, which goes into the edit's address, is positive.
std::string checkMarkedComment(std::string_view body) {
  using github::detail::CommentOwner;
  const forge::Marker kMarker(forge::kDefaultMarker, github::kMarkerLine);
  for (const CommentOwner& owner : {CommentOwner{"github-actions[bot]"}, CommentOwner{}}) {
    const Result<std::optional<std::int64_t>> id =
        github::detail::lastMarkedComment(body, kMarker, owner);
    if (!id || !*id) continue;
    const Result<json::Value> parsed = json::Parse(body);
    if (!parsed || !parsed->IsArray()) return "marked comment read from no list";
    if (body.find(forge::kDefaultMarker) == std::string_view::npos) return "no marker in the list";
    if (**id <= 0) return "comment id not positive: " + std::to_string(**id);
  }
  return {};
}

}  // namespace
}  // namespace githubfuzz

// The Retry-After of an answer against the C library's reading of the same forms: digits
// as seconds, an IMF-fixdate through strptime and timegm.
std::string checkRetryAfter(const http::Response& response) {
  const std::optional<std::string_view> header = response.HeaderValue("Retry-After");
  if (!header) return {};
  const auto now = std::chrono::system_clock::from_time_t(784111777);  // 06 Nov 1994 08:49:37
  const std::optional<std::chrono::seconds> got = http::detail::RetryAfter(*header, now);
  const std::string value(TrimBlanks(*header));
  std::optional<std::int64_t> want;
  if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
    std::int64_t n = 0;
    for (const char c : value)
      n = std::min<std::int64_t>(std::int64_t{1} << 40, n * 10 + (c - '0'));
    want = n;
  } else if (value.size() == 29) {
    tm parts{};
    const char* end = ::strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    // strptime takes a day-of-month of one digit and any case of names; the form has neither.
    const auto named = [&](std::string_view names, std::size_t at) {
      const std::size_t k = names.find(value.substr(at, 3));
      return k != std::string_view::npos && k % 3 == 0;
    };
    const bool exact = end != nullptr && *end == '\0' && named("MonTueWedThuFriSatSun", 0) &&
                       named("JanFebMarAprMayJunJulAugSepOctNovDec", 8);
    bool digits = true;
    for (const std::size_t at : {5, 6, 12, 13, 14, 15, 17, 18, 20, 21, 23, 24}) {
      digits = digits && value[at] >= '0' && value[at] <= '9';
    }
    if (exact && digits) {
      tm copy = parts;
      const time_t at = ::timegm(&copy);
      // timegm rolls 31 Feb into March; the form does not.
      if (copy.tm_mday == parts.tm_mday && copy.tm_mon == parts.tm_mon) {
        want = std::max<std::int64_t>(0, static_cast<std::int64_t>(at) - 784111777);
      }
    }
  }
  if (got.has_value() != want.has_value() || (got && got->count() != *want)) {
    return "Retry-After " + Quote(value) + " read as " +
           (got ? std::to_string(got->count()) : std::string("nothing")) + ", want " +
           (want ? std::to_string(*want) : std::string("nothing"));
  }
  return {};
}

std::string CheckGitHubResponse(std::string_view input) {
  namespace gf = githubfuzz;
  std::string_view first;
  http::Response response = ReadAnswerInput(input, &first);
  if (std::string p = checkRetryAfter(response); !p.empty()) return p;
  std::string_view method = "GET";
  if (first.find("POST") != std::string_view::npos) method = "POST";
  const std::string token(response.HeaderValue("X-Token").value_or(""));

  for (std::string p : {gf::checkRateLimit(response), gf::checkJudgement(method, response, token),
                        gf::checkPullRequestNumber(response.body),
                        gf::checkCommentBody(response.body), gf::checkPrNumber(response.body),
                        CheckNextPage(response), gf::checkMarkedComment(response.body)}) {
    if (!p.empty()) return p;
  }
  return {};
}

}  // namespace tallyvane::fuzz
