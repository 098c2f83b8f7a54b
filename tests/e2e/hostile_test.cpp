// The real binary against hostile loopback servers in place of Braintrust and GitHub: every
// misbehaviour ends the run with exit 1 and one clear error line, and neither credential
// shows up anywhere the tool writes or sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/hostile_server.h"
#include "standins/standin.h"

namespace tallyvane::testing {
namespace {

using ::testing::HasSubstr;

// The stand-ins' addresses are known once they listen: the expected texts hold these two
// place-holders, which each case fills in.
const std::string kBraintrust = "{braintrust}";
const std::string kGitHub = "{github}";

// Characters that JSON and percent-encoding both write differently.
const std::string kKey = "sk-live/ab+cd=ef12";
const std::string kToken = "ghp_to/ken+x=y1234";

// Strings at namespace scope are built in the order they stand in the file, so these URLs must
// stay below the place-holders they are joined from.
const std::string kLookupURL = kBraintrust + "/v1/experiment?experiment_name=exp";
// The id e1 comes from the lookup answer of GoodBraintrust, so the two have to change together.
const std::string kSummaryURL =
    kBraintrust + "/v1/experiment/e1/summarize?summarize_scores=true&comparison_experiment_id=e1";
const std::string kPullURL = kGitHub + "/repos/acme/bot/pulls/7";
const std::string kCommentURL = kGitHub + "/repos/acme/bot/issues/7/comments";

using Handler = HostileServer::Handler;

// Braintrust answers well, except that `summary` answers the summary fetch.
Handler summaryAnswer(std::function<bool(int)> summary) {
  // The slash at the end of the prefix tells the summary path from the lookup, which goes on with
  // "?" and still gets the good answer. `summary` is captured by copy because the handler outlives
  // this call.
  return [summary](int fd, const RawRequest& req) {
    if (req.target.starts_with("/v1/experiment/")) return summary(fd);
    return GoodBraintrust(fd, req);
  };
}

// GitHub answers well, except that `answer` answers requests of `method`.
Handler gitHubAnswer(std::string method, std::function<bool(int)> answer) {
  // "GET" replaces the answer to every GET, so the run fails at the pull request. With "POST" the
  // pull request is found as usual and the failure comes at the comment.
  return [method, answer](int fd, const RawRequest& req) {
    if (req.method == method) return answer(fd);
    return GoodGitHub(fd, req);
  };
}

bool endlessBody(int fd) {
  // The chunk size is hexadecimal: 10000 is 65536, the same as 1 << 16. The two must stay equal,
  // or the client would see broken chunking in place of a long body.
  const std::string chunk = "10000\r\n" + std::string(1 << 16, 'z') + "\r\n";
  int sent = 0;
  // 8192 chunks of 64 KiB are 512 MiB, twice the 256 MiB the tool accepts. The cap ends the test
  // even if the client never hangs up, and no closing zero chunk is sent.
  return HostileServer::Stream(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                               [&] { return ++sent <= 8192 ? chunk : std::string(); });
}

// 300 MiB of zeros in about 300 KiB of gzip, made piece by piece.
bool gzipBomb(int fd) {
  httplib::detail::gzip_compressor compressor;
  const std::string zeros(1 << 20, '\0');
  int made = 0;
  // There is no Content-Length, so the body lasts until the connection closes, which happens
  // because Stream() returns false.
  return HostileServer::Stream(
      fd, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n", [&] {
        std::string out;
        // The compressor may hold back its output for a while, and Stream() takes an empty piece
        // as the end. So zeros are fed in until some output appears or all 300 MiB are used.
        while (out.empty() && made < 300) {
          ++made;
          // The last argument before the callback marks the final piece, which closes the gzip
          // stream. The total exceeds 256 MiB only once unpacked, so the limit has to count
          // decompressed bytes.
          compressor.compress(zeros.data(), zeros.size(), made == 300,
                              [&](const char* data, std::size_t n) {
                                out.append(data, n);
                                return true;
                              });
        }
        return out;
      });
}

// `text` with the stand-ins' addresses in place of the place-holders.
std::string filledIn(std::string text, const HostileServer& braintrust,
                     const HostileServer& github) {
  for (const auto& [holder, url] :
       {std::pair{kBraintrust, braintrust.url()}, std::pair{kGitHub, github.url()}}) {
    // The search goes on behind the inserted address, so replaced text isn't scanned again and a
    // place-holder that occurs several times is filled in each time.
    for (std::size_t at = text.find(holder); at != std::string::npos;
         at = text.find(holder, at + url.size())) {
      text.replace(at, holder.size(), url);
    }
  }
  return text;
}

// Every spelling of a credential that a reader could turn back into it.
std::vector<std::string> spellings(const std::string& secret) {
  std::string json, percent;
  for (char c : secret) {
    // JSON allows "/" to be written as "\/"; the other characters of the two credentials stay as
    // they are.
    json += c == '/' ? std::string("\\/") : std::string(1, c);
    // Covers just the reserved characters these credentials contain. A new one with, say, "%" or
    // "&" needs them added here, or its encoded form goes unchecked. For "/", 0x2F, the two digits
    // are 2 and F, giving "%2F".
    if (c == '/' || c == '+' || c == '=') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      percent += '%';
      percent += kHex[static_cast<unsigned char>(c) >> 4];
      percent += kHex[c & 0xF];
    } else {
      percent += c;
    }
  }
  return {secret, json, percent};
}

