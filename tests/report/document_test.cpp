/*
 * Checks the HTML that ConvertJSONToHTML makes from a JSON summary in both forms: the details
 * fragment when its last argument is true, a whole page when it is false. Small inputs are
 * compared as text, either whole or by exact pieces, and refused inputs by their error. Inputs
 * nested 10000 levels deep go through a DeepRender, which carries the text to a thread with a
 * small stack and brings the result back. The huge output is then read through views into that one
 * string, which has to outlive them.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"
#include "report/test_summaries.h"
#include "report/testing.h"
#include "standins/golden.h"
#include "support/json.h"

namespace tallyvane::report {
namespace {

using testing::ExampleFragment;
using testing::ExamplePage;
using testing::kExampleSummary;
using testing::ObjectChain;

std::string render(std::string_view json, std::string_view name, bool github) {
  auto html = ConvertJSONToHTML(json, name, github);
  // The streamed error is evaluated only when the check fails, so error() is not called on a
  // success. The failure does not stop the test: the caller goes on with an empty string.
  EXPECT_TRUE(html.has_value()) << json.substr(0, 80) << ": " << html.error().Message();
  return html.value_or("");
}

TEST(Document, WorkedExampleFragmentByteForByte) {
  const std::string got = render(kExampleSummary, "e1", true);
  EXPECT_EQ(got, ExampleFragment());
  // The length is a literal, so a change made to the expected text and the renderer alike still
  // shows if it alters the size.
  EXPECT_EQ(got.size(), 653u);
}

TEST(Document, WorkedExamplePageByteForByte) {
  const std::string got = render(kExampleSummary, "e1", false);
  EXPECT_EQ(got, ExamplePage());
  EXPECT_EQ(got.size(), 846u);
  // The same summary renders to the same bytes every time.
  EXPECT_EQ(render(kExampleSummary, "e1", false), got);
}

TEST(Document, NullAndEmptyObjectGiveTheEmptyList) {
  const std::string want =
      "<details>\n<summary>Braintrust Experiment Results: e1</summary>\n"
      "<div id=\"tvx-eval-root\">\n<h1>Braintrust Experiment Results: e1</h1>\n"
      "<ul>\n</ul>\n</div>\n</details>";
  for (std::string_view json : {"null", "{}", " \t\r\n{ }\n"}) {
    EXPECT_EQ(render(json, "e1", true), want) << json;
  }
}

TEST(Document, DecodingFailuresReturnTheReadersErrorAndNoDocument) {
  // 10001 opening brackets, one more than the 10000 levels that the deep tests below render.
  std::string tooDeep;
  for (int i = 0; i < 10001; ++i) tooDeep += '[';
  const std::string cases[] = {
      "",
      "   ",
      "{} x",
      "{}}",
      "\xEF\xBB\xBF{}",  // byte-order mark
      R"({"a":1e400})",
      R"({"a":[1,]})",
      "{'a':1}",
      R"({"a":NaN})",
      "{\"a\":\"\x01\"}",
      tooDeep,
  };
  for (const std::string& text : cases) {
    auto html = ConvertJSONToHTML(text, "e1", false);
    // The same text goes through the reader alone, so the test ties the two messages together
    // without fixing their wording. Both results are asserted to be failures before error() is
    // read.
    auto parsed = json::Parse(text);
    ASSERT_FALSE(parsed.has_value()) << text.substr(0, 40);
    ASSERT_FALSE(html.has_value()) << text.substr(0, 40);
    EXPECT_EQ(html.error().Message(), parsed.error().Message());
  }
}

TEST(Document, TopLevelValuesOtherThanObjectOrNullAreErrors) {
  struct Case {
    std::string_view json, kind;
  } cases[] = {
      {"[]", "array"}, {"[{}]", "array"},   {R"("s")", "string"},
      {"1", "number"}, {"true", "boolean"}, {"false", "boolean"},
  };
  for (const auto& c : cases) {
    auto html = ConvertJSONToHTML(c.json, "e1", true);
    ASSERT_FALSE(html.has_value()) << c.json;
    EXPECT_NE(html.error().Message().find(c.kind), std::string::npos)
        << c.json << ": " << html.error().Message();
  }
}

TEST(Document, NumbersKeepTheReadersNearestDouble) {
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and the tie goes to the even one,
  // ...992. -1e-400 underflows to zero but keeps its sign, whereas the overflowing 1e400 is
  // refused above. Each search runs up to the closing tag, so extra digits would fail it.
  const std::string html =
      render(R"({"big":9007199254740993,"tiny":-1e-400,"e":1E21,"zero":-0})", "e1", true);
  EXPECT_NE(html.find("<strong>big:</strong></span> 9007199254740992</li>"), std::string::npos);
  EXPECT_NE(html.find("<strong>tiny:</strong></span> -0</li>"), std::string::npos);
  EXPECT_NE(html.find("<strong>e:</strong></span> 1000000000000000000000</li>"), std::string::npos);
  EXPECT_NE(html.find("<strong>zero:</strong></span> -0</li>"), std::string::npos);
}

TEST(Document, MarkupInNamesKeysAndTextsIsEscaped) {
  const std::string name = "a<b&c";
  const std::string json =
      R"js({"<script>x</script>":"<img src=x onerror=alert(1)>","k":"javascript:alert(1)"})js";
  for (bool github : {false, true}) {
    const std::string html = render(json, name, github);
    // These searches cover the whole output, so the fixed parts of the page may not contain such
    // pieces either.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("a<b"), std::string::npos);
    EXPECT_EQ(html.find("href"), std::string::npos);  // no javascript: link
    const std::string title = "Braintrust Experiment Results: a&lt;b&amp;c";
    EXPECT_NE(html.find("<h1>" + title + "</h1>"), std::string::npos);
    EXPECT_NE(
        html.find(github ? "<summary>" + title + "</summary>" : "<title>" + title + "</title>"),
        std::string::npos);
    // The key appears twice, as the id attribute and as the visible label, and has to be escaped
    // in both.
    EXPECT_NE(html.find("\t<li class=\"entry\" id=\"&lt;script&gt;x&lt;/script&gt;\"><span "
                        "class=\"key\"><strong>&lt;script&gt;x&lt;/script&gt;:</strong></span> "
                        "&lt;img src=x onerror=alert(1)&gt;</li>\n"),
              std::string::npos);
  }
}

TEST(Document, EmptyExperimentNameKeepsTheTitlesTrailingBlank) {
  const std::string html = render("{}", "", false);
  EXPECT_NE(html.find("<title>Braintrust Experiment Results: </title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>Braintrust Experiment Results: </h1>"), std::string::npos);
  // The page ends with a line break; the fragment ends right after its last closing tag.
  EXPECT_TRUE(html.ends_with("</ul>\n</div>\n</body>\n</html>\n"));
}

struct DeepRender {
  std::string text;
  // Starts as a failure, so if the thread never runs, has_value() is false and no caller mistakes
  // the job for a finished render.
  Result<std::string> html = Fail("not run");
};

// Runs the render on a thread with a 256 KiB stack: a walk that recursed once per level
// would overflow it long before 10000 levels.
void renderOnSmallStack(DeepRender& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // Without captures the lambda converts to the plain function pointer pthread_create takes, so
  // the job travels through the void pointer.
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<DeepRender*>(arg);
    j->html = ConvertJSONToHTML(j->text, "deep", true);
    return nullptr;
  };
  // ASSERT_EQ returns from this helper only, not from the test, so callers still look at job.html
  // themselves.
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  // The job belongs to the caller, so the thread has to end before this returns; the join also
  // makes its write to html visible here.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::size_t countLines(std::string_view s) {
  // Counts line breaks plus one: "a\nb" is 2 lines, and a text ending in a break would count an
  // empty last line.
  std::size_t n = 1;
  for (char c : s) n += c == '\n';
  return n;
}

// The line with the most leading tabs, with the lines before and after it. One linear pass:
// searching a 400 MB page for a 20000-tab needle would take minutes under sanitizers.
std::vector<std::string_view> linesAroundDeepest(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t best = 0, bestTabs = 0;
  for (std::size_t start = 0; start <= s.size();) {
    std::size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    // The index of the first character that is not a tab equals the number of leading tabs. It is
    // npos for a line that is empty or all tabs, which can't become the deepest.
    const std::size_t tabs = s.substr(start, end - start).find_first_not_of('\t');
    // Strictly greater, so the first of equally deep lines wins: the opening tag of an innermost
    // empty list, not its closing tag.
    if (tabs != std::string_view::npos && tabs > bestTabs) {
      bestTabs = tabs;
      best = lines.size();
    }
    lines.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  // Empty when no line is indented or the deepest has no line after it, so callers check the size
  // before indexing.
  if (best == 0 || best + 1 >= lines.size()) return {};
  return {lines[best - 1], lines[best], lines[best + 1]};
}

// Whether `html` is the fragment of ObjectChain(levels): level i is a list indented by 2i
// tabs holding one item "a" (one tab deeper) whose value is the next level's list. Walks the
// page piece by piece, since a second copy of a 10000-level page would take 400 MB.
bool isChainFragment(std::string_view html, int levels, std::string* where) {
  const std::string title = "Braintrust Experiment Results: deep";
  // One run of tabs serves every indent as a prefix view. The deepest list needs 2 * (levels - 1)
  // tabs, which always fits.
  const std::string allTabs(2 * static_cast<std::size_t>(levels), '\t');
  const std::string_view item =
      "<li class=\"entry\" id=\"a\"><span class=\"key\"><strong>a:</strong></span>\n";
  // Consumes the piece from the front of html, or leaves html untouched on a mismatch.
  const auto take = [&](std::string_view piece) {
    if (!html.starts_with(piece)) return false;
    html.remove_prefix(piece.size());
    return true;
  };
  const auto line = [&](std::size_t tabs, std::string_view rest, int level) {
    // The rest must follow the tabs directly, so one tab too many fails as surely as one too few.
    if (take(std::string_view(allTabs).substr(0, tabs)) && take(rest)) return true;
    *where = "level " + std::to_string(level) + ": " + std::string(html.substr(0, 80));
    return false;
  };
  if (!take("<details>\n<summary>" + title + "</summary>\n<div id=\"tvx-eval-root\">\n<h1>" +
            title + "</h1>\n")) {
    *where = "head";
    return false;
  }
  // Going down, with 3 levels: lists at 0, 2 and 4 tabs, items at 1 and 3. The innermost list has
  // no item.
  for (int i = 0; i < levels; ++i) {
    const std::size_t tabs = 2 * static_cast<std::size_t>(i);
    if (!line(tabs, "<ul>\n", i)) return false;
    if (i + 1 < levels && !line(tabs + 1, item, i)) return false;
  }
  // Coming back up in reverse: lists close at 4, 2 and 0 tabs, items at 3 and 1. The item around
  // level i was opened by level i - 1, hence tabs - 1.
  for (int i = levels - 1; i >= 0; --i) {
    const std::size_t tabs = 2 * static_cast<std::size_t>(i);
    if (!line(tabs, "</ul>\n", i)) return false;
    if (i > 0 && !line(tabs - 1, "</li>\n", i)) return false;
  }
  // Compares all that is left, so trailing text fails too.
  if (html != "</div>\n</details>") {
    *where = "tail: " + std::string(html.substr(0, 80));
    return false;
  }
  return true;
}

TEST(Document, TenThousandLevelsRenderWithoutRecursion) {
  // The walk, checked once against a small chain written out in full.
  ASSERT_EQ(render(ObjectChain(3), "deep", true),
            "<details>\n<summary>Braintrust Experiment Results: deep</summary>\n"
            "<div id=\"tvx-eval-root\">\n<h1>Braintrust Experiment Results: deep</h1>\n"
            "<ul>\n"
            "\t<li class=\"entry\" id=\"a\"><span class=\"key\"><strong>a:</strong></span>\n"
            "\t\t<ul>\n"
            "\t\t\t<li class=\"entry\" id=\"a\"><span class=\"key\"><strong>a:</strong></span>\n"
            "\t\t\t\t<ul>\n"
            "\t\t\t\t</ul>\n"
            "\t\t\t</li>\n"
            "\t\t</ul>\n"
            "\t</li>\n"
            "</ul>\n"
            "</div>\n</details>");
  std::string where;
  ASSERT_TRUE(isChainFragment(render(ObjectChain(3), "deep", true), 3, &where)) << where;

  constexpr int kLevels = 10000;
  DeepRender job{ObjectChain(kLevels)};
  renderOnSmallStack(job);
  ASSERT_TRUE(job.html.has_value()) << job.html.error().Message();
  // Every byte is checked, so a level lost, doubled or mis-indented anywhere shows.
  EXPECT_TRUE(isChainFragment(*job.html, kLevels, &where)) << where;

  // One level more has to be refused rather than rendered.
  DeepRender tooDeep{ObjectChain(kLevels + 1)};
  renderOnSmallStack(tooDeep);
  EXPECT_FALSE(tooDeep.html.has_value());
}

TEST(Document, TenThousandNestedArraysRender) {
  constexpr std::size_t kLevels = 10000;
  std::string text = "{\"a\":";
  // The object is the first level, so 9999 arrays bring the total to 10000.
  text.append(kLevels - 1, '[');
  text.append(kLevels - 1, ']');
  text += '}';
  DeepRender job{text};
  renderOnSmallStack(job);
  ASSERT_TRUE(job.html.has_value()) << job.html.error().Message();
  // Object list and its item: 4 lines; each non-innermost array: "<ul>", "<li>", "</li>",
  // "</ul>"; the innermost array: 2 lines; the rest of the fragment: 6.
  EXPECT_EQ(countLines(*job.html), 4 + 4 * (kLevels - 2) + 2 + 6);
  // The innermost array is the empty list at the deepest indent, inside its "<li>" line.
  const std::string deepest(2 * (kLevels - 1), '\t');
  const std::vector<std::string_view> around = linesAroundDeepest(*job.html);
  ASSERT_EQ(around.size(), 3u);
  // The innermost list is indented by 19998 tabs and its item by one fewer, which substr(1) gives.
  EXPECT_EQ(around[0], deepest.substr(1) + "<li>");
  EXPECT_EQ(around[1], deepest + "<ul>");
  EXPECT_EQ(around[2], deepest + "</ul>");
}

}  // namespace
}  // namespace tallyvane::report
