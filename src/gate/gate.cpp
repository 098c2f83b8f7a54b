// Quality gate: the threshold variables' syntax and the judgement of a summary's scores.
// Pure apart from the Info record of Conclude.
#include "gate/gate.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "summary/number.h"
#include "support/digits.h"
#include "support/json.h"
#include "support/log.h"
#include "support/text.h"

namespace tallyvane::gate {
namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, IsDigit);
}

// Whether `s` is exactly one number of the JSON grammar, as the summary's numbers are read.
bool isJSONNumber(std::string_view s) {
  std::size_t end = 0;
  return !s.empty() && (s[0] == '-' || IsDigit(s[0])) &&
         json::ScanNumberLiteral(s, &end) == json::NumberEnd::Closed && end == s.size();
}

std::vector<std::string_view> splitOnCommas(std::string_view value) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    pieces.push_back(value.substr(start, comma - start));
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

// The number part of one comma-separated piece, blanks kept: after "=", or the whole piece.
std::string_view numberPart(std::string_view piece) {
  const std::size_t eq = piece.find('=');
  return eq == std::string_view::npos ? piece : piece.substr(eq + 1);
}

// "0,95" and "Faithfulness=0,95" are decimal commas rather than two entries: a whole number
// that touches the comma, followed by bare digits that touch it too. A blank after the comma
// keeps two such entries apart ("1, 0").
bool decimalCommaAt(const std::vector<std::string_view>& pieces, std::size_t k) {
  if (k + 1 >= pieces.size()) return false;
  const std::string_view before = numberPart(pieces[k]);
  const std::string_view after = pieces[k + 1];
  if (before.empty() || !IsDigit(before.back())) return false;
  std::string_view whole = TrimBlanks(before);
  if (whole.starts_with('-')) whole.remove_prefix(1);
  return allDigits(whole) && !after.empty() && IsDigit(after.front()) &&
         allDigits(TrimBlanks(after));
}

Error invalidEntry(std::string_view variable, std::string_view entry, std::string_view why) {
  return Error(std::string(variable) + ": invalid entry " + Quote(entry) + ": " + std::string(why));
}

// The value of one entry's number. Numbers too large for a double are refused; numbers too
// small for one read as zero, as the summary's own numbers do.
Result<double> readNumber(std::string_view variable, std::string_view entry, std::string_view text,
                          bool named) {
  if (!isJSONNumber(text)) {
    return Fail(invalidEntry(variable, entry,
                             named ? Quote(text) + " is not a JSON number" : "not a JSON number"));
  }
  const Result<json::Value> decoded = json::Parse(text);
  if (!decoded) return Fail(invalidEntry(variable, entry, "number out of range"));
  return decoded->number;
}

// The failures for the closing error: those that fit in 64 KiB, then a count of the rest, so
// millions of failing scores cannot make one error line of many megabytes.
std::string listFailures(const Verdict& verdict) {
  constexpr std::size_t kLimit = 64 * 1024;
  std::string out;
  std::size_t shown = 0;
  for (const std::string& failure : verdict.failures) {
    const std::size_t separator = shown > 0 ? 2 : 0;
    if (out.size() + separator + failure.size() > kLimit) break;
    if (shown > 0) out += "; ";
    out += failure;
    ++shown;
  }
  const std::size_t rest = verdict.failures.size() - shown;
  if (rest == 0) return out;
  if (shown == 0) return std::to_string(rest) + " failures, the first too long to list";
  return out + "; and " + std::to_string(rest) + " more";
}

}  // namespace

std::optional<double> Thresholds::For(std::string_view name) const {
  if (const auto it = limits.find(name); it != limits.end()) return it->second;
  return fallback;
}

Result<Thresholds> ParseThresholds(std::string_view variable, std::string_view value) {
  Thresholds t;
  if (TrimBlanks(value).empty()) return t;
  const std::vector<std::string_view> pieces = splitOnCommas(value);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::string_view entry = TrimBlanks(pieces[k]);
    if (entry.empty()) {
      return Fail(std::string(variable) + ": empty entry in " + Quote(value));
    }
    const std::size_t eq = entry.find('=');
    const bool named = eq != std::string_view::npos;
    const std::string_view name = named ? TrimBlanks(entry.substr(0, eq)) : std::string_view();
    const std::string_view text = named ? TrimBlanks(entry.substr(eq + 1)) : entry;
    if (named && name.empty()) {
      return Fail(invalidEntry(variable, entry, "no score name before \"=\""));
    }
    if (named && text.empty()) {
      return Fail(invalidEntry(variable, entry, "no number after \"=\""));
    }
    const Result<double> number = readNumber(variable, entry, text, named);
    if (!number) return Fail(number.error());
    if (decimalCommaAt(pieces, k)) {
      const std::string_view next = TrimBlanks(pieces[k + 1]);
      const std::string_view both(
          entry.data(), static_cast<std::size_t>(next.data() + next.size() - entry.data()));
      return Fail(invalidEntry(
          variable, both, "a decimal comma; write " + std::string(text) + "." + std::string(next)));
    }
    // A negative drop limit would fail every score that did not rise; surely a slip of the sign.
    if (variable == kMaxDropVariable && *number < 0) {
      return Fail(invalidEntry(variable, entry, "a drop limit cannot be negative"));
    }
    if (!named) {
      if (t.fallback) {
        return Fail(invalidEntry(variable, entry, "a second bare number (one default at most)"));
      }
      t.fallback = *number;
    } else if (t.Names(name)) {
      return Fail(invalidEntry(variable, entry, "the score " + Quote(name) + " is named twice"));
    } else {
      t.names.emplace_back(name);
      t.limits.emplace(std::string(name), *number);
    }
  }
  return t;
}

