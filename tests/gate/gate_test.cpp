// Quality gate: the threshold syntax and its errors, the judgement of summaries, and the
// closing error (the verdict's HTML line is the report's, tested there).
#include "gate/gate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "standins/standin.h"
#include "summary/number.h"
#include "summary/scores.h"
#include "summary/summary_tree.h"
#include "support/json.h"
#include "support/log.h"

namespace tallyvane::gate {
namespace {

// Thresholds as "default=N NAME=N ..." (names in the order given), or the error message.
std::string describe(const Result<Thresholds>& t) {
  if (!t) return t.error().Message();
  std::string out;
  // The default is printed first wherever it stood in the value: " Faithfulness = 0.95 ,\t0.8 "
  // gives "default=0.8 Faithfulness=0.95".
  if (t->fallback) out = "default=" + summary::FormatNumber(*t->fallback);
  for (const std::string& name : t->names) {
    if (!out.empty()) out += ' ';
    // The limits are looked up by name, while names keeps the order they were written in. at()
    // throws if a listed name has no limit, so the two must agree.
    out += name + "=" + summary::FormatNumber(t->limits.at(name));
  }
  return out.empty() ? "unset" : out;
}

// Entries are split at commas and lose the spaces and tabs around them, but not a newline, so
// "0.9\n" is refused. The first "=" ends the name, which leaves "1=2" as the number of "F=1=2".
// Names are compared after trimming, so "F =0.8" repeats "F", though the message quotes the entry
// with its inner blank. Too small a number becomes 0, while one too large is an error.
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
    // A comma between two whole numbers, as in "0,8" or "F=0,95", is reported as a decimal comma.
    // "0.8,0.9" has fractions already, so there the complaint is the second default.
    EXPECT_EQ(describe(ParseThresholds(kMinScoreVariable, c.value)), c.want) << c.value;
  }
}

// The sign check depends on the variable: -0.1 is refused as a drop limit but accepted as a
// minimum score. However small, a negative limit such as -1e-9 is refused, while -0 passes because
// it is not below zero, and it keeps its sign when printed.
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
  // There are two layers: the outer result says whether the variables could be read, the inner
  // optional whether they set any gate. Empty and blank values count as unset, so this run has no
  // gate at all, which is not an error.
  EXPECT_FALSE(none->has_value());

  const auto dropOnly = read({"TALLYVANE_MAX_DROP=0.05"});
  ASSERT_TRUE(dropOnly.has_value() && dropOnly->has_value());
  // One variable is enough to make a gate; the other rule then has no thresholds and judges
  // nothing.
  EXPECT_FALSE((*dropOnly)->Of(kMinScoreVariable).IsSet());
  EXPECT_EQ((*dropOnly)->Of(kMaxDropVariable).fallback, 0.05);

  // A good first variable does not rescue a bad second one: the whole read fails, with the message
  // naming the variable at fault.
  const auto bad = read({"TALLYVANE_MIN_SCORE=0.5", "TALLYVANE_MAX_DROP=5%"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), R"(TALLYVANE_MAX_DROP: invalid entry "5%": not a JSON number)");
}

