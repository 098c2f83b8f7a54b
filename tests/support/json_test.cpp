/*
 * Pins down the JSON reader and the string writer: which texts parse, what value tree they give,
 * which message and offset a bad text yields, and how strings are escaped. Many tests are tables
 * whose loop hands a text to Parse, makes sure a value or an error came back, and only then looks
 * inside it. Others build trees by hand or work on a small thread stack, because deep nesting must
 * not use up the call stack. The tests share a few helpers but no changing state, so they can run
 * in any order.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tallyvane::json {
namespace {

using Kind = Value::Kind;

// U+FFFD in UTF-8, the text that stands in for bad bytes and lone surrogates.
const char kFFFD[] = "\xef\xbf\xbd";

// A depth of 3 with brackets gives "[[[]]]", so the depth equals the number of opening characters.
std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

// A text must hold exactly one value with nothing but blanks around it. A bare number or string is
// enough, while a second value, a comment, a trailing comma or a byte-order mark makes the whole
// text invalid.
TEST(JSONParse, AcceptsAndRejectsWholeTexts) {
  struct Case {
    std::string in;
    bool ok;
  } cases[] = {
      {"null", true},
      {"{}", true},
      {"[]", true},
      {" \t\r\n{ } \n", true},
      {R"("top")", true},
      {"12", true},
      {"true", true},
      {"false", true},
      {R"({"a":[1,{"b":null}],"c":"d"})", true},
      {"", false},
      {" \t\r\n", false},
      {"{} x", false},
      {"{}{}", false},
      {"1 2", false},
      {"\xef\xbb\xbf{}", false},  // byte-order mark
      {"{} // note", false},
      {"/* note */ {}", false},
      {"[1,]", false},
      {R"({"a":1,})", false},
      {"['a']", false},
      {"NaN", false},
      {"Infinity", false},
      {"-Infinity", false},
      {"01", false},
      {"[01]", false},
      {"+1", false},
      {".5", false},
      {"1.", false},
      {"1.e2", false},
      {"1e", false},
      {"1e+", false},
      {"-", false},
      {"--1", false},
      {"\f{}", false},  // form feed is no JSON blank
      {"{\"a\" 1}", false},
      {"{1:2}", false},
      {"[1 2]", false},
      {"tru", false},
      {"nulL", false},
      {"{\"a\":1", false},
      {"[", false},
      {R"("open)", false},
      {"\"a\x00\"", false},
  };
  for (const auto& c : cases) {
    const auto got = Parse(c.in);
    // The parser's message is added only on failure, since there is no error to read when a value
    // came back.
    EXPECT_EQ(got.has_value(), c.ok) << c.in << (got ? "" : " -> " + got.error().Message());
  }
}

TEST(JSONParse, TopLevelKindsAreLeftToTheCaller) {
  struct Case {
    const char* in;
    Kind kind;
  } cases[] = {
      {"null", Kind::Null},    {"true", Kind::Bool}, {"-1.5", Kind::Number},
      {"\"s\"", Kind::String}, {"[1]", Kind::Array}, {"{\"k\":1}", Kind::Object},
  };
  for (const auto& c : cases) {
    const auto got = Parse(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(got->kind, c.kind) << c.in;
  }
}

// Decoding errors name what they found by these words ("cannot unmarshal boolean into ..."),
// so each value the reader can produce must come out with the word JSON itself uses.
TEST(JSONKindName, NamesWhatTheReaderDecoded) {
  // The kind follows the syntax, not the content: the quoted "null" is a string.
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"null", "null"},    {"false", "boolean"}, {"true", "boolean"},      {"-0.5e1", "number"},
      {"0", "number"},     {R"("")", "string"},  {R"("null")", "string"},  {"[]", "array"},
      {"[null]", "array"}, {"{}", "object"},     {R"({"a":1})", "object"},
  };
  for (const auto& c : cases) {
    const auto value = Parse(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().Message();
    EXPECT_EQ(KindName(value->kind), c.want) << c.text;
  }
}

TEST(JSONParse, DecodesANestedDocument) {
  const auto got = Parse(R"({"s":"x","n":-2,"b":false,"z":null,"a":[true,{"k":[]}]})");
  ASSERT_TRUE(got) << got.error().Message();
  // Members keep the order of the text, which is what lets the checks below go by index.
  ASSERT_EQ(got->members.size(), 5u);
  EXPECT_EQ(got->members[0].first, "s");
  EXPECT_EQ(got->members[0].second.text, "x");
  EXPECT_EQ(got->members[1].second.number, -2);
  EXPECT_EQ(got->members[2].second.kind, Kind::Bool);
  EXPECT_FALSE(got->members[2].second.boolean);
  EXPECT_TRUE(got->members[3].second.IsNull());
  const Value& a = got->members[4].second;
  ASSERT_EQ(a.items.size(), 2u);
  EXPECT_TRUE(a.items[0].boolean);
  ASSERT_TRUE(a.items[1].IsObject());
  EXPECT_TRUE(a.items[1].members[0].second.IsArray());
}

