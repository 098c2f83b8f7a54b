// The summary page as a reader sees it: rendered by headless Chromium, probed for the styles
// and links the page promises, and photographed for the README.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>

#include "e2e/browser.h"
#include "standins/standin.h"
#include "support/json.h"

namespace tallyvane::testing {
namespace {

constexpr char kExperimentName[] = "pr-1432-demo";
constexpr char kSummaryPath[] = TALLYVANE_SOURCE_DIR "/demo/summary.json";
constexpr char kExperimentListPath[] = TALLYVANE_SOURCE_DIR "/demo/experiment-list.json";
constexpr int kBraintrustPort = TALLYVANE_TEST_BRAINTRUST_PORT;  // compiled into tallyvane-loopback

// Makes the page the way a user gets it: tallyvane-loopback runs a trivial evaluation command
// against a Braintrust stand-in serving the demo summary, and writes DIR/out/summary.html.
std::string renderDemoPage(const TempDir& dir) {
  StandIn braintrust(kBraintrustPort);
  braintrust.server().Get("/v1/experiment", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(ReadFile(kExperimentListPath), "application/json");
  });
  braintrust.server().Get(R"(/v1/experiment/[^/]*/summarize)",
                          [](const httplib::Request&, httplib::Response& res) {
                            res.set_content(ReadFile(kSummaryPath), "application/json");
                          });
  braintrust.Start();
  const ProcessResult run =
      RunProcess({TALLYVANE_LOOPBACK_BIN, "--braintrust-experiment-name", kExperimentName,
                  "--result-location", dir / "out", "--", "/bin/true"},
                 {"PATH=/usr/bin:/bin", "BRAINTRUST_API_KEY=browser-test"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  return ReadFile(dir / "out/summary.html");
}

// What a page of a summary must show: a bold label per member at any depth, a link per URL,
// and one list level per level of objects.
struct Expected {
  double keys = 0;
  double links = 0;
  double listDepth = 0;
};

void countInto(const json::Value& value, double depth, Expected* e) {
  if (value.IsString() && value.text.starts_with("https://")) ++e->links;
  if (!value.IsObject()) return;
  e->listDepth = std::max(e->listDepth, depth);
  for (const auto& [key, member] : value.members) {
    ++e->keys;
    countInto(member, depth + 1, e);
  }
}

Expected expectedFor(const std::string& summaryPath) {
  const auto summary = json::Parse(ReadFile(summaryPath));
  EXPECT_TRUE(summary.has_value()) << summaryPath;
  Expected e;
  if (summary) countInto(*summary, 1, &e);
  return e;
}

std::string text(const json::Value& probe, std::string_view key) {
  const json::Value* v = probe.Find(key);
  return v != nullptr && v->IsString() ? v->text : "<missing " + std::string(key) + ">";
}

double number(const json::Value& probe, std::string_view key) {
  const json::Value* v = probe.Find(key);
  return v != nullptr && v->IsNumber() ? v->number : -1;
}

std::vector<std::string> texts(const json::Value& probe, std::string_view key) {
  std::vector<std::string> out;
  if (const json::Value* v = probe.Find(key); v != nullptr && v->IsArray()) {
    for (const auto& item : v->items) out.push_back(item.IsString() ? item.text : "<not text>");
  }
  return out;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto found = FindChromium();
    if (!found) GTEST_SKIP() << "no Chromium: install the chromium package or set $CHROMIUM";
    chromium_ = *found;
  }

  std::string chromium_;
  TempDir dir_;
};

TEST_F(BrowserTest, SummaryPageShowsItsStylesAndOpensLinksInANewTab) {
  const auto probed = InjectBeforeBodyEnd(renderDemoPage(dir_), kSummaryProbe);
  ASSERT_TRUE(probed.has_value()) << "the page has no </body>";
  WriteFile(dir_ / "summary.html", *probed);

  const BrowserRun run = RunChromium(chromium_, {"--virtual-time-budget=2000", "--dump-dom"},
                                     "file://" + (dir_ / "summary.html"), dir_.path());
  ASSERT_FALSE(run.timedOut) << run.err;
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const auto probeText = ProbeText(run.out);
  ASSERT_TRUE(probeText.has_value()) << "no probe in the dumped DOM:\n" << run.out << run.err;
  std::cout << "probe: " << *probeText << "\n";
  const auto probe = json::Parse(*probeText);
  ASSERT_TRUE(probe.has_value() && probe->IsObject()) << *probeText;

  const std::string title = std::string("Braintrust Experiment Results: ") + kExperimentName;
  EXPECT_EQ(text(*probe, "title"), title);
  EXPECT_EQ(text(*probe, "heading"), title);
  EXPECT_EQ(text(*probe, "rootFontFamily"),
            R"(Roboto, "Helvetica Neue", Helvetica, Arial, sans-serif)");
  EXPECT_EQ(text(*probe, "rootColor"), "rgb(22, 22, 22)");

  const Expected want = expectedFor(kSummaryPath);
  EXPECT_EQ(number(*probe, "keyCount"), want.keys);
  EXPECT_EQ(texts(*probe, "keyFontWeights"), std::vector<std::string>{"700"});
  EXPECT_EQ(number(*probe, "linkCount"), want.links);
  EXPECT_EQ(texts(*probe, "linksNotInNewTab"), std::vector<std::string>{});
  EXPECT_EQ(number(*probe, "listDepth"), want.listDepth);
}

std::uint32_t bigEndian32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST_F(BrowserTest, ScreenshotOfTheSummaryPage) {
  WriteFile(dir_ / "summary.html", renderDemoPage(dir_));
  const std::string shot = TALLYVANE_BINARY_DIR "/browser/summary.png";
  std::filesystem::create_directories(TALLYVANE_BINARY_DIR "/browser");
  std::filesystem::remove(shot);

  const BrowserRun run = RunChromium(chromium_,
                                     {"--virtual-time-budget=2000", "--hide-scrollbars",
                                      "--window-size=1000,1400", "--screenshot=" + shot},
                                     "file://" + (dir_ / "summary.html"), dir_.path());
  ASSERT_FALSE(run.timedOut) << run.err;
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::string png = ReadFile(shot);
  ASSERT_GE(png.size(), 24u) << "no screenshot at " << shot << "\n" << run.err;
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(bigEndian32(png, 16), 1000u);  // the IHDR chunk's width and height
  EXPECT_EQ(bigEndian32(png, 20), 1400u);
  std::cout << "screenshot: " << shot << "\n";
}

}  // namespace
}  // namespace tallyvane::testing
