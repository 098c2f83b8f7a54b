// The Braintrust lookup and summary fetch against a loopback stand-in of the service.
#include "braintrust/braintrust.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "http/raw_server.h"
#include "standins/standin.h"
#include "support/json.h"

namespace tallyvane::braintrust {
namespace {

using tallyvane::testing::Gzip;
using tallyvane::testing::RawServer;
using tallyvane::testing::Recorded;
using tallyvane::testing::StandIn;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kKey = "sk-test-0123456789";

struct Reply {
  int status = 200;
  std::string body;
  // Empty means that no Content-Encoding header is sent. Naming an encoding does not apply it: the
  // test has to hand in a body that is already compressed.
  std::string contentEncoding;
};

// Answers the lookup and the summary fetch with replies a test sets; the stand-in records
// what arrives.
class FakeBraintrust {
 public:
  // The handlers capture `this` and refer to the reply members, so the object has to stay where it
  // was built. The first pattern takes the bare path and the second needs a slash after it, so a
  // lookup and a summary fetch cannot get each other's reply.
  FakeBraintrust() {
    standIn_.server().Get(
        "/v1/experiment",
        [this](const httplib::Request& req, httplib::Response& res) { answer(req, lookup_, res); });
    standIn_.server().Get(R"(/v1/experiment/.*)",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            answer(req, summary_, res);
                          });
    // Comes after both routes are registered, so no request can arrive before its handler is
    // there.
    standIn_.Start();
  }

  // Replaces the whole reply, so an encoding set by an earlier call does not linger: leaving it
  // out sets it back to none.
  void SetLookup(int status, std::string body, std::string encoding = "") {
    std::lock_guard lock(mu_);
    lookup_ = Reply{status, std::move(body), std::move(encoding)};
  }
  void SetSummary(int status, std::string body, std::string encoding = "") {
    std::lock_guard lock(mu_);
    summary_ = Reply{status, std::move(body), std::move(encoding)};
  }
  std::string url() const { return standIn_.url(); }
  int connections() const { return standIn_.connections(); }
  std::vector<Recorded> requests() const { return standIn_.requests(); }

 private:
  // `reply` is a reference to a member, and its fields are read only once the lock is held. A test
  // may therefore set a new reply between requests without the handler seeing half of it.
  void answer(const httplib::Request&, const Reply& reply, httplib::Response& res) {
    std::lock_guard lock(mu_);
    res.status = reply.status;
    if (!reply.contentEncoding.empty()) res.set_header("Content-Encoding", reply.contentEncoding);
    // octet-stream keeps the stand-in from compressing the body on its own.
    res.set_content(reply.body, "application/octet-stream");
  }

  StandIn standIn_;
  mutable std::mutex mu_;
  Reply lookup_;
  Reply summary_;
};

std::string sample(const std::string& name) {
  return tallyvane::testing::ReadFile(std::string(TALLYVANE_SOURCE_DIR) +
                                      "/tests/braintrust/testdata/" + name);
}

class BraintrustTest : public ::testing::Test {
 protected:
  // Takes the name first so that the key can default. FindExperiment wants the key before the
  // name, and as both are string views, a swap would still compile.
  Result<ExperimentIDs> lookup(std::string_view name, std::string_view key = kKey) {
    return FindExperiment(client_, fake_.url(), key, name);
  }
  Result<std::string> summarize(std::string_view id, std::string_view base,
                                std::string_view key = kKey) {
    return FetchSummary(client_, fake_.url(), key, id, base);
  }

