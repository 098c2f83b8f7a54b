// The summary page as a reader sees it: rendered by headless Chromium, probed for the styles
// and links the page promises, and photographed for the README.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cases/cases.h"
#include "e2e/browser.h"
#include "report/cases_view.h"
#include "report/report.h"
#include "report/table_view.h"
#include "report/testing.h"
#include "standins/markdown.h"
#include "standins/standin.h"
#include "support/json.h"
#include "support/text.h"

namespace tallyvane::testing {
namespace {

constexpr char kExperimentName[] = "pr-1432-demo";
constexpr char kSummaryPath[] = TALLYVANE_SOURCE_DIR "/demo/summary.json";
constexpr char kExperimentListPath[] = TALLYVANE_SOURCE_DIR "/demo/experiment-list.json";

// Makes the page the way a user gets it: tallyvane runs a trivial evaluation command against a
// Braintrust stand-in serving the demo summary, and writes DIR/out/summary.html.
std::string renderDemoPage(const TempDir& dir, const std::string& view = "") {
  // Both routes are registered before Start, and the url is read only after it. The handlers read
  // the demo files again on each request, so they hold no state.
  StandIn braintrust;
  braintrust.server().Get("/v1/experiment", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(ReadFile(kExperimentListPath), "application/json");
  });
  // The pattern accepts any experiment id in the path, so the id in the list file can change
  // without touching this route.
  braintrust.server().Get(R"(/v1/experiment/[^/]*/summarize)",
                          [](const httplib::Request&, httplib::Response& res) {
                            res.set_content(ReadFile(kSummaryPath), "application/json");
                          });
  braintrust.Start();
  // With the default view, TALLYVANE_VIEW is set but empty. The evaluated command is /bin/true, so
  // a non-zero exit status comes from tallyvane itself.
  const ProcessResult run =
      RunProcess({TALLYVANE_BIN, "--braintrust-experiment-name", kExperimentName,
                  "--result-location", dir / "out", "--", "/bin/true"},
                 {"PATH=/usr/bin:/bin", "BRAINTRUST_API_KEY=browser-test", "TALLYVANE_VIEW=" + view,
                  "BRAINTRUST_API_URL=" + braintrust.url()});
  // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
  // function that returns a string. After a failed run the code therefore goes on to read the
  // page.
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  return ReadFile(dir / "out/summary.html");
}

// What a page of a summary must show: a bold label per member at any depth, a link per URL,
// and one list level per level of objects.
struct Expected {
  // The counts are doubles because number() returns doubles, so the two can be compared directly.
  double keys = 0;
  double links = 0;
  double listDepth = 0;
};

// Walks the tree, with depth being the list level that value would take if it is an object. A
// member counts as a key whether it is a leaf or an object, and an empty object still counts as a
// level. Arrays are not descended into. For example {"a":{"b":1},"c":U} with U an https URL,
// started at depth 1, gives 3 keys, 1 link and depth 2.
void countInto(const json::Value& value, double depth, Expected* e) {
  if (value.IsString() && value.text.starts_with("https://")) ++e->links;
  if (!value.IsObject()) return;
  e->listDepth = std::max(e->listDepth, depth);
  for (const auto& [key, member] : value.members) {
    ++e->keys;
    countInto(member, depth + 1, e);
  }
}

// A file that does not parse records a failure and yields all zeros, so the caller can carry on
// with its other comparisons.
Expected expectedFor(const std::string& summaryPath) {
  const auto summary = json::Parse(ReadFile(summaryPath));
  EXPECT_TRUE(summary.has_value()) << summaryPath;
  Expected e;
  if (summary) countInto(*summary, 1, &e);
  return e;
}

// A missing key, or a value that is not a string such as null, gives a placeholder naming the key,
// so a failed comparison shows which probe field was absent.
std::string text(const json::Value& probe, std::string_view key) {
  const json::Value* v = probe.Find(key);
  return v != nullptr && v->IsString() ? v->text : "<missing " + std::string(key) + ">";
}

// Returns -1 for a missing or non-numeric field, a value that no count of elements can have.
double number(const json::Value& probe, std::string_view key) {
  const json::Value* v = probe.Find(key);
  return v != nullptr && v->IsNumber() ? v->number : -1;
}

// A missing key and an empty array both give an empty vector. Items of another type keep their
// place as a marker, so the length still matches the array's.
std::vector<std::string> texts(const json::Value& probe, std::string_view key) {
  std::vector<std::string> out;
  if (const json::Value* v = probe.Find(key); v != nullptr && v->IsArray()) {
    for (const auto& item : v->items) out.push_back(item.IsString() ? item.text : "<not text>");
  }
  return out;
}

// Holds the browser's path, a working directory and the last probe read. GoogleTest builds a new
// fixture for each test, so tests can reuse file names such as summary.html without meeting.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto found = FindChromium();
    // GTEST_SKIP returns from SetUp, and GoogleTest then does not run the test body, so chromium_
    // is set whenever a body runs.
    if (!found) GTEST_SKIP() << "no Chromium: install the chromium package or set $CHROMIUM";
    chromium_ = *found;
  }

  // Loads `page`, a file in the test's directory, and reads into probe_ the JSON that its
  // probe script left in the dumped DOM.
  void LoadProbe(const std::string& page) {
    // The DOM is dumped after the page's scripts have run, which is what makes the probe's output
    // visible. The virtual time budget lets the page's timers advance by up to 2000 ms without
    // waiting that long.
    const BrowserRun run = RunChromium(chromium_, {"--virtual-time-budget=2000", "--dump-dom"},
                                       "file://" + (dir_ / page), dir_.path());
    // The ASSERT macros here leave only LoadProbe, not the test that called it, so callers wrap
    // the call in ASSERT_NO_FATAL_FAILURE. The timeout is checked first so that it is reported as
    // one and not as an odd exit status.
    ASSERT_FALSE(run.timedOut) << run.err;
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const auto probeText = ProbeText(run.out);
    ASSERT_TRUE(probeText.has_value()) << "no probe in the dumped DOM:\n" << run.out << run.err;
    std::cout << "probe: " << *probeText << "\n";
    auto probe = json::Parse(*probeText);
    ASSERT_TRUE(probe.has_value() && probe->IsObject()) << *probeText;
    // Reached only when the probe parsed to an object, so the lookups in the tests work on real
    // members.
    probe_ = *std::move(probe);
  }

  std::string chromium_;
  TempDir dir_;
  json::Value probe_;
};

