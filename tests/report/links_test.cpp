/*
 * Checks how a summary's text turns into HTML: which characters are escaped, which texts become
 * links or mail links, and what name and address are read from a mail text. A large table gives
 * each input one of three outcomes, and expected() builds the full output to compare with. That
 * helper calls escapeHTML itself, so the escaping is pinned separately with literal strings, as
 * are the finished anchors. The address reader is also called directly, because the wrapped output
 * shows the input text and never the decoded name.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "report/links/links.h"
#include "report/report.h"
#include "report/report_internal.h"
#include "report/testing.h"

namespace tallyvane::report {
namespace {

// Escaping is a single pass and not idempotent: "&amp;" becomes "&amp;amp;", so text must go
// through it just once. Tabs, control bytes and invalid UTF-8 come out unchanged.
TEST(Escape, FiveCharactersOnlyAndOnce) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"&<>\"'", "&amp;&lt;&gt;&#34;&#39;"},
      {"&amp;", "&amp;amp;"},
      {"caf\xc3\xa9\t\x01\xff", "caf\xc3\xa9\t\x01\xff"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeHTML(c.in), c.want) << c.in;
}

// Text still means escaped output, only without an anchor around it.
enum class Becomes { Text, Link, Mail };

// The whole input goes into the mail link, display name and comments included, not just the
// address. Only the Link form carries a target.
std::string expected(std::string_view in, Becomes kind) {
  const std::string e = escapeHTML(in);
  switch (kind) {
    case Becomes::Link:
      return "<a href=\"" + e + "\" target=\"_blank\">" + e + "</a>";
    case Becomes::Mail:
      return "<a href=\"mailto:" + e + "\">" + e + "</a>";
    case Becomes::Text:
      break;
  }
  return e;
}

TEST(Links, WhichTextsBecomeLinks) {
  using enum Becomes;
  struct Case {
    std::string in;
    Becomes want;
  } cases[] = {
      // Request URIs.
      {"https://h/report?x=1", Link},
      {"mailto:a@b", Link},
      {"HTTPS:x y", Link},  // an opaque rest is not examined
      {"Http://h", Link},
      {"http:", Link},
      {"/results/summary.html", Link},
      {"*", Link},
      {"//h/x", Link},  // without a scheme "//" is part of the path
      {"https://h/#top", Link},
      {"https://h:80", Link},
      {"https://h:", Link},
      {"https://h/a b", Link},
      {"https://h/a%41%c3%A9", Link},
      {"https://h/?q=%zz", Link},  // the query is not examined
      {"https://h?", Link},
      {"https://h/\xc3\xa9\xff", Link},
      {"http://[::1]:80", Link},
      {"http://[::1]/x", Link},
      {"https://[fe80::1%25en0]/", Link},
      {"https://[fe80::1%25en%200]:8080/", Link},  // a space may be escaped in a zone
      {"https://h%C3%A9/", Link},
      {"https://h\xc3\xa9/", Link},
      {"https://%25/", Link},
      {"https://u:p@h/", Link},
      {"https://u%20@h", Link},
      {"https://u@h@g/", Link},  // the host follows the last "@"
      {"https://a!$&'()*+,;=\"<>[]_~-.b/", Link},
      // Not request URIs, nor addresses.
      {"", Text},
      {"https://h#top", Text},
      {"https://h:8a", Text},
      {"https://h/a%zz", Text},
      {"https://h/a%4", Text},
      {"https://%41/", Text},  // an escape in a host must encode a byte from 0x80 up
      {"https://h^/", Text},
      {"https://h|g/", Text},
      {"https://h g/", Text},
      {"https://[::1/", Text},
      {"https://[::1]x/", Text},
      {"https://[::1]:8a/", Text},
      {"https://[fe80::1%25en%C3%A9]/", Text},  // a zone escape may not encode non-ASCII
      {"https://[fe80::1%25en%2F]/", Text},
      {"https://u p@h/", Text},
      {"https://u%zz@h/", Text},
      {"https://u\xc3\xa9@h/", Text},
      {"https://h/\n", Text},
      {"https://h/\x7f", Text},
      {"localhost:8080", Text},
      {"Note: see below", Text},
      {"c:\\dir", Text},
      {":x", Text},
      {"1http://x", Text},
      {"javascript:alert(1)", Text},
      {"JAVASCRIPT:alert(1)", Text},
      {"data:text/html,<script>", Text},
      {" javascript:x", Text},
      {"jav\tascript:x", Text},
      {"x<y", Text},
      // Single addresses.
      {"a@b", Mail},
      {"first.last@example.com", Mail},
      {"a@ b", Mail},
      {"<a@b>", Mail},
      {"< a@b>", Mail},
      {"a@b (work)", Mail},
      {"a@b (x) (y)", Mail},
      {" a@b ", Mail},
      {"a@b\t", Mail},
      {"Build Bot <a@b>", Mail},
      {"Build..Bot. <a@b>", Mail},  // loose dots in a display name
      {"Name (c) <a@b>", Mail},
      {"J\xc3\xb6rg <a@b>", Mail},
      {"\"Bot, Build\" <a@b>", Mail},
      {"\"a b\"@c", Mail},
      {"\"a\\\"b\"@c", Mail},
      {"a@b (x (nested) y)", Mail},
      {"a@b (x \\) y)", Mail},
      {"a@b (\xff)", Mail},  // comments are not read as UTF-8
      {"Team: a@b;", Mail},
      {"Team: <a@b>;", Mail},
      {"Team: Bot <a@b> ;", Mail},
      {"Team: a@b; (note)", Mail},
      {"=?utf-8?q?J=C3=B6rg?= <a@b>", Mail},
      {"=?ISO-8859-1?Q?J=F6rg?= <a@b>", Mail},
      {"=?US-ASCII?B?Qm90?= <a@b>", Mail},
      {"a@b (=?utf-8?b?SsO2cmc=?=)", Mail},
      {"Name =?koi8-r?b?8NLJ18XU?= <a@b>", Mail},  // dropped: it ends the display name
      {"=?koi8-r?b?!!?= <a@b>", Mail},             // malformed: an ordinary word
      // Not single addresses.
      {"a @b", Text},
      {"a@b c", Text},
      {"a..b@c", Text},
      {".a@b", Text},
      {"a.@b", Text},
      {"a@b.", Text},
      {"a@.b", Text},
      {"a@b..c", Text},
      {"a@[1.2.3.4]", Text},
      {"a@b, c@d", Text},
      {"Build Bot", Text},
      {"Bot", Text},
      {"<a@b", Text},
      {"<a@b >", Text},
      {"a@b>", Text},
      {"\"\"@b", Text},
      {"\"a\nb\"@c", Text},
      {"\"a@b", Text},
      {"\"\xff\"@b", Text},
      {"J\xffrg <a@b>", Text},
      {"a\xff@b", Text},
      {"(c) Name <a@b>", Text},
      {"a@b (unclosed", Text},
      {"a@b (x \\)", Text},
      {"a@b\n", Text},
      {"Team:;", Text},
      {"Team: a@b, c@d;", Text},
      {"A: B: a@b;;", Text},
      {"Team: a@b", Text},
      {"Team: a@b;;", Text},
      {"=?koi8-r?b?8NLJ18XU?= <a@b>", Text},
      {"a@b (=?koi8-r?b?8NLJ18XU?=)", Text},
      {"Name =?koi8-r?b?8NLJ18XU?= Other <a@b>", Text},
  };
  // Whole outputs are compared, so a row fails on a wrong kind and on a wrong byte alike. The
  // input is printed because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(validateAndWrapLinks(c.in), expected(c.in, c.want)) << c.in;
}

// Written out in full on purpose: a mistake in escapeHTML would reach both sides of the table test
// above and cancel out, but not here.
TEST(Links, OutputForms) {
  EXPECT_EQ(validateAndWrapLinks("https://h/report?x=1"),
            "<a href=\"https://h/report?x=1\" target=\"_blank\">https://h/report?x=1</a>");
  EXPECT_EQ(validateAndWrapLinks("a@b"), "<a href=\"mailto:a@b\">a@b</a>");
  EXPECT_EQ(validateAndWrapLinks("Team: a@b;"), "<a href=\"mailto:Team: a@b;\">Team: a@b;</a>");
  EXPECT_EQ(validateAndWrapLinks("a@b (work)"), "<a href=\"mailto:a@b (work)\">a@b (work)</a>");
  // The quotes must be escaped inside the attribute too, or the first one in the name would end
  // the href.
  EXPECT_EQ(validateAndWrapLinks("\"O'Hara\" <a@b>"),
            "<a href=\"mailto:&#34;O&#39;Hara&#34; &lt;a@b&gt;\">&#34;O&#39;Hara&#34; "
            "&lt;a@b&gt;</a>");
  // The "&" between the parameters becomes "&amp;" in both the href and the visible text; a
  // browser decodes it back when it follows the link.
  EXPECT_EQ(validateAndWrapLinks("https://h/?a=1&b=\"2\""),
            "<a href=\"https://h/?a=1&amp;b=&#34;2&#34;\" target=\"_blank\">"
            "https://h/?a=1&amp;b=&#34;2&#34;</a>");
  EXPECT_EQ(validateAndWrapLinks("x<y"), "x&lt;y");
  // An empty text gives an empty result, not an empty anchor.
  EXPECT_EQ(validateAndWrapLinks(""), "");
}

// An encoded word is decoded to UTF-8: in "J=C3=B6rg" the two escapes are the bytes of "ö", while
// the ISO-8859-1 byte F6 has to be converted to the same two. F6 is not ASCII, so under us-ascii
// it becomes U+FFFD. An underscore stands for a blank, and the blank between two neighbouring
// encoded words is dropped, so the one in "Jörg B" comes from "_B". With no display name, a
// comment supplies the name.
TEST(Links, AddressReaderDecodesNames) {
  struct Case {
    std::string in, name, address;
  } cases[] = {
      {"a@b", "", "a@b"},
      {"a@ b (work  day)", "work day", "a@b"},
      {"\"a b\"@c", "", "a b@c"},
      {"Build  (x) Bot <a@b>", "Build Bot", "a@b"},
      {"\"Bot, \\\"B\\\"\" <a@b>", "Bot, \"B\"", "a@b"},
      {"=?utf-8?q?J=C3=B6rg?= <a@b>", "J\xc3\xb6rg", "a@b"},
      {"=?ISO-8859-1?Q?J=F6rg_B?= <a@b>", "J\xc3\xb6rg B", "a@b"},
      {"=?us-ascii?q?J=F6rg?= <a@b>", "J\xef\xbf\xbdrg", "a@b"},
      {"=?utf-8?b?SsO2cmc=?= =?utf-8?q?_B?= <a@b>", "J\xc3\xb6rg B", "a@b"},
      {"=?utf-8?b?SsO2cmc?= <a@b>", "=?utf-8?b?SsO2cmc?=", "a@b"},  // bad padding
      {"a@b (=?utf-8?q?J=C3=B6rg?= x)", "J\xc3\xb6rg x", "a@b"},
      {"Name =?koi8-r?b?8NLJ18XU?= <a@b>", "Name", "a@b"},
      {"Team: Bot <a@b>;", "Bot", "a@b"},
  };
  for (const auto& c : cases) {
    auto address = detail::parseSingleAddress(c.in);
    // This has to be an ASSERT: the lines below dereference the optional, which an EXPECT would
    // let them do while it is empty.
    ASSERT_TRUE(address.has_value()) << c.in;
    EXPECT_EQ(address->name, c.name) << c.in;
    EXPECT_EQ(address->address, c.address) << c.in;
  }
}

}  // namespace
}  // namespace tallyvane::report
