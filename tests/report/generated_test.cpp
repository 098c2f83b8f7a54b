// Page and comment of generated summaries against a plain renderer kept here: recursion over
// the JSON tree of json::Parse (not the summary tree), escaping byte by byte, every number
// written from its double, every text masked on its own. Each summary comes from a fixed
// seed, so a failure names a summary that can be made again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/links/links.h"
#include "report/report.h"
#include "report/report_internal.h"
#include "report/testing.h"
#include "summary/number.h"
#include "support/json.h"
#include "support/text.h"

namespace tallyvane::report {
namespace {

using json::Value;

// --- the plain renderer ------------------------------------------------------------------

std::string escaped(std::string_view s, bool markdown) {
  // Bytes outside the seven cases, those from 0x80 up included, pass through as they are. Only the
  // markdown form writes line breaks as references: "a\nb" becomes "a&#10;b" for the comment but
  // keeps its raw line feed for the page.
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\n':
        out += markdown ? "&#10;" : "\n";
        break;
      case '\r':
        out += markdown ? "&#13;" : "\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Renders one value tree as the nested list alone, without the frame around it. With markdown
// false it gives the page's list, with true the comment's; nothing else differs between the two.
struct Plain {
  std::vector<std::string> secrets;
  bool markdown;

  // Runs one pass per secret, each over the result of the pass before, so the order of the list
  // counts when secrets overlap.
  std::string masked(std::string text) const {
    for (const std::string& secret : secrets) text = RedactSecrets(std::move(text), {secret});
    return text;
  }

  // Null, true and false have no form of their own and all come out as "Invalid". A string is
  // masked first, then escaped, and only then may be wrapped in an anchor.
  std::string leaf(const Value& v) const {
    if (v.kind == Value::Kind::Number) return summary::FormatNumber(v.number);
    if (v.kind != Value::Kind::String) return "Invalid";
    const std::string text = masked(v.text);
    const std::string e = escaped(text, markdown);
    if (detail::isRequestURI(text)) return "<a href=\"" + e + "\" target=\"_blank\">" + e + "</a>";
    if (detail::parseSingleAddress(text)) return "<a href=\"mailto:" + e + "\">" + e + "</a>";
    return e;
  }

  // Unranked keys share 0 and so sort ahead of the ranked ones, which follow in table order from
  // 1.
  static int rank(std::string_view key) {
    for (std::size_t i = 0; i < std::size(detail::kRankedKeys); ++i) {
      if (detail::kRankedKeys[i] == key) return static_cast<int>(i) + 1;
    }
    return 0;
  }

  // Writes the list at d tabs and leaves out the line break after the closing tag, so the caller
  // adds it. Items stand one tab deeper, which puts a nested list at d + 2: the root's items have
  // one tab, the lists inside them two.
  void list(const Value& v, std::size_t d, std::string& out) const {
    const std::string tabs(d, '\t');
    out += tabs + "<ul>\n";
    const auto item = [&](const Value& value) {
      const bool nested = value.IsArray() || value.IsObject();
      if (nested) {
        out += "\n";
        list(value, d + 2, out);
        out += "\n" + tabs + "\t</li>\n";
      } else {
        out += leaf(value) + "</li>\n";
      }
      return nested;
    };
    if (v.IsObject()) {
      std::vector<const json::Member*> members;
      for (const json::Member& m : v.members) members.push_back(&m);
      // The sort must be stable: members of equal rank, repeated keys among them, keep the order
      // they have in the value tree. Pointers are sorted, so the tree itself stays as it was.
      std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
        return rank(a->first) < rank(b->first);
      });
      for (const json::Member* m : members) {
        // The masked key serves as both id and label, while the sort above ranks the raw key.
        const std::string key = escaped(masked(m->first), markdown);
        out += tabs + "\t<li class=\"entry\" id=\"" + key + "\"><span class=\"key\"><strong>" +
               key + ":</strong></span>";
        // A scalar is parted from its label by a blank; a nested list starts on a new line, so a
        // blank there would be a stray byte in the comparison.
        const bool nested = m->second.IsArray() || m->second.IsObject();
        if (!nested) out += " ";
        item(m->second);
      }
    } else if (v.IsArray()) {
      for (const Value& value : v.items) {
        out += tabs + "\t<li>";
        item(value);
      }
    }
    out += tabs + "</ul>";
  }
};

// The document of `{}` around the list of `summary`: the frame is the same for every tree.
std::string framed(std::string_view emptyDocument, const std::string& list) {
  // This is what Plain::list writes for an empty object at depth 0, which is why a rendered list
  // can take its place byte for byte.
  constexpr std::string_view kEmptyList = "<ul>\n</ul>";
  const std::size_t at = emptyDocument.find(kEmptyList);
  EXPECT_NE(at, std::string_view::npos);
  return std::string(emptyDocument.substr(0, at)) + list +
         std::string(emptyDocument.substr(at + kEmptyList.size()));
}

// --- the generator -----------------------------------------------------------------------

// A summary as JSON text, shaped like Braintrust's and holding the awkward cases: numbers in
// every literal form, texts to escape, links and addresses, JSON escapes and broken UTF-8,
// repeated keys, long texts, ranked keys and the secrets.
class Generator {
 public:
  // Planted must not be empty, because text() and key() pick an index modulo its size.
  Generator(unsigned seed, std::vector<std::string> planted)
      : rng_(seed), planted_(std::move(planted)) {}