TEST(GateJudgement, SummariesAgainstGates) {
  // A negative diff is a drop, so A dropped by 0.1 and B rose by 0.02. C has no diff, which is why
  // a default drop limit judges 2 scores here and a default minimum 3.
  constexpr const char* kThree =
      R"({"scores":{"A":{"score":0.5,"diff":-0.1},"B":{"score":0.9,"diff":0.02},"C":{"score":0.7}}})";
  struct Case {
    const char* name;
    const char* minScore;
    const char* maxDrop;
    const char* summary;
    // Counts scores, not outcomes: with both rules set, kThree gives five outcomes but 3 judged
    // scores. It can be 0 on a pass, as when C is named for the drop rule but has no diff.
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
    // Checked before the dereferences below, which need both results to hold a value.
    ASSERT_TRUE(minScore.has_value() && maxDrop.has_value()) << c.name;
    gate.Set(kMinScoreVariable, std::move(*minScore));
    gate.Set(kMaxDropVariable, std::move(*maxDrop));
    const Result<summary::SummaryTree> summary = summary::DecodeTree(c.summary);
    ASSERT_TRUE(summary.has_value()) << c.name;
    // The limits are compared without any tolerance: a drop of 0.1 passes a limit of 0.1 and fails
    // 0.09999999999999999. A named score that is missing, or has no numeric score, is reported
    // once even if both rules name it, as Faith is. The general "no score in the summary" finding
    // is left out when a named score already explains the failure.
    const Verdict v = Judge(gate, summary::ExtractScores(*summary));
    std::string joined;
    for (const Outcome* f : v.Failures()) joined += (joined.empty() ? "" : "; ") + f->text;
    EXPECT_EQ(joined, c.failures) << c.name;
    EXPECT_EQ(v.judged, c.judged) << c.name;
    // Passing depends on the failures alone, not on how many scores were judged.
    EXPECT_EQ(v.Passed(), joined.empty()) << c.name;
    EXPECT_EQ(FailureList(v), joined) << c.name;
    // Each failure names the score it is about, or none when it is about the whole summary.
    for (const Outcome* f : v.Failures()) {
      const std::string& name = f->score;
      const std::string& text = f->text;
      if (name.empty()) {
        EXPECT_TRUE(text.starts_with("the summary") || text.starts_with("no score")) << text;
      } else {
        // The blank after the name matters: without it, a failure about a score "AB" would also
        // match the name "A".
        EXPECT_TRUE(text.starts_with(name + " ") ||
                    text == "score " + name + " is not in the summary")
            << c.name << ": " << name << " / " << text;
      }
    }
  }
}

// One outcome a line: "SCORE#INDEX RULE VALUE/LIMIT passed|failed", or for the gate's own
// finding "SCORE#INDEX finding failed"; INDEX "-" when the score is not in the summary.
std::string describe(const Verdict& v) {
  std::string out;
  for (const Outcome& o : v.outcomes) {
    out += o.score + "#" + (o.index ? std::to_string(*o.index) : "-") + " ";
    // An outcome without a rule is a finding of the gate itself, so there is no value or limit to
    // print for it.
    if (o.rule != nullptr) {
      // For the drop rule the value is the drop, the diff with its sign turned: B's diff of 0.02
      // prints as -0.02/0.05. A diff of 0 has to come out as 0 and not -0, since FormatNumber
      // would show the sign.
      out += std::string(o.rule->variable) + " " + summary::FormatNumber(o.value) + "/" +
             summary::FormatNumber(o.limit) + " ";
    } else {
      out += "finding ";
    }
    out += o.passed ? "passed\n" : "failed\n";
  }
  return out;
}

std::string marks(const std::vector<Mark>& m) {
  std::string out;
  // The dash stands for a score that no outcome is about, such as C in the second case, which
  // neither variable names.
  for (Mark k : m) out += k == Mark::Failed ? 'F' : k == Mark::Passed ? 'P' : '-';
  return out;
}

