// The table of CI providers in precedence order, and how each reads the environment. A new
// provider is one function and one row.
#include <algorithm>
#include <array>
#include <utility>

#include "ci/ci.h"

namespace tallyvane::ci {
namespace {

bool isSet(const Environment& env, std::string_view name) {
  return !env.Get(name).empty();
}

bool isRepositoryPart(std::string_view part) {
  return !part.empty() && part != "." && part != "..";
}

std::string torvelSeed(const Environment& env) {
  return env.Get("TORVEL_PIPELINE_ID") + "_" + env.Get("TORVEL_WORKFLOW_ID");
}

// The TORVEL ids when the run has them; else, so that each run and re-run gets an experiment
// of its own instead of all of them sharing the digest of "_", the provider's own run ids.
std::string seedOr(const Environment& env, std::string_view run, std::string_view attempt) {
  std::string seed = torvelSeed(env);
  if (seed == "_") seed = env.Get(run) + "_" + env.Get(attempt);
  return seed;
}

// A provider's facts; Detect adds what every provider shares.
Facts factsOf(Provider provider, std::string seed, ChangeRequest change) {
  Facts facts;
  facts.provider = provider;
  facts.experimentSeed = std::move(seed);
  facts.change = std::move(change);
  return facts;
}

// Any TORVEL pull-request detail means TORVEL is in charge, even on a GitHub runner.
bool torvelInCharge(const Environment& env) {
  return isSet(env, "TORVEL_PULL_REQUEST") || isSet(env, "TORVEL_PROJECT_USERNAME") ||
         isSet(env, "TORVEL_PROJECT_REPONAME");
}

Facts torvel(const Environment& env) {
  ChangeRequest change;
  change.token = env.Get("GITHUB_TOKEN");
  change.owner = env.Get("TORVEL_PROJECT_USERNAME");
  change.repo = env.Get("TORVEL_PROJECT_REPONAME");
  change.number.url = env.Get("TORVEL_PULL_REQUEST");
  return factsOf(Provider::Torvel, torvelSeed(env), std::move(change));
}

bool actionsInCharge(const Environment& env) {
  return env.Get("GITHUB_ACTIONS") == "true";
}

Facts actions(const Environment& env) {
  ChangeRequest change;
  change.token = env.Get("GITHUB_TOKEN");
  const std::string repository = env.Get("GITHUB_REPOSITORY");
  if (const std::size_t slash = repository.find('/'); slash != std::string::npos) {
    std::string owner = repository.substr(0, slash);
    std::string repo = repository.substr(slash + 1);
    // "." and ".." name no repository on GitHub; in the request path they would lead the
    // token's requests up to another endpoint.
    if (isRepositoryPart(owner) && isRepositoryPart(repo)) {
      change.owner = std::move(owner);
      change.repo = std::move(repo);
    }
  }
  change.number.from = NumberFrom::ActionsEvent;
  change.number.eventPath = env.Get("GITHUB_EVENT_PATH");
  change.number.eventName = env.Get("GITHUB_EVENT_NAME");
  change.number.ref = env.Get("GITHUB_REF");
  Facts facts = factsOf(Provider::GitHubActions, seedOr(env, "GITHUB_RUN_ID", "GITHUB_RUN_ATTEMPT"),
                        std::move(change));
  facts.outputPath = env.Get("GITHUB_OUTPUT");
  return facts;
}

bool gitlabInCharge(const Environment& env) {
  return env.Get("GITLAB_CI") == "true";
}

Facts gitlab(const Environment& env) {
  ChangeRequest change;
  change.forge = ForgeKind::GitLab;
  change.apiBase = env.Get("CI_API_V4_URL");
  change.token = env.Get("GITLAB_TOKEN");
  // The target project: where the merge request and its notes live, also for one from a fork.
  change.repo = env.Get("CI_MERGE_REQUEST_PROJECT_ID");
  change.number.from = NumberFrom::GitLabIID;
  change.number.iid = env.Get("CI_MERGE_REQUEST_IID");
  return factsOf(Provider::GitLab, seedOr(env, "CI_PIPELINE_ID", "CI_JOB_ID"), std::move(change));
}

struct Row {
  bool (*inCharge)(const Environment&);
  Facts (*read)(const Environment&);
};

// Precedence order: the first row in charge wins. TORVEL, the default, is also the answer
// when no row is.
constexpr std::array kProviders = {
    Row{torvelInCharge, torvel},
    Row{actionsInCharge, actions},
    Row{gitlabInCharge, gitlab},
};

constexpr std::string_view kVariables[] = {
    "CI_API_V4_URL",
    "CI_JOB_ID",
    "CI_MERGE_REQUEST_IID",
    "CI_MERGE_REQUEST_PROJECT_ID",
    "CI_PIPELINE_ID",
    "GITLAB_CI",
    "GITLAB_TOKEN",
    "GITHUB_ACTIONS",
    "GITHUB_EVENT_NAME",
    "GITHUB_EVENT_PATH",
    "GITHUB_OUTPUT",
    "GITHUB_REF",
    "GITHUB_REPOSITORY",
    "GITHUB_RUN_ATTEMPT",
    "GITHUB_RUN_ID",
    "GITHUB_STEP_SUMMARY",
    "GITHUB_TOKEN",
    "TORVEL_PIPELINE_ID",
    "TORVEL_PROJECT_REPONAME",
    "TORVEL_PROJECT_USERNAME",
    "TORVEL_PULL_REQUEST",
    "TORVEL_WORKFLOW_ID",
};

}  // namespace

Facts Detect(const Environment& env) {
  const auto row =
      std::ranges::find_if(kProviders, [&env](const Row& r) { return r.inCharge(env); });
  Facts facts = row != kProviders.end() ? row->read(env) : torvel(env);
  // The job summary is a file of the runner, whichever CI drives the build.
  facts.jobSummaryPath = env.Get("GITHUB_STEP_SUMMARY");
  return facts;
}

std::span<const std::string_view> Variables() {
  return kVariables;
}

}  // namespace tallyvane::ci