  FakeBraintrust fake_;
  // One client serves all calls of a test, which is what lets a second request reuse the first
  // one's connection. Declared after the fake, it is destroyed before the server it may still be
  // connected to.
  http::Client client_{Environment{}};
};

TEST_F(BraintrustTest, LookupThenSummaryRequests) {
  fake_.SetLookup(200, R"({"objects":[{"id":"e1","base_exp_id":"b1"}]})");
  fake_.SetSummary(200, sample("summary.json"));
  auto ids = lookup("pr-1");
  ASSERT_TRUE(ids) << ids.error().Message();
  EXPECT_EQ(ids->experimentID, "e1");
  EXPECT_EQ(ids->baseExpID, "b1");
  auto summary = summarize(ids->experimentID, ids->baseExpID);
  ASSERT_TRUE(summary) << summary.error().Message();
  // The summary is handed back byte for byte as the service sent it, not parsed and written out
  // again.
  EXPECT_EQ(*summary, sample("summary.json"));

  auto reqs = fake_.requests();
  // An ASSERT, because the lines below index into the list and would read past its end if a
  // request were missing.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v1/experiment?experiment_name=pr-1");
  EXPECT_EQ(reqs[1].target, "/v1/experiment/e1/summarize?summarize_scores=true");
  for (const Recorded& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.Header("Accept"), "application/json");
    EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + kKey);
    // Only the prefix is pinned, so that the test holds whichever libcurl version it is built
    // with.
    EXPECT_THAT(r.Header("User-Agent"), StartsWith("libcurl/"));
    EXPECT_EQ(r.Header("Accept-Encoding"), "gzip");
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(fake_.connections(), 1);  // the summary reuses the lookup's connection
}

// A base that is not empty leaves the comparison to the service; an empty one adds
// comparison_experiment_id with the experiment's own id. The id is escaped in both places, so "a/b
// c" becomes a%2Fb%20c in the path and in the query. The ".." row shows that the path goes out as
// built: with dot segments resolved it would arrive as /v1/summarize.
TEST_F(BraintrustTest, SummaryTargets) {
  struct Case {
    const char* id;
    const char* base;
    const char* want;
  } cases[] = {
      {"e1", "b1", "/v1/experiment/e1/summarize?summarize_scores=true"},
      {"e1", "", "/v1/experiment/e1/summarize?summarize_scores=true&comparison_experiment_id=e1"},
      {"", "", "/v1/experiment//summarize?summarize_scores=true&comparison_experiment_id="},
      {"a/b c", "",
       "/v1/experiment/a%2Fb%20c/summarize?summarize_scores=true&"
       "comparison_experiment_id=a%2Fb%20c"},
      {"..", "b", "/v1/experiment/../summarize?summarize_scores=true"},
  };
  fake_.SetSummary(200, "{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ASSERT_TRUE(summarize(c.id, c.base));
    // Requests pile up over the loop, so the last one recorded is this case's.
    EXPECT_EQ(fake_.requests().back().target, c.want);
  }
}

// Encoding works on bytes: "é" is C3 A9 in UTF-8 and goes out as %C3%A9, a space becomes %20 and
// not "+", and letters, digits and "-._~" stay as they are. The error keeps the name as the caller
// gave it.
TEST_F(BraintrustTest, NamesArePercentEncodedButShownPlainWhenNotFound) {
  struct Case {
    const char* name;
    const char* encoded;
  } cases[] = {
      {"eval run #3", "eval%20run%20%233"},
      {"a&b/c?d=e", "a%26b%2Fc%3Fd%3De"},
      {"caf\xc3\xa9-\xe6\x97\xa5", "caf%C3%A9-%E6%97%A5"},
      {"safe-._~AZaz09", "safe-._~AZaz09"},
      {"", ""},
  };
  // An empty list makes every lookup fail as not found, so each case can check the sent target and
  // the message together.
  fake_.SetLookup(200, R"({"objects":[]})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ids = lookup(c.name);
    ASSERT_FALSE(ids);
    EXPECT_EQ(ids.error().Message(), std::string("no experiment found with name ") + c.name);
    EXPECT_EQ(fake_.requests().back().target,
              std::string("/v1/experiment?experiment_name=") + c.encoded);
  }
}

