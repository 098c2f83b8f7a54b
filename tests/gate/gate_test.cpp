// Quality gate: the threshold syntax and its errors, the judgement of summaries, and the
// closing error (the verdict's HTML line is the report's, tested there).
#include "gate/gate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include <string>

#include "standins/standin.h"
#include "summary/number.h"
#include "summary/summary_tree.h"
#include "support/json.h"
#include "support/log.h"

namespace tallyvane::gate {
namespace {

// Thresholds as "default=N NAME=N ..." (names in the order given), or the error message.
std::string describe(const Result<Thresholds>& t) {
  if (!t) return t.error().Message();
  std::string out;
  if (t->fallback) out = "default=" + summary::FormatNumber(*t->fallback);
  for (const std::string& name : t->names) {
    if (!out.empty()) out += ' ';
    out += name + "=" + summary::FormatNumber(t->limits.at(name));
  }
  return out.empty() ? "unset" : out;
}

TEST(GateSyntax, ValuesAndErrors) {
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"", "unset"},
      {" \t ", "unset"},
      {"0.8", "default=0.8"},
      {"0.8,Faithfulness=0.95,ExactMatch=0.4", "default=0.8 Faithfulness=0.95 ExactMatch=0.4"},
      {" Faithfulness = 0.95 ,\t0.8 ", "default=0.8 Faithfulness=0.95"},
      {"Answer Correctness=1E+2,b=-0,c=2.5e-1", "Answer Correctness=100 b=-0 c=0.25"},
      {"1e-400", "default=0"},      // too small for a double: zero, as in the summary
      {"F=1, 0", "default=0 F=1"},  // a blank after the comma: two entries
      // Malformed: the variable, the entry and what is wrong with it.
      {"NaN", R"(TALLYVANE_MIN_SCORE: invalid entry "NaN": not a JSON number)"},
      {"0,8", R"(TALLYVANE_MIN_SCORE: invalid entry "0,8": a decimal comma; write 0.8)"},
      {"0.5, Faithfulness=0,95",
       R"(TALLYVANE_MIN_SCORE: invalid entry "Faithfulness=0,95": a decimal comma; write 0.95)"},
      {"0.8,0.9",
       R"(TALLYVANE_MIN_SCORE: invalid entry "0.9": a second bare number (one default at most))"},
      {"F=0.9, F =0.8",
       R"(TALLYVANE_MIN_SCORE: invalid entry "F =0.8": the score "F" is named twice)"},
      {"=0.5", R"(TALLYVANE_MIN_SCORE: invalid entry "=0.5": no score name before "=")"},
      {"0.5,F= ", R"(TALLYVANE_MIN_SCORE: invalid entry "F=": no number after "=")"},
      {"F=abc", R"(TALLYVANE_MIN_SCORE: invalid entry "F=abc": "abc" is not a JSON number)"},
      {"F=1=2", R"(TALLYVANE_MIN_SCORE: invalid entry "F=1=2": "1=2" is not a JSON number)"},
      {".5", R"(TALLYVANE_MIN_SCORE: invalid entry ".5": not a JSON number)"},
      {"01", R"(TALLYVANE_MIN_SCORE: invalid entry "01": not a JSON number)"},
      {"+1", R"(TALLYVANE_MIN_SCORE: invalid entry "+1": not a JSON number)"},
      {"1.", R"(TALLYVANE_MIN_SCORE: invalid entry "1.": not a JSON number)"},
      {"1e", R"(TALLYVANE_MIN_SCORE: invalid entry "1e": not a JSON number)"},
      {"Infinity", R"(TALLYVANE_MIN_SCORE: invalid entry "Infinity": not a JSON number)"},
      {"0.9\n", R"(TALLYVANE_MIN_SCORE: invalid entry "0.9\n": not a JSON number)"},
      {"1e400", R"(TALLYVANE_MIN_SCORE: invalid entry "1e400": number out of range)"},
      {"0.8,,F=1", R"(TALLYVANE_MIN_SCORE: empty entry in "0.8,,F=1")"},
      {"0.8,", R"(TALLYVANE_MIN_SCORE: empty entry in "0.8,")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(ParseThresholds(kMinScoreVariable, c.value)), c.want) << c.value;
  }
}

TEST(GateSyntax, DropLimitsAreNotNegative) {
  struct Case {
    const char* variable;
    const char* value;
    const char* want;
  } cases[] = {
      {"TALLYVANE_MAX_DROP", "-0.1",
       R"(TALLYVANE_MAX_DROP: invalid entry "-0.1": a drop limit cannot be negative)"},
      {"TALLYVANE_MAX_DROP", "0.1, F = -1e-9",
       R"(TALLYVANE_MAX_DROP: invalid entry "F = -1e-9": a drop limit cannot be negative)"},
      {"TALLYVANE_MAX_DROP", "-0,F=0", "default=-0 F=0"},
      {"TALLYVANE_MIN_SCORE", "-0.1", "default=-0.1"},  // a score may be negative
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(ParseThresholds(c.variable, c.value)), c.want) << c.value;
  }
}

