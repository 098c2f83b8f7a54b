// What each forge row declares reaches the rest of the tool: its tokens are masked whichever
// forge the run comments on, its address variable is a documented setting checked by the
// address rule before the token goes there, and its address reaches its change request in
// the form the forge appends paths to.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/config.h"
#include "forge/rows.h"

namespace tallyvane::forge {
namespace {

const config::BuiltInAddresses kBuiltIn = {"https://bt.built-in.test", "https://gh.built-in.test/"};

// The variables that make a build's change request one of `row`'s forge.
std::vector<std::string> buildOf(const Row& row) {
  if (row.kind == ci::ForgeKind::GitLab) return {"GITLAB_CI=true"};
  return {"TORVEL_PULL_REQUEST=https://github.com/o/r/pull/1"};
}

TEST(ForgeRows, EveryTokenIsMaskedInEveryBuild) {
  for (const Row* commentedOn : kRows) {
    std::vector<std::string> env = buildOf(*commentedOn);
    std::vector<std::string> tokens;
    for (const Row* row : kRows) {
      for (std::string_view name : row->tokenVariables) {
        tokens.push_back("tok-" + std::string(name));
        env.push_back(std::string(name) + "=" + tokens.back());
      }
    }
    const config::RunConfig read = config::Read(Environment{env}, kBuiltIn);
    ASSERT_TRUE(read.status) << read.status.error().Message();
    const std::vector<std::string> secrets = read.Secrets("bt-key");
    for (const std::string& token : tokens) {
      EXPECT_NE(std::ranges::find(secrets, token), secrets.end()) << token;
    }
  }
}

TEST(ForgeRows, TheAddressIsASettingCheckedAndShapedByItsRule) {
  for (const Row* row : kRows) {
    const std::string variable(row->address.variable);
    const auto names = config::Variables();
    EXPECT_NE(std::ranges::find(names, row->address.variable), names.end()) << variable;

    std::vector<std::string> env = buildOf(*row);
    const config::RunConfig unset = config::Read(Environment{env}, kBuiltIn);
    ASSERT_TRUE(unset.status && unset.ci.change) << variable;
    EXPECT_EQ(unset.ci.change->apiBase, row->builtInAddress ? kBuiltIn.github : "") << variable;

    env.push_back(variable + "=http://forge.example/api");
    const config::RunConfig refused = config::Read(Environment{env}, kBuiltIn);
    ASSERT_FALSE(refused.status) << variable;
    EXPECT_EQ(refused.status.error().Message(),
              variable +
                  " must start with https:// (or http:// for a loopback host), not "
                  "\"http://forge.example/api\"");

    env.back() = variable + "=HTTPS://Forge.Example/api";
    const config::RunConfig read = config::Read(Environment{env}, kBuiltIn);
    ASSERT_TRUE(read.status) << read.status.error().Message();
    ASSERT_TRUE(read.ci.change);
    EXPECT_EQ(read.ci.change->apiBase,
              std::string("https://forge.example/api") + (row->address.endsWithSlash ? "/" : ""));
  }
}

}  // namespace
}  // namespace tallyvane::forge