// The first entry of the list supplies both ids. Member names match in any letter case and the
// last match wins, so "id":"e" followed by "iD":"later" gives "later". A null or missing member
// reads as empty text, and even a null entry counts as found, with both ids empty. Unknown members
// are skipped whatever they hold.
TEST_F(BraintrustTest, LookupRecordDecoding) {
  struct Case {
    std::string body;
    std::string wantID;
    std::string wantBase;
  } cases[] = {
      {sample("experiment-list.json"), "6f1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d",
       "5e0a1b2c-3d4e-4f5a-8b6c-7d8e9f0a1b2c"},
      {R"({"objects":[{"id":"first","base_exp_id":"b"},{"id":"second"}]})", "first", "b"},
      {R"({"Objects":[{"ID":"e","Base_Exp_ID":"b"}]})", "e", "b"},
      {R"({"objects":[{"id":"e","iD":"later"}]})", "later", ""},
      {R"({"objects":[{"id":"e","id":"again"}]})", "again", ""},
      {R"({"objects":[{"id":"e","base_exp_id":null}]})", "e", ""},
      {R"({"objects":[{"id":null,"base_exp_id":"b"}]})", "", "b"},
      {R"({"objects":[{"base_exp_id":""}]})", "", ""},
      {R"({"objects":[null]})", "", ""},
      {R"({"objects":[{"id":"e","x":[1,{"y":null}],"created":5}],"more":{"a":[]}})", "e", ""},
      {" \n{\"objects\":[{\"id\":\"e\"}]}\t\r\n", "e", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    fake_.SetLookup(200, c.body);
    auto ids = lookup("name");
    ASSERT_TRUE(ids) << ids.error().Message();
    EXPECT_EQ(ids->experimentID, c.wantID);
    EXPECT_EQ(ids->baseExpID, c.wantBase);
  }
}

// The status is looked at before the body: a 500 with a perfectly good list still fails and quotes
// that list. On a 200 every entry is type-checked although only the first is used, so a 7 after a
// good entry is an error. A later "objects":null wipes out an earlier list, and a well-typed "ID"
// does not make up for a wrongly typed "id" before it.
TEST_F(BraintrustTest, LookupFailures) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // empty: the JSON reader's own error for the body
  } cases[] = {
      // No experiment.
      {200, R"({"objects":[]})", "no experiment found with name my exp"},
      {200, R"({"objects":null})", "no experiment found with name my exp"},
      {200, "{}", "no experiment found with name my exp"},
      {200, "null", "no experiment found with name my exp"},
      {200, R"({"objects":[{"id":"e"}],"objects":null})", "no experiment found with name my exp"},
      // Type errors, also behind a good first entry.
      {200, "[]", "cannot decode array into the experiment list (an object)"},
      {200, "\"text\"", "cannot decode string into the experiment list (an object)"},
      {200, "12", "cannot decode number into the experiment list (an object)"},
      {200, "true", "cannot decode boolean into the experiment list (an object)"},
      {200, R"({"objects":{}})",
       "cannot decode object into \"objects\" of the experiment list (a list)"},
      {200, R"({"objects":[{"id":"e"},7]})",
       "cannot decode number into an entry of \"objects\" (an object)"},
      {200, R"({"objects":[{"id":"e"},{"id":5}]})",
       "cannot decode number into \"objects.id\" (a text)"},
      {200, R"({"objects":[{"id":"e","base_exp_id":false}]})",
       "cannot decode boolean into \"objects.base_exp_id\" (a text)"},
      {200, R"({"objects":[{"id":["e"],"ID":"fine"}]})",
       "cannot decode array into \"objects.id\" (a text)"},
      // Syntax errors of a success body.
      {200, "", ""},
      {200, "{} {}", ""},
      {200, "{\"objects\":[", ""},
      // A failing status is reported with its body, whether that decodes or not.
      {502, "<html><body>Bad Gateway</body></html>",
       "request to braintrust failed with status code 502. Error: <html><body>Bad "
       "Gateway</body></html>"},
      {401, "Unauthorized",
       "request to braintrust failed with status code 401. Error: Unauthorized"},
      {500, R"({"objects":7})",
       R"(request to braintrust failed with status code 500. Error: {"objects":7})"},
      {401, R"({"error":"unauthorized"})",
       R"(request to braintrust failed with status code 401. Error: {"error":"unauthorized"})"},
      {500, R"({"objects":[{"id":"e"}]})",
       R"(request to braintrust failed with status code 500. Error: {"objects":[{"id":"e"}]})"},
      {404, "null", "request to braintrust failed with status code 404. Error: null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    fake_.SetLookup(c.status, c.body);
    auto ids = lookup("my exp");
    ASSERT_FALSE(ids);
    std::string want = c.want;
    if (want.empty()) {
      // The expected text is taken from the parser itself, so rewording a syntax error there does
      // not break this table. The assertion below makes sure that the body really is malformed.
      auto parsed = json::Parse(c.body);
      ASSERT_FALSE(parsed);
      want = parsed.error().Message();
    }
    EXPECT_EQ(ids.error().Message(), want);
  }
}

