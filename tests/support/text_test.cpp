#include "support/text.h"

#include <gtest/gtest.h>

#include "support/error.h"

namespace tallyvane {
namespace {

TEST(Text, RepairReplacesEachInvalidByte) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},                  // truncated: one U+FFFD a byte
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(RepairUTF8(c.in), c.want) << c.in;
}

TEST(Text, CodePointPrefixNeverSplitsACharacter) {
  const struct {
    std::string_view text;
    std::size_t limit;
    std::size_t want;
  } cases[] = {
      {"abc", 2, 2},            // cut
      {"abc", 9, 3},            // all of it
      {"abc", 0, 0},            // nothing
      {"\u00e9t\u00e9", 2, 3},  // two bytes, then one
      {"\U0001F600x", 1, 4},    // four bytes whole
      {"\xff\xfe!!", 3, 3},     // each invalid byte is one
      {"\xe2\x80", 1, 1},       // a truncated sequence: its bytes one by one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodePointPrefix(c.text, c.limit), c.want) << c.text << " " << c.limit;
  }
}

TEST(Text, QuoteEscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"braintrust", R"("braintrust")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\n", R"("tab\there\n")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xff", R"("\xff")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x80\xa8", R"("\u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Text, PercentEncodeKeepsOnlyUnreserved) {
  EXPECT_EQ(PercentEncode("eval run #3"), "eval%20run%20%233");
  EXPECT_EQ(PercentEncode("a/b&c?d"), "a%2Fb%26c%3Fd");
  EXPECT_EQ(PercentEncode("\xc3\xa9-._~Az09"), "%C3%A9-._~Az09");
}

TEST(Text, ASCIICaseFoldingLeavesOtherBytesAlone) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"Content-Type", "content-type", true},
      {"UTF-8", "utf-8", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"a-b", "a_b", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É is no ASCII
      {"[", "{", false},                // 0x5B and 0x7B differ by the case bit but are no letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFoldASCII(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualFoldASCII(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_EQ(LowerASCII("MiXed-CASE 42 \xc3\x89"), "mixed-case 42 \xc3\x89");
}

TEST(Text, TrimBlanksTakesOnlySpacesAndTabs) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  0\t", "0"}, {"\t a b \t", "a b"}, {" \t ", ""}, {"", ""}, {"\n1\r", "\n1\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimBlanks(c.in), c.want) << Quote(c.in);
}

