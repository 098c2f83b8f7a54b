// Where a run sends its requests and whom it trusts, through the real binary: HTTPS_PROXY names
// a loopback proxy that notes each tunnel asked for and refuses it, so the built-in addresses
// lead nowhere and only BRAINTRUST_API_URL and GITHUB_API_URL can make a run reach the loopback
// stand-ins; the trusted roots and the key checked before the command.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/hostile_server.h"
#include "e2e/loopback_run.h"
#include "http/fixtures.h"
#include "standins/github_comments.h"
#include "standins/golden.h"
#include "standins/standin.h"
#include "support/json.h"

namespace tallyvane::testing {
namespace {

constexpr char kNoKey[] =
    "tallyvane: error: no Braintrust API key: BRAINTRUST_API_KEY is empty (on GitHub Actions, "
    "pull requests from forks and from Dependabot get no secrets)\n";

// Braintrust's two routes below `prefix`, answering the example summary.
template <class Server>
void InstallBraintrust(Server& bt, const std::string& prefix) {
  // Echoes the requested experiment name back beside the fixed id exp-1, which the client then
  // puts into the summarize path. The name is pasted into the JSON unescaped, so tests must pass
  // one without quotes or backslashes, such as e1.
  bt.Get(prefix + "/v1/experiment", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(R"({"objects":[{"id":"exp-1","name":")" +
                        req.get_param_value("experiment_name") + R"("}]})",
                    "application/json");
  });
  // The group takes one path segment, so a prefix of /bt and the id exp-1 match
  // /bt/v1/experiment/exp-1/summarize.
  bt.Get(prefix + R"(/v1/experiment/([^/]*)/summarize)",
         [](const httplib::Request&, httplib::Response& res) {
           res.set_content(std::string(kExampleSummary), "application/json");
         });
}

// Loopback Braintrust and GitHub on free ports, their APIs below the given paths.
struct Services {
  // Both route sets are installed before either server starts, so the first request already finds
  // them.
  Services(const std::string& braintrustPath, const std::string& githubPath) {
    InstallBraintrust(braintrust.server(), braintrustPath);
    github.server().Get(githubPath + R"(/repos/acme/bot/pulls/(\d+))",
                        [](const httplib::Request& req, httplib::Response& res) {
                          // The number is the one captured from the path: a request for pulls/7 is
                          // answered with {"number":7}.
                          res.set_content(R"({"number":)" + std::string(req.matches[1]) + "}",
                                          "application/json");
                        });
    // The callback captures this and its own copy of githubPath, so it outlives the constructor,
    // but the object must stay where it was built.
    comments.Configure([this, githubPath] { return github.url() + githubPath + "/"; });
    comments.Install(github.server(), githubPath);
    braintrust.Start();
    github.Start();
  }

  // Lists requests in logged order as "GET /v1/experiment". The expected values hold no query,
  // although the first route reads experiment_name from one.
  std::vector<std::string> targets(const StandIn& service) const {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  StandIn braintrust;
  StandIn github;
  GitHubComments comments;
};

class Addresses : public ::testing::Test {
 protected:
  // The script's only effect is to create the marker file, which is how a test can tell that the
  // command was started.
  void SetUp() override { WriteFile(script_, "#!/bin/sh\n: > " + ran_ + "\n", 0755); }

  ProcessResult run(std::vector<std::string> env, std::vector<std::string> flags = {}) {
    env.insert(env.end(), {"PATH=/usr/bin:/bin", "GITHUB_TOKEN=gh-token",
                           "HTTPS_PROXY=" + proxy_.url(), "NO_PROXY=127.0.0.1"});
    std::vector<std::string> argv = {TALLYVANE_BIN};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(script_);
    // Clears the previous run's marker, so commandRan() speaks of the latest run only. Removing a
    // file that does not exist is no error here.
    std::filesystem::remove(ran_);
    // The run works inside the temporary directory, which is why its results/summary.html is later
    // read from there.
    return RunProcess(argv, env, dir_.path());
  }
  bool commandRan() const { return std::filesystem::exists(ran_); }

