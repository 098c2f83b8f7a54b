#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "replay.h"
#include "targets/actions_target.h"
#include "targets/github_target.h"

namespace tallyvane::fuzz {
namespace {

// The target compares local times with the civil calendar only in UTC, as the harness runs.
TEST(FuzzInputs, GitHubResponse) {
  std::optional<std::string> saved;
  if (const char* old = std::getenv("TZ")) saved = old;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ReplayKeptInputs("github", CheckGitHubResponse);
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(FuzzInputs, ActionsDetectionAndEventPayload) {
  ReplayKeptInputs("actions", CheckActions);
}

}  // namespace
}  // namespace tallyvane::fuzz
