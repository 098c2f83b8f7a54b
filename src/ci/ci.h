// Which CI this build runs on, as neutral facts: the provider, the seed of the default
// experiment name, the job-summary file and the change request a comment goes to. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/env.h"

namespace tallyvane::ci {

// The CI systems this build can tell apart. TORVEL is the tool's home: a build that names no
// provider reads as TORVEL with its variables unset.
enum class Provider { Torvel, GitHubActions, GitLab };

// The services a change request can live on; each has one forge implementation.
enum class ForgeKind { GitHub, GitLab };

// Where the number of the change request comes from. Only the sources are named here; the
// forge reads them (the Actions event payload is a file, read only when a comment is made).
enum class NumberFrom {
  URL,           // `url`
  ActionsEvent,  // the event payload at `eventPath`, else `ref`
  GitLabIID      // `iid`, the merge request's number within its project
};

struct NumberSource {
  NumberFrom from = NumberFrom::URL;
  std::string url;        // TORVEL_PULL_REQUEST: a URL with "/pull/<digits>"
  std::string eventPath;  // GITHUB_EVENT_PATH
  std::string eventName;  // GITHUB_EVENT_NAME
  std::string ref;        // GITHUB_REF
  std::string iid;        // CI_MERGE_REQUEST_IID, as written
  // TALLYVANE_PULL_REQUEST, once the configuration has checked it; 0 when unset. Names the
  // change request in place of the CI's own sources, outside TORVEL mode.
  std::int64_t requested = 0;
};

// The pull request (or merge request) the build is for, as far as the CI names it. Fields
// may be empty: the forge then skips its comment with a record that says why.
struct ChangeRequest {
  ForgeKind forge = ForgeKind::GitHub;
  std::string apiBase;  // the forge's API address; config::Read sets GitHub's
  std::string token;    // GITHUB_TOKEN, or on GitLab GITLAB_TOKEN
  std::string owner;    // the repository's owner (a user or an organisation)
  std::string repo;     // the repository's name; on GitLab the project's id, as written
  NumberSource number;
};

struct Facts {
  Provider provider = Provider::Torvel;
  std::string experimentSeed;  // hashed into the default experiment name
  std::string jobSummaryPath;  // GITHUB_STEP_SUMMARY, in any mode; empty when unset
  std::string outputPath;      // GITHUB_OUTPUT, on GitHub Actions only; empty when unset
  std::optional<ChangeRequest> change;
};

// The facts of `env` from the first provider, in precedence order, whose variables say it is
// in charge. Called once a run, by config::Read; every later stage reads these facts from
// RunConfig::ci (the configuration reads GITHUB_TOKEN and GITLAB_TOKEN once more, to mask
// whichever is set, and GITHUB_API_URL as an address). Reads no file. Cannot fail; a
// malformed value leaves its fields empty.
Facts Detect(const Environment& env);

// Every variable a provider reads, for the configuration's list of settings.
std::span<const std::string_view> Variables();

}  // namespace tallyvane::ci
