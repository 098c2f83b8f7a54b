// The quality gate: score thresholds read from the environment and judged against the
// summary's scores, so a CI job can fail when quality falls short. It judges and concludes;
// the verdict's HTML line is the report's. Pure functions apart from Conclude, which logs.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "summary/scores.h"
#include "support/env.h"
#include "support/error.h"

namespace tallyvane::gate {

inline constexpr std::string_view kMinScoreVariable = "TALLYVANE_MIN_SCORE";
inline constexpr std::string_view kMaxDropVariable = "TALLYVANE_MAX_DROP";
// The note of a drop past its limit that the paired interval shows to be noise.
inline constexpr std::string_view kWithinNoise = "within noise";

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

// What a rule makes of one score held to its limit.
struct Judgement {
  double value = 0;  // what the rule read of the score: the score itself, the drop
  bool passed = false;
  std::string text;  // why it failed; on a pass, what the reader should know of it, or empty
  // On a pass, the short qualifier the verdict line gathers such scores under ("within
  // noise"); empty for a plain pass or a failure.
  std::string note;
};

// One rule of the gate, a row of Rules(): the variable that sets its limits, which limits it
// refuses, and how it judges a score. Everything else (reading the variable, the order of the
// outcomes, the table view's marks, the JUnit cases, the closing error) is the same for
// every row.
struct Rule {
  std::string_view variable;
  // Why `limit` cannot be one of this rule's limits, or the empty text when it can.
  std::string_view (*refuse)(double limit);
  // `score` held to `limit`; nullopt when the score lacks what the rule reads, so that this
  // rule does not judge it.
  std::optional<Judgement> (*judge)(const summary::Score& score, double limit);
};

// The gate's rules in the order they judge each score and read their variables (the first
// malformed variable is the run's error).
std::span<const Rule> Rules();

// The rule whose variable is `variable`; nullptr for any other name.
const Rule* FindRule(std::string_view variable);

// The limits of every rule, one entry per row of Rules(), in row order.
struct Gate {
  std::vector<Thresholds> limits = std::vector<Thresholds>(Rules().size());

  // The limits of the rule of `variable`; none for a variable of no rule.
  const Thresholds& Of(std::string_view variable) const;
  // Replaces the limits of the rule of `variable`; does nothing for a variable of no rule.
  void Set(std::string_view variable, Thresholds thresholds);
};

// Reads one variable's value: comma-separated entries, each NUMBER or NAME=NUMBER, numbers in
// the JSON number grammar, blanks around entries and around "=" ignored. An empty or blank
// value sets nothing. On a malformed value returns "VARIABLE: invalid entry "ENTRY": WHY" (or
// "VARIABLE: empty entry in "VALUE""), WHY being the rule's refusal for a limit it refuses
// (TALLYVANE_MAX_DROP refuses a negative limit).
Result<Thresholds> ParseThresholds(const Rule& rule, std::string_view value);
// The same for the rule of `variable`; a variable of no rule refuses no limit.
Result<Thresholds> ParseThresholds(std::string_view variable, std::string_view value);

// Every rule's variable from `env`, in row order: nullopt when none sets a limit, else the
// gate; the first malformed value's error otherwise.
Result<std::optional<Gate>> ReadGate(const Environment& env);

// One result of the gate: a rule held to one score, or the gate's own finding about a score
// it names but cannot judge, or about the summary as a whole.
struct Outcome {
  std::string score = {};  // the score's name; empty for the summary as a whole
  std::optional<std::size_t> index = std::nullopt;  // its place in the scores; nullopt: not there
  const Rule* rule = nullptr;  // the rule held to it; nullptr for the gate's own finding
  double value = 0;            // what the rule read of the score (with a rule only)
  double limit = 0;            // the limit the rule held it to (with a rule only)
  bool passed = false;
  std::string text = {};  // why it failed; on a pass, what the reader should know, or empty
  std::string note = {};  // on a pass, the qualifier the verdict line gathers it under, or empty
};

struct Verdict {
  int judged = 0;  // scores judged by at least one rule
  // Every outcome: each score's, rule by rule in row order with the finding about it last,
  // in summary order; then the named scores missing from the summary, rule by rule in the
  // order named; then a finding about the whole summary.
  std::vector<Outcome> outcomes;

  bool Passed() const;
  // The failed outcomes, in order.
  std::vector<const Outcome*> Failures() const;
  // Every text the verdict holds, outcome texts, notes and score names, for masking before it
  // is shown.
  std::vector<std::string*> Texts();
};

// Judges `scores` (as summary::ExtractScores gives them) by `gate`. Cannot fail: a summary
// that does not meet the gate is a verdict, not an error. A summary in which no score has a
// numeric "score" fails, as one without a "scores" object does.
Verdict Judge(const Gate& gate, const summary::Scores& scores);

// How one score fared in the gate, as the table view marks it.
enum class Mark {
  Unjudged,  // no rule applies to it
  Passed,    // judged, and every rule that applies holds
  Failed,    // a rule fails, or the gate names it and it has no numeric "score"
};

// One mark per score of the `count` judged by `verdict`, in their order, read from its
// outcomes.
std::vector<Mark> MarkEach(const Verdict& verdict, std::size_t count);

// The failures joined by "; ", as the closing error and the verdict line list them.
std::string FailureList(const Verdict& verdict);

// The end of a gated run: on a pass logs Info "quality gate passed" with the number of scores
// judged and returns no error; on a failure logs Info "quality gate failure" with `score` (the
// failure's score, empty for one about the whole summary) and `text` for each failure, then
// returns "quality gate failed: " followed by the failures joined by "; ", as many as fit in
// 64 KiB, then "; and N more".
Status Conclude(const Verdict& verdict);

}  // namespace tallyvane::gate