TEST_F(BrowserTest, SummaryPageShowsItsStylesAndOpensLinksInANewTab) {
  // The probe goes in at the end of the body, so the elements it queries have already been parsed
  // when it runs.
  const auto probed = InjectBeforeBodyEnd(renderDemoPage(dir_), kSummaryProbe);
  ASSERT_TRUE(probed.has_value()) << "the page has no </body>";
  WriteFile(dir_ / "summary.html", *probed);

  // Without this wrapper a failed load would let the test continue on an empty probe_ and bury the
  // cause under further failures.
  ASSERT_NO_FATAL_FAILURE(LoadProbe("summary.html"));

  const std::string title = std::string("Braintrust Experiment Results: ") + kExperimentName;
  EXPECT_EQ(text(probe_, "title"), title);
  EXPECT_EQ(text(probe_, "heading"), title);
  EXPECT_EQ(text(probe_, "rootFontFamily"),
            R"(Roboto, "Helvetica Neue", Helvetica, Arial, sans-serif)");
  // The same colour as #161616, which the screenshot test looks for in the painted pixels.
  EXPECT_EQ(text(probe_, "rootColor"), "rgb(22, 22, 22)");

  const Expected want = expectedFor(kSummaryPath);
  EXPECT_EQ(number(probe_, "keyCount"), want.keys);
  // The list must hold exactly one weight; 700 is the number CSS gives for bold.
  EXPECT_EQ(texts(probe_, "keyFontWeights"), std::vector<std::string>{"700"});
  EXPECT_EQ(number(probe_, "linkCount"), want.links);
  EXPECT_EQ(texts(probe_, "linksNotInNewTab"), std::vector<std::string>{});
  EXPECT_EQ(number(probe_, "listDepth"), want.listDepth);
}

