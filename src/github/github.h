// The pull-request comment: finds the build's pull request from the CI environment and
// posts the summary fragment on it. Single-threaded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "http/http.h"
#include "support/env.h"
#include "support/error.h"

namespace tallyvane::github {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Posts `summaryHTML` as a comment on the pull request named by TORVEL_PULL_REQUEST in `env`,
// through the GitHub API at `baseURL` (ending in "/"). Skips with an Info record, and
// succeeds, when GITHUB_TOKEN or the CI details are missing. `now` gives the current time
// for the rate-limit rules (the system clock when empty).
Status commentOnGithubPR(http::Client& client, const Environment& env, std::string_view baseURL,
                         std::string_view summaryHTML, Clock now = nullptr);

// The number of the first "/pull/<digits>" in `url`.
Result<std::int64_t> getPrNumber(std::string_view url);

}  // namespace tallyvane::github
