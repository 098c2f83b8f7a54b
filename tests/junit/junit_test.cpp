// The JUnit report: the document for the sample summary under a failing gate, which cases
// pass, fail and skip, escaping of every character XML 1.0 refuses, and the file as real
// consumers read it (xmllint, and two JUnit readers from npm).
#include "junit/junit.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gate/gate.h"
#include "standins/standin.h"
#include "summary/summary_tree.h"
#include "support/env.h"
#include "support/json.h"
#include "targets/xml_check.h"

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

// The report of `json`, judged by the gate when `minScore` or `maxDrop` sets one.
std::string render(std::string_view json, std::string_view minScore = "",
                   std::string_view maxDrop = "",
                   std::optional<std::chrono::milliseconds> time = std::nullopt) {
  const auto tree = summary::DecodeTree(json);
  EXPECT_TRUE(tree.has_value()) << json;
  const summary::Scores scores = summary::ExtractScores(*tree);
  if (minScore.empty() && maxDrop.empty()) return Render(*tree, scores, nullptr, kStamp, time);
  const gate::Verdict verdict = gate::Judge(gateOf(minScore, maxDrop), scores);
  return Render(*tree, scores, &verdict, kStamp, time);
}

TEST(JUnit, TheSampleSummaryUnderAFailingGate) {
  const std::string sample = ReadFile(std::string(TALLYVANE_SOURCE_DIR) + "/demo/summary.json");
  const std::string xml = render(sample, "0.6,Faithfulness=0.95,ExactMatch=0.4", "0.01",
                                 std::chrono::milliseconds(12034));
  EXPECT_EQ(xml, ReadFile(std::string(TALLYVANE_SOURCE_DIR) + "/tests/junit/sample-gated.xml"));
}

bool has(const std::string& xml, std::string_view piece) {
  return xml.find(piece) != std::string::npos;
}

// The command's wall time is both suites' time, in seconds to the millisecond.
TEST(JUnit, TheCommandsWallTimeIsTheSuitesTime) {
  const std::string json = R"({"scores":{"A":{"score":1}}})";
  for (const auto& [ms, seconds] : std::vector<std::pair<long, std::string>>{
           {0, "0.000"}, {7, "0.007"}, {999, "0.999"}, {61005, "61.005"}, {3600000, "3600.000"}}) {
    const std::string xml = render(json, "", "", std::chrono::milliseconds(ms));
    EXPECT_TRUE(has(xml, R"(skipped="0" time=")" + seconds + R"(">)")) << xml;
    EXPECT_TRUE(has(xml, R"(timestamp="2026-12-20T19:00:00Z" time=")" + seconds + R"(">)")) << xml;
  }
  EXPECT_FALSE(has(render(json), "time=")) << "no time known, no attribute";
}

TEST(JUnit, CasesPassFailAndSkip) {
  constexpr std::string_view kScores =
      R"({"scores":{"A":{"score":0.5,"diff":-0.25},"B":{"name":"B"},"C":{"score":1}}})";
  // Without a gate every score with a number passes; the one without is skipped.
  const std::string open = render(kScores);
  EXPECT_TRUE(
      has(open, R"(<testsuites name="tallyvane" tests="3" failures="0" errors="0" skipped="1">)"))
      << open;
  EXPECT_TRUE(has(open, R"(<testcase name="A" classname="braintrust">)")) << open;
  EXPECT_TRUE(has(open,
                  "<testcase name=\"B\" classname=\"braintrust\">\n      <properties>\n"
                  "      </properties>\n      <skipped message=\"no numeric score\"/>\n"
                  "    </testcase>"))
      << open;
  EXPECT_TRUE(has(open, "<system-out>50.00% (-25.00 pp)</system-out>")) << open;
  EXPECT_TRUE(has(open, "<system-out>100.00%</system-out>")) << open;
  EXPECT_FALSE(has(open, "<failure")) << open;

  // A gate that names a missing score and the broken one: both fail, the missing one as a case
  // of its own after the summary's.
  const std::string gated = render(kScores, "0.6,Gone=0.1,B=0.1");
  EXPECT_TRUE(has(gated, R"(tests="4" failures="3" errors="0" skipped="0")")) << gated;
  EXPECT_TRUE(has(gated,
                  "<failure type=\"quality gate\" message=\"A 0.5 is below 0.6\">"
                  "A 0.5 is below 0.6</failure>"))
      << gated;
  EXPECT_TRUE(has(gated,
                  "      <failure type=\"quality gate\" message=\"score B is not in the "
                  "summary\">score B is not in the summary</failure>\n    </testcase>"))
      << gated;
  EXPECT_TRUE(has(gated,
                  "    <testcase name=\"Gone\" classname=\"braintrust\">\n      <failure "
                  "type=\"quality gate\" message=\"score Gone is not in the summary\">"))
      << gated;
  EXPECT_LT(gated.find("name=\"C\""), gated.find("name=\"Gone\""));

  // A failure of the summary as a whole has a case of its own.
  const std::string none = render(R"({"project_name":"p","scores":[]})", "0.5");
  EXPECT_TRUE(has(none, R"(<testsuite name="p" tests="1" failures="1" errors="0" skipped="0")"))
      << none;
  EXPECT_TRUE(has(none,
                  "<testcase name=\"quality gate\" classname=\"p\">\n      <failure "
                  "type=\"quality gate\" message=\"the summary has no scores\">"))
      << none;
}