  // The tunnels the proxy was asked for, "host:port" each.
  std::vector<std::string> tunnels() const {
    std::vector<std::string> out;
    // Each entry has the method before the target, the same form tunnelTo() builds. Nothing clears
    // the log, so expectations within a test are cumulative.
    for (const RawRequest& r : proxy_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // Must stay declared before script_ and ran_, whose initializers use it; members are initialized
  // in declaration order.
  TempDir dir_;
  std::string script_ = dir_ / "eval.sh";
  std::string ran_ = dir_ / "ran";
  // Answering 403 means no tunnel is ever opened, yet the request stays in the log as evidence of
  // where the run wanted to go.
  HostileServer proxy_{[](int fd, const RawRequest&) {
    HostileServer::Reply(fd, 403, "", "");
    return false;
  }};
  // The key has to stay the first entry, because the empty-key test drops it by skipping one
  // element. The other three lead to pull request 7 of acme/bot.
  const std::vector<std::string> torvel_ = {
      "BRAINTRUST_API_KEY=bt-key", "TORVEL_PROJECT_USERNAME=acme", "TORVEL_PROJECT_REPONAME=bot",
      "TORVEL_PULL_REQUEST=https://github.com/acme/bot/pull/7"};
};

// "CONNECT host:port" for the https:// address `url`, as a client asks a proxy for a tunnel.
std::string tunnelTo(std::string_view url) {
  url.remove_prefix(std::string_view("https://").size());
  std::string authority(url.substr(0, url.find('/')));
  return "CONNECT " + (authority.contains(':') ? authority : authority + ":443");
}

TEST_F(Addresses, OnlyTheVariablesReachTheServices) {
  const std::string braintrust = TALLYVANE_BUILTIN_BRAINTRUST_API_URL;
  const std::string github = TALLYVANE_BUILTIN_GITHUB_API_URL;
  if (!braintrust.starts_with("https://") || !github.starts_with("https://")) {
    GTEST_SKIP() << "built-in addresses other than https:// ones: " << braintrust << " " << github;
  }
  // Without the variables, the built-in addresses are asked for, each in its turn.
  const auto none = run(torvel_);
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_NE(none.err.find(braintrust + "/v1/experiment"), std::string::npos) << none.err;
  // Exactly one tunnel: after Braintrust fails, GitHub is not asked.
  EXPECT_EQ(tunnels(), std::vector<std::string>{tunnelTo(braintrust)});
  {
    Services services("", "");
    std::vector<std::string> env = torvel_;
    env.push_back("BRAINTRUST_API_URL=" + services.braintrust.url());
    const auto noGitHub = run(env, {"--braintrust-experiment-name=e1"});
    EXPECT_EQ(noGitHub.exitStatus, 1);
    EXPECT_NE(noGitHub.err.find(github + "repos/acme/bot/pulls/7"), std::string::npos)
        << noGitHub.err;
    // The first entry is left from the earlier run; this run added only the GitHub one.
    EXPECT_EQ(tunnels(), (std::vector<std::string>{tunnelTo(braintrust), tunnelTo(github)}));
  }

  // Path and suffix differ where a trailing slash is tested. In the second row Braintrust serves
  // at the root but the value ends in "/", so joining them naively would ask for //v1/experiment
  // and miss the route.
  struct Case {
    std::string braintrustPath, braintrustSuffix;  // where its API is; what the value adds
    std::string githubPath, githubSuffix;
  } cases[] = {
      {"", "", "", ""},
      {"", "/", "/api/v3", "/api/v3"},
      {"/bt", "/bt", "/api/v3", "/api/v3/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.braintrustSuffix + " " + c.githubSuffix);
    Services services(c.braintrustPath, c.githubPath);
    std::vector<std::string> env = torvel_;
    env.push_back("BRAINTRUST_API_URL=" + services.braintrust.url() + c.braintrustSuffix);
    env.push_back("GITHUB_API_URL=" + services.github.url() + c.githubSuffix);
    const auto r = run(env, {"--braintrust-experiment-name=e1"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(
        services.targets(services.braintrust),
        (std::vector<std::string>{"GET " + c.braintrustPath + "/v1/experiment",
                                  "GET " + c.braintrustPath + "/v1/experiment/exp-1/summarize"}));
    EXPECT_EQ(
        services.targets(services.github),
        (std::vector<std::string>{"GET " + c.githubPath + "/repos/acme/bot/pulls/7",
                                  "POST " + c.githubPath + "/repos/acme/bot/issues/7/comments"}));
    const auto posted = services.github.requests();
    // Stops the test before posted[1] is read from a shorter list. Entry 0 is the pull request
    // lookup, entry 1 the posted comment.
    ASSERT_EQ(posted.size(), 2u);
    const auto body = json::Parse(posted[1].body);
    ASSERT_TRUE(body && body->Find("body")) << posted[1].body;
    EXPECT_EQ(body->Find("body")->text, ExampleFragment());
    EXPECT_EQ(ReadFile(dir_ / "results/summary.html"), ExamplePage());
  }
  // The two tunnels are those of the two runs before the loop; a third would mean a configured run
  // still went to a built-in address.
  EXPECT_EQ(tunnels().size(), 2u) << "with the variables, nothing goes to the built-in addresses";
}

TEST_F(Addresses, MalformedSettingsFailBeforeTheCommand) {
  const std::string scheme = " must start with https:// (or http:// for a loopback host), not ";
  const std::string missing = dir_ / "missing.pem";
  struct Case {
    std::vector<std::string> env;
    // The whole expected message. The one for user information leaves the value out, unlike the
    // other address errors, so the token in it must not show up in the output.
    std::string error;
  } cases[] = {
      {{"BRAINTRUST_API_URL=http://bt.example.com"},
       "BRAINTRUST_API_URL" + scheme + "\"http://bt.example.com\""},
      {{"GITHUB_API_URL=api.github.com"}, "GITHUB_API_URL" + scheme + "\"api.github.com\""},
      {{"GITHUB_ACTIONS=true", "GITHUB_API_URL=https://ghe.example.com/api/v3?x=1"},
       "GITHUB_API_URL must not hold a query (\"?...\"), not "
       "\"https://ghe.example.com/api/v3?x=1\""},
      {{"GITHUB_API_URL=https://token@ghe.example.com/api/v3"},
       "GITHUB_API_URL must not hold user information (user@host)"},
      {{"SSL_CERT_FILE=" + missing},
       "SSL_CERT_FILE: open " + missing + ": no such file or directory"},
      {{"SSL_CERT_FILE=" + dir_.path()}, "SSL_CERT_FILE: read " + dir_.path() + ": is a directory"},
      // Readable, but no bundle: found before the evaluation, not at the first request.
      {{"SSL_CERT_FILE=" + script_}, "SSL_CERT_FILE: " + script_ + " holds no certificate"},
      {{"SSL_CERT_FILE=/dev/null"}, "SSL_CERT_FILE: /dev/null holds no certificate"},
      {{"SSL_CERT_DIR=" + script_}, "SSL_CERT_DIR: open " + script_ + ": not a directory"},
      {{"SSL_CERT_DIR=" + missing},
       "SSL_CERT_DIR: open " + missing + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    // A complete set with a key is added, so the malformed setting is the only reason for the run
    // to fail.
    env.insert(env.end(), torvel_.begin(), torvel_.end());
    const auto r = run(env);
    EXPECT_EQ(r.exitStatus, 1) << c.error;
    // One case sets GITHUB_ACTIONS=true, and the expected output is built differently for it.
    const bool actions = std::ranges::find(env, "GITHUB_ACTIONS=true") != env.end();
    EXPECT_EQ(r.err, FailureOutput(c.error, actions));
    EXPECT_EQ(r.out, "") << c.error;
    EXPECT_FALSE(commandRan()) << c.error;
  }
}

// A company's own root, given as a bundle or as a hashed directory, is all a run trusts.
TEST_F(Addresses, TheRootsOfTrustComeFromTheVariables) {
  SelfSignedCert cert(dir_, "company-root", "IP:127.0.0.1");
  const std::string rootsDir = dir_ / "roots";
  std::filesystem::create_directory(rootsDir);
  const ProcessResult hash = RunProcess({kOpenSSL, "x509", "-hash", "-noout", "-in", cert.certFile},
                                        {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(hash.exitStatus, 0) << hash.err;
  // OpenSSL looks up roots in a directory by subject hash plus a counter. A printed hash of
  // 1a2b3c4d followed by a newline gives the file name 1a2b3c4d.0.
  std::filesystem::copy_file(cert.certFile,
                             rootsDir + "/" + hash.out.substr(0, hash.out.find('\n')) + ".0");

  httplib::SSLServer server(cert.certFile.c_str(), cert.keyFile.c_str());
  InstallBraintrust(server, "");
  // Binding comes before the thread starts, so the port is known for the address below; listening
  // blocks and needs its own thread.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string address = "BRAINTRUST_API_URL=https://127.0.0.1:" + std::to_string(port);

  struct Case {
    std::string roots;  // the variable and its value; empty: the system's roots
    bool trusted;
  } cases[] = {
      {"", false},
      {"SSL_CERT_FILE=" + cert.certFile, true},
      {"SSL_CERT_DIR=" + rootsDir, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = {"BRAINTRUST_API_KEY=bt-key", address};
    if (!c.roots.empty()) env.push_back(c.roots);
    const auto r = run(env, {"--braintrust-experiment-name=e1"});
    // Holds for the untrusted case too: a readable but unsuitable set of roots shows only when a
    // request is made, after the command.
    EXPECT_TRUE(commandRan()) << c.roots;
    EXPECT_EQ(r.exitStatus, c.trusted ? 0 : 1) << c.roots << ": " << r.err;
    if (!c.trusted) {
      EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;
    }
  }
  server.stop();
  // The thread must be joined before it goes out of scope, or std::terminate is called. The loop
  // therefore uses EXPECT checks, which do not return early as ASSERT would.
  thread.join();
}

TEST_F(Addresses, AnEmptyKeyOnActionsFailsBeforeTheCommand) {
  const std::vector<std::string> actions = {"GITHUB_ACTIONS=true", "GITHUB_REPOSITORY=acme/bot",
                                            "GITHUB_EVENT_NAME=push"};
  // The key is unset, then set but empty, then given in the environment but overridden by an empty
  // flag.
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> flags;
  } cases[] = {
      {{}, {}},
      {{"BRAINTRUST_API_KEY="}, {}},
      {{"BRAINTRUST_API_KEY=bt-key"}, {"--braintrust-api-key="}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.insert(env.end(), actions.begin(), actions.end());
    const auto r = run(env, c.flags);
    EXPECT_EQ(r.exitStatus, 1);
    // The plain error line is followed by an annotation with the same message. Starting at 18
    // skips "tallyvane: error: ", and a length of size minus 19 also leaves off the final newline.
    EXPECT_EQ(r.err, kNoKey + std::string("::error title=tallyvane::") +
                         std::string(kNoKey).substr(18, std::string(kNoKey).size() - 19) + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(commandRan());
  }

  // TORVEL keeps running without a key, and a key given on Actions passes the check.
  Services services("", "");
  const std::string bt = "BRAINTRUST_API_URL=" + services.braintrust.url();
  const std::string gh = "GITHUB_API_URL=" + services.github.url();
  // Skips the leading key entry, so that the empty one added next is the only BRAINTRUST_API_KEY
  // in the environment.
  std::vector<std::string> torvel(torvel_.begin() + 1, torvel_.end());
  torvel.insert(torvel.end(), {"BRAINTRUST_API_KEY=", bt, gh});
  const auto keyless = run(torvel, {"--braintrust-experiment-name=e1"});
  EXPECT_EQ(keyless.exitStatus, 0) << keyless.err;
  // Has to be checked before the next run, which deletes the marker.
  EXPECT_TRUE(commandRan());
  std::vector<std::string> keyed = actions;
  keyed.insert(keyed.end(), {"BRAINTRUST_API_KEY=bt-key", bt, gh});
  const auto withKey = run(keyed, {"--braintrust-experiment-name=e1"});
  EXPECT_EQ(withKey.exitStatus, 0) << withKey.err;
  EXPECT_TRUE(commandRan());
}

}  // namespace
}  // namespace tallyvane::testing