TEST(JSONParse, DepthLimitCountsTheTopLevel) {
  // The outermost array is level one, so exactly kMaxDepth brackets pass and one more fails.
  EXPECT_TRUE(Parse(nested(kMaxDepth, '[', ']')));
  EXPECT_FALSE(Parse(nested(kMaxDepth + 1, '[', ']')));

  std::string objects;
  for (std::size_t i = 0; i < kMaxDepth; ++i) objects += "{\"a\":";
  // The innermost null opens no level, so this text sits exactly at the limit.
  objects += "null" + std::string(kMaxDepth, '}');
  const auto ok = Parse(objects);
  ASSERT_TRUE(ok) << ok.error().Message();

  std::string deeper;
  for (std::size_t i = 0; i < kMaxDepth; ++i) deeper += "{\"a\":";
  deeper += "{}" + std::string(kMaxDepth, '}');
  const auto bad = Parse(deeper);
  ASSERT_FALSE(bad);
  // Each prefix is five characters long, so the brace that goes one level too deep stands at 5 *
  // 10000 = 50000.
  EXPECT_EQ(bad.error().Message(),
            "exceeded max depth of 10000 at offset " + std::to_string(5 * kMaxDepth));
}

// Writes members in stored order, so a comparison catches a wrong position as well as a wrong
// value. Only the text of a value is shown, hence the string values in the cases.
std::string keysOf(const Value& v) {
  std::string out;
  for (const auto& [key, value] : v.members) out += key + "=" + value.text + " ";
  return out;
}

TEST(JSONParse, RepeatedKeyKeepsLastValueAtLastPlace) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"a":"1","b":"2","a":"3"})", "b=2 a=3 "},
      {R"({"a":"1","a":"2","a":"3"})", "a=3 "},
      {R"({"a":"1","b":"2","a":"3","b":"4","c":"5"})", "a=3 b=4 c=5 "},
      {R"({"A":"1","a":"2"})", "A=1 a=2 "},  // keys compare exactly
  };
  for (const auto& c : cases) {
    const auto got = Parse(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(keysOf(*got), c.want) << c.in;
  }
}

TEST(JSONParse, RepeatedKeysMatchASimpleModel) {
  // Objects of many sizes and key pools, so the short scan, the hash index and the
  // dropping of replaced members all run; the model erases and re-appends on each repeat.
  std::mt19937 random(20240501);
  // A pool of 1 leaves a single member however long the object is, while 500 keys with 5 members
  // will seldom repeat.
  for (int pool : {1, 3, 9, 40, 500}) {
    for (int length : {5, 20, 200, 3000}) {
      std::vector<std::pair<std::string, std::string>> model;
      std::string text = "{";
      for (int i = 0; i < length; ++i) {
        const std::string key = "k" + std::to_string(random() % pool);
        // The running index makes each value unique, so a member that kept an older value shows up
        // in the comparison.
        const std::string value = std::to_string(i);
        text += "\"" + key + "\":\"" + value + "\",";
        // Erasing first and then appending puts the key at its latest place: a, b, a becomes b, a.
        std::erase_if(model, [&](const auto& m) { return m.first == key; });
        model.emplace_back(key, value);
      }
      // Turns the comma after the last member into the closing brace; this needs at least one
      // member.
      text.back() = '}';
      const auto got = Parse(text);
      ASSERT_TRUE(got) << got.error().Message();
      std::vector<std::pair<std::string, std::string>> members;
      for (const auto& [key, value] : got->members) members.emplace_back(key, value.text);
      EXPECT_EQ(members, model) << "pool " << pool << ", length " << length;
    }
  }
}

TEST(JSONParse, StringEscapesAndSurrogates) {
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {R"("\"\\\/")", "\"\\/"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
      {R"("\ud800")", kFFFD},
      {R"("\udc00")", kFFFD},
      {R"("\ud800x")", std::string(kFFFD) + "x"},
      {R"("\ud800\u0041")", std::string(kFFFD) + "A"},
      {R"("\ud800\ud800\udc00")", std::string(kFFFD) + "\xf0\x90\x80\x80"},
      {R"("\udc00\ud800")", std::string(kFFFD) + kFFFD},
      {R"("\ud800\n")", std::string(kFFFD) + "\n"},
      {"\"caf\xc3\xa9 \xe2\x82\xac\"", "caf\xc3\xa9 \xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    const auto got = Parse(c.in);
    ASSERT_TRUE(got) << c.in << " -> " << got.error().Message();
    EXPECT_EQ(got->text, c.want) << c.in;
  }
}