// A summary too long for one comment, as GitHub would show the shortened fragment: the
// fragment's own markup inside a page's body.
TEST_F(BrowserTest, ShortenedFragmentRendersAsNestedListsWithTheFinalNote) {
  // Builds one object of 3000 scores. With a four-digit index an entry takes 83 bytes, so the
  // summary comes to nearly 250,000 bytes, more than three times the budget of 65536, and has to
  // be shortened.
  std::string summary = R"({"project_name":"support-bot","scores":{)";
  for (int i = 0; i < 3000; ++i) {
    // Each entry but the first starts with a comma: i = 0 adds "s0": and i = 1 adds ,"s1": so the
    // text stays valid JSON.
    summary += (i ? ",\"s" : "\"s") + std::to_string(i) + R"(":{"name":"s)" + std::to_string(i) +
               R"(","score":0.5,"diff":-0.01,"improvements":3,"regressions":1})";
  }
  summary += "}}";
  const auto fragment =
      report::ConvertJSONToHTML(summary, kExperimentName, report::FragmentBudget{65536});
  ASSERT_TRUE(fragment.has_value()) << fragment.error().Message();
  // Works out a list's depth by counting the UL elements from it up to the root, itself included.
  // If the outer list is missing, the items are simply empty: the probe is still written and the
  // counts show the fault, where a script error would leave no probe at all. The sibling selector
  // demands that the root directly follows the summary inside details.
  constexpr char kProbe[] = R"js(<script>
(function () {
  const outer = document.querySelector('#tvx-eval-root > ul');
  const items = outer ? Array.from(outer.children) : [];
  const last = items.length ? items[items.length - 1] : null;
  let listDepth = 0;
  for (const ul of document.querySelectorAll('ul')) {
    let depth = 0;
    for (let e = ul; e; e = e.parentElement) if (e.tagName === 'UL') depth++;
    listDepth = Math.max(listDepth, depth);
  }
  const pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = JSON.stringify({
    inDetails: !!document.querySelector('details > summary + #tvx-eval-root'),
    listDepth: listDepth,
    outerItems: items.filter((e) => e.tagName === 'LI').length,
    strays: items.filter((e) => e.tagName !== 'LI').length,
    scoreItems: document.querySelectorAll('#scores > ul > li').length,
    lastText: last ? last.textContent : null,
  });
  document.body.appendChild(pre);
})();
</script>)js";
  // The fragment has no body of its own, so the page is put together by hand with the probe after
  // the fragment it inspects. The charset declaration matters: without it the ellipsis in the
  // final note might not be decoded as UTF-8.
  WriteFile(dir_ / "fragment.html", "<html><head><meta charset=\"utf-8\"></head><body>\n" +
                                        *fragment + kProbe + "</body></html>\n");

  ASSERT_NO_FATAL_FAILURE(LoadProbe("fragment.html"));

  // A missing field must fail here and not be dereferenced, hence the null check.
  const json::Value* inDetails = probe_.Find("inDetails");
  EXPECT_TRUE(inDetails != nullptr && inDetails->boolean);
  EXPECT_EQ(number(probe_, "listDepth"), 3);   // root list, the scores, each score's members
  EXPECT_EQ(number(probe_, "outerItems"), 3);  // project_name, scores, the note
  // A stray is a direct child of the outer list that is not a list item, as markup cut at the
  // wrong place would produce.
  EXPECT_EQ(number(probe_, "strays"), 0);
  // Together the bounds say that a fair number of scores survived but not all 3000. The lower one
  // also rejects the -1 of a missing count.
  EXPECT_GT(number(probe_, "scoreItems"), 50);
  EXPECT_LT(number(probe_, "scoreItems"), 3000);
  // Only the start and end of the note are fixed; the number between them depends on how many
  // entries fitted.
  const std::string last = text(probe_, "lastText");
  EXPECT_TRUE(last.starts_with("\u2026 ")) << last;
  EXPECT_TRUE(last.ends_with(" more entries: the whole summary is in summary.html")) << last;
}

// Reads four bytes, most significant first, so 00 00 03 E8 gives 1000. The caller must ensure that
// at + 4 is within the string. The cast to unsigned char is needed because a byte of 0x80 or more
// could otherwise be sign-extended and set all the higher bits.
std::uint32_t bigEndian32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// A screenshot's pixels as 8-bit RGB. Reads the non-interlaced 8-bit RGB and RGBA images
// Chromium writes; anything else is an empty image.
struct Image {
  // The size can be set even when decoding fails later, so callers check problem or rgb, not the
  // width.
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes, row by row
  std::string problem;            // why the image is empty
};