TEST(GateSyntax, ReadGateTakesBothVariablesAndNamesTheBadOne) {
  const auto read = [](std::vector<std::string> entries) {
    return ReadGate(Environment{std::move(entries)});
  };
  const auto none = read({"PATH=/bin", "TALLYVANE_MIN_SCORE=", "TALLYVANE_MAX_DROP= "});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  const auto dropOnly = read({"TALLYVANE_MAX_DROP=0.05"});
  ASSERT_TRUE(dropOnly.has_value() && dropOnly->has_value());
  EXPECT_FALSE((*dropOnly)->minScore.IsSet());
  EXPECT_EQ((*dropOnly)->maxDrop.fallback, 0.05);

  const auto bad = read({"TALLYVANE_MIN_SCORE=0.5", "TALLYVANE_MAX_DROP=5%"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), R"(TALLYVANE_MAX_DROP: invalid entry "5%": not a JSON number)");
}

TEST(GateJudgement, SummariesAgainstGates) {
  constexpr const char* kThree =
      R"({"scores":{"A":{"score":0.5,"diff":-0.1},"B":{"score":0.9,"diff":0.02},"C":{"score":0.7}}})";
  struct Case {
    const char* name;
    const char* minScore;
    const char* maxDrop;
    const char* summary;
    int judged;
    const char* failures;  // joined by "; ", empty for a pass
  } cases[] = {
      {"below", "0.6", "", kThree, 3, "A 0.5 is below 0.6"},
      {"equal passes", "0.5", "", kThree, 3, ""},
      {"drop equal to the limit passes", "", "0.1", kThree, 2, ""},
      {"drop just over", "", "0.09999999999999999", kThree, 2,
       "A dropped by 0.1, more than 0.09999999999999999"},
      {"missing diff is not judged by the drop rule", "", "C=0", kThree, 0, ""},
      {"both rules, below first", "0.6", "0.05", kThree, 3,
       "A 0.5 is below 0.6; A dropped by 0.1, more than 0.05"},
      {"named limit replaces the default", "0.6,A=0.4", "", kThree, 3, ""},
      {"only named scores are judged", "B=0.95", "", kThree, 1, "B 0.9 is below 0.95"},
      {"summary order, not name order", "0.5", "",
       R"({"scores":{"Z":{"score":0.1},"A":{"score":0.2}}})", 2,
       "Z 0.1 is below 0.5; A 0.2 is below 0.5"},
      {"missing named score", "0.5,Faith=0.9", "Faith=0.1,Other=0.1", kThree, 3,
       "score Faith is not in the summary; score Other is not in the summary"},
      {"no scores object", "0.5", "", R"({"project_name":"p"})", 0, "the summary has no scores"},
      {"scores not an object", "", "0.1", R"({"scores":[1]})", 0, "the summary has no scores"},
      {"null summary", "0.5", "", "null", 0, "the summary has no scores"},
      {"empty scores object judges nothing", "0.5", "", R"({"scores":{}})", 0,
       "no score in the summary has a numeric score"},
      {"every scorer broken", "", "0.1",
       R"({"scores":{"A":{"score":null,"diff":-1},"B":{"score":"NaN"},"C":{}}})", 0,
       "no score in the summary has a numeric score"},
      {"a named broken score is the one failure", "A=0.5", "",
       R"({"scores":{"A":{"score":null},"B":{"score":"NaN"}}})", 0,
       "score A is not in the summary"},
      {"non-numeric scores are skipped by a default", "0.5", "0",
       R"({"scores":{"A":{"score":null,"diff":-1},"B":{"score":"0.1"},"C":0.1,"D":{"score":0.8}}})",
       1, ""},
      {"a named non-numeric score fails", "", "A=0.1",
       R"({"scores":{"A":{"score":null,"diff":-1},"D":{"score":0.8}}})", 0,
       "score A is not in the summary"},
      {"keys match exactly", "a=0.1", "", R"({"Scores":{"a":{"score":0}},"scores":{"A":{}}})", 0,
       "score a is not in the summary"},
      {"numbers as the page writes them", "0.30000000000000004", "0",
       R"({"scores":{"tiny":{"score":1e-7,"diff":-1e-7},"big":{"score":1e21,"diff":-0}}})", 2,
       "tiny 0.0000001 is below 0.30000000000000004; tiny dropped by 0.0000001, more than 0"},
  };
  for (const auto& c : cases) {
    Gate gate;
    Result<Thresholds> minScore = ParseThresholds(kMinScoreVariable, c.minScore);
    Result<Thresholds> maxDrop = ParseThresholds(kMaxDropVariable, c.maxDrop);
    ASSERT_TRUE(minScore.has_value() && maxDrop.has_value()) << c.name;
    gate.minScore = std::move(*minScore);
    gate.maxDrop = std::move(*maxDrop);
    const Result<summary::SummaryTree> summary = summary::DecodeTree(c.summary);
    ASSERT_TRUE(summary.has_value()) << c.name;
    const Verdict v = Judge(gate, *summary);
    std::string joined;
    for (const std::string& f : v.failures) joined += (joined.empty() ? "" : "; ") + f;
    EXPECT_EQ(joined, c.failures) << c.name;
    EXPECT_EQ(v.judged, c.judged) << c.name;
    // Each failure names the score it is about, or none when it is about the whole summary.
    ASSERT_EQ(v.failedScores.size(), v.failures.size()) << c.name;
    for (std::size_t i = 0; i < v.failures.size(); ++i) {
      const std::string& name = v.failedScores[i];
      const std::string& text = v.failures[i];
      if (name.empty()) {
        EXPECT_TRUE(text.starts_with("the summary") || text.starts_with("no score")) << text;
      } else {
        EXPECT_TRUE(text.starts_with(name + " ") ||
                    text == "score " + name + " is not in the summary")
            << c.name << ": " << name << " / " << text;
      }
    }
  }
}