TEST(JSONParse, BadEscapesAndRawControlsAreErrors) {
  for (const char* in : {R"("\a")", R"("\x41")", R"("\'")", R"("\u12")", R"("\u12G4")",
                         R"("\ud800\u12")", "\"\\", "\"\t\"", "\"\n\"", "\"\x1f\""}) {
    EXPECT_FALSE(Parse(in)) << in;
  }
  EXPECT_TRUE(Parse("\"\x7f\""));  // DEL is no control character to JSON
}

// Invalid bytes do not make the parse fail. Each bad byte gets its own mark, so the two bytes of a
// cut-off sequence give two, and the good text around them stays.
TEST(JSONParse, InvalidUTF8BecomesOneReplacementPerByte) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\"a\xff"
       "b\"",
       std::string("a") + kFFFD + "b"},
      {"\"\xe2\x82\"", std::string(kFFFD) + kFFFD},              // truncated sequence
      {"\"\xc0\xaf\"", std::string(kFFFD) + kFFFD},              // overlong
      {"\"\xed\xa0\x80\"", std::string(kFFFD) + kFFFD + kFFFD},  // encoded surrogate
      {"\"\x80\\n\xfe\"", std::string(kFFFD) + "\n" + kFFFD},
  };
  for (const auto& c : cases) {
    const auto got = Parse(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(got->text, c.want) << c.in;
  }
  // Keys are repaired like values, here once from a raw bad byte and once from an escaped lone
  // surrogate.
  const auto key = Parse("{\"k\xff\":1,\"k\\ud800\":2}");
  ASSERT_TRUE(key);
  // Both keys repair to the same text, so the second replaces the first.
  ASSERT_EQ(key->members.size(), 1u);
  EXPECT_EQ(key->members[0].first, std::string("k") + kFFFD);
  EXPECT_EQ(key->members[0].second.number, 2);
}

// The two ends of the range differ: a number too small for a double becomes a zero that keeps its
// sign, while one too large is an error. A zero mantissa stays zero however large the exponent is.
TEST(JSONParse, Numbers) {
  struct Case {
    const char* in;
    double want;
  } cases[] = {
      {"0", 0},
      {"-0", -0.0},
      {"0.1", 0.1},
      {"12345678901234567890", 12345678901234567890.0},
      {"-42", -42},
      {"1E2", 100},
      {"1e+2", 100},
      {"25e-1", 2.5},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"0.000001e-400", 0},
      {"0e999999999999999999999", 0},
  };
  for (const auto& c : cases) {
    const auto got = Parse(c.in);
    ASSERT_TRUE(got) << c.in << " -> " << got.error().Message();
    EXPECT_EQ(got->number, c.want) << c.in;
    // Zero and negative zero compare equal, so the sign needs its own check.
    EXPECT_EQ(std::signbit(got->number), std::signbit(c.want)) << c.in;
    // The source spelling is kept beside the double, so "1E2" stays "1E2" and is not rewritten as
    // 100.
    EXPECT_EQ(got->text, c.in);
  }
  // The third text lies just far enough above the largest double that rounding cannot bring it
  // back into range.
  for (const char* in : {"1e400", "-1e400", "1.7976931348623159e308", "1e999999999999999999999"}) {
    const auto got = Parse(in);
    ASSERT_FALSE(got) << in;
    EXPECT_EQ(got.error().Message(), "number " + std::string(in) + " out of range at offset 0");
  }
}

