// The merge-request note on GitLab: the GitLab forge the run uses. The CI variables are read by
// ci::Detect; this layer sees only the change request it made. Single-threaded.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "ci/ci.h"
#include "forge/forge.h"
#include "http/http.h"

namespace tallyvane::gitlab {

// GitLab refuses a note longer than this many characters (Unicode code points).
inline constexpr std::size_t kMaxNoteLength = 1000000;

// The last line of a note in update mode: hidden where GitLab renders the note, and how the
// next run finds the note to edit.
inline constexpr std::string_view kNoteMarker = "<!-- tallyvane -->";

// How often the note list is followed to its next page at most (100 notes a page).
inline constexpr int kMaxNotePages = 100;

// The GitLab forge of `change` (ForgeKind::GitLab): its API address is `change.apiBase`, the
// project `change.repo`, the merge request `change.number` (its `requested` number before its
// `iid`). Skips with an Info record, and succeeds, without a token or without a merge request.
// `client` must outlive it.
std::unique_ptr<forge::Forge> OpenForge(http::Client& client, ci::ChangeRequest change);

}  // namespace tallyvane::gitlab
