// The fragment fitted to a comment's budget of code points: whole when it fits, otherwise cut
// after an item, closed as usual and ended with the note, never over the budget.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "report/report.h"
#include "report/test_summaries.h"
#include "report/testing.h"
#include "standins/golden.h"
#include "support/text.h"
#include "targets/html_target.h"

namespace tallyvane::report {
namespace {

namespace rf = fuzz::reportfuzz;
using testing::ObjectChain;

constexpr std::size_t kCommentLimit = 65536;

std::string whole(std::string_view json, std::string_view name = "e1") {
  auto html = ConvertJSONToHTML(json, name, true);
  EXPECT_TRUE(html.has_value()) << html.error().Message();
  return html.value_or("");
}

std::string fitted(std::string_view json, std::size_t budget, std::string_view name = "e1") {
  auto html = ConvertJSONToHTML(json, name, FragmentBudget{budget});
  EXPECT_TRUE(html.has_value()) << html.error().Message();
  return html.value_or("");
}

// A summary of `n` scores in Braintrust's shape, each with a link and an address in its texts.
std::string manyScores(int n) {
  std::string s =
      R"({"project_name":"support-bot","project_url":"https://www.braintrust.dev/app/acme/p/b",)"
      R"("experiment_name":"pr-7","scores":{)";
  for (int i = 0; i < n; ++i) {
    const std::string name = "Score" + std::to_string(i);
    if (i > 0) s += ',';
    s += '"' + name + R"(":{"name":")" + name + R"(","score":0.)" + std::to_string(5000 + i) +
         R"(,"diff":-0.0)" + std::to_string(i % 97) + R"(,"improvements":)" +
         std::to_string(i % 11) + R"(,"regressions":)" + std::to_string(i % 5) +
         R"(,"owner":"Eval Bot <evals+)" + std::to_string(i) + R"(@example.com>")" +
         R"(,"trace":"https://www.braintrust.dev/app/acme/trace/)" + std::to_string(i) + "\"}";
  }
  return s + "}}";
}

struct Case {
  std::string name;
  std::string json;
  std::function<std::size_t(std::size_t)> budget;  // from the whole fragment's code points
  bool whole;
};

TEST(FittedFragment, TableOfBudgets) {
  const std::string example(testing::kExampleSummary);
  const std::string huge = R"({"a":"short","big":")" + std::string(300000, 'x') + R"(","c":1})";
  // Two-, three- and four-byte characters on every line, so any cut lands beside them.
  std::string wide = R"({"t":[)";
  for (int i = 0; i < 40; ++i)
    wide += std::string(i ? "," : "") + "\"é€😀 " + std::to_string(i) + '"';
  wide += "]}";
  const auto limit = [](std::size_t) { return kCommentLimit; };
  const Case cases[] = {
      {"under", example, [](std::size_t n) { return n + 1; }, true},
      {"at", example, [](std::size_t n) { return n; }, true},
      {"just over", example, [](std::size_t n) { return n - 1; }, false},
      {"3000 scores", manyScores(3000), limit, false},
      {"100 scores fit", manyScores(10), limit, true},
      {"one huge text", huge, limit, false},
      {"multi-byte, just over", wide, [](std::size_t n) { return n - 1; }, false},
      {"multi-byte, two thirds", wide, [](std::size_t n) { return n * 2 / 3; }, false},
      {"10000-deep chain", ObjectChain(10000), limit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string full = whole(c.json);
    const std::size_t budget = c.budget(CodePointCount(full));
    const std::string got = fitted(c.json, budget);
    EXPECT_LE(CodePointCount(got), budget);
    EXPECT_EQ(rf::checkMarkup(got), "");
    if (c.whole) {
      EXPECT_EQ(got, full);
      continue;
    }
    EXPECT_EQ(got, rf::referenceFit(full, budget));
    EXPECT_TRUE(got.ends_with(" summary is in summary.html</li>\n</ul>\n</div>\n</details>"));
  }
}

TEST(FittedFragment, ShortenedWorkedExampleReadsLikeTheWholeOne) {
  // The whole fragment has 653 code points; 600 leave room for the first member and the note.
  EXPECT_EQ(
      fitted(testing::kExampleSummary, 600),
      "<details>\n<summary>Braintrust Experiment Results: e1</summary>\n"
      "<div id=\"tvx-eval-root\">\n<h1>Braintrust Experiment Results: e1</h1>\n"
      "<ul>\n"
      "\t<li class=\"entry\" id=\"project_name\"><span class=\"key\"><strong>project_name:"
      "</strong></span> demo</li>\n"
      "\t<li class=\"entry\" id=\"scores\"><span class=\"key\"><strong>scores:</strong>"
      "</span>\n"
      "\t\t<ul>\n"
      "\t\t\t<li class=\"entry\" id=\"acc\"><span class=\"key\"><strong>acc:</strong></span>\n"
      "\t\t\t\t<ul>\n"
      "\t\t\t\t</ul>\n"
      "\t\t\t</li>\n"
      "\t\t</ul>\n"
      "\t</li>\n"
      "\t<li>\u2026 2 more entries: the whole summary is in summary.html</li>\n"
      "</ul>\n</div>\n</details>");
}

// When the page stopped at its size limit, the note says the page holds the first part; the
// longer note is counted too, so each fragment still keeps within its budget.
TEST(FittedFragment, CutPageChangesOnlyTheNote) {
  const auto tree = report::DecodeSummary(testing::kExampleSummary, "");
  ASSERT_TRUE(tree.has_value());
  for (const std::size_t budget : {std::size_t{500}, std::size_t{600}}) {
    const std::string whole = report::FitFragment(*tree, "e1", report::FragmentBudget{budget});
    const std::string cut =
        report::FitFragment(*tree, "e1", report::FragmentBudget{budget, /*pageCut=*/true});
    EXPECT_LE(CodePointCount(cut), budget);
    const std::string_view oldNote = ": the whole summary is in summary.html</li>\n";
    const std::string_view newNote =
        ": the first part of the summary is in summary.html, which stops at its size limit of "
        "256 MiB</li>\n";
    const std::size_t at = cut.find(newNote);
    ASSERT_NE(at, std::string::npos) << cut;
    EXPECT_EQ(cut.find(oldNote), std::string::npos);
    EXPECT_NE(whole.find(oldNote), std::string::npos) << whole;
    // The same head, up to the last place both could be cut.
    EXPECT_EQ(whole.substr(0, 200), cut.substr(0, 200));
  }
}

TEST(FittedFragment, HugeTextIsLeftOutWholeAndCounted) {
  const std::string json = R"({"a":"short","big":")" + std::string(300000, 'x') + R"(","c":1})";
  const std::string got = fitted(json, kCommentLimit);
  EXPECT_NE(got.find("</strong></span> short</li>\n"), std::string::npos);
  EXPECT_EQ(got.find("xxx"), std::string::npos);
  EXPECT_NE(got.find("\t<li>\u2026 2 more entries: "), std::string::npos);
}

TEST(FittedFragment, CountsCodePointsNotBytes) {
  std::string json = R"({"t":[)";
  for (int i = 0; i < 2000; ++i) json += std::string(i ? "," : "") + "\"😀😀😀😀\"";
  json += "]}";
  const std::string got = fitted(json, 20000);
  EXPECT_LE(CodePointCount(got), 20000u);
  EXPECT_GT(CodePointCount(got), 20000u - 100);  // as close as a 16-code-point item allows
  EXPECT_GT(got.size(), 20000u);                 // each emoji takes four bytes
}

TEST(FittedFragment, LineBreaksCountAsTheReferencesTheyBecome) {
  // Keys and texts of line feeds and carriage returns, each written as a five-character
  // reference: every budget near the end, and at the comment's limit, cuts where the written
  // text says, never over the budget.
  std::string small = R"({"e\n\r":"\r\n\r\n","t":[)";
  for (int i = 0; i < 12; ++i)
    small += std::string(i ? "," : "") + '"' + std::string(i, 'x') + R"(\n\n\n")";
  small += R"(],"z":"\n"})";
  const std::string full = whole(small);
  EXPECT_EQ(full.find("\n\n"), std::string::npos) << full;
  const std::size_t size = CodePointCount(full);
  for (std::size_t budget = size - 120; budget <= size; ++budget) {
    SCOPED_TRACE(budget);
    const std::string got = fitted(small, budget);
    EXPECT_LE(CodePointCount(got), budget);
    EXPECT_EQ(got, rf::referenceFit(full, budget));
  }
  std::string big = R"({"t":[)";
  for (int i = 0; i < 3000; ++i) big += std::string(i ? "," : "") + R"("\n\n    \r\n")";
  big += "]}";
  const std::string got = fitted(big, kCommentLimit);
  EXPECT_LE(CodePointCount(got), kCommentLimit);
  EXPECT_GT(CodePointCount(got), kCommentLimit - 100);
  EXPECT_EQ(got, rf::referenceFit(whole(big), kCommentLimit));
}

TEST(FittedFragment, BudgetBelowTheBareFrameGivesTheFrameAndTheNote) {
  const std::string got = fitted(testing::kExampleSummary, 10);
  EXPECT_EQ(got, rf::referenceFit(whole(testing::kExampleSummary), 0));
  EXPECT_NE(got.find("<ul>\n\t<li>\u2026 5 more entries: "), std::string::npos);
  EXPECT_EQ(fitted("{}", 10), whole("{}"));  // nothing to leave out
}

// However long the experiment's name, the comment keeps its room for the summary: its summary
// line and heading shorten the name past 1,000 code points; the page keeps it whole.
TEST(FittedFragment, LongExperimentNameIsShortenedInTheCommentOnly) {
  const std::string head = "Braintrust Experiment Results: ";
  const std::string e = "\u00e9";  // one code point, two bytes
  std::string atBound;
  for (int i = 0; i < 1000; ++i) atBound += e;
  struct Case {
    std::string name, shown;
  } cases[] = {
      {atBound, atBound},
      {atBound + "x", atBound.substr(0, 999 * e.size()) + "\u2026"},
      {std::string(119999, 'n') + "&", std::string(999, 'n') + "\u2026"},
  };
  const std::size_t budget = kCommentLimit - 19;  // update mode's room
  for (const Case& c : cases) {
    const std::string got = fitted(testing::kExampleSummary, budget, c.name);
    EXPECT_LE(CodePointCount(got), budget) << c.name.size();
    EXPECT_NE(got.find("<summary>" + head + c.shown + "</summary>"), std::string::npos);
    EXPECT_NE(got.find("<h1>" + head + c.shown + "</h1>"), std::string::npos);
    EXPECT_EQ(got.find("more entries"), std::string::npos) << "the summary is whole";
    EXPECT_EQ(whole(testing::kExampleSummary, c.name), got);

    auto page = ConvertJSONToHTML(testing::kExampleSummary, c.name, false);
    ASSERT_TRUE(page) << page.error().Message();
    const std::string full = head + escapeHTML(c.name);
    EXPECT_NE(page->find("<title>" + full + "</title>"), std::string::npos);
    EXPECT_NE(page->find("<h1>" + full + "</h1>"), std::string::npos);
  }
}

TEST(FittedFragment, DecodingErrorsAreTheWholeFragmentsErrors) {
  for (std::string_view json : {"{", "[1]", "\"s\""}) {
    auto fit = ConvertJSONToHTML(json, "e1", FragmentBudget{kCommentLimit});
    auto full = ConvertJSONToHTML(json, "e1", true);
    ASSERT_FALSE(fit.has_value());
    EXPECT_EQ(fit.error().Message(), full.error().Message());
  }
}

}  // namespace
}  // namespace tallyvane::report
