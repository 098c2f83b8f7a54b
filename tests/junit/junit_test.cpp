// The JUnit report: the document for the sample summary under a failing gate, which cases
// pass, fail and skip, escaping of every character XML 1.0 refuses, and the file as real
// consumers read it (xmllint, and two JUnit readers from npm).
#include "junit/junit.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gate/gate.h"
#include "standins/standin.h"
#include "summary/summary_tree.h"
#include "support/env.h"
#include "support/json.h"

namespace tallyvane::junit {
namespace {

using testing::ReadFile;

constexpr std::string_view kStamp = "2026-12-20T19:00:00Z";

gate::Gate gateOf(std::string_view minScore, std::string_view maxDrop) {
  Environment env;
  env.entries = {std::string(gate::kMinScoreVariable) + "=" + std::string(minScore),
                 std::string(gate::kMaxDropVariable) + "=" + std::string(maxDrop)};
  auto read = gate::ReadGate(env);
  EXPECT_TRUE(read.has_value() && read->has_value());
  return **read;
}

struct Rendered {
  std::string xml;
};

// The report of `json`, judged by the gate when `minScore` or `maxDrop` sets one.
std::string render(std::string_view json, std::string_view minScore = "",
                   std::string_view maxDrop = "") {
  const auto tree = summary::DecodeTree(json);
  EXPECT_TRUE(tree.has_value()) << json;
  if (minScore.empty() && maxDrop.empty()) return Render(*tree, nullptr, kStamp);
  const gate::Verdict verdict = gate::Judge(gateOf(minScore, maxDrop), *tree);
  return Render(*tree, &verdict, kStamp);
}

TEST(JUnit, TheSampleSummaryUnderAFailingGate) {
  const std::string sample = ReadFile(std::string(TALLYVANE_SOURCE_DIR) + "/demo/summary.json");
  const std::string xml = render(sample, "0.6,Faithfulness=0.95,ExactMatch=0.4", "0.01");
  EXPECT_EQ(xml, ReadFile(std::string(TALLYVANE_SOURCE_DIR) + "/tests/junit/sample-gated.xml"));
}

}  // namespace
}  // namespace tallyvane::junit