// Offsets count bytes from zero and point at the character that could not be accepted: in {"a":1}
// x that is the x at 8. A number out of range is reported at its first character instead. Input
// that simply ends gets no offset. A valid multi-byte character is named by its code point and a
// stray byte by its hex value.
TEST(JSONParse, ErrorMessagesSayWhatAndWhere) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"{\"a\":1} x", "invalid character 'x' after top-level value at offset 8"},
      {"{\"a\" }", "invalid character '}' after object key at offset 5"},
      {"{\"a\":1,}",
       "invalid character '}' looking for beginning of object key string at offset 7"},
      {"[1,]", "invalid character ']' looking for beginning of value at offset 3"},
      {"[1 2]", "invalid character '2' after array element at offset 3"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair at offset 7"},
      {"\xef\xbb\xbf{}", "invalid character U+FEFF looking for beginning of value at offset 0"},
      {"\xff", "invalid character '\\xff' looking for beginning of value at offset 0"},
      {std::string("[\0]", 3),
       "invalid character '\\x00' looking for beginning of value at offset 1"},
      {"'a'", "invalid character '\\'' looking for beginning of value at offset 0"},
      {"\"a\nb\"", "invalid character '\\n' in string literal at offset 2"},
      {"\"\\q\"", "invalid character 'q' in string escape code at offset 2"},
      {"\"\\u12x4\"", "invalid character 'x' in \\u hexadecimal character escape at offset 5"},
      {"[tx]", "invalid character 'x' in literal true (expecting 'r') at offset 2"},
      {"-a", "invalid character 'a' in numeric literal at offset 1"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal at offset 2"},
      {"[1e]", "invalid character ']' in exponent of numeric literal at offset 3"},
      {"{\"n\":[1e400]}", "number 1e400 out of range at offset 6"},
  };
  for (const auto& c : cases) {
    const auto got = Parse(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().Message(), c.want) << c.in;
  }
}

TEST(JSONParse, ErrorsDoNotEchoLongInput) {
  const std::string digits(5000, '9');
  // The number has over 5000 characters, so a message that quoted it in full would break the limit
  // below. Its offset is 1 because of the opening bracket.
  const auto got = Parse("[" + digits + "e400]");
  ASSERT_FALSE(got);
  EXPECT_LT(got.error().Message().size(), 120u) << got.error().Message();
  EXPECT_NE(got.error().Message().find("at offset 1"), std::string::npos);
}

TEST(JSONParse, DecodesASummaryPayload) {
  const auto got = Parse(R"({
  "project_name": "support-bot",
  "experiment_url": "https://www.braintrust.dev/app/acme/p/support-bot/experiments/pr-1432",
  "scores": {
    "Factuality": {"name": "Factuality", "score": 0.8125, "diff": 0.0625, "improvements": 7},
    "ToxicityFree": {"name": "ToxicityFree", "score": 1, "improvements": 0, "regressions": 0}
  },
  "metrics": {
    "estimated_cost": {"name": "estimated_cost", "metric": 0.00041, "unit": "$", "diff": 0.00002}
  }
}
)");
  ASSERT_TRUE(got) << got.error().Message();
  const Value* scores = got->Find("scores");
  // A missing member comes back as nullptr, so each step is checked before the next lookup goes
  // through it.
  ASSERT_NE(scores, nullptr);
  const Value* factuality = scores->Find("Factuality");
  ASSERT_NE(factuality, nullptr);
  EXPECT_EQ(factuality->Find("score")->number, 0.8125);
  EXPECT_EQ(got->Find("metrics")->Find("estimated_cost")->Find("diff")->text, "0.00002");
}

// Lookup ignores letter case and takes the last match, even when an earlier key matches exactly:
// "id" finds the value of the later "ID". Parsing is stricter and keeps both as separate members.
// Only whole keys match, so "i" finds nothing.
TEST(JSONValue, FindPrefersNothingButTheLastMatch) {
  const auto got = Parse(R"({"id":"a","ID":"b","Base_Exp_ID":"c","other":"d"})");
  ASSERT_TRUE(got);
  struct Case {
    const char* key;
    const char* want;  // nullptr: no member
  } cases[] = {
      {"id", "b"},  // the later, case-folded "ID" overwrites, as field decoding does
      {"Id", "b"},    {"base_exp_id", "c"}, {"other", "d"},
      {"OTHER", "d"}, {"missing", nullptr}, {"i", nullptr},
  };
  for (const auto& c : cases) {
    const Value* v = got->Find(c.key);
    if (c.want == nullptr) {
      EXPECT_EQ(v, nullptr) << c.key;
    } else {
      ASSERT_NE(v, nullptr) << c.key;
      EXPECT_EQ(v->text, c.want) << c.key;
    }
  }
  // With the order swapped the last member wins again, whichever spelling is asked for.
  const auto exactLast = Parse(R"({"ID":"a","id":"b"})");
  ASSERT_TRUE(exactLast);
  EXPECT_EQ(exactLast->Find("id")->text, "b");
  EXPECT_EQ(exactLast->Find("ID")->text, "b");
  // An array and a default value have no members, so a lookup finds nothing, even for a key that
  // looks like an index.
  EXPECT_EQ(Parse("[1]")->Find("0"), nullptr);
  EXPECT_EQ(Value().Find("a"), nullptr);
}