// One outcome per (score, rule) that applies, passed or not, in summary and row order, the
// gate's findings after them; the table view's marks are read from those outcomes.
TEST(GateJudgement, OneOutcomePerScoreAndRule) {
  struct Case {
    const char* minScore;
    const char* maxDrop;
    const char* summary;
    const char* outcomes;
    // One letter per score of the summary, F as soon as one of its outcomes failed. A missing
    // named score such as "gone" has no row and so no letter, but its outcome still fails the
    // gate.
    const char* marks;
  } cases[] = {
      {"0.6", "0.05",
       R"({"scores":{"A":{"score":0.5,"diff":-0.1},"B":{"score":0.9,"diff":0.02},"C":{"score":0.7}}})",
       "A#0 TALLYVANE_MIN_SCORE 0.5/0.6 failed\n"
       "A#0 TALLYVANE_MAX_DROP 0.1/0.05 failed\n"
       "B#1 TALLYVANE_MIN_SCORE 0.9/0.6 passed\n"
       "B#1 TALLYVANE_MAX_DROP -0.02/0.05 passed\n"
       "C#2 TALLYVANE_MIN_SCORE 0.7/0.6 passed\n",
       "FPP"},
      // A named score without a number is the gate's finding about it; a named score the
      // summary lacks, one about no row of the table; an unnamed one is left unjudged.
      {"A=0.5,gone=1", "B=0",
       R"({"scores":{"A":{"score":null},"B":{"score":0.4,"diff":0},"C":{"score":0}}})",
       "A#0 finding failed\n"
       "B#1 TALLYVANE_MAX_DROP 0/0 passed\n"
       "gone#- finding failed\n",
       "FP-"},
      // A score without a "diff" is not judged by the drop rule.
      {"", "0.1", R"({"scores":{"A":{"score":0.5},"B":{"score":0.5,"diff":-0.2}}})",
       "B#1 TALLYVANE_MAX_DROP 0.2/0.1 failed\n", "-F"},
      {"0.5", "", R"({"scores":{"A":{}}})", "#- finding failed\n", "-"},
      {"0.5", "", "{}", "#- finding failed\n", ""},
  };
  for (const auto& c : cases) {
    Gate gate;
    // Dereferenced unchecked, because the values in this table are all well formed; a malformed
    // one belongs in the syntax tests.
    gate.Set(kMinScoreVariable, *ParseThresholds(kMinScoreVariable, c.minScore));
    gate.Set(kMaxDropVariable, *ParseThresholds(kMaxDropVariable, c.maxDrop));
    const Result<summary::SummaryTree> tree = summary::DecodeTree(c.summary);
    ASSERT_TRUE(tree.has_value()) << c.summary;
    const summary::Scores scores = summary::ExtractScores(*tree);
    const Verdict v = Judge(gate, scores);
    // A finding about a score that is in the summary stands at that score's place, so A#0 comes
    // before B#1. Findings without an index come last.
    EXPECT_EQ(describe(v), c.outcomes) << c.summary;
    // Without a scores object there is nothing to take a size from, so "{}" has no marks, while an
    // A without a number still has its row and gets a dash.
    EXPECT_EQ(marks(MarkEach(v, scores ? scores->size() : 0)), c.marks) << c.summary;
  }
}

// The variables of the rules, in the order they are read and their errors reported.
TEST(GateRules, EachRowNamesItsVariable) {
  std::vector<std::string_view> names;
  for (const Rule& rule : Rules()) {
    names.push_back(rule.variable);
    // The addresses are compared, not the contents: FindRule must return the very entry that
    // Rules() lists, not a copy of it.
    EXPECT_EQ(FindRule(rule.variable), &rule);
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{kMinScoreVariable, kMaxDropVariable}));
  EXPECT_EQ(FindRule("TALLYVANE_VIEW"), nullptr);
  // Asking a gate for a variable that belongs to no rule gives unset thresholds, not a failure.
  EXPECT_FALSE(Gate{}.Of("TALLYVANE_VIEW").IsSet());
}

// A verdict of failed outcomes with these texts.
Verdict failing(const std::vector<std::string>& texts) {
  Verdict v;
  for (const std::string& text : texts) {
    // The rule and the index are left at their defaults, because these tests use only the text and
    // the failed flag.
    v.outcomes.push_back(Outcome{.score = "s", .passed = false, .text = text});
  }
  return v;
}

TEST(GateVerdict, ClosingErrorIsNotEscaped) {
  const Verdict failed = failing({"a<b&\"c' 0.1 is below 0.2", "score x is not in the summary"});
  const Status closed = Conclude(failed);
  ASSERT_FALSE(closed.has_value());
  // The closing error is plain text, so <, & and quotes must come through unchanged; HTML entities
  // would garble them.
  EXPECT_EQ(closed.error().Message(),
            "quality gate failed: a<b&\"c' 0.1 is below 0.2; score x is not in the summary");

  Verdict passed;
  passed.judged = 5;
  // A verdict without outcomes has no failures, so Conclude returns success.
  EXPECT_TRUE(Conclude(passed));
}