TEST(Text, RedactSecretMasksEachOccurrenceOnce) {
  struct Case {
    std::string text, secret, want;
  } cases[] = {
      {"Error: bad key sk-abcdef123", "sk-abcdef123", "Error: bad key [redacted]"},
      {"k1234567-k1234567 k1234567", "k1234567", "[redacted]-[redacted] [redacted]"},
      {"k1234567k1234567", "k1234567", "[redacted][redacted]"},
      // A secret that is part of the mask, or the mask itself, is masked once and left.
      {"key redacted here", "redacted", "key [redacted] here"},
      {"redacted redacted", "redacted", "[redacted] [redacted]"},
      {"[redacted]", "[redacted]", "[redacted]"},
      {"x[redacted]y[redacted]", "[redacted]", "x[redacted]y[redacted]"},
      // Overlapping occurrences: the first is masked, the rest cannot rebuild the secret.
      {"aaaaaaaaaa", "aaaaaaaa", "[redacted]aa"},
      {"abababababab", "abababab", "[redacted]abab"},
      {"1234567 text", "1234567", "1234567 text"},  // shorter than 8 bytes: left alone
      {"12345678 text", "12345678", "[redacted] text"},
      {"no secret", "", "no secret"},
      {"", "k1234567", ""},
      {"unrelated text", "k1234567", "unrelated text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedactSecret(c.text, c.secret), c.want) << c.text << " / " << c.secret;
  }
}

TEST(Text, RedactSecretsMasksTheFormsAServerEchoes) {
  const std::string key = "sk-ab/cd+ef=gh";
  const std::string token = "ghp_T0ken\"quote";
  struct Case {
    std::string text, want;
  } cases[] = {
      {"k=sk-ab/cd+ef=gh.", "k=[redacted]."},
      {R"({"error":"bad key sk-ab\/cd+ef=gh"})", R"({"error":"bad key [redacted]"})"},
      {R"("sk-ab\u002fcd\u002Bef\u003dgh")", R"("[redacted]")"},
      {"/v1/experiment?k=sk-ab%2Fcd%2Bef%3Dgh&x", "/v1/experiment?k=[redacted]&x"},
      {"?k=sk-ab%2fcd%2bef%3dgh", "?k=[redacted]"},
      {R"(mixed sk%2Dab\/cd%2bef\u003Dgh)", "mixed [redacted]"},
      {R"(token ghp_T0ken\"quote and ghp_T0ken%22quote)", "token [redacted] and [redacted]"},
      // HTML character references, decimal or hex, with leading zeros, mixed with the rest.
      {"<p>&#115;&#107;&#45;&#97;&#98;&#47;&#99;&#100;&#43;&#101;&#102;&#61;&#103;&#104;</p>",
       "<p>[redacted]</p>"},
      {"&#x73;&#x6b;&#x2d;&#x61;&#x62;&#x2f;&#x63;&#x64;&#x2b;&#x65;&#x66;&#x3d;&#x67;&#x68;.",
       "[redacted]."},
      {"&#X0073;&#00107;-&#X0061;&#0098;/&#X0063;&#00100;+&#X0065;&#00102;=&#X0067;&#00104;",
       "[redacted]"},
      {"ghp_T0ken&#34;quote ghp_T0ken&#x22quote", "[redacted] [redacted]"},
      // Near misses stay.
      {"sk-ab/cd+ef=g", "sk-ab/cd+ef=g"},
      {"sk-ab%2Gcd+ef=gh", "sk-ab%2Gcd+ef=gh"},
      {R"(sk-ab\\/cd+ef=gh)", R"(sk-ab\\/cd+ef=gh)"},
      {"&#115;k-ab/cd+ef=g &#1150;k-ab/cd+ef=gh &#x;k-ab",
       "&#115;k-ab/cd+ef=g &#1150;k-ab/cd+ef=gh &#x;k-ab"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The key as the user gave it, with blanks around: the service echoes it trimmed.
    EXPECT_EQ(RedactSecrets(c.text, {" " + key + "\t", token}), c.want) << c.text;
    // HoldsSecret answers whether there is anything to mask, without masking.
    EXPECT_EQ(HoldsSecret(c.text, " " + key + "\t") || HoldsSecret(c.text, token), c.want != c.text)
        << c.text;
  }
  EXPECT_FALSE(HoldsSecret("abc 1234567 x", "1234567"));  // too short to mask
  // Short or blank secrets mask nothing.
  EXPECT_EQ(RedactSecrets("abc 1234567 x", {"1234567", "   ", ""}), "abc 1234567 x");
}

TEST(Text, EscapeControlsShowsWhatATerminalWouldObey) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain text, caf\xc3\xa9 \xe2\x82\xac", "plain text, caf\xc3\xa9 \xe2\x82\xac"},
      {"line\nfeed and\ttab stay", "line\nfeed and\ttab stay"},
      {"cr\r esc\x1b[2K bel\x07", "cr\\x0d esc\\x1b[2K bel\\x07"},
      {std::string("nul\0", 4) + "\x01\x1f\x7f", "nul\\x00\\x01\\x1f\\x7f"},
      // C1 as a character (U+0080..U+009F) and as a stray byte an 8-bit terminal obeys.
      {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\x80\\x9b\\x9f\xc2\xa0"},
      {"stray \x9b and \xff", "stray \\x9b and \xff"},
      {"a backslash \\x1b stays", "a backslash \\x1b stays"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
}

TEST(Text, QuoteBodyCutsLongBodiesAtACharacterBoundary) {
  const std::string fits(kMaxQuotedBody, 'a');
  EXPECT_EQ(QuoteBody(fits), fits);
  EXPECT_EQ(QuoteBody(""), "");
  EXPECT_EQ(QuoteBody(fits + "bc"), fits + "\u2026 (2 more bytes)");
  // "é" (two bytes) straddling the limit is left out whole.
  const std::string head(kMaxQuotedBody - 1, 'a');
  EXPECT_EQ(QuoteBody(head + "\u00e9z"), head + "\u2026 (3 more bytes)");
  // "€" (three bytes) ending exactly at the limit fits.
  const std::string shorter(kMaxQuotedBody - 3, 'a');
  EXPECT_EQ(QuoteBody(shorter + "\u20acz"), shorter + "\u20ac\u2026 (1 more bytes)");
}

TEST(Error, SystemErrorsReadOpPathDescription) {
  const Error e = Error::System("mkdir", "out/x", ENOTDIR);
  EXPECT_EQ(e.Message(), "mkdir out/x: not a directory");
  const Error wrapped = Error::Wrap("failed running command: ", e);
  EXPECT_EQ(wrapped.Message(), "failed running command: mkdir out/x: not a directory");
  EXPECT_EQ(SystemDescription(ENOEXEC), "exec format error");
}

}  // namespace
}  // namespace tallyvane