// PNG's Paeth predictor: of left (a), up (b) and upper left (c), picks the one nearest to a + b -
// c. Ties go to a, then b; another order would decode differently from the encoder. With a = 10, b
// = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and the result is 20.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Collects the compressed data from the chunks, inflates it in one go, then reverses the row
// filters. Chunk checksums are not verified; damage shows up as a failed inflate or a wrong size.
Image decodePNG(const std::string& png) {
  Image image;
  // 33 bytes are the signature (8) plus a whole IHDR chunk (4 length, 4 type, 13 data, 4
  // checksum).
  if (png.size() < 33 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n") {
    image.problem = "no PNG signature";
    return image;
  }
  std::string compressed;
  int channels = 0;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so 12 bytes
  // surround the data.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = bigEndian32(png, at);
    const std::string type = png.substr(at + 4, 4);
    // A chunk that runs past the end stops the scan; the missing data is then caught by the size
    // check after inflating.
    if (at + 12 + length > png.size()) break;
    const std::string data = png.substr(at + 8, length);
    if (type == "IHDR") {
      image.width = bigEndian32(data, 0);
      image.height = bigEndian32(data, 4);
      const int depth = data[8], colour = data[9], interlace = data[12];
      // Colour type 2 is RGB and 6 is RGBA; 0 channels marks the rest as unsupported.
      channels = colour == 2 ? 3 : colour == 6 ? 4 : 0;
      if (depth != 8 || channels == 0 || interlace != 0) {
        image.problem = "unexpected IHDR";
        return image;
      }
    } else if (type == "IDAT") {
      // The IDAT chunks are slices of a single zlib stream, so they must be joined in file order
      // before inflating.
      compressed += data;
    }
    at += 12 + length;
  }
  std::string raw;
  // An internal class of cpp-httplib, which detects zlib as well as gzip headers. Being in its
  // detail namespace, it may change when the library is upgraded.
  httplib::detail::gzip_decompressor inflater;
  const bool inflated = inflater.decompress(compressed.data(), compressed.size(),
                                            [&](const char* data, std::size_t n) {
                                              raw.append(data, n);
                                              return true;
                                            });
  const std::size_t stride = static_cast<std::size_t>(image.width) * channels;
  // Each row is one filter byte plus its pixels: 1000 RGBA pixels take 4001 bytes. Demanding the
  // exact total keeps the indexing below within raw, and the check on channels covers a file in
  // which no IHDR was read.
  if (!inflated || channels == 0 || raw.size() != (stride + 1) * image.height) {
    image.problem = "image data does not inflate to its rows";
    return image;
  }
  // Undo each row's filter, then drop the alpha channel.
  std::vector<std::uint8_t> previous(stride, 0), row(stride);
  image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const char* line = raw.data() + y * (stride + 1);
    const int filter = line[0];
    for (std::size_t x = 0; x < stride; ++x) {
      // Left means the same channel of the pixel before, so the step back is channels bytes, not
      // one. In the first pixel of a row there is none and PNG uses 0.
      const int left = x >= static_cast<std::size_t>(channels) ? row[x - channels] : 0;
      const int up = previous[x];
      const int upLeft = x >= static_cast<std::size_t>(channels) ? previous[x - channels] : 0;
      // The filter types are 1 left, 2 up, 3 the average rounded down and 4 Paeth. Type 0 leaves
      // the bytes as they are.
      const int predictor = filter == 1   ? left
                            : filter == 2 ? up
                            : filter == 3 ? (left + up) / 2
                            : filter == 4 ? paeth(left, up, upLeft)
                                          : 0;
      // The sum wraps modulo 256 as PNG requires: 250 plus a predictor of 10 is stored as 4. The
      // predictors come from bytes already decoded, so the order of x matters.
      row[x] = static_cast<std::uint8_t>(static_cast<unsigned char>(line[1 + x]) + predictor);
    }
    for (std::size_t x = 0; x < stride; x += channels) {
      // Takes the first three bytes of each pixel and ignores alpha without blending it.
      image.rgb.insert(image.rgb.end(), row.begin() + x, row.begin() + x + 3);
    }
    // The finished row becomes the one above. The buffer that row gets back holds old bytes, but
    // each is written before it is read.
    std::swap(previous, row);
  }
  return image;
}

