// A tree that holds its summary text compacts the text as it reads it and hands consumed pages
// back: it must read exactly what the tree reading the text in place reads, and stop with
// exactly json::Parse's error for the whole, intact text.
#include "summary/summary_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/json.h"

namespace tallyvane::summary {
namespace {

using Kind = SummaryTree::Kind;

// Every node as a line: what it is, its key, its value (a number's bits, literal and written
// literal), its extent and whether a later member replaced it.
std::string dump(const SummaryTree& tree) {
  std::string out;
  const std::uint32_t end = tree.Root().End(0);
  for (std::uint32_t i = 0; i < end; ++i) {
    const SummaryTree::Node& node = tree.At(i);
    out += std::to_string(static_cast<int>(node.kind)) + " [" + std::string(tree.Key(node)) + "]";
    if (node.kind == Kind::String) out += " \"" + std::string(node.Text()) + "\"";
    if (node.kind == Kind::Number) {
      const double number = node.Number();
      std::uint64_t bits;
      std::memcpy(&bits, &number, sizeof bits);
      out += " " + std::to_string(bits) + " <" + std::string(tree.NumberLiteral(node)) + "> <" +
             std::string(tree.NumberText(node)) + ">";
    }
    out += " end " + std::to_string(node.End(i)) + " items " + std::to_string(node.Items()) +
           (node.dead ? " dead" : "") + "\n";
  }
  return out;
}

// A summary of several MiB, so that pages are handed back many times over, with every kind of
// value, keys new and repeated, escaped texts and numbers next to every kind of neighbour.
std::string largeSummary() {
  std::string json = R"({"scores":{)";
  for (int i = 0; i < 40000; ++i) {
    const std::string n = std::to_string(i);
    json += (i ? "," : "") + std::string("\"s") + std::to_string(i % 70) + "_" + n +
            R"(":{"score":0.)" + n + R"(,"diff":-)" + n + R"(e-3,"name":"case )" + n +
            R"( \"quoted\" \u00e9","ok":)" + (i % 2 ? "true" : "false") + R"(,"n":null,"v":[)" + n +
            "," + n + ".5,[],{}," + n + R"(],"w":{"x":)" + n + "}}";
  }
  json += R"(},"last":12345678901234567890})";
  return json;
}

TEST(SummaryTree, HoldingTheTextReadsWhatReadingItInPlaceReads) {
  std::string manyKeys = "{";
  for (int i = 0; i < 70000; ++i)
    manyKeys += "\"d" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  manyKeys += R"("d5":"again","d69999":{"d69999":1,"d3":2,"d69999":3},"d70000":4,"d70000":5})";
  const std::string cases[] = {
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1},"b":2,"a":[3]})",
      R"({"e":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","plain":"p","":""})",
      "{\"bad\":\"a\xff\xc3(\xed\xa0\x80z\",\"k\xfe\":1}",
      R"({"n":[0,-0,1e2,1E-2,-12.5e+3,123456789012345678901234567890,5e-324,1e-400,-1e-400]})",
      R"({"t":[true,false,null,[],{},[[]],"",1,"2",3]})",
      " \t\r\n{ \"ws\" : [ 1 , 2 ] , \"x\" : 3 }\n",
      "5",
      "-0.25 ",
      R"("top")",
      "[1]",
      "null",
      manyKeys,
      largeSummary(),
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json.substr(0, 80));
    const Result<SummaryTree> inPlace = DecodeTree(json);
    const Result<SummaryTree> owned = DecodeOwnedTree(json);
    ASSERT_TRUE(inPlace.has_value()) << inPlace.error().Message();
    ASSERT_TRUE(owned.has_value()) << owned.error().Message();
    EXPECT_EQ(dump(*owned), dump(*inPlace));
  }
}

TEST(SummaryTree, HoldingTheTextStopsWithTheReadersError) {
  // Every place the reader can stop: a value (first in its container, after a comma, after a
  // colon, at the top), a key (first or after a comma), the colon, what follows a value; inside
  // strings, numbers and literals; at the end; nested; past the depth limit.
  std::vector<std::string> cases = {
      "",
      "   ",
      "x",
      "tru",
      "-",
      "1.",
      "1e",
      "1e999",
      "\"a",
      "\"a\x01\"",
      R"("\x")",
      R"("\u12g4")",
      "[x]",
      "[",
      "[,1]",
      "[1,]",
      "[1, x]",
      R"([1,"a",tru])",
      R"({"a":})",
      R"({"a": x})",
      R"({"a":1e999})",
      "{x}",
      "{1:2}",
      "{\"a\x01\":1}",
      R"({"a":1,})",
      R"({"a":1, x})",
      R"({"a" 1})",
      R"({"a"})",
      "[1 2]",
      "[1}",
      R"(["a"x])",
      "[1",
      "[1-]",
      R"({"a":1])",
      R"({"a":1 "b":2})",
      R"({"a":[1])",
      "1 2",
      "5-",
      "01",
      "{} x",
      "[]]",
      "[1 \xff]",
      R"({"a":[{"b":[1,{"c":tru}]}]})",
      R"({"a":[{"b":[1,{"c":1,}]}]})",
      R"({"k\u00e9y":[{"b":[1,{"c" 2}]}]})",
      "[[[[[[1]]]]]",
      std::string(json::kMaxDepth + 1, '['),
  };
  // Stops far into a large text, after many pages have been handed back.
  const std::string large = largeSummary();
  cases.push_back(large.substr(0, large.size() - 1) + "x");
  cases.push_back(large.substr(0, large.size() / 2));
  cases.push_back(R"({"a":[)" + large + ",tru]}");
  for (const std::string& json : cases) {
    SCOPED_TRACE(json.substr(0, 80));
    const Result<json::Value> want = json::Parse(json);
    ASSERT_FALSE(want.has_value());
    const Result<SummaryTree> owned = DecodeOwnedTree(json);
    ASSERT_FALSE(owned.has_value());
    EXPECT_EQ(owned.error().Message(), want.error().Message());
  }
}

}  // namespace
}  // namespace tallyvane::summary