// A chain in which each array holds the next, built without the reader.
Value handBuiltChain(std::size_t depth) {
  Value root;
  root.kind = Kind::Array;
  Value* at = &root;
  // Starts at 1 because the root is already the first level.
  for (std::size_t i = 1; i < depth; ++i) {
    at->items.emplace_back().kind = Kind::Array;
    // Each array receives just one element, so no later append moves the one that `at` points to.
    at = &at->items.back();
  }
  return root;
}

// Follows the first item of each level in a loop, so measuring a deep chain uses no extra stack.
// An array with no items counts as 1 and "[[[]]]" as 3.
std::size_t chainDepth(const Value& v) {
  std::size_t depth = 1;
  for (const Value* at = &v; !at->items.empty(); at = &at->items[0]) ++depth;
  return depth;
}

// Runs `body` on a thread whose stack is far too small for a walk that recurses once per
// level of a deep tree, so such a walk crashes the test instead of passing by luck.
void onSmallStack(void (*body)()) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // With 512 KiB, 10000 levels leave about 52 bytes for each call and 100000 levels about 5, too
  // little for a stack frame per level.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t thread;
  // The thread function takes one void pointer, so the body travels as that argument and is cast
  // back here. A lambda without captures converts to the plain function pointer that
  // pthread_create needs.
  const auto trampoline = [](void* arg) -> void* {
    reinterpret_cast<void (*)()>(arg)();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, reinterpret_cast<void*>(body)), 0);
  pthread_attr_destroy(&attr);
  // Waiting here keeps the body from outliving the call, so its checks have run before the test
  // goes on.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(JSONValue, DeepTreesTearDownAndCopyWithoutRecursion) {
  onSmallStack([] {
    // The tree is a local of this body, so reading it and tearing it down both happen on the small
    // stack.
    auto parsed = Parse(nested(kMaxDepth, '[', ']'));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(chainDepth(*parsed), kMaxDepth);
  });
  // Ten times deeper than the reader allows, built by hand.
  onSmallStack([] {
    constexpr std::size_t kDeep = 100000;
    Value chain = handBuiltChain(kDeep);
    // Copy construction and copy assignment are exercised separately, and all three chains are
    // torn down when the body ends.
    Value copy = chain;
    EXPECT_EQ(chainDepth(copy), kDeep);
    Value assigned;
    assigned = copy;
    EXPECT_EQ(chainDepth(assigned), kDeep);
  });
}

// Looks at both the number and its text, and at values inside nested arrays and objects, so a copy
// that drops a field or a level is noticed.
TEST(JSONValue, CopyKeepsEveryPart) {
  const Value original = *Parse(R"({"a":[1.5,"x",{"b":true}],"n":null})");
  Value copy = original;
  ASSERT_EQ(copy.members.size(), 2u);
  const Value& a = copy.members[0].second;
  ASSERT_EQ(a.items.size(), 3u);
  EXPECT_EQ(a.items[0].number, 1.5);
  EXPECT_EQ(a.items[0].text, "1.5");
  EXPECT_EQ(a.items[1].text, "x");
  EXPECT_EQ(a.items[2].members[0].first, "b");
  EXPECT_TRUE(a.items[2].members[0].second.boolean);
  EXPECT_TRUE(copy.members[1].second.IsNull());
  const Value& same = copy;
  copy = same;  // self-assignment leaves the value intact
  EXPECT_EQ(copy.members[0].second.items[1].text, "x");
}

TEST(JSONAppendString, Escapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l1\nl2\r\tx", R"("l1\nl2\r\tx")"},
      {std::string("\0\x01\x1f\b\f", 5), R"("\u0000\u0001\u001f\u0008\u000c")"},
      {"\x7f", "\"\x7f\""},
      {"<details>&amp;</details>", R"("<details>&amp;</details>")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u2028b\u2029")"},
      {"x\xff"
       "y",
       R"("x\ufffdy")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    // The prefix must survive, since the function appends to the string and does not replace it.
    std::string out = "prefix:";
    AppendString(out, c.in);
    EXPECT_EQ(out, "prefix:" + c.want) << c.in;
  }
}

TEST(JSONAppendString, RoundTripsThroughTheReader) {
  // Mixes characters that are escaped with ones written as they are. The text has to be valid
  // UTF-8, because a bad byte would come back as U+FFFD and not as itself.
  const std::string in = "<a href=\"x\">\n\t\\ \xe2\x80\xa8 \x01 caf\xc3\xa9</a>";
  std::string out;
  AppendString(out, in);
  const auto back = Parse(out);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->text, in);
}

}  // namespace
}  // namespace tallyvane::json