// A copy of the screenshot `shot` in the build tree's browser/ folder, for a person to look
// at; the path of the copy. It is renamed into place whole, so another run of the suite over
// the same build tree never reads a half-written picture.
std::string keep(const std::string& shot) {
  const std::filesystem::path folder = TALLYVANE_BINARY_DIR "/browser";
  std::filesystem::create_directories(folder);
  const std::filesystem::path kept = folder / std::filesystem::path(shot).filename();
  // The process id keeps concurrent runs from writing to the same temporary file, as in
  // .summary.png.1234.part. It lies in the target folder so that the rename stays within one file
  // system, where it replaces the old picture in one step.
  const std::filesystem::path part =
      folder / ("." + kept.filename().string() + "." + std::to_string(::getpid()) + ".part");
  // Overwriting covers a part file left behind by a run that had the same process id.
  std::filesystem::copy_file(shot, part, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(part, kept);
  return kept;
}

TEST_F(BrowserTest, ScreenshotOfTheSummaryPage) {
  WriteFile(dir_ / "summary.html", renderDemoPage(dir_));
  const std::string shot = dir_ / "summary.png";

  // The hidden scrollbars leave the full 1000 px of width to the page.
  const BrowserRun run = RunChromium(chromium_,
                                     {"--virtual-time-budget=2000", "--hide-scrollbars",
                                      "--window-size=1000,1400", "--screenshot=" + shot},
                                     "file://" + (dir_ / "summary.html"), dir_.path());
  ASSERT_FALSE(run.timedOut) << run.err;
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const Image image = decodePNG(ReadFile(shot));
  ASSERT_TRUE(image.problem.empty()) << image.problem << ": " << shot << "\n" << run.err;
  EXPECT_EQ(image.width, 1000u);
  EXPECT_EQ(image.height, 1400u);
  // What the picture shows: the page's text drawn in its own colour (#161616; a page without
  // its styles would be drawn in black) on the white page, starting near the top.
  std::size_t textPixels = 0, blackPixels = 0, whitePixels = 0, firstTextRow = image.height;
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    const auto r = image.rgb[i], g = image.rgb[i + 1], b = image.rgb[i + 2];
    // An exact match counts only pixels fully covered by a glyph; smoothed edges blend with the
    // background and are left out. The row is the pixel index divided by the width: i = 300000 is
    // pixel 100000, row 100.
    if (r == 22 && g == 22 && b == 22) {
      ++textPixels;
      firstTextRow = std::min<std::size_t>(firstTextRow, i / 3 / image.width);
    }
    blackPixels += r == 0 && g == 0 && b == 0;
    whitePixels += r == 255 && g == 255 && b == 255;
  }
  EXPECT_GT(textPixels, 1000u);
  EXPECT_EQ(blackPixels, 0u);
  // Half of all pixels, which is 700,000 in a picture of 1000 by 1400.
  EXPECT_GT(whitePixels, image.rgb.size() / 3 / 2) << "the page is mostly background";
  EXPECT_LT(firstTextRow, 100u) << "the heading opens the page";
  std::cout << "screenshot: " << keep(shot) << " (" << textPixels
            << " pixels of text, the first in row " << firstTextRow << ")\n";
}

// Takes a screenshot 1000 px wide of `page` into `name`, both files in the test's directory.
Image screenshot(const std::string& chromium, const TempDir& dir, const std::string& page,
                 const std::string& name, int height = 1400) {
  // Problems are recorded with EXPECT because the function returns a value. An image that could
  // not be decoded comes back empty, so callers assert that rgb is not empty before they use it.
  const std::string shot = dir / name;
  const BrowserRun run =
      RunChromium(chromium,
                  {"--virtual-time-budget=2000", "--hide-scrollbars",
                   "--window-size=1000," + std::to_string(height), "--screenshot=" + shot},
                  "file://" + (dir / page), dir.path());
  EXPECT_FALSE(run.timedOut) << run.err;
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  Image image = decodePNG(ReadFile(shot));
  EXPECT_TRUE(image.problem.empty()) << image.problem << ": " << shot << "\n" << run.err;
  return image;
}

// Takes coordinates as the browser reports them, with fractions, and truncates them to a pixel: in
// an image 1000 wide, (12.7, 3.2) reads from byte 9036. Outside the image it returns -1 for each
// channel, which equals no real colour.
std::array<int, 3> pixel(const Image& image, double x, double y) {
  const std::size_t at =
      (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 3;
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return {-1, -1, -1};
  return {image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]};
}

// Expects the form #rrggbb: #1a7f37 gives 26, 127, 55. An empty string, which the chart probe
// reports for a shape without a fill attribute, makes substr throw.
std::array<int, 3> rgbOf(const std::string& hex) {
  return {std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
          std::stoi(hex.substr(5, 2), nullptr, 16)};
}