// The last two fields have defaults, so most rows leave them out.
struct Case {
  const char* name;
  Handler braintrust;
  Handler github;
  std::string wantError;        // the whole error line without "tallyvane: error: " and "\n"
  std::string keyValue = kKey;  // as BRAINTRUST_API_KEY holds it
  std::vector<std::string> env = {};
};

std::vector<Case> cases() {
  // The error text keeps the first 65536 bytes and counts the rest: 100000 - 65536 = 34464.
  const std::string huge(100000, 'x');
  return {
      {"key in the query of a redirect loop",
       [](int fd, const RawRequest&) {
         // Every request gets this same redirect, so the client goes round until its limit of 10.
         // The error then quotes the last URL, key included, which must be masked.
         return HostileServer::Redirect(fd, 302, "/v1/experiment?k=" + kKey);
       },
       GoodGitHub,
       "Get \"" + kBraintrust + "/v1/experiment?k=[redacted]\": stopped after 10 redirects"},
      {"key in a Location that does not parse",
       [](int fd, const RawRequest&) {
         // The "[" opens an IPv6 address that the key can't be. In the expected text the first
         // bracket is from this header and the second from the mask.
         return HostileServer::Redirect(fd, 302, "http://[" + kKey + "/");
       },
       GoodGitHub,
       "Get \"" + kLookupURL +
           "\": failed to parse Location header \"http://[[redacted]/\": Bad IPv6 address"},
      {"key echoed JSON-escaped",
       [](int fd, const RawRequest&) {
         return HostileServer::Reply(fd, 401, R"({"error":"bad key sk-live\/ab+cd=ef12"})");
       },
       GoodGitHub,
       R"(request to braintrust failed with status code 401. Error: {"error":"bad key [redacted]"})"},
      {"key echoed percent-encoded",
       [](int fd, const RawRequest&) {
         return HostileServer::Reply(fd, 403, "denied k=sk-live%2Fab%2Bcd%3Def12", "");
       },
       GoodGitHub, "request to braintrust failed with status code 403. Error: denied k=[redacted]"},
      {"key echoed without the blanks around it",
       [](int fd, const RawRequest&) {
         // The environment holds the key with a blank on each side, but the answer ends right
         // after the key. A mask that looked only for the value with its blanks would miss it.
         return HostileServer::Reply(fd, 401, "bad key " + kKey, "");
       },
       GoodGitHub, "request to braintrust failed with status code 401. Error: bad key [redacted]",
       " " + kKey + " "},
      {"plain-text 401",
       [](int fd, const RawRequest&) {
         return HostileServer::Reply(fd, 401, "Unauthorized", "Content-Type: text/plain\r\n");
       },
       GoodGitHub, "request to braintrust failed with status code 401. Error: Unauthorized"},
      {"huge error page",
       [huge](int fd, const RawRequest&) {
         return HostileServer::Reply(fd, 500, huge, "Content-Type: text/html\r\n");
       },
       GoodGitHub,
       "request to braintrust failed with status code 500. Error: " + huge.substr(0, 65536) +
           "\xE2\x80\xA6 (34464 more bytes)"},
      {"endless body", summaryAnswer(endlessBody), GoodGitHub,
       "Get \"" + kSummaryURL + "\": response body larger than 256 MiB"},
      {"gzip bomb", summaryAnswer(gzipBomb), GoodGitHub,
       "Get \"" + kSummaryURL + "\": response body larger than 256 MiB"},
      {"token in the query of a redirect loop", GoodBraintrust,
       gitHubAnswer("GET",
                    [](int fd) {
                      return HostileServer::Redirect(fd, 302,
                                                     "/repos/acme/bot/pulls/7?t=" + kToken);
                    }),
       "Get \"" + kPullURL + "?t=[redacted]\": stopped after 10 redirects"},
      {"token in a Location that does not parse, on POST", GoodBraintrust,
       gitHubAnswer(
           "POST",
           [](int fd) { return HostileServer::Redirect(fd, 307, "http://[" + kToken + "/"); }),
       "Post \"" + kCommentURL +
           "\": failed to parse Location header \"http://[[redacted]/\": Bad IPv6 address"},
      {"token echoed JSON-escaped, on POST", GoodBraintrust,
       gitHubAnswer("POST",
                    [](int fd) {
                      return HostileServer::Reply(
                          fd, 401, R"({"message":"Bad credentials ghp_to\/ken+x=y1234"})");
                    }),
       "POST " + kCommentURL + ": 401 Bad credentials [redacted] []"},
      {"token in a next-page link that leaves GitHub",
       GoodBraintrust,
       [](int fd, const RawRequest& req) {
         // Only the comment list is answered badly, and update mode is set so that the tool asks
         // for it. GoodGitHub refuses "/user" with a 403 on the way, which must not end the run.
         if (!req.target.contains("/comments?")) return GoodGitHub(fd, req);
         // The tool has to refuse the link by its address alone and report it with the token
         // masked, not follow it.
         return HostileServer::Reply(
             fd, 200, "[]",
             "Link: <https://elsewhere.invalid/?t=" + kToken + ">; rel=\"next\"\r\n");
       },
       "GET " + kCommentURL +
           "?per_page=100: the next page https://elsewhere.invalid/?t=[redacted] is not below " +
           kGitHub + "/",
       kKey,
       {"TALLYVANE_COMMENT_MODE=update"}},
  };
}

