/*
 * Hands the document and link check functions to the replay helper, each with the name of its
 * input set, then tests the markup checker directly against a table of HTML that it must accept or
 * refuse.
 */
#include <gtest/gtest.h>

#include "replay.h"
#include "targets/html_target.h"
#include "targets/links_target.h"

namespace tallyvane::fuzz {
namespace {

TEST(FuzzInputs, Document) {
  ReplayKeptInputs("html", CheckDocumentInput);
}

TEST(FuzzInputs, Links) {
  ReplayKeptInputs("links", CheckLinks);
}

// The markup check is what makes the document harness see injected HTML; it must not pass
// everything.
TEST(FuzzInputs, MarkupCheckRejectsForeignMarkup) {
  struct Case {
    const char* html;
    bool ok;
  } cases[] = {
      {"<ul>\n</ul>", true},
      {"<ul>\n\t<li>x &amp; y</li>\n</ul>", true},
      {"<a href=\"https://h/?a&amp;b\" target=\"_blank\">t</a>", true},
      {"<ul>\n\t<li><script>x</script></li>\n</ul>", false},
      {"<ul>\n\t<li>x & y</li>\n</ul>", false},
      {"<ul>\n\t<li>x > y</li>\n</ul>", false},
      {"<ul>\n<li>x</li>\n</ul>", false},
      {"<ul>\n\t<li>x</ul>\n</li>", false},
      {"<ul>\n", false},
      {"<a href=\"x\" onclick=\"y\">t</a>", false},
      {"<ul>\n\t<li class=\"entry\" id=\"k\"><span class=\"key\"><strong>k:</strong></span> "
       "v</li>\n</ul>",
       true},
      {"<ul>\n\t<li class=\"entry\" id=\"k\"><span class=\"key\"><strong>j:</strong></span> "
       "v</li>\n</ul>",
       false},
  };
  for (const Case& c : cases) {
    // checkMarkup returns something empty when it accepts the HTML, so emptiness must equal ok.
    // The two entry rows differ in one letter: id k labelled k: is accepted, id k labelled j: is
    // refused.
    EXPECT_EQ(reportfuzz::checkMarkup(c.html).empty(), c.ok) << c.html;
  }
}

}  // namespace
}  // namespace tallyvane::fuzz
