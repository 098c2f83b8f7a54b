// The update marker: where each forge's rule finds it, what it adds to a body, and what it
// leaves of a forge's limit.
#include <gtest/gtest.h>

#include <string>

#include "forge/marker.h"

namespace tallyvane::forge {
namespace {

// Exact allows one closing line break after the marker, \n or \r\n; a second \n, blanks or a lone
// \r make it miss. Trimmed ignores such whitespace at the end. Both want the marker to begin its
// own line, so "x " in front of it fails, and so does text on a later line.
TEST(Marker, EachRuleFindsItOnlyAsTheLastLine) {
  const std::string m(kDefaultMarker);
  struct Case {
    std::string body;
    bool exact, trimmed;  // found by MarkerLine::Exact, by MarkerLine::Trimmed
  } cases[] = {
      {m, true, true},
      {"x\n" + m, true, true},
      {"x\n" + m + "\n", true, true},
      {"x\n" + m + "\r\n", true, true},
      {"x\r\n" + m, true, true},
      {"x\n" + m + "\n\n", false, true},
      {"x\n" + m + " \t\n", false, true},
      {"x\n" + m + "\r", false, true},
      {"x " + m, false, false},
      {m + "\nmore", false, false},
      {"x\n<!-- tallyvane", false, false},
      {"", false, false},
      {"\n", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Marker(kDefaultMarker, MarkerLine::Exact).Ends(c.body), c.exact) << c.body;
    EXPECT_EQ(Marker(kDefaultMarker, MarkerLine::Trimmed).Ends(c.body), c.trimmed) << c.body;
  }
}

TEST(Marker, ARunsOwnTextIsAddedAndFoundInstead) {
  const Marker keyed("<!-- tallyvane:nightly -->", MarkerLine::Exact);
  EXPECT_EQ(keyed.Mark("<p>x</p>"), "<p>x</p>\n<!-- tallyvane:nightly -->");
  EXPECT_TRUE(keyed.Ends(keyed.Mark("<p>x</p>")));
  // Both texts begin with "<!-- tallyvane", yet neither marker finds the other's body: the whole
  // text has to match, not a prefix.
  EXPECT_FALSE(keyed.Ends(Marker(kDefaultMarker, MarkerLine::Exact).Mark("<p>x</p>")));
  EXPECT_FALSE(Marker(kDefaultMarker, MarkerLine::Exact).Ends(keyed.Mark("<p>x</p>")));
}

TEST(Marker, BudgetLeavesRoomForTheLineBreakAndTheMarkerInCodePoints) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::size_t update;  // counted by hand: limit - 1 - the marker's characters
  } cases[] = {
      {std::string(kDefaultMarker), 65536, 65517},
      {std::string(kDefaultMarker), 1000000, 999981},
      {"<!-- tallyvane:\xC3\xA9t\xC3\xA9 -->", 100, 100 - 1 - 22},
      {std::string(kDefaultMarker), 19, 0},
      {std::string(kDefaultMarker), 5, 0},
  };
  for (const Case& c : cases) {
    const Marker marker(c.text, MarkerLine::Trimmed);
    EXPECT_EQ(marker.Budget(c.limit, CommentMode::New), c.limit) << c.text;
    // The text with two accented letters is 24 bytes but 22 code points, so 100 - 1 - 22 leaves
    // 77, where a byte count would leave 75. The default marker has 18 characters: a limit of 19
    // leaves exactly 0, and a limit of 5 must also give 0 instead of wrapping round in unsigned
    // arithmetic.
    EXPECT_EQ(marker.Budget(c.limit, CommentMode::Update), c.update) << c.text << " " << c.limit;
  }
}

}  // namespace
}  // namespace tallyvane::forge