// The table view's page: a bar per score, drawn in its colour where the browser laid it out,
// and a baseline mark per score with a change, drawn where it stands.
TEST_F(BrowserTest, TableViewChartDrawsABarAndABaselinePerScore) {
  const std::string page = renderDemoPage(dir_, "table");
  // The boxes are relative to the viewport. The page is not scrolled, so they can be used as
  // positions in a screenshot taken with the same window size.
  constexpr char kProbe[] = R"js(<script>
(function () {
  const box = (e) => { const r = e.getBoundingClientRect();
    return {x: r.x, y: r.y, w: r.width, h: r.height, fill: e.getAttribute('fill') || '',
            title: e.parentElement.querySelector('title').textContent}; };
  const pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = JSON.stringify({
    bars: Array.from(document.querySelectorAll('svg rect.value')).map(box),
    marks: Array.from(document.querySelectorAll('svg line.baseline')).map(box),
    scripts: document.querySelectorAll('svg script').length,
    scoreRows: document.querySelectorAll('#tvx-glance table')[0].querySelectorAll('tbody tr').length,
  });
  document.body.appendChild(pre);
})();
</script>)js";
  const auto probed = InjectBeforeBodyEnd(page, kProbe);
  ASSERT_TRUE(probed.has_value());
  WriteFile(dir_ / "probed.html", *probed);
  // Does not go through LoadProbe because the window size and hidden scrollbars must match those
  // in screenshot(); another width could lay the chart out elsewhere and the sampled pixels would
  // miss the bars.
  const BrowserRun run = RunChromium(
      chromium_,
      {"--virtual-time-budget=2000", "--hide-scrollbars", "--window-size=1000,1400", "--dump-dom"},
      "file://" + (dir_ / "probed.html"), dir_.path());
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const auto probeText = ProbeText(run.out);
  ASSERT_TRUE(probeText.has_value()) << run.out;
  const auto probe = json::Parse(*probeText);
  ASSERT_TRUE(probe.has_value() && probe->IsObject()) << *probeText;
  const json::Value* bars = probe->Find("bars");
  const json::Value* marks = probe->Find("marks");
  // The loops below dereference both pointers, so this has to stop the test.
  ASSERT_TRUE(bars != nullptr && marks != nullptr);
  EXPECT_EQ(bars->items.size(), 5u);   // the demo's five scores
  EXPECT_EQ(marks->items.size(), 5u);  // each with a change
  EXPECT_EQ(number(*probe, "scripts"), 0);
  EXPECT_EQ(number(*probe, "scoreRows"), 5);

  // The picture is taken of the page without the probe, whose output would otherwise show as text
  // at the end.
  WriteFile(dir_ / "summary.html", page);
  const Image image = screenshot(chromium_, dir_, "summary.html", "summary-table.png");
  ASSERT_FALSE(image.rgb.empty());
  keep(dir_ / "summary-table.png");
  std::set<std::string> fills;
  for (const json::Value& bar : bars->items) {
    const std::string title = text(bar, "title");
    const double w = number(bar, "w");
    EXPECT_GT(w, 100) << title;  // every demo score is above 40%
    const std::array<int, 3> want = rgbOf(text(bar, "fill"));
    fills.insert(text(bar, "fill"));
    // Sampled inside the bar, clear of the baseline mark and the edges.
    int drawn = 0;
    // Samples at 10%, 30% and 50% of the bar's width, halfway down. Two matches out of three are
    // enough, so a single point covered by something else does not fail the bar.
    for (const double f : {0.1, 0.3, 0.5}) {
      drawn +=
          pixel(image, number(bar, "x") + f * w, number(bar, "y") + number(bar, "h") / 2) == want;
    }
    EXPECT_GE(drawn, 2) << title << " is not drawn in " << text(bar, "fill");
  }
  // Comparing whole sets demands that all three colours occur and that no other does.
  EXPECT_EQ(fills, (std::set<std::string>{"#1a7f37", "#cf222e", "#8c959f"}))
      << "green up, red down, grey unchanged";
  for (const json::Value& mark : marks->items) {
    // Aims at the middle of the line's box and 2 px below its top, away from the softened end of
    // the stroke.
    const double x = number(mark, "x") + number(mark, "w") / 2, y = number(mark, "y");
    EXPECT_EQ(pixel(image, x, y + 2), rgbOf("#1f2328")) << text(mark, "title");
  }
}