  // The last member's key is random and may be "scores" or "metrics" again, which gives a repeated
  // key at the top level too.
  std::string Summary(int experiments) {
    std::string out = "{";
    out += R"("project_name": "support-bot", "experiment_name": "pr-1432-demo", )";
    out += R"("scores": )" + scores(20) + ", ";
    out += R"("metrics": )" + object(2, 10) + ", ";
    out += R"("experiments": [)";
    for (int i = 0; i < experiments; ++i) out += (i ? ", " : "") + object(3, 12);
    out += "], " + key() + ": " + value(2) + "}";
    return out;
  }

 private:
  // Needs n above 0. The remainder is taken directly because the standard leaves the results of
  // its distribution classes to each library.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  std::string number() {
    // Some literals hold more digits than a double can: 9007199254740993 is 2^53 + 1 and is read
    // as 9007199254740992, so a writer that copied the literal would not match.
    static const char* const kLiterals[] = {
        "0",
        "-0",
        "1",
        "0.5",
        "1.0",
        "100",
        "1e5",
        "-2.5E-3",
        "0.30000000000000004",
        "123456789012345",
        "1234567890123456789",
        "0.000001",
        "2.50",
        "1E+2",
        "-0.0",
        "9007199254740993",
        "1e-7",
        "0.1",
        "17",
        "-42",
    };
    if (pick(3) == 0) return kLiterals[pick(std::size(kLiterals))];
    std::string s = pick(4) == 0 ? "-" : "";
    // Going through std::to_string keeps leading zeros out of the integer part, which JSON
    // forbids.
    s += std::to_string(pick(5) == 0 ? pick(100000) : pick(10));
    if (pick(2) == 0) {
      s += ".";
      // The count runs from 1 to 18, as JSON wants at least one digit after the point.
      for (std::size_t n = 1 + pick(18); n > 0; --n) s += static_cast<char>('0' + pick(10));
    }
    // Exponents run from -15 to 14. The cast comes before the subtraction because an unsigned 3 -
    // 15 would wrap round to a huge number.
    if (pick(10) == 0) s += "e" + std::to_string(static_cast<int>(pick(30)) - 15);
    return s;
  }

