// The gate's rules, one row each: the variable, the limits it refuses, how it judges a score.
// A new rule is one more row here. Pure.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gate/gate.h"
#include "summary/decimal.h"
#include "summary/number.h"

namespace tallyvane::gate {
namespace {

std::string_view anyLimit(double) {
  return {};
}

// A negative drop limit would fail every score that did not rise; surely a slip of the sign.
std::string_view negativeDrop(double limit) {
  return limit < 0 ? "a drop limit cannot be negative" : "";
}

// "NAME 0.5 is below 0.6": a score's "score" must be at least the limit.
std::optional<Judgement> minScore(const summary::Score& s, double limit) {
  if (!s.score) return std::nullopt;
  Judgement j{*s.score, !(*s.score < limit), {}, {}};
  if (!j.passed) {
    j.text = s.name + " " + summary::FormatNumber(*s.score) + " is below " +
             summary::FormatNumber(limit);
  }
  return j;
}

// `value` with four decimals, rounded half away from zero from its shortest form ("-0.0310").
std::string fourDecimals(double value) {
  const summary::Decimal d = summary::RoundDecimal(value, 0, 4);
  return (d.negative && !d.IsZero() ? "-" : "") + d.magnitude;
}

// "NAME dropped by 0.1, more than 0.05": a score's "diff" must be at least minus the limit.
// With the interval of the paired change, a drop past the limit fails only when the interval
// lies below zero too; one whose interval holds zero (or lies above it) is noise and passes.
std::optional<Judgement> maxDrop(const summary::Score& s, double limit) {
  if (!s.score || !s.diff) return std::nullopt;
  const double drop = 0.0 - *s.diff;  // 0 - x rather than -x, so no diff reads as "-0"
  const bool past = drop > limit;
  const bool real = !s.interval || s.interval->high < 0;
  Judgement j{drop, !(past && real), {}, {}};
  if (!j.passed) {
    j.text = s.name + " dropped by " + summary::FormatNumber(drop) + ", more than " +
             summary::FormatNumber(limit);
    if (s.interval) {
      j.text += " (95% interval " + fourDecimals(s.interval->low) + " to " +
                fourDecimals(s.interval->high) + " over " + std::to_string(s.interval->cases) +
                " cases)";
    }
  } else if (past) {
    j.note = std::string(kWithinNoise);
  }
  return j;
}

constexpr std::array kRules = {
    Rule{kMinScoreVariable, anyLimit, minScore},
    Rule{kMaxDropVariable, negativeDrop, maxDrop},
};

}  // namespace

std::span<const Rule> Rules() {
  return kRules;
}

}  // namespace tallyvane::gate
