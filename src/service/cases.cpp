// The case comparison stage: which experiment the run is compared with, how old it is, and
// its cases and the run's read, paired and estimated.
#include "service/cases.h"

#include <chrono>
#include <vector>

#include "summary/scores.h"
#include "support/digits.h"
#include "support/log.h"
#include "support/text.h"

namespace tallyvane::service {
namespace {

// The age a comparison experiment may reach without a warning; exactly this many days still
// passes.
constexpr long kStaleDays = 7;

// Seconds since the epoch of "YYYY-MM-DDThh:mm:ss[.frac](Z|±hh:mm)"; the fraction is dropped.
std::optional<long long> epochSeconds(std::string_view t) {
  // Reads `len` digits at `at`, and gives nullopt when the text is too short or holds a non-digit,
  // signs and spaces included.
  auto number = [&](std::size_t at, std::size_t len) -> std::optional<long> {
    if (at + len > t.size()) return std::nullopt;
    long v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (!IsDigit(t[i])) return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2),
             mi = number(14, 2), s = number(17, 2);
  // The missing-field tests must come first: once the seconds at 17 and 18 have parsed, the text
  // has at least 19 characters, so the separator indexes below are in range. A second of 60 is let
  // through for leap seconds and counts as the first second of the next minute.
  if (!y || !mo || !d || !h || !mi || !s || t[4] != '-' || t[7] != '-' ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':' || *mo < 1 ||
      *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    ++at;
    while (at < t.size() && IsDigit(t[at])) ++at;
  }
  long offset = 0;
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    // `at` is on the sign, so for "+02:00" the hours start one past it, the colon is three past it
    // and the minutes four.
    const auto oh = number(at + 1, 2), om = number(at + 4, 2);
    if (!oh || !om || at + 3 >= t.size() || t[at + 3] != ':') return std::nullopt;
    offset = (t[at] == '-' ? -1 : 1) * (*oh * 3600 + *om * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Text left over after the zone makes the whole value invalid.
  if (at != t.size()) return std::nullopt;
  const std::chrono::sys_days days{std::chrono::year(static_cast<int>(*y)) /
                                   static_cast<unsigned>(*mo) / static_cast<unsigned>(*d)};
  // Local time is UTC plus the offset, so the offset is subtracted: 12:00:00+02:00 has offset 7200
  // and gives 10:00 UTC.
  return static_cast<long long>(days.time_since_epoch().count()) * 86400 + *h * 3600 + *mi * 60 +
         *s - offset;
}

// Messages carry experiment names that come from outside, so they are redacted before they reach
// the log.
void warn(const std::string& message, std::span<const std::string> secrets) {
  log::Default().Log(log::Level::Warn, RedactEach(message, secrets));
}

// One experiment's cases, or nullopt when it has more than the bound allows.
Result<std::optional<cases::Cases>> readCases(const BraintrustAccess& access, std::string_view id,
                                              std::string_view name,
                                              std::span<const std::string> secrets) {
  cases::EventReader reader(true, secrets);
  auto end = braintrust::FetchExperimentEvents(access.client, access.baseURL, access.apiKey, id,
                                               cases::kMaxPages,
                                               [&](const json::Value& events) -> Result<bool> {
                                                 // The reader takes in each page as it arrives; the
                                                 // false returned once it holds too many cases tells
                                                 // the fetch to stop.
                                                 if (Status added = reader.Add(events); !added)
                                                   return Fail(added.error());
                                                 return !reader.TooManyCases();
                                               });
  if (!end) return Fail(std::move(end.error()));
  // Both tests count: the fetch may end before the last page, and a complete fetch may still have
  // gone over the bound. Either way this is a warning and an empty optional, not an error, so the
  // run goes on without a comparison.
  if (*end != braintrust::EventsEnd::Complete || reader.TooManyCases()) {
    warn("case comparison skipped: " + std::string(name) + " has more than 100,000 cases", secrets);
    return std::optional<cases::Cases>();
  }
  return std::optional<cases::Cases>(reader.Finish());
}

}  // namespace

std::optional<long> DaysBetween(std::string_view earlier, std::string_view later) {
  const auto a = epochSeconds(earlier);
  const auto b = epochSeconds(later);
  if (!a || !b) return std::nullopt;
  const long long seconds = *b - *a;
  // Rounds down for negative spans too, where plain division would round towards zero: -1 second
  // becomes -86400 / 86400 = -1 day, while 86399 seconds is 0 days.
  return static_cast<long>((seconds >= 0 ? seconds : seconds - 86399) / 86400);
}

Result<braintrust::ExperimentRecord> FindBaseline(const BraintrustAccess& access,
                                                  std::string_view name,
                                                  std::string_view projectID) {
  auto found = braintrust::FindExperimentInProject(access.client, access.baseURL, access.apiKey,
                                                   name, projectID);
  if (!found) return Fail(std::move(found.error()));
  // A baseline was asked for by name, so not finding it is an error, unlike the summary's own
  // comparison experiment in CompareCases.
  if (!*found) return Fail("TALLYVANE_BASELINE: no experiment found with name " + Quote(name));
  return std::move(**found);
}

Status CompareCases(const BraintrustAccess& access, cases::Mode mode,
                    const braintrust::ExperimentIDs& run, std::string_view runName,
                    const std::optional<braintrust::ExperimentRecord>& baseline,
                    const summary::SummaryTree& summary, std::span<const std::string> secrets,
                    CaseStage& stage) {
  stage.mode = mode;
  // With a baseline the stage goes on even when the mode is off, because the age check below still
  // applies.
  if (mode == cases::Mode::Off && !baseline) return {};

  // A chosen baseline wins; the name in the summary is looked up only without one.
  std::optional<braintrust::ExperimentRecord> comparison = baseline;
  if (!comparison) {
    const summary::SummaryTree::Node* name = summary.Member(0, "comparison_experiment_name");
    if (name != nullptr && name->kind == summary::SummaryTree::Kind::String && name->size > 0) {
      auto found = braintrust::FindExperimentInProject(access.client, access.baseURL, access.apiKey,
                                                       name->Text(), run.projectID);
      if (!found) return Fail(std::move(found.error()));
      comparison = std::move(*found);
    }
  }
  if (!comparison) {
    log::Info("no comparison experiment: cases not compared");
    return {};
  }

  // A value here means both dates parsed, which is what lets epochSeconds be dereferenced below.
  // An unreadable date just skips the age check.
  if (const auto days = DaysBetween(comparison->created, run.created); days) {
    const auto seconds = *epochSeconds(run.created) - *epochSeconds(comparison->created);
    // Compared in seconds because whole days lose the remainder: 7 days and 1 hour is over the
    // limit, yet `days` is 7.
    if (seconds > kStaleDays * 86400) {
      stage.daysOlder = *days;
      warn("comparison experiment " + comparison->name + " is " + std::to_string(*days) +
               " days older than this one",
           secrets);
    }
  }
  if (mode == cases::Mode::Off) return {};

  auto after = readCases(access, run.experimentID, runName, secrets);
  if (!after) return Fail(std::move(after.error()));
  // Too many cases ends the stage successfully with `comparison` unset; an age already recorded
  // stays. Reading the run first spares the second fetch in that case.
  if (!*after) return {};
  auto before = readCases(access, comparison->id, comparison->name, secrets);
  if (!before) return Fail(std::move(before.error()));
  if (!*before) return {};
  // Both sets move into the stage before Compare runs, since the comparison points into them and
  // the locals end with this function.
  stage.after = std::move(**after);
  stage.before = std::move(**before);

  std::vector<std::string> names;
  // When the scores cannot be extracted, the comparison still runs, with an empty list of names.
  if (const auto scores = summary::ExtractScores(summary); scores) {
    for (const summary::Score& score : *scores) names.push_back(score.name);
  }
  stage.comparison = cases::Compare(stage.before, stage.after, names);
  return {};
}

}  // namespace tallyvane::service
