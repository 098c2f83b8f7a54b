// The summary decoded once for a run: the key masked in its texts, the page streamed from it
// into a sink, the fragment fitted from the same tree.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "report/report.h"
#include "standins/golden.h"
#include "support/json.h"
#include "support/text.h"

namespace tallyvane::report {
namespace {

// Takes the page in pieces and refuses every piece after `failAfter` bytes.
struct RecordingSink : PageSink {
  std::size_t failAfter = static_cast<std::size_t>(-1);
  std::string text;
  std::size_t pieces = 0, largest = 0, refused = 0;

  Status Write(std::string_view bytes) override {
    if (text.size() + bytes.size() > failAfter) {
      ++refused;
      return Fail("write out/summary.html: no space left on device");
    }
    text += bytes;
    ++pieces;
    largest = std::max(largest, bytes.size());
    return {};
  }
};

std::string page(const SummaryTree& tree) {
  RecordingSink sink;
  EXPECT_TRUE(WritePage(tree, "e1", sink));
  return sink.text;
}

TEST(Summary, TheKeyIsRedactedInKeysAndTextsAfterDecoding) {
  struct Case {
    std::string_view name, json, secret, want;  // want: the first item of the page's list
  } cases[] = {
      {"text", R"({"k":"use sk-12345678 here"})", "sk-12345678",
       "<strong>k:</strong></span> use [redacted] here</li>"},
      {"key", R"({"sk-12345678":1})", "sk-12345678",
       "id=\"[redacted]\"><span class=\"key\"><strong>[redacted]:</strong></span> 1</li>"},
      // Escapes in the JSON text are undone before the key is looked for.
      {"escaped", R"({"k":"a\/b\u0063defgh"})", "a/bcdefgh",
       "<strong>k:</strong></span> [redacted]</li>"},
      {"twice, in an array", R"({"k":["sk-12345678sk-12345678"]})", "sk-12345678",
       "\t\t\t<li>[redacted][redacted]</li>"},
      // Blanks a user left around the key are not part of what a server echoes.
      {"key with blanks around it", R"({"k":"use sk-12345678 here"})", " sk-12345678\t",
       "<strong>k:</strong></span> use [redacted] here</li>"},
      // A number is no text: its digits stay, as does every text without the key.
      {"number", R"({"k":12345678})", "12345678", "<strong>k:</strong></span> 12345678</li>"},
      // Shorter than 8 bytes: masking would garble ordinary words.
      {"short key", R"({"k":"the key"})", "key", "<strong>k:</strong></span> the key</li>"},
      {"no key", R"({"k":"sk-12345678"})", "", "<strong>k:</strong></span> sk-12345678</li>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tree = DecodeSummary(c.json, c.secret);
    ASSERT_TRUE(tree.has_value()) << tree.error().Message();
    const std::string html = page(*tree);
    EXPECT_NE(html.find(c.want), std::string::npos) << html;
    const std::string fragment = FitFragment(*tree, "e1", FragmentBudget{65536});
    EXPECT_NE(fragment.find(c.want), std::string::npos) << fragment;
    if (const std::string_view secret = TrimBlanks(c.secret);
        secret.size() >= 8 && c.name != "number") {
      EXPECT_EQ(html.find(secret), std::string::npos);
      EXPECT_EQ(fragment.find(secret), std::string::npos);
    }
  }
}

// The summary's own reader against the JSON reader: the same list for every text, whatever
// the escapes, repairs and repeated keys.
TEST(Summary, TreeReadsWhatTheJSONReaderReads) {
  std::string manyRepeats = "{";
  for (int i = 0; i < 40; ++i)
    manyRepeats += "\"k" + std::to_string(i % 13) + "\":" + std::to_string(i) + ",";
  manyRepeats += R"("k3":{"x":[1,{"k3":2}]}})";
  const std::string cases[] = {
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1},"b":2,"a":[3]})",
      manyRepeats,
      R"({"e":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
      R"({"lone":"\ud800x\udc00\ud800\u0041"})",
      "{\"bad\":\"a\xff\xc3(\xed\xa0\x80z\"}",
      "{\"k\xfe\":\"\xe2\x82\"}",
      R"({"n":[0,-0,1e2,1E-2,-12.5e+3,123456789012345678901234567890,5e-324]})",
      R"({"t":[true,false,null,[],{},[[]],""]})",
      " \t\r\n{ \"ws\" : [ 1 , 2 ] }\n",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json);
    const auto value = json::Parse(json);
    ASSERT_TRUE(value.has_value()) << value.error().Message();
    const auto page = ConvertJSONToHTML(json, "e1", false);
    ASSERT_TRUE(page.has_value()) << page.error().Message();
    const std::string list = traverseData(*value, 0);
    EXPECT_NE(page->find("</h1>\n" + list + "\n</div>"), std::string::npos) << *page << "\n"
                                                                            << list;
  }
}

