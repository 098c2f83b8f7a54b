// The run configuration: each setting read once and checked before the command, the secrets
// it names, and every variable it reads documented for users.
#include "config/config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "standins/standin.h"

namespace tallyvane::config {
namespace {

using forge::CommentMode;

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
      {{"TALLYVANE_VIEW=", "TALLYVANE_MIN_SCORE=0.5"}, ""},
      {{"TALLYVANE_VIEW=list"}, ""},
      {{"TALLYVANE_VIEW=Table", "TALLYVANE_MIN_SCORE=0.5"},
       "TALLYVANE_VIEW must be \"list\" or \"table\", not \"Table\""},
      {{"TALLYVANE_VIEW= table"}, "TALLYVANE_VIEW must be \"list\" or \"table\", not \" table\""},
      {{"TALLYVANE_VIEW=grid", "TALLYVANE_MAX_DROP=,"}, "TALLYVANE_MAX_DROP: empty entry"},
  };
  for (const auto& c : cases) {
    const RunConfig config = Read(Environment{c.env});
    if (c.error.empty()) {
      EXPECT_TRUE(config.status) << config.status.error().Message();
      continue;
    }
    ASSERT_FALSE(config.status) << c.error;
    EXPECT_TRUE(config.status.error().Message().starts_with(c.error))
        << config.status.error().Message();
  }
  const RunConfig set =
      Read(Environment{{"TALLYVANE_COMMENT_MODE=update", "TALLYVANE_MAX_DROP=0"}});
  EXPECT_EQ(set.commentMode, CommentMode::Update);
  ASSERT_TRUE(set.gate);
  EXPECT_TRUE(set.gate->maxDrop.IsSet());
  EXPECT_FALSE(Read(Environment{}).gate);
  EXPECT_EQ(set.view, View::List);
  EXPECT_EQ(Read(Environment{{"TALLYVANE_VIEW=table"}}).view, View::Table);
}

TEST(Read, ProxiesKeepTheirOrderAndNothingElse) {
  const RunConfig config = Read(Environment{{"PATH=/bin", "https_proxy=b", "HTTPS_PROXY=a",
                                             "NO_PROXY=x", "GITHUB_TOKEN=t", "https_proxy=c"}});
  EXPECT_EQ(config.proxies.entries, (std::vector<std::string>{"https_proxy=b", "HTTPS_PROXY=a",
                                                              "NO_PROXY=x", "https_proxy=c"}));
}

TEST(Read, SecretsAreTheKeyAndTheToken) {
  const RunConfig config = Read(Environment{{"GITHUB_TOKEN=ghp_secret"}});
  EXPECT_EQ(config.Secrets("bt-key"), (std::vector<std::string>{"bt-key", "ghp_secret"}));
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