// The closing error lists the failures that fit in 64 KiB and counts the rest.
TEST(GateVerdict, ErrorListsWhatFitsIn64KiB) {
  const auto failures = [](std::initializer_list<std::pair<int, char>> sizes) {
    std::vector<std::string> texts;
    for (const auto& [size, c] : sizes) texts.emplace_back(static_cast<std::size_t>(size), c);
    return failing(texts);
  };
  // Two texts of 32767 bytes and the "; " between them make exactly 65536 bytes, which still fits.
  // With 32768 in place of the first the sum is 65537, so the second text is only counted. The
  // prefix "quality gate failed: " is not part of the 64 KiB.
  const std::string a(32767, 'a'), b(32767, 'b'), big(32768, 'a'), k(1000, 'k');
  const Verdict hundred = failing(std::vector<std::string>(100, k));
  // 65 failures of 1000 bytes and their 64 separators take 65128 bytes; a 66th would not fit.
  std::string sixtyFive = k;
  // Starts at 1 because the first text is already there; 64 more make 65, which leaves 35 of the
  // 100 to be counted.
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
  // Where even the first text exceeds the limit, as with 65537 bytes, it is not cut: the message
  // gives only the number of failures, here 2.
  for (const auto& c : cases) {
    const Status closed = Conclude(c.verdict);
    ASSERT_FALSE(closed.has_value()) << c.name;
    EXPECT_EQ(closed.error().Message(), "quality gate failed: " + c.want) << c.name;
  }
}

// Every failure is a record of the job log, however many the error line counts only.
TEST(GateVerdict, EachFailureIsARecordOfTheJobLog) {
  Verdict v;
  // Each text is 63 bytes, 65 with its separator, so 5000 of them take about 325000 bytes. That is
  // far beyond the 64 KiB of the closing error, yet the log must still hold them all.
  for (int i = 0; i < 5000; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "S%04d", i);
    v.outcomes.push_back(
        Outcome{.score = name,
                .passed = false,
                .text = std::string(name) + " 0.1 is below 0.2 " + std::string(40, '.')});
  }
  // A finding about the whole summary has an empty score, and its record must carry the field all
  // the same.
  v.outcomes.push_back(
      Outcome{.score = "", .passed = false, .text = "no score in the summary has a numeric score"});
  testing::TempDir dir;
  const std::string path = dir / "log.jsonl";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  log::Logger logger(fd);
  // Conclude writes its records through the default logger, so the file has to be in place before
  // the call.
  log::SetDefault(&logger);
  const Status closed = Conclude(v);
  // The default is cleared straight after the call, before the descriptor is closed and before any
  // ASSERT can return early. Otherwise it would go on pointing at a logger that no longer exists.
  log::SetDefault(nullptr);
  ::close(fd);
  ASSERT_FALSE(closed);
  // The word "more" shows that the error line was in fact shortened, without which the count of
  // records below would prove little.
  EXPECT_NE(closed.error().Message().find("more"), std::string::npos);
  std::vector<std::string> lines;
  std::istringstream in(testing::ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One line per failure and no others: 5000 scores and the finding make 5001 records, in the
  // order of the outcomes.
  ASSERT_EQ(lines.size(), v.outcomes.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Result<json::Value> record = json::Parse(lines[i]);
    ASSERT_TRUE(record) << lines[i];
    EXPECT_EQ(record->Find("msg")->text, "quality gate failure");
    EXPECT_EQ(record->Find("score")->text, v.outcomes[i].score);
    EXPECT_EQ(record->Find("text")->text, v.outcomes[i].text);
  }
  // Index 4999 is the last numbered score; the finding follows it at 5000.
  EXPECT_NE(lines[4999].find("S4999"), std::string::npos);
}

}  // namespace
}  // namespace tallyvane::gate