TEST(JUnit, EscapingKeepsEveryReaderWhole) {
  struct Case {
    std::string_view in;
    const char* attribute;
    const char* content;
  } cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"]]>", "]]&gt;", "]]&gt;"},
      {"l1\nl2\tt\r", "l1&#10;l2&#9;t&#13;", "l1\nl2\tt&#13;"},
      {std::string_view("\0\x01\x08\x0B\x0C\x1F", 6), "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD",
       "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\x7F\xC2\x85", "\x7F\xC2\x85", "\x7F\xC2\x85"},              // allowed, if discouraged
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\uFFFD\uFFFD", "\uFFFD\uFFFD"},  // U+FFFE, U+FFFF
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},  // an encoded lone surrogate
      {"\xC0\xAF|\xFF|\xE2\x82", "\uFFFD\uFFFD|\uFFFD|\uFFFD\uFFFD",
       "\uFFFD\uFFFD|\uFFFD|\uFFFD\uFFFD"},  // overlong, no lead byte, truncated
      {"\xF0\x9F\x99\x82 \xEF\xBF\xBD", "\xF0\x9F\x99\x82 \xEF\xBF\xBD",
       "\xF0\x9F\x99\x82 \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string attribute;
    std::string content;
    AppendEscaped(attribute, c.in, true);
    AppendEscaped(content, c.in, false);
    EXPECT_EQ(attribute, c.attribute) << ::testing::PrintToString(std::string(c.in));
    EXPECT_EQ(content, c.content) << ::testing::PrintToString(std::string(c.in));
  }
}