  // A text as it stands in the JSON: quotes and escapes included.
  std::string text() {
    // The double backslashes leave JSON escapes in the text for the parser to decode, while \xff
    // and \xfe go in as raw bytes.
    static const char* const kTexts[] = {
        "https://www.braintrust.dev/app/acme/p/support-bot/experiments/pr-1432",
        "http://example.com/a?b=c&d=<e>",
        "mailto:ana@acme.example",
        "/relative/path",
        "*",
        "ana@acme.example",
        "Ana Lima <ana@acme.example>",
        "Baseline on \\\"main\\\" <nightly> & friends",
        "it's",
        "line one\\nline two\\r\\n",
        "tab\\there",
        "caf\\u00e9 \\ud83d\\ude00 lone \\ud800 end",
        "\\/escaped\\/slash",
        "größeres Kontextfenster, 長い文脈",
        "broken \xff\xfe bytes",
        "",
        "plain",
        "=?utf-8?q?Ana?= <ana@acme.example>",
        "https://x.example/%zz",
    };
    const std::size_t kind = pick(10);
    std::string t;
    if (kind < 5) {
      t = kTexts[pick(std::size(kTexts))];
    } else if (kind < 8) {
      t = words(1 + pick(12));
    } else if (kind == 8) {
      t = words(200 + pick(400));  // past the writer's slice of 1024 bytes
    } else {
      // No blank is put between the words and the secret, so it can stand as
      // "alphabench-key-0123456789" and masking has to find it inside a longer run.
      t = words(pick(3)) + planted_[pick(planted_.size())] + words(pick(3));
    }
    return "\"" + t + "\"";
  }

  std::string words(std::size_t n) {
    static const char* const kWords[] = {"alpha", "b&c", "<d>", "e\\\"f", "g'h", "ünï",
                                         "x",     "y",   "ok",  "dash-",  "%41", "\\n"};
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
      s += (i ? " " : "") + std::string(kWords[pick(std::size(kWords))]);
    return s;
  }

  std::string key() {
    static const char* const kKeys[] = {
        "name",
        "score",
        "diff",
        "improvements",
        "regressions",
        "metric",
        "unit",
        "scores",
        "metrics",
        "project_url",
        "experiment_url",
        "id",
        "created",
        "owner",
        "tags",
        "a&b",
        "<k>",
        "q\\\"uote",
        "é",
        "",
        "metadata",
        "repo_info",
        "comparison_experiment_name",
    };
    // About one key in twelve is a planted secret, so masking is tried on ids and labels as well
    // as on texts.
    if (pick(12) == 0) return "\"" + planted_[pick(planted_.size())] + "\"";
    return "\"" + std::string(kKeys[pick(std::size(kKeys))]) + "\"";
  }

  std::string value(int depth) {
    // At depth 0 only kinds 0 to 6 can be drawn, all scalars. Objects and arrays pass depth - 1
    // on, and this is what ends the recursion.
    const std::size_t kind = pick(depth > 0 ? 10 : 7);
    if (kind < 3) return number();
    if (kind < 6) return text();
    if (kind == 6) return pick(3) == 0 ? "null" : pick(2) ? "true" : "false";
    if (kind < 9) return object(depth - 1, 1 + pick(10));
    std::string out = "[";
    // n counts down, so the last element is the one with n == 1 and gets no comma; a draw of 0
    // gives an empty array.
    for (std::size_t n = pick(6); n > 0; --n) out += value(depth - 1) + (n > 1 ? ", " : "");
    return out + "]";
  }

  // Members drawn from a small set of keys, so some repeat.
  std::string object(int depth, std::size_t members) {
    std::string out = "{";
    for (std::size_t i = 0; i < members; ++i) out += (i ? ", " : "") + key() + ": " + value(depth);
    return out + "}";
  }

  std::string scores(std::size_t n) {
    std::string out = "{";
    for (std::size_t i = 0; i < n; ++i) {
      out += (i ? ", " : "") + std::string("\"Score") + std::to_string(i) +
             "\": {\"name\": \"Score" + std::to_string(i) + "\", \"score\": " + number() +
             ", \"diff\": " + number() + ", \"improvements\": " + std::to_string(pick(40)) +
             ", \"regressions\": " + std::to_string(pick(40)) + "}";
    }
    return out + "}";
  }

  // Each draw moves this shared state on, so one draw added or removed anywhere changes all that
  // follows it for every seed.
  std::mt19937 rng_;
  // These are pasted between JSON quotes unescaped, so none may hold a quote, a backslash or a
  // control character.
  std::vector<std::string> planted_;
};

// The secrets here are the ones to mask. The test plants the same three strings whatever the case,
// so a case with an empty list expects them to show unmasked.
struct Case {
  unsigned seed;
  int experiments;
  std::vector<std::string> secrets;
};