// A success body is passed on unread, so an empty one or one that is not JSON is fine, and 204
// counts as success as 200 does. With an empty error body the message simply ends after "Error: ".
TEST_F(BraintrustTest, SummaryStatusHandling) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string want;
  } cases[] = {
      {200, "", true, ""},
      {200, "not json at all", true, "not json at all"},
      {204, "", true, ""},
      {404, "<html>missing</html>", false,
       "request to braintrust failed with status code 404. Error: <html>missing</html>"},
      {500, "", false, "request to braintrust failed with status code 500. Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    fake_.SetSummary(c.status, c.body);
    auto summary = summarize("e1", "b1");
    // Has to stop the test on a mismatch, since the next line reads either the value or the error
    // depending on `c.ok`.
    ASSERT_EQ(summary.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *summary : summary.error().Message(), c.want);
  }
}

// The lookup has to decompress before it can parse, and the summary must come back as the plain
// text, not the gzip bytes.
TEST_F(BraintrustTest, GzipResponsesAreReadDecompressed) {
  const std::string list = sample("experiment-list.json");
  const std::string summary = sample("summary.json");
  fake_.SetLookup(200, Gzip(list), "gzip");
  fake_.SetSummary(200, Gzip(summary), "gzip");
  auto ids = lookup("pr-1432-3f9c2e1");
  ASSERT_TRUE(ids) << ids.error().Message();
  auto got = summarize(ids->experimentID, ids->baseExpID);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, summary);
}

TEST_F(BraintrustTest, EmptyKeyStillSendsTheBearerHeader) {
  fake_.SetLookup(401, R"({"error":"missing key"})");
  auto ids = lookup("x", "");
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().Message(),
            R"(request to braintrust failed with status code 401. Error: {"error":"missing key"})");
  const Recorded r = fake_.requests().back();
  ASSERT_TRUE(r.HasHeader("Authorization"));
  EXPECT_THAT(r.Header("Authorization"), StartsWith("Bearer"));
  // find_first_not_of takes its argument as a set of characters, so this accepts "Bearer" with or
  // without the trailing space, which HTTP may trim from a header value, and rejects anything
  // outside that set.
  EXPECT_EQ(r.Header("Authorization").find_first_not_of("Bearer "), std::string::npos);
}

