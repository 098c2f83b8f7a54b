// The pull-request comment on GitHub: finds the change request's pull request and posts the
// summary fragment on it, and the GitHub forge the run uses. The CI variables are read by
// ci::Detect; this layer sees only the change request it made. Single-threaded.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ci/ci.h"
#include "forge/forge.h"
#include "forge/marker.h"
#include "forge/rows.h"
#include "http/http.h"
#include "support/error.h"

namespace tallyvane::github {

using Clock = std::function<std::chrono::system_clock::time_point()>;
using CommentMode = forge::CommentMode;

// GitHub refuses a comment body longer than this many characters (Unicode code points).
inline constexpr std::size_t kMaxCommentLength = forge::kGitHub.bodyLimit;

// Where GitHub's comments hold the marker line.
inline constexpr forge::MarkerLine kMarkerLine = forge::kGitHub.markerLine;

// How often the comment list is followed to its next page at most (100 comments a page).
inline constexpr int kMaxCommentPages = 100;

// --- The specified interface -----------------------------------------------------------------

// Posts `summaryHTML` as a comment on the pull request of `change`, through the GitHub API at
// `baseURL` (ending in "/"). The pull request is the one of the TORVEL URL, or from the Actions
// sources the one of the event payload or of the ref. Skips with an Info record, and
// succeeds, when the token or the pull-request details are missing, or when the pull request
// comes from a fork (whose token cannot comment). Fails, sending nothing, when the event
// payload named by the change request cannot be read or is no JSON. `now` gives the current
// time for the rate-limit rules (the system clock when empty). In update mode the body gets
// "\n" + `marker`, and the newest comment of ours on the pull request is edited instead, when
// there is one: its last line is the marker and its author the token's account (GET /user;
// any app account where the token may not read it). An edit is never redirected.
Status commentOnGithubPR(http::Client& client, const ci::ChangeRequest& change,
                         std::string_view baseURL, std::string_view summaryHTML,
                         Clock now = nullptr, CommentMode mode = CommentMode::New,
                         std::string_view marker = forge::kDefaultMarker,
                         forge::Posted* posted = nullptr);

// The number of the first "/pull/<digits>" in `url`.
Result<std::int64_t> getPrNumber(std::string_view url);

// --- What the run uses -----------------------------------------------------------------------

// The GitHub forge of `change`: commentOnGithubPR behind forge::Forge, with GitHub's limit
// and the run's `marker`. `client` must outlive it.
std::unique_ptr<forge::Forge> OpenForge(http::Client& client, ci::ChangeRequest change,
                                        std::string_view baseURL, Clock now = nullptr,
                                        std::string_view marker = forge::kDefaultMarker);

}  // namespace tallyvane::github
