// The summary decoded once for a run: the key masked in its texts, the page streamed from it
// into a sink, the fragment fitted from the same tree.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "report/report.h"
#include "report/report_internal.h"
#include "report/testing.h"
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
      // Spelled as a server may echo it: percent-encoded (either case), JSON-escaped inside
      // the text, as character references, or a mix, in a text and in a key.
      {"percent-encoded", R"({"k":"t=%73%6b-%31%32%33%34%35%36%37%38&x"})", "sk-12345678",
       "<strong>k:</strong></span> t=[redacted]&amp;x</li>"},
      {"percent-encoded key", R"({"%73K-%31%32%33%34%35%36%37%38":1})", "sK-12345678",
       "<strong>[redacted]:</strong></span> 1</li>"},
      {"character references", R"({"k":"&#115;&#x6B;-12345678"})", "sk-12345678",
       "<strong>k:</strong></span> [redacted]</li>"},
      // The last one without its ";", where what comes next in the summary reads as digits.
      {"character reference at a text's end", R"({"k":"sk-1234567&#x38","b":1})", "sk-12345678",
       "<strong>k:</strong></span> [redacted]</li>"},
      {"character reference at a key's end", R"({"sk-1234567&#56":7})", "sk-12345678",
       "<strong>[redacted]:</strong></span> 7</li>"},
      {"JSON escapes in the text", R"({"k":"\\u0073k-1234\\/5678"})", "sk-1234/5678",
       "<strong>k:</strong></span> [redacted]</li>"},
      // A number is no text: its digits stay, as does every text without the key.
      {"number", R"({"k":12345678})", "12345678", "<strong>k:</strong></span> 12345678</li>"},
      // Shorter than 8 bytes: masking would garble ordinary words.
      {"short key", R"({"k":"the key"})", "key", "<strong>k:</strong></span> the key</li>"},
      {"no key", R"({"k":"sk-12345678"})", "", "<strong>k:</strong></span> sk-12345678</li>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read in place, and holding the text as a run does.
    const std::string secrets[] = {std::string(c.secret)};
    for (const auto& tree :
         {DecodeSummary(c.json, c.secret), DecodeOwnedSummary(std::string(c.json), secrets)}) {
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
}

// The summary's own reader against the JSON reader: the same list for every text, whatever
// the escapes, repairs and repeated keys.
TEST(Summary, TreeReadsWhatTheJSONReaderReads) {
  std::string manyRepeats = "{";
  for (int i = 0; i < 40; ++i)
    manyRepeats += "\"k" + std::to_string(i % 13) + "\":" + std::to_string(i) + ",";
  manyRepeats += R"("k3":{"x":[1,{"k3":2}]}})";
  // More distinct keys than the reader shares a place for: repeats of keys on both sides
  // of that limit, at the top and inside a member.
  std::string manyKeys = "{";
  for (int i = 0; i < 70000; ++i)
    manyKeys += "\"d" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  manyKeys += R"("d5":"again","d69999":{"d69999":1,"d3":2,"d69999":3},"d70000":4,"d70000":5})";
  const std::string cases[] = {
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1},"b":2,"a":[3]})",
      manyRepeats,
      manyKeys,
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

