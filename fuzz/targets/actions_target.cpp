// The GitHub Actions fuzz target: CI detection from an environment and the reading of an event
// payload. Shared by the libFuzzer harness and the replay test of the kept inputs. Returns the
// first broken invariant, or the empty text.
#include "targets/actions_target.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ci/ci.h"
#include "github/actions_internal.h"
#include "support/env.h"
#include "support/json.h"

namespace tallyvane::fuzz {
namespace actionsfuzz {
namespace {

// Detection follows its rule, and in Actions mode the repository is split, not made up.
std::string checkDetection(const Environment& env) {
  const ci::Facts facts = ci::Detect(env);
  const bool torvel = !env.Get("TORVEL_PULL_REQUEST").empty() ||
                      !env.Get("TORVEL_PROJECT_USERNAME").empty() ||
                      !env.Get("TORVEL_PROJECT_REPONAME").empty();
  const bool actions = facts.provider == ci::Provider::GitHubActions;
  if (actions != (env.Get("GITHUB_ACTIONS") == "true" && !torvel)) return "mode misdetected";
  if (!facts.change) return "no change request";
  const ci::ChangeRequest& change = *facts.change;
  if (change.token != env.Get("GITHUB_TOKEN")) return "token misread";
  if (facts.jobSummaryPath != env.Get("GITHUB_STEP_SUMMARY")) return "job summary path misread";
  const std::string torvelSeed =
      env.Get("TORVEL_PIPELINE_ID") + "_" + env.Get("TORVEL_WORKFLOW_ID");
  if (!actions) {
    if (change.number.from != ci::NumberFrom::URL || !change.number.eventPath.empty() ||
        !change.number.ref.empty() || facts.experimentSeed != torvelSeed) {
      return "Actions facts outside Actions mode";
    }
    return {};
  }
  if (torvelSeed != "_" && facts.experimentSeed != torvelSeed) return "TORVEL ids not the seed";
  if (change.owner.empty() != change.repo.empty()) return "half a repository";
  if (!change.owner.empty()) {
    if (change.owner + "/" + change.repo != env.Get("GITHUB_REPOSITORY")) {
      return "repository not split";
    }
    if (change.owner.find('/') != std::string::npos) return "owner holds a slash";
  } else if (const std::string r = env.Get("GITHUB_REPOSITORY"); r.find('/') != std::string::npos) {
    // "." and ".." name no repository on GitHub, so they are dropped on purpose.
    const std::string owner = r.substr(0, r.find('/'));
    const std::string repo = r.substr(r.find('/') + 1);
    const auto names = [](const std::string& part) {
      return !part.empty() && part != "." && part != "..";
    };
    if (names(owner) && names(repo)) return "well-formed repository dropped";
  }
  return {};
}

// A number is taken only from a ref of the two pull forms, and it is the ref's number.
std::string checkRef(std::string_view ref) {
  const std::optional<std::int64_t> number = github::actions::PullNumberFromRef(ref);
  if (!number) return {};
  if (*number <= 0) return "ref number not positive";
  if (!ref.starts_with("refs/pull/")) return "number from a ref that is no pull ref";
  std::string_view digits = ref.substr(10);
  digits = digits.substr(0, digits.find('/'));
  const std::string_view rest = ref.substr(10 + digits.size());
  if (rest != "/merge" && rest != "/head") return "number from a ref of another form";
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits != std::to_string(*number)) return "ref number misread";
  return {};
}

// Well-formed payloads always read, malformed ones never yield a number; a number read is a
// positive literal that stands in the payload, and only pull-request events call a fork.
std::string checkPayload(std::string_view payload, std::string_view eventName) {
  const Result<json::Value> plain = json::Parse(payload);
  const Result<json::Value> event = github::actions::ParseEvent(payload, "/event.json");
  if (plain.has_value() != event.has_value()) return "payload judged unlike the JSON reader";
  if (!event) {
    if (!event.error().Message().starts_with("GitHub event payload /event.json: ")) {
      return "payload error does not name the file: " + event.error().Message();
    }
    return {};
  }
  const github::actions::EventFacts facts = github::actions::ReadEvent(*event, eventName);
  if (facts.fork && eventName != "pull_request" && eventName != "pull_request_review" &&
      eventName != "pull_request_review_comment") {
    return "fork called for a " + std::string(eventName) + " event";
  }
  if (!facts.number) return {};
  if (*facts.number <= 0) return "payload number not positive";
  // Keys match without regard to letter case, so only the literal is looked for.
  if (payload.find(std::to_string(*facts.number)) == std::string_view::npos) {
    return "payload number not in the payload";
  }
  return {};
}

}  // namespace
}  // namespace actionsfuzz

std::string CheckActions(std::string_view input) {
  namespace af = actionsfuzz;
  Environment env;
  std::string_view payload;
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = input.find('\n', start);
    const std::string_view line =
        input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.empty()) {
      payload = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
      break;
    }
    env.entries.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (std::string p : {af::checkDetection(env), af::checkRef(env.Get("GITHUB_REF")),
                        af::checkPayload(payload, env.Get("GITHUB_EVENT_NAME"))}) {
    if (!p.empty()) return p;
  }
  return {};
}

}  // namespace tallyvane::fuzz