TEST(Summary, DecodingErrorsAreConvertJSONToHTMLs) {
  for (std::string_view json : {"", "{", "[]", "true"}) {
    const auto tree = DecodeSummary(json, "sk-12345678");
    const auto html = ConvertJSONToHTML(json, "e1", false);
    ASSERT_FALSE(tree.has_value());
    ASSERT_FALSE(html.has_value());
    EXPECT_EQ(tree.error().Message(), html.error().Message());
  }
}

TEST(Summary, StreamedPageIsTheWholePageInBoundedPieces) {
  auto example = DecodeSummary(testing::kExampleSummary, "");
  ASSERT_TRUE(example.has_value());
  EXPECT_EQ(page(*example), testing::ExamplePage());

  std::string json = R"({"scores":{)";
  for (int i = 0; i < 5000; ++i) {
    json += (i ? ",\"s" : "\"s") + std::to_string(i) + R"(":{"score":0.5,"url":"https://h/)" +
            std::to_string(i) + "\"}";
  }
  json += "}}";
  const auto tree = DecodeSummary(json, "");
  ASSERT_TRUE(tree.has_value());
  RecordingSink sink;
  ASSERT_TRUE(WritePage(*tree, "e1", sink));
  EXPECT_EQ(sink.text, *ConvertJSONToHTML(json, "e1", false));
  EXPECT_GT(sink.pieces, 10u);
  EXPECT_LT(sink.largest, 80u * 1024);  // a buffer's worth and one item
}

// A text or key of megabytes is handed over in pieces too, escaping and link markup
// included, with the same bytes as the list built in memory.
TEST(Summary, ALongTextOrKeyStreamsInBoundedPieces) {
  const std::string amps(512 << 10, '&');  // each "&" is written as "&amp;"
  const std::string cases[] = {
      R"({"k":")" + amps + R"("})",      // plain text
      R"({"k":"/?)" + amps + R"("})",    // a link: the text twice
      R"({"k":"a@)" + amps + R"(.b"})",  // an address: a mailto link
      R"({")" + amps + R"(":1})",        // the key, twice in the item head
  };
  for (const std::string& json : cases) {
    const auto tree = DecodeSummary(json, "");
    ASSERT_TRUE(tree.has_value());
    RecordingSink sink;
    ASSERT_TRUE(WritePage(*tree, "e1", sink));
    const std::string list = traverseData(*json::Parse(json), 0);
    const std::size_t at = sink.text.find("<ul>\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(sink.text.substr(at) == list + "\n</div>\n</body>\n</html>\n")
        << json.substr(0, 12);
    EXPECT_LT(sink.largest, 80u * 1024) << json.substr(0, 12);

    RecordingSink full;
    full.failAfter = 256 << 10;
    const Status written = WritePage(*tree, "e1", full);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().Message(), "write out/summary.html: no space left on device");
    EXPECT_EQ(full.refused, 1u) << "nothing is written after the first error";
  }
}

TEST(Summary, SinkErrorMidwayStopsThePage) {
  std::string json = R"({"t":[)";
  for (int i = 0; i < 20000; ++i)
    json += std::string(i ? "," : "") + "\"text number " + std::to_string(i) + '"';
  json += "]}";
  const auto tree = DecodeSummary(json, "");
  ASSERT_TRUE(tree.has_value());
  RecordingSink sink;
  sink.failAfter = 200 * 1024;
  const Status written = WritePage(*tree, "e1", sink);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Message(), "write out/summary.html: no space left on device");
  EXPECT_EQ(sink.refused, 1u) << "nothing is written after the first error";
  EXPECT_LE(sink.text.size(), 200u * 1024);
}

}  // namespace
}  // namespace tallyvane::report
