// The quality gate: score thresholds read from the environment and judged against the
// summary's scores, so a CI job can fail when quality falls short. It judges and concludes;
// the verdict's HTML line is the report's. Pure functions apart from Conclude, which logs.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "summary/scores.h"
#include "summary/summary_tree.h"
#include "support/env.h"
#include "support/error.h"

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
// "VARIABLE: empty entry in "VALUE""). TALLYVANE_MAX_DROP refuses a negative limit.
Result<Thresholds> ParseThresholds(std::string_view variable, std::string_view value);

// Both variables from `env`: nullopt when neither sets a limit, else the gate; the first
// malformed value's error otherwise (TALLYVANE_MIN_SCORE is read first).
Result<std::optional<Gate>> ReadGate(const Environment& env);

struct Verdict {
  int judged = 0;                     // scores judged by at least one rule
  std::vector<std::string> failures;  // every failure, in summary order
  // The score each failure is about, one per failure: empty for one about the whole summary.
  std::vector<std::string> failedScores;

  bool Passed() const { return failures.empty(); }
  // Every text the verdict holds, failures and score names, for masking before it is shown.
  std::vector<std::string*> Texts() {
    std::vector<std::string*> texts;
    for (std::string& s : failures) texts.push_back(&s);
    for (std::string& s : failedScores) texts.push_back(&s);
    return texts;
  }
};

// Judges `scores` (as summary::ExtractScores gives them) by `gate`. Cannot fail: a summary
// that does not meet the gate is a verdict, not an error. A summary in which no score has a
// numeric "score" fails, as one without a "scores" object does.
Verdict Judge(const Gate& gate, const std::optional<std::vector<summary::Score>>& scores);
inline Verdict Judge(const Gate& gate, const summary::SummaryTree& summary) {
  return Judge(gate, summary::ExtractScores(summary));
}

// How one score fared in the gate, as the table view marks it.
enum class Mark {
  Unjudged,  // no rule applies to it
  Passed,    // judged, and every rule that applies holds
  Failed,    // a rule fails, or the gate names it and it has no numeric "score"
};

// One mark per member of `scores`, in their order, by Judge's rules.
std::vector<Mark> MarkEach(const Gate& gate, const std::vector<summary::Score>& scores);

// The failures joined by "; ", as the closing error and the verdict line list them.
std::string FailureList(const Verdict& verdict);

// The end of a gated run: on a pass logs Info "quality gate passed" with the number of scores
// judged and returns no error; on a failure logs Info "quality gate failure" with `score` (the
// failure's score, empty for one about the whole summary) and `text` for each failure, then
// returns "quality gate failed: " followed by the failures joined by "; ", as many as fit in
// 64 KiB, then "; and N more".
Status Conclude(const Verdict& verdict);

}  // namespace tallyvane::gate