TEST(GateVerdict, ClosingErrorIsNotEscaped) {
  Verdict failed;
  failed.failures = {"a<b&\"c' 0.1 is below 0.2", "score x is not in the summary"};
  const Status closed = Conclude(failed);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().Message(),
            "quality gate failed: a<b&\"c' 0.1 is below 0.2; score x is not in the summary");

  Verdict passed;
  passed.judged = 5;
  EXPECT_TRUE(Conclude(passed));
}

// The closing error lists the failures that fit in 64 KiB and counts the rest.
TEST(GateVerdict, ErrorListsWhatFitsIn64KiB) {
  const auto failures = [](std::initializer_list<std::pair<int, char>> sizes) {
    Verdict v;
    for (const auto& [size, c] : sizes) v.failures.emplace_back(static_cast<std::size_t>(size), c);
    return v;
  };
  const std::string a(32767, 'a'), b(32767, 'b'), big(32768, 'a'), k(1000, 'k');
  Verdict hundred;
  for (int i = 0; i < 100; ++i) hundred.failures.push_back(k);
  // 65 failures of 1000 bytes and their 64 separators take 65128 bytes; a 66th would not fit.
  std::string sixtyFive = k;
  for (int i = 1; i < 65; ++i) sixtyFive += "; " + k;
  const struct {
    const char* name;
    Verdict verdict;
    std::string want;
  } cases[] = {
      {"exactly 64 KiB", failures({{32767, 'a'}, {32767, 'b'}}), a + "; " + b},
      {"one byte more", failures({{32768, 'a'}, {32767, 'b'}}), big + "; and 1 more"},
      {"many", hundred, sixtyFive + "; and 35 more"},
      {"the first too long", failures({{65537, 'x'}, {1, 'y'}}),
       "2 failures, the first too long to list"},
  };
  for (const auto& c : cases) {
    const Status closed = Conclude(c.verdict);
    ASSERT_FALSE(closed.has_value()) << c.name;
    EXPECT_EQ(closed.error().Message(), "quality gate failed: " + c.want) << c.name;
  }
}

// Every failure is a record of the job log, however many the error line counts only.
TEST(GateVerdict, EachFailureIsARecordOfTheJobLog) {
  Verdict v;
  for (int i = 0; i < 5000; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "S%04d", i);
    v.failedScores.emplace_back(name);
    v.failures.push_back(std::string(name) + " 0.1 is below 0.2 " + std::string(40, '.'));
  }
  v.failedScores.emplace_back();
  v.failures.emplace_back("no score in the summary has a numeric score");
  testing::TempDir dir;
  const std::string path = dir / "log.jsonl";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  log::Logger logger(fd);
  log::SetDefault(&logger);
  const Status closed = Conclude(v);
  log::SetDefault(nullptr);
  ::close(fd);
  ASSERT_FALSE(closed);
  EXPECT_NE(closed.error().Message().find("more"), std::string::npos);
  std::vector<std::string> lines;
  std::istringstream in(testing::ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), v.failures.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Result<json::Value> record = json::Parse(lines[i]);
    ASSERT_TRUE(record) << lines[i];
    EXPECT_EQ(record->Find("msg")->text, "quality gate failure");
    EXPECT_EQ(record->Find("score")->text, v.failedScores[i]);
    EXPECT_EQ(record->Find("text")->text, v.failures[i]);
  }
  EXPECT_NE(lines[4999].find("S4999"), std::string::npos);
}

}  // namespace
}  // namespace tallyvane::gate
