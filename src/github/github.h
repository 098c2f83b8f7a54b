// The pull-request comment: finds the build's pull request from the CI environment and
// posts the summary fragment on it. Single-threaded.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "support/env.h"
#include "support/error.h"

namespace tallyvane::github {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// GitHub refuses a comment body longer than this many characters (Unicode code points).
inline constexpr std::size_t kMaxCommentLength = 65536;

// The last line of a comment in update mode: hidden where GitHub renders the comment, and
// how the next run finds the comment to edit.
inline constexpr std::string_view kCommentMarker = "<!-- tallyvane -->";

// How often the comment list is followed to its next page at most (100 comments a page).
inline constexpr int kMaxCommentPages = 100;

enum class CommentMode {
  New,     // a new comment on every run
  Update,  // edit the newest comment that carries kCommentMarker; a new one when none does
};

// TALLYVANE_COMMENT_MODE of `env`: "new", "update", or unset or empty for New. Any other value
// fails with 'TALLYVANE_COMMENT_MODE must be "new" or "update", not "X"'.
Result<CommentMode> ReadCommentMode(const Environment& env);

// What the CI environment says about the build, as plain facts. DetectCI is the one reader
// of the CI variables the comment and the job summary need, so no stage looks at them itself.
struct CIFacts {
  // GitHub Actions mode: GITHUB_ACTIONS is "true" and no TORVEL pull-request detail is set.
  bool actions = false;
  std::string token;           // GITHUB_TOKEN
  std::string owner;           // TORVEL_PROJECT_USERNAME, or GITHUB_REPOSITORY before its "/"
  std::string repo;            // TORVEL_PROJECT_REPONAME, or GITHUB_REPOSITORY after its "/"
  std::string pullRequestURL;  // TORVEL_PULL_REQUEST; empty in Actions mode
  std::string eventPath;       // GITHUB_EVENT_PATH, Actions mode only
  std::string eventName;       // GITHUB_EVENT_NAME, Actions mode only
  std::string ref;             // GITHUB_REF, Actions mode only
  std::string runID;           // GITHUB_RUN_ID, Actions mode only
  std::string runAttempt;      // GITHUB_RUN_ATTEMPT, Actions mode only
  std::string jobSummaryPath;  // GITHUB_STEP_SUMMARY, in any mode; empty when unset
};

// The facts of `env`. Pure: reads no file (the event payload is read by the comment stage,
// when it needs it). Cannot fail; a malformed GITHUB_REPOSITORY leaves owner and repo empty.
CIFacts DetectCI(const Environment& env);

// Posts `summaryHTML` as a comment on the build's pull request, through the GitHub API at
// `baseURL` (ending in "/"). The pull request is the one of TORVEL_PULL_REQUEST, or in Actions
// mode the one of the event payload or of GITHUB_REF. Skips with an Info record, and
// succeeds, when the token or the pull-request details are missing, or when the pull request
// comes from a fork (whose token cannot comment). Fails, sending nothing, when the event
// payload named by the facts cannot be read or is no JSON. `now` gives the current time for
// the rate-limit rules (the system clock when empty). In update mode the body gets
// "\n" + kCommentMarker, and the newest comment of the pull request that carries the marker is
// edited instead, when there is one.
Status commentOnGithubPR(http::Client& client, const CIFacts& ci, std::string_view baseURL,
                         std::string_view summaryHTML, Clock now = nullptr,
                         CommentMode mode = CommentMode::New);

// The number of the first "/pull/<digits>" in `url`.
Result<std::int64_t> getPrNumber(std::string_view url);

}  // namespace tallyvane::github
