// The command fence, read back through the runner's grammar (fuzz/targets/runner_commands.h).
#include "support/workflow_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "targets/runner_commands.h"

namespace tallyvane::workflow {
namespace {

using fuzz::RunnerActsOn;

TEST(WorkflowCommands, FencedTextIsNeverACommand) {
  const struct {
    std::string lines;
    bool fenced;
  } cases[] = {
      {"tallyvane: error: 500 plain\n", false},
      {"tallyvane: error: at http://[::1]:8080/\n", false},  // "::" in mid-line is no command
      {"tallyvane: error: a\n                  ::warning::x\n", true},
      {"::error file=a,line=1::x\n", true},
      {"  \t::debug::x\n", true},
      {"a\r::notice::after a carriage return\n", true},
      {"\xc2\xa0::notice::after U+00A0\n", true},
      {"\xe3\x80\x80::notice::after U+3000\n", true},
      {"{\"msg\":\"old form ##[warning]x\"}\n", true},
      {"::stop-commands::guessed\nstill fenced\n", true},
      {"::add-mask::x", true},  // no final line feed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MayHoldCommand(c.lines), c.fenced) << c.lines;
    const std::string out = Fence(c.lines);
    EXPECT_TRUE(RunnerActsOn(out).empty()) << out;
    if (c.fenced) {
      EXPECT_TRUE(out.starts_with("::stop-commands::")) << out;
    } else {
      EXPECT_EQ(out, c.lines);
    }
    EXPECT_TRUE(out.ends_with('\n'));
    // What follows a fence is read again: a command written after it still acts.
    EXPECT_EQ(RunnerActsOn(out + "::notice::ours\n").size(), 1u) << out;
  }
}

TEST(WorkflowCommands, EachFenceHasAFreshToken) {
  std::set<std::string> tokens;
  for (int i = 0; i < 64; ++i) {
    const std::string token = FreshToken();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 64u);
}

TEST(WorkflowCommands, TakesCommandsOnlyOnActions) {
  EXPECT_TRUE(TakesCommands(Environment{{"GITHUB_ACTIONS=true"}}));
  EXPECT_FALSE(TakesCommands(Environment{{"GITHUB_ACTIONS=false"}}));
  EXPECT_FALSE(TakesCommands(Environment{{"GITLAB_CI=true"}}));
}

TEST(WorkflowCommands, DataAndPropertiesAreEscapedAsTheRunnerUnescapes) {
  EXPECT_EQ(EscapeData("50%\r\nnext: a,b"), "50%25%0D%0Anext: a,b");
  EXPECT_EQ(EscapeProperty("src/a:b,c%\n"), "src/a%3Ab%2Cc%25%0A");
  // An escaped message is one line: nothing in it starts a command.
  const std::string line = "::notice::" + EscapeData("x\n::error::y") + "\n";
  ASSERT_EQ(RunnerActsOn(line).size(), 1u);
  EXPECT_EQ(RunnerActsOn(line)[0].name, "notice");
}

}  // namespace
}  // namespace tallyvane::workflow