std::optional<std::string> findNode() {
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    const std::string candidate = std::string(dir) + "/node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// "NAME|STATUS|MESSAGE" per case as test-results-parser read them, then as junit2json did.
std::vector<std::string> casesOf(const json::Value& suite, const char* status,
                                 const char* message) {
  std::vector<std::string> out;
  for (const json::Value& c : suite.Find("cases")->items) {
    std::string line = c.Find("name")->text + "|";
    if (status != nullptr) {
      line += c.Find(status)->text + "|" + c.Find(message)->text;
    } else {
      const json::Value* failure = c.Find("failure");
      line += failure ? "FAIL|" + failure->items[0].Find("message")->text
                      : (c.Find("skipped") ? "SKIP|" : "PASS|");
    }
    out.push_back(std::move(line));
  }
  return out;
}

// Hostile names and texts through xmllint and two JUnit readers: the file stays well formed
// and each reader finds every case with its name, status and message.
TEST(JUnit, RealReadersTakeHostileNames) {
  const std::string modules = std::string(TALLYVANE_NPM_TOOLS) + "/node_modules";
  const auto node = findNode();
  if (!node || ::access((modules + "/junit2json/package.json").c_str(), R_OK) != 0 ||
      ::access("/usr/bin/xmllint", X_OK) != 0) {
    GTEST_SKIP() << "node, the npm readers in " << modules << " or xmllint missing; run "
                 << "scripts/bootstrap";
  }
  const std::string longName(5000, 'L');
  const std::string summary =
      R"({"project_name":"p\"<&>'\u0001","scores":{)"
      R"("ctl\u0001\u0008\u000b\u001f":{"score":0.5},"nl\nt\tcr\r":{"score":0.5},)"
      R"("q\"'&<>":{"score":0.5,"diff":-0.5},"]]>":{"score":0.5},"nc\ufffe\uffff":{"score":0.5},)"
      R"("bad \u0000 nul":{"score":0.5},")" +
      longName + R"(":{"score":0.95},"none":{"score":null}}})";
  testing::TempDir dir;
  const std::string file = dir / "junit.xml";
  testing::WriteFile(file, render(summary, "0.9,Missing]]>=1"));

  const auto lint = testing::RunProcess({"/usr/bin/xmllint", "--noout", file}, {});
  EXPECT_EQ(lint.exitStatus, 0) << lint.err;
  const auto read = testing::RunProcess(
      {*node, std::string(TALLYVANE_SOURCE_DIR) + "/tests/junit/read-junit.mjs", modules, file},
      {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(read.exitStatus, 0) << read.err;
  const std::size_t newline = read.out.find('\n');
  const auto trp = json::Parse(read.out.substr(0, newline));
  const auto j2j = json::Parse(read.out.substr(newline + 1));
  ASSERT_TRUE(trp && j2j) << read.out;

  const std::string fffd = "\uFFFD";
  const std::string ctl = "ctl" + fffd + fffd + fffd + fffd;
  const std::string nc = "nc" + fffd + fffd;
  const std::string nul = "bad " + fffd + " nul";
  const auto expected = [&](const std::string& nl) {
    return std::vector<std::string>{
        ctl + "|FAIL|" + ctl + " 0.5 is below 0.9",
        nl + "|FAIL|" + nl + " 0.5 is below 0.9",
        "q\"'&<>|FAIL|q\"'&<> 0.5 is below 0.9",
        "]]>|FAIL|]]> 0.5 is below 0.9",
        nc + "|FAIL|" + nc + " 0.5 is below 0.9",
        nul + "|FAIL|" + nul + " 0.5 is below 0.9",
        longName + "|PASS|",
        "none|SKIP|",
        "Missing]]>|FAIL|score Missing]]> is not in the summary",
    };
  };
  // junit2json decodes every reference; test-results-parser decodes the named entities but
  // leaves numeric character references as they stand, so the name with a line break reads so.
  EXPECT_EQ(casesOf(j2j->Find("suites")->items[0], nullptr, nullptr), expected("nl\nt\tcr\r"));
  EXPECT_EQ(casesOf(trp->Find("suites")->items[0], "status", "failure"),
            expected("nl&#10;t&#9;cr&#13;"));
  EXPECT_EQ(j2j->Find("suites")->items[0].Find("name")->text, "p\"<&>'" + fffd);
  for (const auto& [count, want] : {std::pair{"tests", 9}, {"failures", 7}, {"skipped", 1}}) {
    EXPECT_EQ(j2j->Find(count)->number, want) << count;
  }
  EXPECT_EQ(trp->Find("total")->number, 8);  // skipped cases not counted
  EXPECT_EQ(trp->Find("failed")->number, 7);
  EXPECT_EQ(trp->Find("passed")->number, 1);
  EXPECT_EQ(trp->Find("skipped")->number, 1);
}

// The fuzz oracle's well-formedness check must refuse what XML refuses, or the fuzzer proves
// nothing; the reports above must pass it.
TEST(JUnit, TheFuzzOraclesXMLCheckIsStrict) {
  const char* bad[] = {
      "",
      "text",
      "<a>",
      "<a></b>",
      "<a><b></a></b>",
      "<a/><b/>",
      "<a x=\"1\" x=\"2\"/>",
      "<a x=1/>",
      "<a x=\"<\"/>",
      "<a x=\"&nbsp;\"/>",
      "<a x=\"&amp\"/>",
      "<a>&#0;</a>",
      "<a>&#xFFFE;</a>",
      "<a>&#xD800;</a>",
      "<a>]]></a>",
      "<a>\x01</a>",
      "<a>\xEF\xBF\xBF</a>",
      "<a>\xED\xA0\x80</a>",
      "<a>\xC0\xAF</a>",
      "<a>&</a>",
      "<a>b < c</a>",
      "<!-- c --><a/>",
      "<a x=\"1\"y=\"2\"/>",
  };
  for (const char* doc : bad) {
    EXPECT_NE(fuzz::CheckWellFormedXML(doc), "") << ::testing::PrintToString(std::string(doc));
  }
  for (const char* doc : {"<a/>", "<?xml version=\"1.0\"?>\n<a x='&#10;&#x9;'>\t&lt;]]&gt;</a>\n",
                          "<a><b c=\"&quot;&apos;\"/>\xF0\x9F\x99\x82</a>"}) {
    EXPECT_EQ(fuzz::CheckWellFormedXML(doc), "") << doc;
  }
  const std::string sample = ReadFile(std::string(TALLYVANE_SOURCE_DIR) + "/demo/summary.json");
  EXPECT_EQ(fuzz::CheckWellFormedXML(render(sample, "0.9,Gone=1", "0")), "");
}

}  // namespace
}  // namespace tallyvane::junit
