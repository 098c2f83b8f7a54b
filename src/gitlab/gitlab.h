// The merge-request note on GitLab: the GitLab forge the run uses. The CI variables are read by
// ci::Detect; this layer sees only the change request it made. Single-threaded.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "ci/ci.h"
#include "forge/forge.h"
#include "forge/marker.h"
#include "forge/rows.h"
#include "http/http.h"

namespace tallyvane::gitlab {

// GitLab refuses a note longer than this many characters (Unicode code points).
inline constexpr std::size_t kMaxNoteLength = forge::kGitLab.bodyLimit;

// Where GitLab's notes hold the marker line.
inline constexpr forge::MarkerLine kMarkerLine = forge::kGitLab.markerLine;

// How often the note list is followed to its next page at most (100 notes a page).
inline constexpr int kMaxNotePages = 100;

// The GitLab forge of `change` (ForgeKind::GitLab): its API address is `change.apiBase`, the
// project `change.repo`, the merge request `change.number` (its `requested` number before its
// `iid`). Skips with an Info record, and succeeds, without a token or without a merge request.
// In update mode the note ends with the line `marker`. `client` must outlive it.
std::unique_ptr<forge::Forge> OpenForge(http::Client& client, ci::ChangeRequest change,
                                        std::string_view marker = forge::kDefaultMarker);

}  // namespace tallyvane::gitlab