TEST_F(BraintrustTest, KeyNeverAppearsInErrors) {
  // A key with a control character is refused before anything goes out.
  const std::string badKey = "sk-abc\r\nX-Injected: 1";
  // The CR LF in this key would end the Authorization header and start a second one.
  auto ids = lookup("x", badKey);
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().Message(), "Get \"" + fake_.url() +
                                       "/v1/experiment?experiment_name=x\": invalid header field "
                                       "value for \"Authorization\"");
  auto summary = summarize("e", "", badKey);
  ASSERT_FALSE(summary);
  EXPECT_THAT(summary.error().Message(), Not(HasSubstr("sk-abc")));
  EXPECT_TRUE(fake_.requests().empty());
  // No connection either: the key is checked before the client reaches for the network.
  EXPECT_EQ(fake_.connections(), 0);

  // A service that echoes the credential back does not get it into the status error.
  fake_.SetSummary(403, std::string(R"({"error":"key )") + kKey + R"( is revoked"})");
  // Uses the default key, the same one the reply echoes, since the masking can only find the key
  // that was sent.
  summary = summarize("e", "b");
  ASSERT_FALSE(summary);
  EXPECT_THAT(summary.error().Message(), Not(HasSubstr(kKey)));
  EXPECT_THAT(summary.error().Message(),
              StartsWith("request to braintrust failed with status code 403. Error: "));
}

// Both keys occur inside the mask text itself. Masking again over its own output would turn
// "redacted" into "[[redacted]]", so each occurrence in the body has to be replaced exactly once.
TEST_F(BraintrustTest, EchoedKeyThatIsPartOfTheMaskIsMaskedOnce) {
  for (const std::string key : {"redacted", "[redacted]"}) {
    fake_.SetSummary(403, R"({"error":"key )" + key + R"( and )" + key + R"( refused"})");
    auto summary = summarize("e", "b", key);
    ASSERT_FALSE(summary) << key;
    EXPECT_EQ(summary.error().Message(),
              R"(request to braintrust failed with status code 403. Error: )"
              R"({"error":"key [redacted] and [redacted] refused"})")
        << key;
  }
}

// Nothing is expected to listen on port 1, so no HTTP reply arrives. Only the start of the message
// is compared, as the cause after the URL comes from the transport and may vary by system.
TEST(BraintrustNetworkTest, NoResponseIsReturnedUnchanged) {
  http::Client client{Environment{}};
  auto ids = FindExperiment(client, "http://127.0.0.1:1", kKey, "eval run #3");
  ASSERT_FALSE(ids);
  EXPECT_THAT(
      ids.error().Message(),
      StartsWith("Get \"http://127.0.0.1:1/v1/experiment?experiment_name=eval%20run%20%233\": "));
  EXPECT_THAT(ids.error().Message(), Not(HasSubstr(kKey)));

  auto summary = FetchSummary(client, "http://127.0.0.1:1", kKey, "e 1", "");
  ASSERT_FALSE(summary);
  EXPECT_THAT(summary.error().Message(),
              StartsWith("Get \"http://127.0.0.1:1/v1/experiment/e%201/summarize?summarize_scores="
                         "true&comparison_experiment_id=e%201\": "));
}

// The status is 200, yet the broken transfer is what gets reported, not a JSON syntax error from
// the partial text.
TEST(BraintrustNetworkTest, BodyCutShortIsAReadError) {
  RawServer server([](int fd) {
    // The request is read before replying, because closing a socket with unread input can reset
    // the connection and lose the reply.
    RawServer::ReadHead(fd);
    RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"objects\":[");
  });
  http::Client client{Environment{}};
  auto ids = FindExperiment(client, server.url(), kKey, "x");
  ASSERT_FALSE(ids);
  // The transfer's own cause follows the prefix: 500 bytes announced, 12 sent.
  EXPECT_EQ(ids.error().Message(), "GET " + server.url() +
                                       "/v1/experiment?experiment_name=x: error reading response "
                                       "body: transfer closed with 488 bytes remaining to read");

  // A summary is never parsed, so nothing later would notice that it was cut; the failure has to
  // come from the transfer itself.
  auto summary = FetchSummary(client, server.url(), kKey, "e", "b");
  ASSERT_FALSE(summary);
  EXPECT_THAT(summary.error().Message(),
              StartsWith("GET " + server.url() +
                         "/v1/experiment/e/summarize?summarize_scores=true: error reading "
                         "response body: "));
}

}  // namespace
}  // namespace tallyvane::braintrust
