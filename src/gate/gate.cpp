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
  const std::vector<const Outcome*> failures = verdict.Failures();
  for (const Outcome* failure : failures) {
    const std::size_t separator = shown > 0 ? 2 : 0;
    if (out.size() + separator + failure->text.size() > kLimit) break;
    if (shown > 0) out += "; ";
    out += failure->text;
    ++shown;
  }
  const std::size_t rest = failures.size() - shown;
  if (rest == 0) return out;
  if (shown == 0) return std::to_string(rest) + " failures, the first too long to list";
  return out + "; and " + std::to_string(rest) + " more";
}

}  // namespace

std::optional<double> Thresholds::For(std::string_view name) const {
  if (const auto it = limits.find(name); it != limits.end()) return it->second;
  return fallback;
}

Result<Thresholds> ParseThresholds(const Rule& rule, std::string_view value) {
  const std::string_view variable = rule.variable;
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
    if (const std::string_view why = rule.refuse(*number); !why.empty()) {
      return Fail(invalidEntry(variable, entry, why));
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

Result<Thresholds> ParseThresholds(std::string_view variable, std::string_view value) {
  if (const Rule* rule = FindRule(variable)) return ParseThresholds(*rule, value);
  return ParseThresholds(Rule{variable, [](double) { return std::string_view(); }, nullptr}, value);
}

const Rule* FindRule(std::string_view variable) {
  const std::span<const Rule> rules = Rules();
  const auto it = std::ranges::find(rules, variable, &Rule::variable);
  return it == rules.end() ? nullptr : &*it;
}

const Thresholds& Gate::Of(std::string_view variable) const {
  static const Thresholds kNone;
  const Rule* rule = FindRule(variable);
  const std::size_t k =
      rule == nullptr ? limits.size() : static_cast<std::size_t>(rule - Rules().data());
  return k < limits.size() ? limits[k] : kNone;
}

void Gate::Set(std::string_view variable, Thresholds thresholds) {
  const Rule* rule = FindRule(variable);
  if (rule == nullptr) return;
  const auto k = static_cast<std::size_t>(rule - Rules().data());
  if (limits.size() <= k) limits.resize(Rules().size());
  limits[k] = std::move(thresholds);
}

Result<std::optional<Gate>> ReadGate(const Environment& env) {
  Gate gate;
  bool set = false;
  for (const Rule& rule : Rules()) {
    Result<Thresholds> read = ParseThresholds(rule, env.Get(rule.variable));
    if (!read) return Fail(read.error());
    set = set || read->IsSet();
    gate.Set(rule.variable, std::move(*read));
  }
  if (!set) return std::optional<Gate>();
  return std::optional<Gate>(std::move(gate));
}

bool Verdict::Passed() const {
  return std::ranges::all_of(outcomes, &Outcome::passed);
}

std::vector<const Outcome*> Verdict::Failures() const {
  std::vector<const Outcome*> failures;
  for (const Outcome& o : outcomes) {
    if (!o.passed) failures.push_back(&o);
  }
  return failures;
}

std::vector<std::string*> Verdict::Texts() {
  std::vector<std::string*> texts;
  for (Outcome& o : outcomes) {
    for (std::string* s : {&o.text, &o.note, &o.score}) texts.push_back(s);
  }
  return texts;
}

Verdict Judge(const Gate& gate, const summary::Scores& scores) {
  Verdict v;
  const std::span<const Rule> rules = Rules();
  // The gate's own finding: a failure no rule judged.
  const auto fail = [&](std::string_view name, std::optional<std::size_t> index, std::string text) {
    v.outcomes.push_back(
        Outcome{std::string(name), index, nullptr, 0, 0, false, std::move(text), {}});
  };
  if (!scores) {
    fail({}, std::nullopt, "the summary has no scores");
    return v;
  }
  const auto named = [&](std::string_view name) {
    return std::ranges::any_of(gate.limits, [&](const Thresholds& t) { return t.Names(name); });
  };
  const auto notInSummary = [&](std::string_view name, std::optional<std::size_t> index) {
    fail(name, index, "score " + std::string(name) + " is not in the summary");
  };
  // Names that were judged or reported, so each named score is reported at most once.
  std::set<std::string_view> settled;
  bool anyNumeric = false;
  for (std::size_t i = 0; i < scores->size(); ++i) {
    const summary::Score& s = (*scores)[i];
    settled.insert(s.name);
    anyNumeric = anyNumeric || s.score.has_value();
    bool judged = false;
    for (std::size_t k = 0; k < rules.size() && k < gate.limits.size(); ++k) {
      const std::optional<double> limit = gate.limits[k].For(s.name);
      if (!limit) continue;
      std::optional<Judgement> j = rules[k].judge(s, *limit);
      if (!j) continue;
      judged = true;
      v.outcomes.push_back(Outcome{s.name, i, &rules[k], j->value, *limit, j->passed,
                                   std::move(j->text), std::move(j->note)});
    }
    // A named score without a numeric "score" cannot be judged: a scorer that broke must not
    // pass a gate that names it.
    if (!s.score && named(s.name)) notInSummary(s.name, i);
    if (judged) ++v.judged;
  }
  for (const Thresholds& t : gate.limits) {
    for (const std::string& name : t.names) {
      if (settled.insert(name).second) notInSummary(name, std::nullopt);
    }
  }
  // Every scorer broken, or none at all: a gate that judged nothing must not pass.
  if (!anyNumeric && v.Passed())
    fail({}, std::nullopt, "no score in the summary has a numeric score");
  return v;
}

std::string FailureList(const Verdict& verdict) {
  std::string out;
  bool first = true;
  for (const Outcome* failure : verdict.Failures()) {
    if (!first) out += "; ";
    first = false;
    out += failure->text;
  }
  return out;
}

Status Conclude(const Verdict& verdict) {
  if (!verdict.Passed()) {
    // The error line and the comment may list only the first failures; the job log holds
    // every one, so "in the job log" is true however many there are.
    for (const Outcome* failure : verdict.Failures()) {
      log::Info("quality gate failure", {{"score", failure->score}, {"text", failure->text}});
    }
    return Fail("quality gate failed: " + listFailures(verdict));
  }
  log::Info("quality gate passed", {{"scores", static_cast<std::int64_t>(verdict.judged)}});
  return {};
}

}  // namespace tallyvane::gate
