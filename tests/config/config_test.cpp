// The run configuration: each setting read once and checked before the command, the secrets
// it names, and every variable it reads documented for users.
#include "config/config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "standins/standin.h"
#include "support/text.h"

namespace tallyvane::config {
namespace {

using forge::CommentMode;

// Built-in addresses no variable of these tests names, so each shows where it is used.
const BuiltInAddresses kBuiltIn = {"https://bt.built-in.test", "https://gh.built-in.test/"};

RunConfig read(const Environment& env) {
  return Read(env, kBuiltIn);
}

TEST(ReadCommentMode, OnlyNewOrUpdate) {
  struct Case {
    std::vector<std::string> env;
    std::optional<CommentMode> want;  // nullopt: the error below, with the value quoted
    std::string value;
  } cases[] = {
      {{}, CommentMode::New, ""},
      {{"TALLYVANE_COMMENT_MODE="}, CommentMode::New, ""},
      {{"TALLYVANE_COMMENT_MODE=new"}, CommentMode::New, ""},
      {{"TALLYVANE_COMMENT_MODE=update"}, CommentMode::Update, ""},
      {{"TALLYVANE_COMMENT_MODE=Update"}, std::nullopt, "\"Update\""},
      {{"TALLYVANE_COMMENT_MODE= update"}, std::nullopt, "\" update\""},
      {{"TALLYVANE_COMMENT_MODE=sticky"}, std::nullopt, "\"sticky\""},
      {{"TALLYVANE_COMMENT_MODE=a\nb"}, std::nullopt, "\"a\\nb\""},
  };
  for (const auto& c : cases) {
    const auto mode = ReadCommentMode(Environment{c.env});
    if (c.want) {
      ASSERT_TRUE(mode) << mode.error().Message();
      EXPECT_EQ(*mode, *c.want);
      continue;
    }
    ASSERT_FALSE(mode) << c.value;
    EXPECT_EQ(mode.error().Message(),
              "TALLYVANE_COMMENT_MODE must be \"new\" or \"update\", not " + c.value);
  }
}

// A comment key names one evaluation's comment: a few plain characters that can stand in an
// HTML comment, never its end.
TEST(ReadCommentKey, PlainCharactersUpTo64) {
  const std::string longest(64, 'k');
  for (const std::string& good : {std::string(), std::string("gpt-4o"), std::string("evals.rag_v2"),
                                  std::string("-"), std::string("A.Z_a-z.0-9"), longest}) {
    const auto key = ReadCommentKey(Environment{{"TALLYVANE_COMMENT_KEY=" + good}});
    ASSERT_TRUE(key) << good << ": " << key.error().Message();
    EXPECT_EQ(*key, good);
  }
  EXPECT_EQ(*ReadCommentKey(Environment{}), "");
  for (const std::string& bad :
       {longest + "k", std::string("two words"), std::string("a-->b"), std::string("a/b"),
        std::string("key\n"), std::string("caf\xc3\xa9"), std::string("<b>")}) {
    const auto key = ReadCommentKey(Environment{{"TALLYVANE_COMMENT_KEY=" + bad}});
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error().Message(),
              "TALLYVANE_COMMENT_KEY must be 1 to 64 letters, digits, \".\", \"_\" or \"-\", not " +
                  Quote(bad));
  }
}

// The first malformed setting is the one reported, in the order the run has always checked
// them: the comment mode, then the minimum scores, then the drops.
TEST(Read, FirstMalformedSettingInOrder) {
  struct Case {
    std::vector<std::string> env;
    std::string error;  // empty: valid
  } cases[] = {
      {{}, ""},
      {{"TALLYVANE_COMMENT_MODE=update", "TALLYVANE_MIN_SCORE=0.5"}, ""},
      {{"TALLYVANE_MIN_SCORE=x", "TALLYVANE_COMMENT_MODE=bad"},
       "TALLYVANE_COMMENT_MODE must be \"new\" or \"update\", not \"bad\""},
      {{"TALLYVANE_MAX_DROP=y", "TALLYVANE_MIN_SCORE=x"},
       "TALLYVANE_MIN_SCORE: invalid entry \"x\""},
      {{"TALLYVANE_MAX_DROP=,"}, "TALLYVANE_MAX_DROP: empty entry in \",\""},
      {{"BRAINTRUST_API_URL=x", "TALLYVANE_MAX_DROP=,"}, "TALLYVANE_MAX_DROP: empty entry"},
      {{"SSL_CERT_FILE=/no/such.pem", "GITHUB_API_URL=x", "BRAINTRUST_API_URL=http://a.b"},
       "BRAINTRUST_API_URL must start with https://"},
      {{"SSL_CERT_FILE=/no/such.pem", "GITHUB_API_URL=x"}, "GITHUB_API_URL must start with"},
      {{"SSL_CERT_DIR=/no/such", "SSL_CERT_FILE=/no/such.pem"},
       "SSL_CERT_FILE: open /no/such.pem: no such file or directory"},
      {{"BRAINTRUST_API_URL=", "GITHUB_API_URL=", "SSL_CERT_FILE=", "SSL_CERT_DIR="}, ""},
      {{"TALLYVANE_VIEW=", "TALLYVANE_MIN_SCORE=0.5"}, ""},
      {{"TALLYVANE_VIEW=list"}, ""},
      {{"TALLYVANE_VIEW=Table", "TALLYVANE_MIN_SCORE=0.5"},
       "TALLYVANE_VIEW must be \"list\" or \"table\", not \"Table\""},
      {{"TALLYVANE_VIEW= table"}, "TALLYVANE_VIEW must be \"list\" or \"table\", not \" table\""},
      {{"TALLYVANE_VIEW=grid", "TALLYVANE_MAX_DROP=,"}, "TALLYVANE_MAX_DROP: empty entry"},
      {{"TALLYVANE_COMMENT_KEY=bad key", "TALLYVANE_MIN_SCORE=x"},
       "TALLYVANE_COMMENT_KEY must be 1 to 64 letters, digits, \".\", \"_\" or \"-\", not \"bad "
       "key\""},
      {{"TALLYVANE_COMMENT_KEY=x", "TALLYVANE_COMMENT_MODE=bad"}, "TALLYVANE_COMMENT_MODE must"},
  };
  for (const auto& c : cases) {
    const RunConfig config = read(Environment{c.env});
    if (c.error.empty()) {
      EXPECT_TRUE(config.status) << config.status.error().Message();
      continue;
    }
    ASSERT_FALSE(config.status) << c.error;
    EXPECT_TRUE(config.status.error().Message().starts_with(c.error))
        << config.status.error().Message();
  }
  const RunConfig set =
      read(Environment{{"TALLYVANE_COMMENT_MODE=update", "TALLYVANE_MAX_DROP=0"}});
  EXPECT_EQ(set.commentMode, CommentMode::Update);
  ASSERT_TRUE(set.gate);
  EXPECT_TRUE(set.gate->Of(gate::kMaxDropVariable).IsSet());
  EXPECT_FALSE(read(Environment{}).gate);
  EXPECT_EQ(set.view, View::List);
  EXPECT_EQ(read(Environment{{"TALLYVANE_VIEW=table"}}).view, View::Table);
}

// The Braintrust address loses its trailing "/", GitHub's gains one and goes to a GitHub change
// request in either mode; unset or empty, the built-in ones take their place.
TEST(Read, AddressesAsTheServicesUseThem) {
  const std::vector<std::string> torvel = {
      "TORVEL_PROJECT_USERNAME=acme", "TORVEL_PROJECT_REPONAME=bot",
      "TORVEL_PULL_REQUEST=https://github.com/acme/bot/pull/7"};
  const std::vector<std::string> actions = {"GITHUB_ACTIONS=true", "GITHUB_REPOSITORY=acme/bot"};
  for (const auto& ci : {torvel, actions}) {
    std::vector<std::string> env = ci;
    env.insert(env.end(), {"BRAINTRUST_API_URL=https://bt.example.com/bt/",
                           "GITHUB_API_URL=https://ghe.example.com/api/v3"});
    const RunConfig set = read(Environment{env});
    ASSERT_TRUE(set.status) << set.status.error().Message();
    EXPECT_EQ(set.braintrustAPI, "https://bt.example.com/bt");
    ASSERT_TRUE(set.ci.change);
    EXPECT_EQ(set.ci.change->apiBase, "https://ghe.example.com/api/v3/");
    for (const std::vector<std::string>& none :
         {std::vector<std::string>{}, {"BRAINTRUST_API_URL=", "GITHUB_API_URL="}}) {
      std::vector<std::string> unsetEnv = ci;
      unsetEnv.insert(unsetEnv.end(), none.begin(), none.end());
      const RunConfig unset = read(Environment{unsetEnv});
      ASSERT_TRUE(unset.status) << unset.status.error().Message();
      EXPECT_EQ(unset.braintrustAPI, "https://bt.built-in.test");
      ASSERT_TRUE(unset.ci.change);
      EXPECT_EQ(unset.ci.change->apiBase, "https://gh.built-in.test/");
    }
  }
  // A GitLab merge request keeps CI_API_V4_URL's address, whatever GitHub's would be.
  const RunConfig gitlab =
      read(Environment{{"GITLAB_CI=true", "CI_API_V4_URL=https://gitlab.example.com/api/v4",
                        "GITHUB_API_URL=https://ghe.example.com/api/v3"}});
  ASSERT_TRUE(gitlab.status) << gitlab.status.error().Message();
  ASSERT_TRUE(gitlab.ci.change);
  EXPECT_EQ(gitlab.ci.change->apiBase, "https://gitlab.example.com/api/v4");
}

TEST(Read, ProxiesKeepTheirOrderAndNothingElse) {
  const RunConfig config = read(Environment{{"PATH=/bin", "https_proxy=b", "HTTPS_PROXY=a",
                                             "NO_PROXY=x", "GITHUB_TOKEN=t", "https_proxy=c"}});
  EXPECT_EQ(config.proxies.entries, (std::vector<std::string>{"https_proxy=b", "HTTPS_PROXY=a",
                                                              "NO_PROXY=x", "https_proxy=c"}));
}

TEST(Read, SecretsAreTheKeyAndTheToken) {
  const RunConfig config = read(Environment{{"GITHUB_TOKEN=ghp_secret"}});
  EXPECT_EQ(config.Secrets("bt-key"), (std::vector<std::string>{"bt-key", "ghp_secret"}));
}

// TALLYVANE_PULL_REQUEST reaches the change request outside TORVEL mode only; on GitLab the
// token it sends is GITLAB_TOKEN, and a GITHUB_TOKEN beside it is masked all the same.
TEST(Read, PullRequestNumberAndGitLabToken) {
  struct Case {
    std::vector<std::string> env;
    std::int64_t requested;
  } cases[] = {
      {{"TALLYVANE_PULL_REQUEST=12"}, 0},
      {{"TALLYVANE_PULL_REQUEST=12", "GITHUB_ACTIONS=true"}, 12},
      {{"TALLYVANE_PULL_REQUEST=12", "GITLAB_CI=true"}, 12},
      {{"TALLYVANE_PULL_REQUEST=", "GITLAB_CI=true"}, 0},
      {{"TALLYVANE_PULL_REQUEST=12", "GITLAB_CI=true", "TORVEL_PULL_REQUEST=u/pull/1"}, 0},
  };
  for (const auto& c : cases) {
    const RunConfig config = read(Environment{c.env});
    ASSERT_TRUE(config.status) << config.status.error().Message();
    EXPECT_EQ(config.ci.change->number.requested, c.requested) << ::testing::PrintToString(c.env);
  }
  const RunConfig gitlab =
      read(Environment{{"GITLAB_CI=true", "GITLAB_TOKEN=glpat-x", "GITHUB_TOKEN=ghp_y"}});
  EXPECT_EQ(gitlab.Secrets("k"), (std::vector<std::string>{"k", "glpat-x", "ghp_y"}));
  // The address rule applies in GitLab mode only.
  EXPECT_FALSE(read(Environment{{"GITLAB_CI=true", "CI_API_V4_URL=gitlab.example.com"}}).status);
  EXPECT_TRUE(read(Environment{{"CI_API_V4_URL=gitlab.example.com"}}).status);
}

// A setting nobody can find is a fault: every variable read is in the README and the manual.
TEST(Variables, EachIsDocumented) {
  const std::string root = TALLYVANE_SOURCE_DIR;
  const std::string readme = testing::ReadFile(root + "/README.md");
  const std::string manual = testing::ReadFile(root + "/docs/tallyvane.1");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(manual.empty());
  EXPECT_GE(Variables().size(), 20u);
  for (std::string_view name : Variables()) {
    EXPECT_NE(readme.find(name), std::string::npos) << name << " is not in README.md";
    EXPECT_NE(manual.find(name), std::string::npos) << name << " is not in docs/tallyvane.1";
  }
}

}  // namespace
}  // namespace tallyvane::config
