// The quality gate: score thresholds read from the environment and judged against the
// decoded summary, so a CI job can fail when quality falls short. Pure functions apart from
// Conclude, which logs; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/env.h"
#include "support/error.h"
#include "support/json.h"

namespace tallyvane::gate {

inline constexpr std::string_view kMinScoreVariable = "TALLYVANE_MIN_SCORE";
inline constexpr std::string_view kMaxDropVariable = "TALLYVANE_MAX_DROP";

// The limits one variable sets: one per named score, and one for every other score.
struct Thresholds {
  std::vector<std::string> names;                     // the named scores, in the order given
  std::map<std::string, double, std::less<>> limits;  // name -> its limit
  std::optional<double> fallback;                     // the bare number, when one was given

  bool IsSet() const { return fallback.has_value() || !names.empty(); }
  bool Names(std::string_view name) const { return limits.contains(name); }
  // The named limit of `name`, else the fallback; nullopt when neither applies.
  std::optional<double> For(std::string_view name) const;
};

struct Gate {
  Thresholds minScore;  // a score's "score" must be at least this
  Thresholds maxDrop;   // a score's "diff" must be at least minus this
};

// Reads one variable's value: comma-separated entries, each NUMBER or NAME=NUMBER, numbers in
// the JSON number grammar, blanks around entries and around "=" ignored. An empty or blank
// value sets nothing. On a malformed value returns "VARIABLE: invalid entry "ENTRY": WHY" (or
// "VARIABLE: empty entry in "VALUE"").
Result<Thresholds> ParseThresholds(std::string_view variable, std::string_view value);

// Both variables from `env`: nullopt when neither sets a limit, else the gate; the first
// malformed value's error otherwise (TALLYVANE_MIN_SCORE is read first).
Result<std::optional<Gate>> ReadGate(const Environment& env);

// What the gate reads of one member of the summary's "scores" object.
struct Score {
  std::string name;
  std::optional<double> score;  // a numeric "score", else nullopt
  std::optional<double> diff;   // a numeric "diff", else nullopt
};

// The members of the summary's "scores" object in the order of the summary text; nullopt
// when the summary has no "scores" object. This is the one place that knows the tree's form.
std::optional<std::vector<Score>> ExtractScores(const json::Value& summary);

struct Verdict {
  int judged = 0;                     // scores judged by at least one rule
  std::vector<std::string> failures;  // every failure, in summary order

  bool Passed() const { return failures.empty(); }
};

// Judges `scores` (as ExtractScores gives them) by `gate`. Cannot fail: a summary that does
// not meet the gate is a verdict, not an error.
Verdict Judge(const Gate& gate, const std::optional<std::vector<Score>>& scores);
inline Verdict Judge(const Gate& gate, const json::Value& summary) {
  return Judge(gate, ExtractScores(summary));
}

// The verdict as one HTML line for the pull-request comment, without a line feed:
// "<p><strong>Quality gate passed</strong> (N scores)</p>" or
// "<p><strong>Quality gate failed:</strong> FAILURES</p>", the failures joined by "; " and
// escaped by report::escapeHTMLForMarkdown (the comment is rendered as Markdown). When that would
// exceed `limit` code points, the failures that fit are followed by "; and N more in the job log"
// (or all stand as "N failures, listed in the job log"), so a long list cannot crowd the summary
// out of the comment.
std::string VerdictLine(const Verdict& verdict, std::size_t limit = SIZE_MAX);

// The end of a gated run: on a pass logs Info "quality gate passed" with the number of scores
// judged and returns no error; on a failure returns "quality gate failed: " followed by the
// failures joined by "; ".
Status Conclude(const Verdict& verdict);

}  // namespace tallyvane::gate
