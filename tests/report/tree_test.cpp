/*
 * Pins down the nested HTML list that traverseData and traverseArray render from a JSON value at a
 * given depth, tabs and newlines included. The builders put json::Value trees together by hand, so
 * no parser takes part. Most checks compare the full text, with item() supplying the opening of a
 * member's entry; where only the order of keys matters, keyOrder() reads the ids back out of the
 * finished HTML. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <utility>
#include <vector>

#include "report/report.h"
#include "report/testing.h"
#include "support/json.h"

namespace tallyvane::report {
namespace {

using json::Value;

// These builders set the kind and the one field that goes with it; the other fields keep their
// defaults.
Value Str(std::string s) {
  Value v;
  v.kind = Value::Kind::String;
  v.text = std::move(s);
  return v;
}
Value Num(double d) {
  Value v;
  v.kind = Value::Kind::Number;
  v.number = d;
  return v;
}
Value Bool(bool b) {
  Value v;
  v.kind = Value::Kind::Bool;
  v.boolean = b;
  return v;
}
Value Null() {
  return Value();
}
Value Arr(std::vector<Value> items) {
  Value v;
  v.kind = Value::Kind::Array;
  v.items = std::move(items);
  return v;
}
// Members sit in a vector and so keep the order given, which lets the ordering test feed its keys
// in backwards.
Value Obj(std::vector<json::Member> members) {
  Value v;
  v.kind = Value::Kind::Object;
  v.members = std::move(members);
  return v;
}

// Puts the key in as it stands, as id and as label, so a caller passes it already escaped. The one
// leading tab suits a list at depth 0; for a deeper list the caller puts the further tabs in
// front. The rest starts right after the span, hence its leading space or newline, and has to
// close the li.
std::string item(const std::string& key, const std::string& rest) {
  return "\t<li class=\"entry\" id=\"" + key + "\"><span class=\"key\"><strong>" + key +
         ":</strong></span>" + rest;
}

TEST(Tree, EmptyListsAtDepthZeroAndTwo) {
  EXPECT_EQ(traverseData(Obj({}), 0), "<ul>\n</ul>");
  EXPECT_EQ(traverseArray(Arr({}), 0), "<ul>\n</ul>");
  // The depth is the number of tabs before both tags, and no newline follows the closing one.
  EXPECT_EQ(traverseData(Obj({}), 2), "\t\t<ul>\n\t\t</ul>");
  EXPECT_EQ(traverseArray(Arr({}), 2), "\t\t<ul>\n\t\t</ul>");
  // A value of the wrong kind is no list of members or elements.
  EXPECT_EQ(traverseData(Arr({Num(1)}), 0), "<ul>\n</ul>");
  EXPECT_EQ(traverseArray(Obj({{"a", Num(1)}}), 1), "\t<ul>\n\t</ul>");
}

TEST(Tree, ArraysOfEveryKind) {
  // Entries sit one tab deeper than their list and a nested list two: ul at 0, li at 1, inner ul
  // at 2, its li at 3.
  EXPECT_EQ(traverseArray(Arr({Arr({Num(1)})}), 0),
            "<ul>\n\t<li>\n\t\t<ul>\n\t\t\t<li>1</li>\n\t\t</ul>\n\t</li>\n</ul>");
  EXPECT_EQ(traverseArray(Arr({Bool(true), Null()}), 0),
            "<ul>\n\t<li>Invalid</li>\n\t<li>Invalid</li>\n</ul>");
  // Starting at depth 1, the inner ul has three tabs and its member four: three written here and
  // one from item().
  EXPECT_EQ(traverseArray(Arr({Str("a<b"), Num(-2.5), Str("/x"), Obj({{"k", Bool(false)}})}), 1),
            "\t<ul>\n"
            "\t\t<li>a&lt;b</li>\n"
            "\t\t<li>-2.5</li>\n"
            "\t\t<li><a href=\"/x\" target=\"_blank\">/x</a></li>\n"
            "\t\t<li>\n"
            "\t\t\t<ul>\n"
            "\t\t\t" +
                item("k", " Invalid</li>\n") +
                "\t\t\t</ul>\n"
                "\t\t</li>\n"
                "\t</ul>");
}

TEST(Tree, MembersOfEveryKind) {
  const Value data = Obj({{"t", Bool(true)},
                          {"f", Bool(false)},
                          {"n", Null()},
                          {"s", Str("x&y")},
                          {"e", Str("")},
                          {"u", Str("https://h/r?a=1&b=2")},
                          {"arr", Arr({Num(0.25)})}});
  EXPECT_EQ(traverseData(data, 0),
            "<ul>\n" + item("t", " Invalid</li>\n") + item("f", " Invalid</li>\n") +
                item("n", " Invalid</li>\n") + item("s", " x&amp;y</li>\n") +
                item("e", " </li>\n") +
                item("u",
                     " <a href=\"https://h/r?a=1&amp;b=2\" target=\"_blank\">"
                     "https://h/r?a=1&amp;b=2</a></li>\n") +
                item("arr", "\n\t\t<ul>\n\t\t\t<li>0.25</li>\n\t\t</ul>\n\t</li>\n") + "</ul>");
}

// Skips the four characters of id=" and reads up to the next quote. With a match at 10 and the key
// acc, the text starts at 14, the quote is at 17 and the length is 17 - 14 = 3. Keys of nested
// objects follow the key that holds them.
std::vector<std::string> keyOrder(const std::string& html) {
  std::vector<std::string> keys;
  for (std::size_t at = html.find("id=\""); at != std::string::npos;
       at = html.find("id=\"", at + 1)) {
    keys.push_back(html.substr(at + 4, html.find('"', at + 4) - at - 4));
  }
  return keys;
}

TEST(Tree, RankedKeysFollowTheTableAfterUnrankedOnes) {
  // The expected order written out here on purpose, not read from the renderer's table.
  const std::vector<std::string> table = {"project_name",
                                          "project_url",
                                          "experiment_name",
                                          "experiment_url",
                                          "comparison_experiment_name",
                                          "scores",
                                          "metrics",
                                          "name",
                                          "metric",
                                          "unit",
                                          "score",
                                          "diff",
                                          "improvements",
                                          "regressions"};
  std::vector<json::Member> members;
  // Ranked keys go in backwards, with zeta after the sixth of them, so output in input order would
  // fail.
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    members.emplace_back(*it, Num(1));
    if (it - table.rbegin() == 5) members.emplace_back("zeta", Num(1));
  }
  members.emplace_back("Score", Num(1));
  members.emplace_back("alpha", Num(1));
  // Unranked keys come first, in no promised order among themselves; ranked ones follow the
  // table.
  std::vector<std::string> got = keyOrder(traverseData(Obj(std::move(members)), 0));
  // Has to stop the test on a mismatch, since the sort below needs at least three elements.
  ASSERT_EQ(got.size(), table.size() + 3);
  std::sort(got.begin(), got.begin() + 3);
  // Capitals sort before small letters, so Score leads the three sorted keys.
  std::vector<std::string> want = {"Score", "alpha", "zeta"};  // keys match case-sensitively
  want.insert(want.end(), table.begin(), table.end());
  EXPECT_EQ(got, want);

  // The same order holds inside nested objects.
  const Value nested =
      Obj({{"acc", Obj({{"diff", Num(1)}, {"score", Num(1)}, {"name", Str("acc")}})}});
  EXPECT_EQ(keyOrder(traverseData(nested, 0)),
            (std::vector<std::string>{"acc", "name", "score", "diff"}));
}

TEST(Tree, KeysAreEscapedInIdAndLabel) {
  EXPECT_EQ(traverseData(Obj({{"a<b", Num(1)}}), 0),
            "<ul>\n\t<li class=\"entry\" id=\"a&lt;b\"><span class=\"key\"><strong>a&lt;b:</strong>"
            "</span> 1</li>\n</ul>");
  // Both kinds of quote are escaped, so a key cannot end the id attribute and add one of its own.
  EXPECT_EQ(traverseData(Obj({{"\"x' onmouseover='y", Num(1)}}), 0),
            "<ul>\n" + item("&#34;x&#39; onmouseover=&#39;y", " 1</li>\n") + "</ul>");
}

}  // namespace
}  // namespace tallyvane::report
