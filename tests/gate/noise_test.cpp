// The drop rule beside the case comparison: with a paired interval a drop past the limit fails
// only when the interval lies below zero. A table of hand-made intervals, the verdict line of
// a drop within noise, and the false-failure rates over synthetic experiment pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "cases/cases.h"
#include "gate/gate.h"
#include "report/report.h"
#include "summary/scores.h"

namespace tallyvane::gate {
namespace {

Gate dropGate(double limit) {
  Gate g;
  auto t = ParseThresholds(kMaxDropVariable, std::to_string(limit));
  EXPECT_TRUE(t.has_value());
  g.Set(kMaxDropVariable, std::move(*t));
  return g;
}

summary::Score score(std::string name, double diff, std::optional<summary::ChangeInterval> i) {
  return summary::Score{std::move(name), 0.8, diff, std::nullopt, std::nullopt, i};
}

TEST(GateNoise, ADropFailsOnlyWhenItsIntervalLiesBelowZero) {
  struct Row {
    double diff;
    std::optional<summary::ChangeInterval> interval;
    bool passed;
    const char* text;
    const char* note;
  };
  const Row rows[] = {
      {-0.0188, summary::ChangeInterval{-0.031, -0.0061, 200}, false,
       "Faithfulness dropped by 0.0188, more than 0.01 (95% interval -0.0310 to -0.0061 over 200 "
       "cases)",
       ""},
      {-0.0188, summary::ChangeInterval{-0.031, 0.0012, 200}, true, "", "within noise"},
      {-0.0188, summary::ChangeInterval{-0.031, 0, 200}, true, "", "within noise"},  // holds zero
      {-0.0188, summary::ChangeInterval{0.002, 0.01, 50}, true, "", "within noise"},
      {-0.005, summary::ChangeInterval{-0.031, -0.0061, 200}, true, "", ""},  // within the limit
      {-0.0188, std::nullopt, false, "Faithfulness dropped by 0.0188, more than 0.01", ""},
      {-0.5, summary::ChangeInterval{-0.50004, -0.49995, 12}, false,
       "Faithfulness dropped by 0.5, more than 0.01 (95% interval -0.5000 to -0.5000 over 12 "
       "cases)",
       ""},
  };
  for (const Row& row : rows) {
    const summary::Scores scores = std::vector{score("Faithfulness", row.diff, row.interval)};
    const Verdict v = Judge(dropGate(0.01), scores);
    ASSERT_EQ(v.outcomes.size(), 1u);
    EXPECT_EQ(v.outcomes[0].passed, row.passed) << row.diff;
    EXPECT_EQ(v.outcomes[0].text, row.text);
    EXPECT_EQ(v.outcomes[0].note, row.note);
  }
}

TEST(GateNoise, TheVerdictLineNamesTheScoresWithinNoise) {
  const summary::Scores scores = std::vector{
      score("Faithfulness", -0.0188, summary::ChangeInterval{-0.031, 0.0012, 200}),
      score("A<b>", -0.02, summary::ChangeInterval{-0.04, 0.01, 200}),
      score("C", 0.01, summary::ChangeInterval{0.001, 0.02, 200}),
      score("D", -0.001, std::nullopt),
      score("E", 0, std::nullopt),
  };
  const Verdict v = Judge(dropGate(0.01), scores);
  ASSERT_TRUE(v.Passed());
  EXPECT_EQ(report::VerdictLine(v),
            "<p><strong>Quality gate passed</strong> (5 scores; within noise: Faithfulness, "
            "A&lt;b&gt;)</p>");
  const summary::Scores plain = std::vector{score("D", -0.001, std::nullopt)};
  EXPECT_EQ(report::VerdictLine(Judge(dropGate(0.01), plain)),
            "<p><strong>Quality gate passed</strong> (1 scores)</p>");
}

// Synthetic experiment pairs as an LLM judge makes them: each case has a quality q drawn
// uniformly from [0.2, 0.95], and each run scores it q - shift + N(0, 0.15), kept in [0, 1].
// The test's own generator (SplitMix64 from its seed, Box-Muller for the normal draws) makes
// every run of this test the same.
struct Synthetic {
  std::uint64_t state;
  double uniform() {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<double>((z >> 11) + 1) / 9007199254740993.0;  // in (0, 1)
  }
  double normal() {
    return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform());
  }
};

struct Rates {
  int plain = 0;  // failed by the drop rule alone
  int noise = 0;  // failed by the drop rule with the interval
};

Rates failures(int pairs, int cases, double shift, std::uint64_t seed) {
  Synthetic rng{seed};
  const Gate gate = dropGate(0.01);
  Rates rates;
  for (int p = 0; p < pairs; ++p) {
    std::vector<double> d;
    double before = 0, after = 0;
    for (int c = 0; c < cases; ++c) {
      const double q = 0.2 + 0.75 * rng.uniform();
      const double was = std::clamp(q + 0.15 * rng.normal(), 0.0, 1.0);
      const double is = std::clamp(q - shift + 0.15 * rng.normal(), 0.0, 1.0);
      before += was;
      after += is;
      d.push_back(is - was);
    }
    const double diff = (after - before) / cases;
    const cases::Estimate e = cases::EstimateChange(d);
    const summary::Scores plain = std::vector{score("S", diff, std::nullopt)};
    const summary::Scores paired = std::vector{
        score("S", diff, summary::ChangeInterval{e.interval->low, e.interval->high, e.pairs})};
    rates.plain += Judge(gate, plain).Passed() ? 0 : 1;
    rates.noise += Judge(gate, paired).Passed() ? 0 : 1;
  }
  return rates;
}

TEST(GateNoise, FalseFailuresWithoutAChangeAndFailuresOfARealDrop) {
  const Rates same = failures(200, 200, 0, 20270103);
  std::cout << "no change, 200 pairs of 200 cases, TALLYVANE_MAX_DROP=0.01: plain rule fails "
            << same.plain << ", noise-aware rule fails " << same.noise << "\n";
  EXPECT_LE(same.noise, 14);  // at most 7 %
  EXPECT_GT(same.plain, same.noise);
  const Rates drop = failures(200, 300, 0.05, 20270104);
  std::cout << "a 5 pp drop, 200 pairs of 300 cases: plain rule fails " << drop.plain
            << ", noise-aware rule fails " << drop.noise << "\n";
  EXPECT_GE(drop.noise, 180);  // at least 90 %
}

}  // namespace
}  // namespace tallyvane::gate
