/*
 * Checks how a CI run's pull-request address becomes a comment on GitHub, first through the small
 * helpers and then end to end. The helper tests are tables over address parsing, rate-limit
 * phrases and headers, local times and JSON bodies. The end-to-end tests call commentOnGithubPR
 * against a loopback FakeGitHub: a GET for the number in the address, then a POST on the number in
 * that reply. They compare the error text and count the recorded requests, which shows whether a
 * step was sent, repeated or held back. Reset times are offsets from kFixedSeconds because the
 * injected clock stands still there.
 */
#include "github/github.h"
#include "github/github_internal.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fake_github.h"
#include "support/json.h"

namespace tallyvane::github {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeGitHub;
using testing::FixedTime;
using testing::kFixedSeconds;
using testing::LogCapture;
using testing::Reply;

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // The old value is copied into a string at once, because the pointer from getenv may no longer
    // hold it after setenv changes the same variable.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    // An empty optional means TZ was not set at all, which differs from TZ set to an empty string,
    // so the two cases are put back differently. The tzset call afterwards makes the C library
    // drop the test's zone.
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// Digits must follow "/pull/" directly. In "/pull//pull/5" the first "/pull/" has none, so the
// search goes on and finds 5. Leading zeros do not matter (007 gives 7), and the largest int64
// still parses.
TEST(GetPrNumber, TakesTheFirstPullNumber) {
  struct Case {
    const char* url;
    std::int64_t want;
  } cases[] = {
      {"https://github.com/o/r/pull/123", 123},
      {"https://github.com/o/r/pull/123/files", 123},
      {"https://github.com/o/r/pull/007", 7},
      {"https://github.com/o/r/pull//pull/5", 5},
      {"/pull/9223372036854775807", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    const auto got = getPrNumber(c.url);
    ASSERT_TRUE(got.has_value()) << c.url << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.url;
  }
}

// Two different errors: no digits after "/pull/" quotes the whole address, while digits that do
// not fit an int64 quote just the digits. 9223372036854775808 is one past the largest value.
// "/pulls/123" does not match, because an "s" stands where the slash is needed.
TEST(GetPrNumber, Failures) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://github.com/o/r/pulls/123",
       "no PR number found in URL: https://github.com/o/r/pulls/123"},
      {"https://github.com/o/r/pull/x1",
       "no PR number found in URL: https://github.com/o/r/pull/x1"},
      {"", "no PR number found in URL: "},
      {"https://github.com/o/r/pull/99999999999999999999",
       "failed to parse PR number: 99999999999999999999"},
      {"/pull/9223372036854775808", "failed to parse PR number: 9223372036854775808"},
  };
  for (const auto& c : cases) {
    const auto got = getPrNumber(c.url);
    ASSERT_FALSE(got.has_value()) << c.url;
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// The distance is rounded without its sign: 59'500 ms becomes 60 s and prints as 1m00s, 59'400 ms
// prints as 59s, and -500 ms becomes "1s ago". The wording follows the sign before rounding, so
// 400 and -400 both show 0s but in different phrases. Minutes do not roll over into hours: 3725 s
// is 62 * 60 + 5, hence 62m05s.
TEST(ResetPhrase, RoundsToWholeSecondsHalvesUp) {
  struct Case {
    std::int64_t untilMillis;  // from now to the reset
    const char* want;
  } cases[] = {
      {600'000, "[rate reset in 10m00s]"},
      {61'000, "[rate reset in 1m01s]"},
      {59'500, "[rate reset in 1m00s]"},
      {59'400, "[rate reset in 59s]"},
      {400, "[rate reset in 0s]"},
      {0, "[rate reset in 0s]"},
      {-400, "[rate limit was reset 0s ago]"},
      {-500, "[rate limit was reset 1s ago]"},
      {-3'725'000, "[rate limit was reset 62m05s ago]"},
  };
  for (const auto& c : cases) {
    // The reset time has whole seconds only, so the fraction is put into the clock: reset minus
    // now is then exactly untilMillis.
    const auto now = FixedTime() - milliseconds(c.untilMillis);
    EXPECT_EQ(detail::resetPhrase(kFixedSeconds, now), c.want) << c.untilMillis;
  }
}

// Plain arithmetic would overflow here: the smallest int64 minus the current seconds is out of
// range, and the largest no longer fits once seconds are turned into milliseconds. A wrapped
// result could show up as a minus sign inside the phrase, so none may appear.
TEST(ResetPhrase, ExtremeResetTimesStayWellFormed) {
  for (const std::int64_t reset :
       {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    const std::string phrase = detail::resetPhrase(reset, FixedTime());
    // The check for minutes starts at the first digit, because the word "limit" before it also
    // contains an "m" and would make the check pass for nothing.
    const std::string span = phrase.substr(phrase.find_first_of("0123456789"));
    EXPECT_EQ(phrase.find('-'), std::string::npos) << phrase;
    EXPECT_NE(span.find('m'), std::string::npos) << phrase;
  }
}

// POSIX zone strings count the offset westwards, so their sign is the reverse of the printed one:
// "ABC-05:30" is ahead of UTC and turns 13:00 into 18:30 +0530, while "XYZ+03" is behind it and
// turns 13:00:59 into 10:00:59 -0300.
TEST(FormatLocalTime, DateTimeOffsetAndZone) {
  struct Case {
    const char* zone;
    std::int64_t seconds;
    const char* want;
  };
  std::vector<Case> cases = {
      {"UTC", kFixedSeconds, "2024-05-01 13:00:00 +0000 UTC"},
      {"UTC", 0, "1970-01-01 00:00:00 +0000 UTC"},
      {"ABC-05:30", kFixedSeconds, "2024-05-01 18:30:00 +0530 ABC"},
      {"XYZ+03", kFixedSeconds + 59, "2024-05-01 10:00:59 -0300 XYZ"},
      // Past the years a calendar can hold, only the count is left to show.
      {"UTC", std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
  };
  // A named zone needs the system's zone database, so this row is added only where the file
  // exists. The date falls in summer time, hence +0200 and CEST.
  if (std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) {
    cases.push_back({"Europe/Berlin", kFixedSeconds, "2024-05-01 15:00:00 +0200 CEST"});
  }
  for (const auto& c : cases) {
    // The guard lives for one pass of the loop, so TZ is back to its old value before the next row
    // sets its own.
    ZoneGuard zone(c.zone);
    EXPECT_EQ(detail::formatLocalTime(c.seconds), c.want) << c.zone;
  }
}

// Header names match in any letter case. A value that is not a whole int64 counts as absent
// instead of being cut or clamped: "1.5" reads as 0, not 1, and twenty nines read as 0, not the
// maximum. A reset of "0" also means no reset time.
TEST(ReadRateLimit, HeaderValues) {
  struct Case {
    std::vector<http::Header> headers;
    std::int64_t limit, remaining;
    std::optional<std::int64_t> reset;
  } cases[] = {
      {{}, 0, 0, std::nullopt},
      {{{"X-RateLimit-Limit", "5000"},
        {"X-RateLimit-Remaining", "4999"},
        {"X-RateLimit-Reset", "1714569000"}},
       5000,
       4999,
       1714569000},
      {{{"x-ratelimit-limit", "60"}, {"x-ratelimit-remaining", "0"}}, 60, 0, std::nullopt},
      {{{"X-RateLimit-Limit", "lots"},
        {"X-RateLimit-Remaining", "1.5"},
        {"X-RateLimit-Reset", "0"}},
       0,
       0,
       std::nullopt},
      {{{"X-RateLimit-Limit", "99999999999999999999"}, {"X-RateLimit-Reset", "soon"}},
       0,
       0,
       std::nullopt},
  };
  for (const auto& c : cases) {
    http::Response response;
    response.status = 200;
    response.headers = c.headers;
    const auto rate = detail::readRateLimit(response);
    EXPECT_EQ(rate.limit, c.limit);
    EXPECT_EQ(rate.remaining, c.remaining);
    EXPECT_EQ(rate.reset, c.reset);
  }
}

// Everything the body writer must escape, and the HTML it must leave alone.
const std::string kFragment =
    "<details>\n<summary>a & b</summary>\t\"q\" \\ \r\xE2\x80\xA8\xE2\x80\xA9\xFF\x01"
    "\xC3\xA9</details>";
const std::string kFragmentBody =
    R"({"body":"<details>\n<summary>a & b</summary>\t\"q\" \\ \r\u2028\u2029\ufffd\u0001)"
    "\xC3\xA9"
    R"(</details>"})"
    "\n";

TEST(CommentBody, CompactRecordWithHTMLLeftReadable) {
  EXPECT_EQ(detail::commentBody(kFragment), kFragmentBody);
  EXPECT_EQ(detail::commentBody(""), "{\"body\":\"\"}\n");
}

// A body that is blank, null or an object without a usable member is no error but gives 0, and the
// comment stage then posts on issue 0. The member name matches in any letter case, and a negative
// number is passed on unchanged.
TEST(PullRequestNumber, DecodesTheNumberMember) {
  struct Case {
    const char* body;
    std::int64_t want;
  } cases[] = {
      {"", 0},
      {" \r\n", 0},
      {"null", 0},
      {"{}", 0},
      {R"({"number":null})", 0},
      {R"({"title":"x","number":42})", 42},
      {R"({"Number":8})", 8},
      {R"({"number":-3})", -3},
      {R"({"number":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    const auto got = detail::pullRequestNumber(c.body);
    ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.body;
  }
}

// The notation counts, not just the value: 1.0 and 1e2 are whole numbers but are refused, as is a
// number in quotes. 9223372036854775808 is one past the int64 range. At the top level only an
// object or null is a record, so "[1]" and "7" fail.
TEST(PullRequestNumber, RejectsWhatIsNoIntegerRecord) {
  for (const char* body :
       {R"({"number":1.0})", R"({"number":1e2})", R"({"number":"5"})", R"({"number":true})",
        R"({"number":9223372036854775808})", "[1]", R"("pull")", "7"}) {
    const auto got = detail::pullRequestNumber(body);
    ASSERT_FALSE(got.has_value()) << body;
    EXPECT_FALSE(got.error().Message().empty());
  }
  // Text that is no JSON at all keeps the reader's own message.
  const auto got = detail::pullRequestNumber("<html>");
  ASSERT_FALSE(got.has_value());
  // The expected text comes from the JSON reader itself, so the test checks that the message is
  // handed on unchanged without fixing its wording.
  EXPECT_EQ(got.error().Message(), json::Parse("<html>").error().Message());
}

// The comment stage against a loopback GitHub, with a fixed clock.
class CommentTest : public ::testing::Test {
 protected:
  // The address says 123 while FakeGitHub's default reply says 77. Keep them different: that is
  // how a test can tell which of the two numbers a request used.
  Environment Env(std::string token = "tok-123", std::string pr = "https://github.com/o/r/pull/123",
                  std::string owner = "o", std::string repo = "r") const {
    return Environment{{"GITHUB_TOKEN=" + token, "TORVEL_PROJECT_USERNAME=" + owner,
                        "TORVEL_PROJECT_REPONAME=" + repo, "TORVEL_PULL_REQUEST=" + pr}};
  }
  // A client per call, gone before the stand-in is, so no kept-alive connection holds up
  // the stand-in's shutdown.
  static Status CommentOn(const FakeGitHub& github, const Environment& env,
                          std::string_view html = "<p>hi</p>", Clock now = FixedTime) {
    http::Client client{Environment{}};
    return commentOnGithubPR(client, *ci::Detect(env).change, github.base(), html, std::move(now));
  }
  Status Comment(const Environment& env) { return CommentOn(github_, env); }
  // The base address already ends in a slash, so the path is appended without one.
  std::string PullURL() const { return github_.base() + "repos/o/r/pulls/123"; }
  std::string CommentURL(int number = 77) const {
    return github_.base() + "repos/o/r/issues/" + std::to_string(number) + "/comments";
  }

  FakeGitHub github_;
  LogCapture logs_;
};

// The token is looked at first: the row with nothing set reports the token, not the details. A
// variable set to an empty string counts as missing, just like one that is not set. Skipping is a
// success, so a run without these settings does not fail.
TEST_F(CommentTest, SkipsWithOneRecordWhenTokenOrDetailsAreMissing) {
  const std::string noToken = "no github token provided, skipping comment on PR";
  const std::string noDetails = "github details not provided, skipping comment on PR";
  struct Case {
    std::vector<std::string> env;
    const std::string& want;
  } cases[] = {
      {{}, noToken},
      {{"GITHUB_TOKEN=", "TORVEL_PROJECT_USERNAME=o", "TORVEL_PROJECT_REPONAME=r",
        "TORVEL_PULL_REQUEST=https://github.com/o/r/pull/1"},
       noToken},
      {{"GITHUB_TOKEN=t"}, noDetails},
      {{"GITHUB_TOKEN=t", "TORVEL_PROJECT_USERNAME=o", "TORVEL_PROJECT_REPONAME=r",
        "TORVEL_PULL_REQUEST="},
       noDetails},
      {{"GITHUB_TOKEN=t", "TORVEL_PROJECT_USERNAME=", "TORVEL_PROJECT_REPONAME=r",
        "TORVEL_PULL_REQUEST=https://github.com/o/r/pull/1"},
       noDetails},
      {{"GITHUB_TOKEN=t", "TORVEL_PROJECT_USERNAME=o",
        "TORVEL_PULL_REQUEST=https://github.com/o/r/pull/1"},
       noDetails},
  };
  for (const auto& c : cases) {
    // This capture takes the default logger over from logs_, so each row sees only its own record.
    // Its destructor leaves no default logger set, so logs_ receives nothing more in this test.
    LogCapture logs;
    ASSERT_TRUE(Comment(Environment{c.env}).has_value());
    const std::string text = logs.text();
    // Matching up to the closing brace and newline proves that the message is the record's last
    // field, and the newline count below proves that there is one record.
    EXPECT_NE(text.find(R"("level":"INFO","msg":")" + c.want + "\"}\n"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  // One check after the loop is enough, since all rows share github_ and it keeps each request it
  // receives.
  EXPECT_TRUE(github_.requests().empty());
}

// The address supplies 123 for the GET, and the reply's 77 goes into the POST. The owner with a
// space and the name with a slash must each stay one path segment, so they are sent as %20 and
// %2F. The raw target is compared because the decoded path would hide that.
TEST_F(CommentTest, FetchesThenPostsOnTheFetchedNumber) {
  const auto env =
      Env("tok-123", "https://github.com/my org/tool/pull/123/files", "my org", "tool/x");
  // No clock given: the system clock stands in.
  ASSERT_TRUE(CommentOn(github_, env, kFragment, nullptr).has_value());

  const auto requests = github_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& get = requests[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "/api/repos/my%20org/tool%2Fx/pulls/123");
  EXPECT_EQ(get.Header("Accept"),
            "application/vnd.github.symmetra-preview+json, "
            "application/vnd.github.sailor-v-preview+json");
  EXPECT_EQ(get.Header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(get.Header("User-Agent"), "tallyvane-github-client/0.1");
  EXPECT_FALSE(get.HasHeader("Content-Type"));
  EXPECT_EQ(get.body, "");

  const auto& post = requests[1];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/api/repos/my%20org/tool%2Fx/issues/77/comments");
  EXPECT_EQ(post.Header("Accept"), "application/vnd.github.v3+json");
  EXPECT_EQ(post.Header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(post.Header("User-Agent"), "tallyvane-github-client/0.1");
  EXPECT_EQ(post.Header("Content-Type"), "application/json");
  EXPECT_EQ(post.body, kFragmentBody);

  EXPECT_EQ(logs_.text(), "");  // success is silent
}

TEST_F(CommentTest, PullRequestAnswers) {
  struct Case {
    Reply reply;
    const char* postedOn;  // the comment address after the base; nullptr: nothing is posted
  } cases[] = {
      // A record without a number posts on number zero.
      {{200, "", {}}, "repos/o/r/issues/0/comments"},
      {{200, "{}", {}}, "repos/o/r/issues/0/comments"},
      {{200, R"({"title":"t"})", {}}, "repos/o/r/issues/0/comments"},
      // A body without a usable number fails with the decoder's own text.
      {{200, "<html>", {}}, nullptr},
      {{200, R"({"number":1.5})", {}}, nullptr},
      {{200, R"({"number":"12"})", {}}, nullptr},
      {{404, R"({"message":"Not Found","documentation_url":"https://docs.github.com"})", {}},
       nullptr},
  };
  for (const auto& c : cases) {
    FakeGitHub github;
    github.SetPull(c.reply);
    const auto status = CommentOn(github, Env(), "x");
    const auto requests = github.requests();
    if (c.postedOn != nullptr) {
      ASSERT_TRUE(status.has_value()) << c.reply.body << ": " << status.error().Message();
      ASSERT_EQ(requests.size(), 2u) << c.reply.body;
      EXPECT_EQ(requests[1].method, "POST") << c.reply.body;
      EXPECT_EQ(requests[1].target, "/api/" + std::string(c.postedOn)) << c.reply.body;
      continue;
    }
    ASSERT_FALSE(status.has_value()) << c.reply.body;
    EXPECT_EQ(requests.size(), 1u) << c.reply.body;
    // A 200 reply that cannot be decoded must give exactly the decoder's message, without the
    // request in front. Another status gives method, address, status and message, and the empty
    // brackets stand for no listed errors.
    const std::string want = c.reply.status == 200
                                 ? detail::pullRequestNumber(c.reply.body).error().Message()
                                 : "GET " + github.base() + "repos/o/r/pulls/123: 404 Not Found []";
    EXPECT_EQ(status.error().Message(), want) << c.reply.body;
  }
}

// The text after the status depends on several conditions together. The reset phrase needs a 403,
// no requests left and the rate-limit message: changing the count or the message brings back the
// ordinary form with the error list. The abuse link likewise drops the list on a 403 but not on a
// 429. In "502  []" the two spaces surround an empty message, because the body is not JSON.
TEST_F(CommentTest, FailureTexts) {
  const std::string rateMessage = R"("message":"API rate limit exceeded for 10.0.0.1.")";
  const std::string errors =
      R"("errors":[{"resource":"Issue","field":"body","code":"custom","message":"too long"},)"
      R"({"code":"missing","resource":"PullRequest"}])";
  // Fields print in a fixed order whatever their order in the JSON, and a missing one stays as an
  // empty value: the second error has its code first and no field or message.
  const std::string errorsText =
      "[{Resource:Issue Field:body Code:custom Message:too long} "
      "{Resource:PullRequest Field: Code:missing Message:}]";
  const std::string abuse =
      R"("message":"You have triggered an abuse detection mechanism.",)"
      R"("documentation_url":"https://developer.github.com/v3/#abuse-rate-limits")";
  // Offsets count from the fixed clock, so reset(90) prints as 1m30s and reset(-5) as 5s ago.
  const auto reset = [](std::int64_t delta) { return std::to_string(kFixedSeconds + delta); };
  struct Case {
    const char* name;
    Reply reply;
    std::string want;  // after "GET <url>: "
  } cases[] = {
      {"rate limit",
       {403,
        "{" + rateMessage + "}",
        {{"X-RateLimit-Remaining", "0"},
         {"X-RateLimit-Limit", "60"},
         {"X-RateLimit-Reset", reset(90)}}},
       "403 API rate limit exceeded for 10.0.0.1. [rate reset in 1m30s]"},
      {"rate limit already reset",
       {403,
        "{" + rateMessage + "}",
        {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", reset(-5)}}},
       "403 API rate limit exceeded for 10.0.0.1. [rate limit was reset 5s ago]"},
      {"rate limit without reset time",
       {403, "{" + rateMessage + "}", {{"X-RateLimit-Remaining", "0"}}},
       "403 API rate limit exceeded for 10.0.0.1."},
      {"rate message but requests remain",
       {403, "{" + rateMessage + "," + errors + "}", {{"X-RateLimit-Remaining", "1"}}},
       "403 API rate limit exceeded for 10.0.0.1. " + errorsText},
      {"no requests remain but another message",
       {403,
        R"({"message":"Resource not accessible by integration"})",
        {{"X-RateLimit-Remaining", "0"}}},
       "403 Resource not accessible by integration []"},
      {"abuse",
       {403, "{" + abuse + "," + errors + "}", {}},
       "403 You have triggered an abuse detection mechanism."},
      // Transient statuses are asked three times in all (Retry-After: 0 keeps the test fast)
      // and the last answer speaks.
      {"abuse link on another status",
       {429, "{" + abuse + "," + errors + "}", {{"Retry-After", "0"}}},
       "429 You have triggered an abuse detection mechanism. " + errorsText},
      {"validation",
       {422, R"({"message":"Validation Failed",)" + errors + "}", {}},
       "422 Validation Failed " + errorsText},
      {"body not JSON", {502, "<html>bad gateway</html>", {{"Retry-After", "0"}}}, "502  []"},
      {"errors not a list", {400, R"({"message":"Bad","errors":"oops"})", {}}, "400 Bad []"},
  };
  for (const auto& c : cases) {
    FakeGitHub github;
    github.SetPull(c.reply);
    const auto status = CommentOn(github, Env(), "x");
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_EQ(status.error().Message(), "GET " + github.base() + "repos/o/r/pulls/123: " + c.want)
        << c.name;
    const bool transient = c.reply.status == 429 || c.reply.status == 502;
    EXPECT_EQ(github.requests().size(), transient ? 3u : 1u) << c.name;
  }
}

// The server's reply repeats the token the request carried. It must be masked in the message as
// well as inside the listed errors, since the failure text leaves this code and may be printed.
TEST_F(CommentTest, EchoedTokenIsMaskedInFailureTexts) {
  const std::string token = "ghp_echoedToken42";
  struct Case {
    Reply reply;
    std::string want;  // after "GET <url>: "
  } cases[] = {
      {{404, R"({"message":"Not Found for )" + token + R"("})", {}},
       "404 Not Found for [redacted] []"},
      {{422,
        R"({"message":"Validation Failed","errors":[{"field":")" + token +
            R"(","code":"invalid","message":"bad )" + token + R"("}]})",
        {}},
       "422 Validation Failed [{Resource: Field:[redacted] Code:invalid Message:bad [redacted]}]"},
  };
  for (const auto& c : cases) {
    FakeGitHub github;
    github.SetPull(c.reply);
    const auto status = CommentOn(github, Env(token), "x");
    ASSERT_FALSE(status.has_value()) << c.want;
    EXPECT_EQ(status.error().Message(), "GET " + github.base() + "repos/o/r/pulls/123: " + c.want);
  }
}

// The GET succeeds but its headers say that nothing is left for 600 s, so the POST is refused
// locally. The error still reads like a 403 answer, although the server never saw the request. The
// text holds a local time, which is why the zone is fixed: 13:00:00 plus 600 s is 13:10:00.
TEST_F(CommentTest, SpentRateLimitHoldsBackTheComment) {
  ZoneGuard zone("UTC");
  github_.SetPull({200,
                   R"({"number":77})",
                   {{"X-RateLimit-Limit", "60"},
                    {"X-RateLimit-Remaining", "0"},
                    {"X-RateLimit-Reset", std::to_string(kFixedSeconds + 600)}}});
  const auto status = Comment(Env());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(),
            "POST " + CommentURL() +
                ": 403 API rate limit of 60 still exceeded until 2024-05-01 13:10:00 +0000 UTC, "
                "not making remote request. [rate reset in 10m00s]");
  const auto requests = github_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
}

// The reset must lie strictly after the clock: reset(0) is equal to it and lets the POST go out.
// Without a usable reset time there is no refusal even when the count is 0. A refused row shows
// just the GET, the others GET and POST.
TEST_F(CommentTest, RateLimitRefusalNeedsNoneLeftAndAFutureReset) {
  const auto reset = [](std::int64_t delta) { return std::to_string(kFixedSeconds + delta); };
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool refused;
  } cases[] = {
      {{{"X-RateLimit-Remaining", "1"}, {"X-RateLimit-Reset", reset(600)}}, false},
      {{{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", reset(0)}}, false},
      {{{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", reset(-10)}}, false},
      {{{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "0"}}, false},
      {{{"X-RateLimit-Remaining", "0"}}, false},
      {{{"X-RateLimit-Reset", reset(1)}}, true},  // an absent count reads as none left
  };
  for (const auto& c : cases) {
    FakeGitHub github;
    github.SetPull({200, R"({"number":77})", c.headers});
    const auto status = CommentOn(github, Env(), "x");
    EXPECT_EQ(status.has_value(), !c.refused) << c.headers.back().second;
    EXPECT_EQ(github.requests().size(), c.refused ? 1u : 2u) << c.headers.back().second;
  }
}

TEST_F(CommentTest, EachCallStartsWithAFreshRateLimitRecord) {
  // The spent limit arrives with the answer to the POST, the last request of a call. If that
  // record outlived the call, the second call's GET would be held back; two calls with a GET and a
  // POST each must give 4 requests.
  github_.SetComment({201,
                      R"({"id":1})",
                      {{"X-RateLimit-Remaining", "0"},
                       {"X-RateLimit-Reset", std::to_string(kFixedSeconds + 600)}}});
  // One HTTP client for both calls, as in a run: the record must not live there either.
  http::Client client{Environment{}};
  for (int call = 0; call < 2; ++call) {
    ASSERT_TRUE(commentOnGithubPR(client, *ci::Detect(Env()).change, github_.base(), "x", FixedTime)
                    .has_value());
  }
  EXPECT_EQ(github_.requests().size(), 4u);
}

// A 201 may have an empty body, but a body that is there must be a JSON object. A 202 is a failure
// even with a valid record, because the comment does not exist yet. A body that breaks off is
// reported ahead of the 202 text.
TEST_F(CommentTest, CommentAnswers) {
  struct Case {
    Reply reply;
    std::optional<std::string> want;  // nullopt: success; "@" stands for the URL
  } cases[] = {
      {{201, "", {}}, std::nullopt},
      {{201, R"({"id":1,"body":"x"})", {}}, std::nullopt},
      {{202, "", {}}, "job scheduled on GitHub side; try again later"},
      {{202, R"({"id":1})", {}}, "job scheduled on GitHub side; try again later"},
      {{201, "created", {}}, json::Parse("created").error().Message()},
      {{202, R"({"id":1})", {}, true}, "<body error>"},
      {{201, R"({"id":1})", {}, true}, "<body error>"},
      {{201, "[1]", {}}, "json: cannot unmarshal array into the comment record"},
      {{404, R"({"message":"Not Found"})", {}}, "POST @: 404 Not Found []"},
  };
  for (const auto& c : cases) {
    FakeGitHub github;
    github.SetComment(c.reply);
    const auto status = CommentOn(github, Env(), "x");
    EXPECT_EQ(github.requests().size(), 2u);
    if (!c.want) {
      EXPECT_TRUE(status.has_value()) << status.error().Message();
      continue;
    }
    ASSERT_FALSE(status.has_value()) << *c.want;
    if (c.reply.cutShort) {  // the read error stands, whatever its wording
      EXPECT_NE(status.error().Message(), "job scheduled on GitHub side; try again later");
      EXPECT_FALSE(status.error().Message().empty());
      continue;
    }
    std::string want = *c.want;
    if (const auto at = want.find('@'); at != std::string::npos) {
      want.replace(at, 1, github.base() + "repos/o/r/issues/77/comments");
    }
    EXPECT_EQ(status.error().Message(), want);
  }
}

// A line break in a header value would end the header and begin another, so such a token must stop
// the request before it is sent. The other rows show that \x01 and \x7f are refused too. The error
// names the Authorization header but must not show its value, nor may the log.
TEST_F(CommentTest, TokenWithControlCharacterIsRefusedUnsent) {
  for (const char* token :
       {"ghp_SECRET\r\nX-Injected: 1", "ghp_SECRET\n", "ghp_\x01SECRET", "ghp_SECRET\x7f"}) {
    LogCapture logs;
    const auto status = Comment(Env(token));
    ASSERT_FALSE(status.has_value());
    const std::string& message = status.error().Message();
    // The form Get "address": marks a request that got no response; an answer with a bad status
    // reads GET address: instead. Searching backwards from position 0 makes this a test for the
    // start of the text.
    EXPECT_EQ(message.rfind("Get \"" + PullURL() + "\": ", 0), 0u) << message;
    EXPECT_NE(message.find("Authorization"), std::string::npos) << message;
    EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
    EXPECT_EQ(logs.text().find("SECRET"), std::string::npos);
  }
  EXPECT_TRUE(github_.requests().empty());
}

TEST_F(CommentTest, NoResponseErrorComesBackUnchanged) {
  std::string base;
  {
    testing::StandIn closed;
    closed.Start();
    base = closed.url() + "/";
  }  // the port is free again: nothing listens there now
  http::Client client{Environment{}};
  const auto status = commentOnGithubPR(client, *ci::Detect(Env()).change, base, "x", FixedTime);
  ASSERT_FALSE(status.has_value());
  // Only the start of the text is fixed, since the reason for a failed connection is worded
  // elsewhere. The size check makes sure that some reason follows.
  const std::string prefix = "Get \"" + base + "repos/o/r/pulls/123\": ";
  EXPECT_EQ(status.error().Message().rfind(prefix, 0), 0u) << status.error().Message();
  EXPECT_GT(status.error().Message().size(), prefix.size());
}

// The number is taken from the address before anything is sent, so a bad address costs no request
// and its error comes back unchanged.
TEST_F(CommentTest, BadPullRequestAddressSendsNothing) {
  const auto status = Comment(Env("t", "https://github.com/o/r/pulls/5"));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(), "no PR number found in URL: https://github.com/o/r/pulls/5");
  EXPECT_TRUE(github_.requests().empty());
}

}  // namespace
}  // namespace tallyvane::github
