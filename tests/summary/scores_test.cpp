// The scores read from the summary tree: which members count, in which order, and which of
// their values are numbers. Both ways of decoding the tree (reading the text where it stands,
// and holding it) give the same scores.
#include "summary/scores.h"

#include <gtest/gtest.h>

#include <string>

#include "summary/number.h"

namespace tallyvane::summary {
namespace {

// The scores as "NAME score diff; ..." ("-" for a missing number), or "none".
std::string describe(const std::optional<std::vector<Score>>& scores) {
  if (!scores) return "none";
  std::string out;
  for (const Score& s : *scores) {
    if (!out.empty()) out += "; ";
    out += s.name + " " + (s.score ? FormatNumber(*s.score) : "-") + " " +
           (s.diff ? FormatNumber(*s.diff) : "-");
  }
  return out;
}

TEST(Scores, ReadFromTheTree) {
  struct Case {
    const char* summary;
    const char* want;
  } cases[] = {
      {R"({"scores":{"A":{"score":0.5,"diff":-0.1},"B":{"score":1}}})", "A 0.5 -0.1; B 1 -"},
      {R"({"scores":{}})", ""},
      {"null", "none"},
      {"[1]", "none"},
      {R"({"project_name":"p"})", "none"},
      {R"({"scores":[{"score":1}]})", "none"},
      {R"({"Scores":{"A":{"score":1}}})", "none"},  // keys match exactly
      // A repeated key: the last occurrence counts, where it stands.
      {R"({"scores":{"A":{"score":1}},"scores":{"B":{"score":2}}})", "B 2 -"},
      {R"({"scores":{"A":{"score":1},"B":{"score":2},"A":{"score":3,"score":4}}})", "B 2 -; A 4 -"},
      // Values that are not numbers count as missing; the member still stands.
      {R"({"scores":{"A":{"score":"0.5","diff":null},"B":0.5,"C":{"Score":1,"diff":true}}})",
       "A - -; B - -; C - -"},
      // A number too small for a double reads as zero, as json::Parse reads it.
      {R"({"scores":{"tiny":{"score":1e-400,"diff":-0}}})", "tiny 0 -0"},
  };
  for (const auto& c : cases) {
    const Result<SummaryTree> tree = DecodeTree(c.summary);
    const Result<SummaryTree> owned = DecodeOwnedTree(c.summary);
    ASSERT_TRUE(tree.has_value() && owned.has_value()) << c.summary;
    EXPECT_EQ(describe(ExtractScores(*tree)), c.want) << c.summary;
    EXPECT_EQ(describe(ExtractScores(*owned)), c.want) << c.summary;
  }
}

}  // namespace
}  // namespace tallyvane::summary