TEST(Hostile, EachMisbehaviourEndsInOneMaskedErrorLine) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Each case has its own directory and its own two servers, so no page or request of an earlier
    // case can reach the checks.
    TempDir dir;
    const std::string script = dir / "eval.sh";
    WriteFile(script, "#!/bin/sh\nexit 0\n", 0755);
    HostileServer braintrust(c.braintrust);
    HostileServer github(c.github);
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",          "BRAINTRUST_API_KEY=" + c.keyValue,
        "GITHUB_TOKEN=" + kToken,      "TORVEL_PROJECT_USERNAME=acme",
        "TORVEL_PROJECT_REPONAME=bot", "TORVEL_PULL_REQUEST=https://github.com/acme/bot/pull/7"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    // The addresses exist only once both servers are built, which is why they are added here and
    // not in cases().
    env.insert(env.end(),
               {"BRAINTRUST_API_URL=" + braintrust.url(), "GITHUB_API_URL=" + github.url()});
    const ProcessResult r = RunProcess({TALLYVANE_BIN, "--braintrust-experiment-name", "exp",
                                        "--result-location", "out", "--", script},
                                       env, dir.path());
    EXPECT_EQ(r.exitStatus, 1);
    // The whole of stderr is compared, so an extra line fails the case as well as a wrong one.
    EXPECT_EQ(r.err, "tallyvane: error: " + filledIn(c.wantError, braintrust, github) + "\n");

    std::vector<std::string> written = {r.out, r.err};
    // Whether there is a page depends on how far the run came: a failed summary fetch ends it
    // earlier than a refused comment.
    if (std::filesystem::exists(dir / "out/summary.html")) {
      written.push_back(ReadFile(dir / "out/summary.html"));
    }
    // Only bodies are searched. The request heads are left out, since the token has to travel in
    // one to log in.
    for (const RawRequest& req : github.requests()) written.push_back(req.body);
    for (const std::string& secret : {kKey, kToken}) {
      // Both credentials are looked for in each of their three spellings, whichever one the case
      // is about.
      for (const std::string& spelling : spellings(secret)) {
        for (const std::string& text : written) {
          EXPECT_EQ(text.find(spelling), std::string::npos) << spelling;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tallyvane::testing