// The demo's comment in the table view as GitHub shows it: the body through cmark-gfm with
// GitHub's extensions, in a plainly styled page, photographed for the README.
TEST_F(BrowserTest, ScreenshotOfTheTableViewComment) {
  const std::string json = ReadFile(kSummaryPath);
  const auto tree = report::DecodeSummary(json, "");
  ASSERT_TRUE(tree.has_value());
  // The tables come first with at most half of the comment's 65536. The fragment then gets what
  // they really left over, counted in code points: tables of 5,536 leave it 60,000.
  const std::string tables = report::CommentTables(*tree, summary::ExtractScores(*tree),
                                                   kExperimentName, nullptr, 65536 / 2);
  const std::string body =
      tables + report::FitFragment(*tree, kExperimentName,
                                   report::FragmentBudget{65536 - CodePointCount(tables)});
  WriteFile(dir_ / "body.md", body);
  // Without --unsafe cmark-gfm drops raw HTML, and the body is largely made of it. The tagfilter
  // extension still neutralises tags such as script.
  const ProcessResult gfm =
      RunProcess({"/usr/bin/cmark-gfm", "--unsafe", "-e", "autolink", "-e", "tagfilter", "-e",
                  "table", "-e", "strikethrough", dir_ / "body.md"},
                 {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(gfm.exitStatus, 0) << "cmark-gfm (scripts/bootstrap installs it): " << gfm.err;
  // The border and link colours in this style are the ones counted below, so they have to be
  // changed together.
  WriteFile(dir_ / "comment.html",
            "<html><head><meta charset=\"utf-8\"><style>\n"
            "body { font: 14px -apple-system, 'Segoe UI', 'Noto Sans', Helvetica, Arial, "
            "sans-serif; color: #1f2328; margin: 0; padding: 16px; }\n"
            ".comment { border: 1px solid #d0d7de; border-radius: 6px; padding: 16px; }\n"
            "table { border-collapse: collapse; margin: 0 0 16px; }\n"
            "th, td { border: 1px solid #d0d7de; padding: 6px 13px; }\n"
            "th { font-weight: 600; } tr:nth-child(2n) { background: #f6f8fa; }\n"
            "a { color: #0969da; text-decoration: none; } code { background: #eff1f3; "
            "padding: 2px 5px; border-radius: 6px; font-size: 85%; }\n"
            "</style></head><body><div class=\"comment\">\n" +
                gfm.out + "</div></body></html>\n");
  const Image image = screenshot(chromium_, dir_, "comment.html", "comment-table.png", 560);
  ASSERT_FALSE(image.rgb.empty());
  // Table borders (#d0d7de), the green and red change markers, and the link colour.
  std::size_t borders = 0, green = 0, red = 0, links = 0;
  // Borders and links are matched exactly, while the markers only need one channel to lead by a
  // margin, so their precise shade does not matter. The link colour (9, 105, 218) counts as
  // neither green nor red.
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    const std::array<int, 3> p = {image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]};
    borders += p == rgbOf("#d0d7de");
    green += p[1] > p[0] + 40 && p[1] > p[2] + 40;
    red += p[0] > p[1] + 80 && p[0] > p[2] + 80;
    links += p == rgbOf("#0969da");
  }
  EXPECT_GT(borders, 2000u);
  EXPECT_GT(green, 50u);
  EXPECT_GT(red, 10u);
  EXPECT_GT(links, 20u);
  std::cout << "screenshot: " << keep(dir_ / "comment-table.png") << "\n";
}