Result<std::optional<Gate>> ReadGate(const Environment& env) {
  Gate gate;
  Result<Thresholds> minScore = ParseThresholds(kMinScoreVariable, env.Get(kMinScoreVariable));
  if (!minScore) return Fail(minScore.error());
  Result<Thresholds> maxDrop = ParseThresholds(kMaxDropVariable, env.Get(kMaxDropVariable));
  if (!maxDrop) return Fail(maxDrop.error());
  if (!minScore->IsSet() && !maxDrop->IsSet()) return std::optional<Gate>();
  gate.minScore = std::move(*minScore);
  gate.maxDrop = std::move(*maxDrop);
  return std::optional<Gate>(std::move(gate));
}

Verdict Judge(const Gate& gate, const std::optional<std::vector<summary::Score>>& scores) {
  Verdict v;
  const auto fail = [&](std::string_view name, std::string text) {
    v.failures.push_back(std::move(text));
    v.failedScores.emplace_back(name);
  };
  if (!scores) {
    fail({}, "the summary has no scores");
    return v;
  }
  const auto notInSummary = [&](std::string_view name) {
    fail(name, "score " + std::string(name) + " is not in the summary");
  };
  // Names that were judged or reported, so each named score is reported at most once.
  std::set<std::string_view> settled;
  bool anyNumeric = false;
  for (const summary::Score& s : *scores) {
    settled.insert(s.name);
    anyNumeric = anyNumeric || s.score.has_value();
    bool judged = false;
    if (const std::optional<double> min = gate.minScore.For(s.name); min && s.score) {
      judged = true;
      if (*s.score < *min) {
        fail(s.name, s.name + " " + summary::FormatNumber(*s.score) + " is below " +
                         summary::FormatNumber(*min));
      }
    }
    if (const std::optional<double> max = gate.maxDrop.For(s.name); max && s.score && s.diff) {
      judged = true;
      const double drop = 0.0 - *s.diff;  // 0 - x rather than -x, so no diff reads as "-0"
      if (drop > *max) {
        fail(s.name, s.name + " dropped by " + summary::FormatNumber(drop) + ", more than " +
                         summary::FormatNumber(*max));
      }
    }
    // A named score without a numeric "score" cannot be judged: a scorer that broke must not
    // pass a gate that names it.
    if (!s.score && (gate.minScore.Names(s.name) || gate.maxDrop.Names(s.name))) {
      notInSummary(s.name);
    }
    if (judged) ++v.judged;
  }
  for (const Thresholds* t : {&gate.minScore, &gate.maxDrop}) {
    for (const std::string& name : t->names) {
      if (settled.insert(name).second) notInSummary(name);
    }
  }
  // Every scorer broken, or none at all: a gate that judged nothing must not pass.
  if (!anyNumeric && v.failures.empty()) {
    fail({}, "no score in the summary has a numeric score");
  }
  return v;
}

std::string FailureList(const Verdict& verdict) {
  return Join(verdict.failures, "; ");
}

Status Conclude(const Verdict& verdict) {
  if (!verdict.Passed()) {
    // The error line and the comment may list only the first failures; the job log holds
    // every one, so "in the job log" is true however many there are.
    for (std::size_t i = 0; i < verdict.failures.size(); ++i) {
      const std::string_view score =
          i < verdict.failedScores.size() ? std::string_view(verdict.failedScores[i]) : "";
      log::Info("quality gate failure", {{"score", score}, {"text", verdict.failures[i]}});
    }
    return Fail("quality gate failed: " + listFailures(verdict));
  }
  log::Info("quality gate passed", {{"scores", static_cast<std::int64_t>(verdict.judged)}});
  return {};
}

}  // namespace tallyvane::gate