// A page over its limit keeps the items that fit with the note, streamed as before; at its
// own size it is whole.
TEST(Summary, APageOverItsLimitIsCutWithANote) {
  std::string json = "{";
  for (int i = 0; i < 20000; ++i) {
    json +=
        (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"text & number " + std::to_string(i) + '"';
  }
  json += "}";
  const auto tree = DecodeSummary(json, "");
  ASSERT_TRUE(tree.has_value());
  const std::string whole = page(*tree);
  RecordingSink exact;
  ASSERT_TRUE(WritePage(*tree, "e1", exact, whole.size()));
  EXPECT_TRUE(exact.text == whole);

  const std::string_view note = "\t<li>\u2026 ";
  const std::string tail = "</ul>\n</div>\n</body>\n</html>\n";
  struct Case {
    std::size_t limit;
    std::string spelled;
  } cases[] = {{whole.size() - 1, std::to_string(whole.size() - 1) + " bytes"},
               {300 << 10, "300 KiB"},
               {2000, "2000 bytes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spelled);
    RecordingSink sink;
    ASSERT_TRUE(WritePage(*tree, "e1", sink, c.limit));
    EXPECT_LE(sink.text.size(), c.limit);
    EXPECT_GT(sink.text.size() + 200, c.limit) << "no more than an item and the note short";
    EXPECT_LT(sink.largest, 80u * 1024);
    const std::size_t at = sink.text.rfind(note);
    ASSERT_NE(at, std::string::npos);
    // A flat list is cut at the end of an item: before the note, the whole page's bytes.
    EXPECT_TRUE(sink.text.substr(0, at) == whole.substr(0, at));
    const std::size_t left = std::stoul(sink.text.substr(at + note.size()));
    std::size_t shown = 0;
    for (std::size_t p = 0; (p = sink.text.find("<li class=\"entry\"", p)) != std::string::npos;
         ++p) {
      ++shown;
    }
    EXPECT_EQ(shown + left, 20000u);
    EXPECT_EQ(sink.text.substr(at + note.size() + std::to_string(left).size()),
              std::string(left == 1 ? " more entry" : " more entries") +
                  ": the page stops at its size limit of " + c.spelled + "</li>\n" + tail);
  }
}

// A page or fragment far under its limit is written without fitting, so the size bound that
// decides it must never be below the list's true size; at the limits, where fitting runs, the
// bytes are the same. The cases are the ones that write the most per input byte.
TEST(Summary, UnfittedAndFittedWritingsAgreeAndTheBoundHolds) {
  // In JSON text: 3000 "&", 3000 quotes, and the characters that escape, line breaks too.
  const std::string amps(3000, '&'), mixed = R"(<>&\"'\n\r)";
  std::string quotes;
  for (int i = 0; i < 3000; ++i) quotes += R"(\")";
  const std::string cases[] = {
      "{}",
      "null",
      R"({"k":")" + quotes + R"("})",
      R"({"k":"/?)" + amps + R"("})",                       // a link: the text twice
      R"({"k":"a@)" + amps + R"(.b"})",                     // a mailto link
      R"({")" + quotes + R"(":["x",")" + mixed + R"("]})",  // the key twice, escaped
      R"({"n":[-2.2250738585072014e-308,-5e-324,1.7976931348623157e308,-1e22,0]})",
      R"({"a":{"b":[[[{"c":[true,null,{}]}]]],"d":"https://example.com/?q=1&r=2"}})",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json.substr(0, 40));
    const auto tree = DecodeSummary(json, "");
    ASSERT_TRUE(tree.has_value());
    const std::string whole = page(*tree);
    const std::string_view tail = "\n</div>\n</body>\n</html>\n";
    const std::size_t at = whole.find("<ul>\n");
    ASSERT_NE(at, std::string::npos);
    const std::size_t bound = detail::listSizeBound(*tree, 0);
    EXPECT_GE(bound, whole.size() - at - tail.size());
    // With a room the walk may stop early, but it passes the room exactly when the bound does.
    for (const std::size_t room : {std::size_t{0}, bound / 2, bound - 1, bound, bound + 1}) {
      EXPECT_EQ(detail::listSizeBound(*tree, 0, room) > room, bound > room) << room;
    }

    RecordingSink exact;  // at its own size the page is fitted, and whole
    ASSERT_TRUE(WritePage(*tree, "e1", exact, whole.size()));
    EXPECT_TRUE(exact.text == whole);

    const auto fragment = ConvertJSONToHTML(json, "e1", true);
    ASSERT_TRUE(fragment.has_value());
    const std::size_t points = CodePointCount(*fragment);
    EXPECT_TRUE(FitFragment(*tree, "e1", {points}) == *fragment);
    EXPECT_TRUE(FitFragment(*tree, "e1", {std::size_t{1} << 40}) == *fragment);
  }

  // What stands between the heading and the list counts against the limit: a page that only
  // it pushes over is cut.
  const auto tree = DecodeSummary(R"({"a":"one","b":"two","c":"three"})", "");
  ASSERT_TRUE(tree.has_value());
  const std::string tables(4000, 'x');
  RecordingSink roomy;
  ASSERT_TRUE(detail::writePage(*tree, "e1", tables, roomy, 1 << 20));
  RecordingSink tight;
  ASSERT_TRUE(detail::writePage(*tree, "e1", tables, tight, roomy.text.size() - 1));
  EXPECT_LT(tight.text.size(), roomy.text.size());
  EXPECT_NE(tight.text.find("more entr"), std::string::npos);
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