// The secrets of a run: the usual two, one with blanks around it, and a one-letter one that
// is never masked (too short) yet stands in nearly every text.
const Case kCases[] = {
    {1, 5, {}},
    {2, 20, {"bench-key-0123456789"}},
    {3, 40, {"e"}},
    {4, 40, {"  ghp_0123456789abcdefABCDEF  ", "bench-key-0123456789"}},
    {5, 80, {"x", "bench-key-0123456789", "e"}},
    {6, 10, {"ghp_0123456789abcdefABCDEF"}},
    {7, 120, {"e", "ghp_0123456789abcdefABCDEF"}},
    {8, 3, {}},
};

class Generated : public ::testing::TestWithParam<Case> {};

TEST_P(Generated, PageAndCommentAreThePlainRenderersBytes) {
  const Case& c = GetParam();
  std::vector<std::string> planted{"ghp_0123456789abcdefABCDEF", "bench-key-0123456789", "e"};
  // One tree reads this string in place, so it must outlive the trees; being declared before them,
  // it is destroyed after them.
  const std::string jsonText = Generator(c.seed, planted).Summary(c.experiments);
  const Result<Value> value = json::Parse(jsonText);
  ASSERT_TRUE(value) << value.error().Message();
  constexpr std::string_view kName = "pr-1432 <demo> & co";

  // The tree a run decodes, holding the text, and the one reading the text in place.
  Result<SummaryTree> trees[] = {DecodeOwnedSummary(jsonText, c.secrets),
                                 DecodeSummary(jsonText, c.secrets)};
  for (const Result<SummaryTree>& tree : trees) {
    ASSERT_TRUE(tree) << tree.error().Message();

    // The page, whole, then with a limit of exactly its size (fitted, nothing cut) and one
    // byte less (cut).
    std::string list;
    Plain{c.secrets, false}.list(*value, 0, list);
    // The frame comes from the code under test, given the same name, so only the list is checked
    // independently here.
    const std::string page = framed(*ConvertJSONToHTML("{}", kName, false), list);
    for (const std::size_t limit : {kPageLimit, page.size(), page.size() - 1}) {
      struct : PageSink {
        // Write may be called many times for one page, so it appends. Each limit gets a new sink,
        // which starts empty.
        Status Write(std::string_view bytes) override {
          text += bytes;
          return {};
        }
        std::string text;
      } sink;
      ASSERT_TRUE(WritePage(*tree, kName, sink, limit));
      if (limit >= page.size()) {
        EXPECT_EQ(sink.text, page) << "seed " << c.seed << ", limit " << limit;
      } else {
        // A cut page is not compared byte for byte, only for its size and its note.
        EXPECT_LE(sink.text.size(), limit) << "seed " << c.seed;
        EXPECT_NE(sink.text.find("the page stops at its size limit"), std::string::npos);
      }
    }

    // The comment's fragment the same way, in code points.
    std::string markdownList;
    Plain{c.secrets, true}.list(*value, 0, markdownList);
    const std::string fragment = framed(*ConvertJSONToHTML("{}", kName, true), markdownList);
    const std::size_t points = CodePointCount(fragment);
    // The first budget is far too large, the second exact. Both must give the same bytes, which
    // catches a count that is off by one.
    EXPECT_EQ(FitFragment(*tree, kName, {points * 10}), fragment) << "seed " << c.seed;
    EXPECT_EQ(FitFragment(*tree, kName, {points}), fragment) << "seed " << c.seed;
    // Budgets are in code points, so one below the exact count must force a cut, however many
    // bytes the fragment has.
    const std::string cut = FitFragment(*tree, kName, {points - 1});
    EXPECT_LE(CodePointCount(cut), points - 1) << "seed " << c.seed;
    EXPECT_NE(cut.find("the whole summary is in summary.html"), std::string::npos);
  }
}

// The test names end in the index, not the seed: seed 1 runs as /0 and seed 8 as /7.
INSTANTIATE_TEST_SUITE_P(Summaries, Generated, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace tallyvane::report
