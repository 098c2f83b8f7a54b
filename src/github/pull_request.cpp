// The build's pull request: its number from the CI's sources (the TORVEL URL, or the Actions
// event payload and ref), and the pull-request record GitHub answers with.
#include <algorithm>
#include <utility>

#include "github/actions_internal.h"
#include "github/github.h"
#include "github/github_internal.h"
#include "support/digits.h"
#include "support/json.h"
#include "support/log.h"

namespace tallyvane::github {
namespace {

// Shared by both skip paths of pullRequestToFetch, so the TORVEL and the Actions sources log the
// same text.
constexpr std::string_view kNoDetails = "github details not provided, skipping comment on PR";

}  // namespace

Result<std::int64_t> getPrNumber(std::string_view url) {
  constexpr std::string_view kMarker = "/pull/";
  // Resuming one character past a match lets a later "/pull/" still count: "/pull/new/pull/12"
  // finds no digits after the first marker, moves on and gives 12.
  for (std::size_t at = url.find(kMarker); at != std::string_view::npos;
       at = url.find(kMarker, at + 1)) {
    const std::size_t start = at + kMarker.size();
    std::size_t end = start;
    while (end < url.size() && IsDigit(url[end])) ++end;
    if (end == start) continue;
    const std::string_view digits = url.substr(start, end - start);
    const auto number = ParseDecimal(digits);
    // A digit run that ParseDecimal rejects, such as one too long for int64, ends the search with
    // an error; later matches are not tried.
    if (!number) return Fail("failed to parse PR number: " + std::string(digits));
    return *number;
  }
  return Fail("no PR number found in URL: " + std::string(url));
}

namespace detail {

bool isJSONBlank(std::string_view s) {
  // all_of holds for an empty range, so an empty body counts as blank, which decodeRecord relies
  // on.
  return std::ranges::all_of(s, json::IsSpace);
}

std::optional<std::int64_t> wholeNumber(const json::Value* v) {
  // Accepting null lets a caller pass the result of Find straight in.
  if (v == nullptr || !v->IsNumber()) return std::nullopt;
  return ParseDecimal(v->text, Sign::Allowed);
}

std::string unmarshalled(const json::Value* v) {
  if (v == nullptr) return "nothing";
  return v->IsNumber() ? "number " + v->text : json::KindName(v->kind);
}

Result<std::optional<json::Value>> decodeRecord(std::string_view body, std::string_view what) {
  // Must come before the parse, since empty text is not valid JSON and would be reported as an
  // error instead of as no record.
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

Result<std::optional<std::int64_t>> pullRequestToFetch(const ci::ChangeRequest& change,
                                                       std::string* skipped) {
  const auto skip = [skipped](std::string_view why) {
    log::Info(why);
    if (skipped != nullptr) *skipped = why;
  };
  const ci::NumberSource& source = change.number;
  if (source.from == ci::NumberFrom::URL) {
    if (change.repo.empty() || change.owner.empty() || source.url.empty()) {
      skip(kNoDetails);
      return std::nullopt;
    }
    const auto number = getPrNumber(source.url);
    if (!number) return Fail(number.error());
    return *number;
  }
  actions::EventFacts event;
  // A number the user gave names the pull request itself (for workflow_run, schedule, ...),
  // so the payload is not read for it.
  if (source.requested > 0) {
    event.number = source.requested;
  } else if (!source.eventPath.empty()) {
    const auto payload = actions::ReadEventFile(source.eventPath);
    if (!payload) return Fail(payload.error());
    event = actions::ReadEvent(*payload, source.eventName);
  }
  if (!event.number) event.number = actions::PullNumberFromRef(source.ref);
  if (change.owner.empty() || change.repo.empty() || !event.number) {
    // A push or a schedule has no pull request to comment on: that is no warning of the step,
    // or every such build would carry one. A pull-request event without one is.
    log::Info(kNoDetails);
    if (skipped != nullptr && source.eventName.starts_with("pull_request")) *skipped = kNoDetails;
    return std::nullopt;
  }
  if (event.fork) {
    skip("pull request from a fork, the token cannot comment; skipping comment on PR");
    return std::nullopt;
  }
  return event.number;
}

Result<std::int64_t> pullRequestNumber(std::string_view body) {
  const auto record = decodeRecord(body, "pull-request");
  if (!record) return Fail(record.error());
  // The outer Result was checked above; this tests the optional inside it, which is empty for a
  // blank or null body.
  if (!*record) return 0;
  const json::Value* number = (*record)->Find("number");
  if (number == nullptr || number->IsNull()) return 0;
  const auto value = wholeNumber(number);
  if (!value) {
    return Fail("json: cannot unmarshal " + unmarshalled(number) +
                " into the pull-request field \"number\" of type int64");
  }
  // The sign and range are not checked here: a "number" of 0 looks the same to the caller as a
  // missing one, and -3 is returned as -3.
  return *value;
}

}  // namespace detail
}  // namespace tallyvane::github
