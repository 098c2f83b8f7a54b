// The case comparison's pure parts: the mode, the key and pairing rules, reading events into
// cases, and the statistics against references worked out here, not by the code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cases/cases.h"
#include "support/json.h"

namespace tallyvane::cases {
namespace {

json::Value parse(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

TEST(CasesMode, ValuesAndTheErrorText) {
  EXPECT_EQ(ParseMode("").value(), Mode::Off);
  EXPECT_EQ(ParseMode("off").value(), Mode::Off);
  EXPECT_EQ(ParseMode("compare").value(), Mode::Compare);
  EXPECT_EQ(ParseMode("show").value(), Mode::Show);
  for (const char* bad : {"Show", "on", " compare", "1"}) {
    auto mode = ParseMode(bad);
    ASSERT_FALSE(mode.has_value()) << bad;
    EXPECT_EQ(mode.error().Message(),
              std::string("TALLYVANE_CASES must be \"off\", \"compare\" or \"show\", not \"") +
                  bad + "\"");
  }
}

// The key rules: two inputs pair exactly when their canonical JSON is the same text.
TEST(CasesKey, CanonicalJSONTable) {
  struct Row {
    const char* input;
    const char* key;
  };
  const Row rows[] = {
      {R"( { "b" : 1 , "a" : [ true , null ] } )", R"({"a":[true,null],"b":1})"},
      {R"({"é":1,"z":2,"A":3,"":4})", R"({"":4,"A":3,"z":2,"é":1})"},  // code point order
      {R"({"😀":1,"ﬀ":2})", R"({"ﬀ":2,"😀":1})"},                        // U+FB00 before U+1F600
      {"1.0", "1"},
      {"1e2", "100"},
      {"-0", "0"},
      {"0.10", "0.1"},
      {"1E-7", "1e-07"},
      {"123456789012345678", "123456789012345680"},
      {R"("a\u0041\/\u00e9")", R"("aA/é")"},
      {R"("\u2028\u007f")", "\"\u2028\x7f\""},
      {R"("q\"b\\ \u0001 \n\t\b\f\r")", R"("q\"b\\ \u0001 \n\t\b\f\r")"},
      {R"({"a":{"d":1,"c":[{"f":0,"e":0}]}})", R"({"a":{"c":[{"e":0,"f":0}],"d":1}})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
  };
  for (const Row& row : rows) EXPECT_EQ(CanonicalJSON(parse(row.input)), row.key) << row.input;

  // Deep inputs are written without recursion.
  const std::string deep = std::string(9000, '[') + std::string(9000, ']');
  EXPECT_EQ(CanonicalJSON(parse(deep)), deep);
}

TEST(CasesKey, CaseTextIsTheStringOrTheCanonicalJSONCutByCodePoints) {
  EXPECT_EQ(CaseText(parse(R"("plain <b>")"), 80), "plain <b>");
  EXPECT_EQ(CaseText(parse(R"({"b":2,"a":"x"})"), 80), R"({"a":"x","b":2})");
  EXPECT_EQ(CaseText(parse(R"("ééééé")"), 3), "ééé…");
  EXPECT_EQ(CaseText(parse(R"("ééé")"), 3), "ééé");
  EXPECT_EQ(CaseText(json::Value(), 80), "null");
  // Controls are shown, not passed on: a forge's renderer refuses them.
  EXPECT_EQ(CaseText(parse(R"("a\u001b[31m\u0007\u0000\u007f\u0085\tb\nc")"), 80),
            "a\\x1b[31m\\x07\\x00\\x7f\\x85\tb\nc");
}

std::string page(const std::vector<std::string>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + rows[i];
  return out + "]";
}

std::string row(const std::string& id, const std::string& xact, const std::string& trace,
                const std::string& extra) {
  return R"({"id":")" + id + R"(","_xact_id":")" + xact + R"(","root_span_id":")" + trace + "\"" +
         (extra.empty() ? "" : "," + extra) + "}";
}

TEST(CasesEvents, TheSamplePageHasARootScoredCaseAndAScorerSpanCase) {
  std::ifstream in(TALLYVANE_SOURCE_DIR "/tests/cases/experiment-events-page.json");
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_FALSE(text.str().empty()) << "the sample events page is missing";
  const json::Value doc = parse(text.str());
  EventReader reader(true);
  ASSERT_TRUE(reader.Add(*doc.Find("events")).has_value());
  const Cases cases = reader.Finish();
  ASSERT_EQ(cases.size(), 2u);
  const Case& faq = cases.at(R"({"locale":"en","question":"How do I reset my password?"})");
  EXPECT_EQ(faq.scores.at("AnswerCorrectness"), 0.8);
  EXPECT_EQ(faq.scores.at("Faithfulness"), 1);
  const Case& policy = cases.at(R"("What is the refund window for orders shipped abroad?")");
  EXPECT_EQ(policy.scores.at("AnswerCorrectness"), 0);
  EXPECT_EQ(policy.scores.at("Faithfulness"), 0.5);
  EXPECT_EQ(policy.texts.expected, "30 days from delivery.");
  EXPECT_EQ(policy.texts.output, "You can return it within 14 days.");
}

TEST(CasesEvents, RootsScorersVersionsTrialsAndNulls) {
  EventReader reader(false);
  // Root by is_root, by an empty, null or missing span_parents; not by a parent list.
  ASSERT_TRUE(
      reader
          .Add(parse(page({
              row("r1", "10", "t1",
                  R"("is_root":true,"span_parents":["x"],"input":"one","scores":{"S":0.5})"),
              row("r2", "10", "t2", R"("span_parents":[],"input":"two","scores":{"S":null})"),
              row("r2s1", "10", "t2", R"("span_parents":["t2"],"scores":{"S":0.25})"),
              row("r2s2", "10", "t2", R"("span_parents":["t2"],"scores":{"S":0.75,"T":"high"})"),
              row("r3", "10", "t3", R"("span_parents":null,"input":"three","scores":{"S":0.1})"),
              row("r4", "10", "t4", R"("input":"three","scores":{"S":0.3,"T":1})"),
              row("r5", "10", "t5",
                  R"("is_root":false,"span_parents":["t1"],"input":"child","scores":{"S":0})"),
              row("r6", "10", "t6", R"("input":"none","scores":null)"),
          })))
          .has_value());
  // A later page repeats r1 with an older version (9 < 10 as numbers, not as text) and
  // brings a newer version of r3 ("011" is 11).
  ASSERT_TRUE(
      reader
          .Add(parse(page({
              row("r1", "9", "t1", R"("is_root":true,"input":"one","scores":{"S":0})"),
              row("r3", "011", "t3", R"("span_parents":null,"input":"three","scores":{"S":0.5})"),
          })))
          .has_value());
  const Cases cases = reader.Finish();
  ASSERT_EQ(cases.size(), 4u);
  EXPECT_EQ(cases.at(R"("one")").scores.at("S"), 0.5);
  EXPECT_EQ(cases.at(R"("two")").scores.at("S"), 0.5);  // its scorers' mean
  EXPECT_FALSE(cases.at(R"("two")").scores.contains("T"));
  EXPECT_EQ(cases.at(R"("three")").scores.at("S"), 0.4);  // two trials, 0.5 and 0.3
  EXPECT_EQ(cases.at(R"("three")").scores.at("T"), 1);    // one trial has T
  EXPECT_TRUE(cases.at(R"("none")").scores.empty());
  EXPECT_FALSE(cases.contains(R"("child")"));
}

TEST(CasesEvents, MalformedRowsFailNamingTheMember) {
  struct Case {
    const char* events;
    const char* error;
  };
  const Case rows[] = {
      {"[1]", "event 0 is no object"},
      {R"([{"_xact_id":"1","root_span_id":"t"}])", "event 0 has no text \"id\""},
      {R"([{"id":"a","_xact_id":1,"root_span_id":"t"}])", "event 0 has no text \"_xact_id\""},
      {R"([{"id":"a","_xact_id":"1x","root_span_id":"t"}])",
       "event 0 has an \"_xact_id\" of other than decimal digits"},
      {R"([{"id":"a","_xact_id":"1"}])", "event 0 has no text \"root_span_id\""},
  };
  for (const Case& c : rows) {
    EventReader reader(false);
    auto added = reader.Add(parse(c.events));
    ASSERT_FALSE(added.has_value()) << c.events;
    EXPECT_EQ(added.error().Message(), std::string("cannot decode experiment events: ") + c.error);
  }
}

// The pairing rules as one table: which cases pair, and what each pair contributes.
TEST(CasesPairing, OnlyCasesWithAValueInBothPair) {
  auto make =
      [](std::initializer_list<std::pair<const char*, std::map<std::string, double, std::less<>>>>
             list) {
        Cases cases;
        for (const auto& [key, scores] : list) cases[key].scores = scores;
        return cases;
      };
  const Cases before = make({{"a", {{"S", 0.5}, {"T", 1}}},
                             {"b", {{"S", 0.9}}},
                             {"c", {{"S", 0.1}}},  // only before
                             {"d", {}},            // no value before
                             {"e", {{"S", 0.2}, {"T", 0.4}}}});
  const Cases after = make({{"a", {{"S", 0.25}, {"T", 0.5}}},
                            {"b", {{"S", 0.9}}},
                            {"d", {{"S", 1}}},
                            {"e", {{"S", 0.2}, {"T", 0.6}}},
                            {"f", {{"S", 0}}}});  // only after
  const std::vector<std::string> names = {"T", "S", "U"};
  const Comparison c = Compare(before, after, names);
  ASSERT_EQ(c.scores.size(), 3u);
  EXPECT_EQ(c.scores[0].name, "T");
  EXPECT_EQ(c.scores[0].estimate.pairs, 2u);  // a, e
  EXPECT_DOUBLE_EQ(c.scores[0].estimate.mean, (-0.5 + 0.2) / 2);
  EXPECT_EQ(c.scores[1].estimate.pairs, 3u);  // a, b, e
  EXPECT_DOUBLE_EQ(c.scores[1].estimate.mean, -0.25 / 3);
  EXPECT_EQ(c.scores[2].estimate.pairs, 0u);
  EXPECT_FALSE(c.scores[0].estimate.interval.has_value());  // under 10 pairs
  // a fell in both scores: T by 0.5 first, then S by 0.25.
  ASSERT_EQ(c.worse.size(), 2u);
  EXPECT_EQ(*c.worse[0].key, "a");
  EXPECT_EQ(c.worse[0].score, 0u);
  EXPECT_EQ(c.worse[1].score, 1u);
  EXPECT_EQ(c.Find("S"), &c.scores[1]);
}

TEST(CasesPairing, TiesGoInScoreOrderThenByKey) {
  Cases before;
  Cases after;
  for (const char* key : {"b", "a"}) {
    before[key].scores = {{"X", 1}, {"Y", 1}};
    after[key].scores = {{"X", 0.5}, {"Y", 0.5}};
  }
  const std::vector<std::string> names = {"Y", "X"};
  const Comparison c = Compare(before, after, names);
  ASSERT_EQ(c.worse.size(), 4u);
  const std::vector<std::pair<std::size_t, std::string>> order = {
      {0, "a"}, {0, "b"}, {1, "a"}, {1, "b"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c.worse[i].score, order[i].first);
    EXPECT_EQ(*c.worse[i].key, order[i].second);
  }
}

// SplitMix64's published outputs: seed 1234567 (the Rosetta Code task's reference) and
// seed 0x1a2b3c4d5e6f7531 (Apache Commons RNG's test of the reference code).
TEST(CasesStatistics, SplitMix64MatchesItsReferenceOutputs) {
  SplitMix64 a(1234567);
  for (std::uint64_t want : {6457827717110365317ULL, 3203168211198807973ULL, 9817491932198370423ULL,
                             4593380528125082431ULL, 16408922859458223821ULL}) {
    EXPECT_EQ(a.Next(), want);
  }
  SplitMix64 b(0x1a2b3c4d5e6f7531ULL);
  for (std::uint64_t want : {0x4141302768c9e9d0ULL, 0x64df48c4eab51b1aULL, 0x4e723b53dbd901b3ULL,
                             0xead8394409dd6454ULL, 0x3ef60e485b412a0aULL}) {
    EXPECT_EQ(b.Next(), want);
  }
}

TEST(CasesStatistics, UnderTenPairsThereIsOnlyTheMean) {
  const std::vector<double> d = {0.1, -0.2, 0.4};
  const Estimate e = EstimateChange(d);
  EXPECT_EQ(e.pairs, 3u);
  EXPECT_DOUBLE_EQ(e.mean, 0.1);
  EXPECT_FALSE(e.interval.has_value());
  EXPECT_FALSE(e.Significant());
  EXPECT_EQ(EstimateChange({}).pairs, 0u);
}

TEST(CasesStatistics, ZeroVarianceIsAPointInterval) {
  const std::vector<double> fall(40, -0.25);
  const Estimate e = EstimateChange(fall);
  ASSERT_TRUE(e.interval.has_value());
  EXPECT_EQ(e.interval->low, -0.25);
  EXPECT_EQ(e.interval->high, -0.25);
  EXPECT_TRUE(e.Below());
  const std::vector<double> same(2000, 0.0);  // the normal branch
  const Estimate flat = EstimateChange(same);
  EXPECT_EQ(flat.interval->low, 0);
  EXPECT_EQ(flat.interval->high, 0);
  EXPECT_FALSE(flat.Significant());
}

// Hand-worked bootstrap cases. Nine zeros and a one: a resampled mean is k/10 with k drawn
// Binomial(10, 0.1); P(k = 0) = 0.349 puts the 250th of 10,000 at 0, P(k <= 2) = 0.930 and
// P(k <= 3) = 0.987 put the 9,750th at 0.3. Five +1 and five -1: k ~ Binomial(10, 0.5) ones,
// mean (2k - 10)/10; P(k <= 1) = 0.011 and P(k <= 2) = 0.055 put the 250th at k = 2, -0.6,
// and by symmetry the 9,750th at +0.6. Each boundary is many standard errors from 250.
TEST(CasesStatistics, BootstrapHandWorkedCases) {
  std::vector<double> one(10, 0.0);
  one[3] = 1;
  const Estimate a = EstimateChange(one);
  EXPECT_DOUBLE_EQ(a.mean, 0.1);
  EXPECT_DOUBLE_EQ(a.interval->low, 0);
  EXPECT_DOUBLE_EQ(a.interval->high, 0.3);
  EXPECT_FALSE(a.Significant());

  const std::vector<double> split = {1, -1, 1, -1, 1, -1, 1, -1, 1, -1};
  const Estimate b = EstimateChange(split);
  EXPECT_DOUBLE_EQ(b.mean, 0);
  EXPECT_DOUBLE_EQ(b.interval->low, -0.6);
  EXPECT_DOUBLE_EQ(b.interval->high, 0.6);
}

// The same bootstrap written out plainly, apart from the code under test: the generator from
// its published definition, a draw as the high half of the 128-bit product, sums in draw order.
Interval referenceBootstrap(const std::vector<double>& d) {
  std::uint64_t x = 0x7461'6c6c'7976'616eULL;
  std::vector<double> means;
  for (int r = 0; r < 10000; ++r) {
    double sum = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
      x += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      z ^= z >> 31;
      const auto pick =
          static_cast<std::size_t>((static_cast<unsigned __int128>(z) * d.size()) >> 64);
      sum += d[pick];
    }
    means.push_back(sum / static_cast<double>(d.size()));
  }
  std::sort(means.begin(), means.end());
  return {means[249], means[9749]};
}

TEST(CasesStatistics, BootstrapMatchesAPlainReimplementation) {
  for (std::size_t n : {10u, 57u, 200u, 1000u}) {
    std::vector<double> d;
    for (std::size_t i = 0; i < n; ++i) {
      d.push_back(std::fmod(static_cast<double>(i * 37 % 101) * 0.013, 0.9) - 0.47);
    }
    const Estimate e = EstimateChange(d);
    const Interval want = referenceBootstrap(d);
    ASSERT_TRUE(e.interval.has_value());
    EXPECT_EQ(e.interval->low, want.low) << n;
    EXPECT_EQ(e.interval->high, want.high) << n;
    EXPECT_LT(e.interval->low, e.mean);
    EXPECT_GT(e.interval->high, e.mean);
  }
}

// 1,600 differences, 800 of 0.12 and 800 of -0.08: mean 0.02, s = 0.1 · √(1600/1599), so the
// half width is 1.959964 · 0.1 · √(1600/1599) / 40.
TEST(CasesStatistics, NormalIntervalBeyondAThousandPairs) {
  std::vector<double> d;
  for (int i = 0; i < 800; ++i) {
    d.push_back(0.12);
    d.push_back(-0.08);
  }
  const Estimate e = EstimateChange(d);
  const double half = 1.959964 * 0.1 * std::sqrt(1600.0 / 1599.0) / 40;
  EXPECT_NEAR(e.mean, 0.02, 1e-12);
  EXPECT_NEAR(e.interval->low, 0.02 - half, 1e-12);
  EXPECT_NEAR(e.interval->high, 0.02 + half, 1e-12);
  EXPECT_TRUE(e.Significant());
  // 1,000 pairs are still bootstrapped; 1,001 are not.
  std::vector<double> thousand(d.begin(), d.begin() + 1000);
  EXPECT_EQ(EstimateChange(thousand).interval->low, referenceBootstrap(thousand).low);
}

}  // namespace
}  // namespace tallyvane::cases