// The demo's comment with the case comparison, as GitHub shows it, the worst cases unfolded:
// photographed for the README. The cases are made here: 40 inputs, AnswerCorrectness rising
// in most of them, Faithfulness falling a little in a few (noise), ContextPrecision rising.
TEST_F(BrowserTest, ScreenshotOfTheCaseComparisonComment) {
  const std::string json = ReadFile(kSummaryPath);
  const auto tree = report::DecodeSummary(json, "");
  ASSERT_TRUE(tree.has_value());
  const summary::Scores scores = summary::ExtractScores(*tree);
  cases::Cases before, after;
  // The last question contains tags, so the rendered comment includes an input with markup in it.
  const char* questions[] = {"How do I reset my password?", "What is the refund window?",
                             "Can I change my delivery address?", "Do you ship abroad?",
                             "How do I cancel <b>my</b> plan?"};
  for (int i = 0; i < 40; ++i) {
    // The key is the input as JSON text, quotes included. The index keeps the 40 keys distinct
    // although there are only five questions, and using the same key in both maps is what pairs
    // the cases.
    const std::string key = "\"" + std::string(questions[i % 5]) + " (" + std::to_string(i) + ")\"";
    cases::Case& was = before[key];
    cases::Case& is = after[key];
    was.texts.input = is.texts.input = key.substr(1, key.size() - 2);
    // Runs from 0.50 to 0.80 in steps of 0.05, so the cases do not all start from one score.
    const double base = 0.5 + (i % 7) * 0.05;
    was.scores = {{"AnswerCorrectness", base},
                  {"Faithfulness", 0.9},
                  {"ContextPrecision", 0.6},
                  {"ExactMatch", 0.5},
                  {"Refusal", 1}};
    // AnswerCorrectness falls by 0.05 in 10 cases and rises by 0.07 in 30. Faithfulness falls by
    // 0.1 in 7, rises by 0.05 in 7 and stays in the rest.
    is.scores = {{"AnswerCorrectness", base + (i % 4 == 0 ? -0.05 : 0.07)},
                 {"Faithfulness", i % 6 == 0 ? 0.8 : (i % 6 == 1 ? 0.95 : 0.9)},
                 {"ContextPrecision", 0.6 + (i % 3) * 0.05},
                 {"ExactMatch", 0.5},
                 {"Refusal", 1}};
    // Cases 0, 16 and 32 go from 0 to 1 on Refusal; the others stay at 1.
    if (i % 16 == 0) was.scores["Refusal"] = 0;
  }
  // The names come from the summary, so the comparison covers the scores that the tables list, in
  // the same order.
  std::vector<std::string> names;
  for (const summary::Score& s : *scores) names.push_back(s.name);
  const cases::Comparison comparison = cases::Compare(before, after, names);
  // The view only points at comparison, which therefore has to outlive the calls that use it.
  const report::CaseView view{&comparison, true, std::nullopt};
  // The tables may take half of the limit and the worst cases a quarter; if both fill their share,
  // 16,384 code points are left for the fragment.
  const std::string tables =
      report::CommentTables(*tree, scores, kExperimentName, nullptr, 65536 / 2, view) +
      report::CommentWorseCases(comparison, 65536 / 4);
  const std::string body =
      tables + report::FitFragment(*tree, kExperimentName,
                                   report::FragmentBudget{65536 - CodePointCount(tables)});
  EXPECT_EQ(MarkdownVerdict(body), "same");
  WriteFile(dir_ / "body.md", body);
  const ProcessResult gfm =
      RunProcess({"/usr/bin/cmark-gfm", "--unsafe", "-e", "autolink", "-e", "tagfilter", "-e",
                  "table", "-e", "strikethrough", dir_ / "body.md"},
                 {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(gfm.exitStatus, 0) << "cmark-gfm (scripts/bootstrap installs it): " << gfm.err;
  std::string shown = gfm.out;
  // Unfolded for the picture: the worst cases, not the summary's lists.
  const std::size_t worse = shown.find("<details><summary>Cases that got worse");
  ASSERT_NE(worse, std::string::npos);
  // 9 is the length of the opening details tag, so only that tag is replaced and the summary after
  // it stays.
  shown.replace(worse, 9, "<details open>");
  WriteFile(dir_ / "comment.html",
            "<html><head><meta charset=\"utf-8\"><style>\n"
            "body { font: 14px -apple-system, 'Segoe UI', 'Noto Sans', Helvetica, Arial, "
            "sans-serif; color: #1f2328; margin: 0; padding: 16px; }\n"
            ".comment { border: 1px solid #d0d7de; border-radius: 6px; padding: 16px; }\n"
            "table { border-collapse: collapse; margin: 0 0 16px; }\n"
            "th, td { border: 1px solid #d0d7de; padding: 6px 13px; }\n"
            "th { font-weight: 600; } tr:nth-child(2n) { background: #f6f8fa; }\n"
            "a { color: #0969da; text-decoration: none; } code { background: #eff1f3; "
            "padding: 2px 5px; border-radius: 6px; font-size: 85%; }\n"
            "</style></head><body><div class=\"comment\">\n" +
                shown + "</div></body></html>\n");
  const Image image = screenshot(chromium_, dir_, "comment.html", "comment-cases.png", 1040);
  ASSERT_FALSE(image.rgb.empty());
  std::size_t borders = 0, green = 0;
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    const std::array<int, 3> p = {image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]};
    borders += p == rgbOf("#d0d7de");
    green += p[1] > p[0] + 40 && p[1] > p[2] + 40;
  }
  EXPECT_GT(borders, 2000u);
  EXPECT_GT(green, 50u);
  std::cout << "screenshot: " << keep(dir_ / "comment-cases.png") << "\n";
}

}  // namespace
}  // namespace tallyvane::testing
