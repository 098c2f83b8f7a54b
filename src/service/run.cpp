// Run: the one place that knows the order of a run's stages.
#include "service/run.h"

#include <algorithm>

#include "braintrust/braintrust.h"
#include "config/config.h"
#include "gate/gate.h"
#include "http/http.h"
#include "report/report.h"
#include "report/table_view.h"
#include "service/cases.h"
#include "service/command.h"
#include "service/forges.h"
#include "service/job_summary.h"
#include "service/outputs.h"
#include "service/plan.h"
#include "service/step_outputs.h"
#include "summary/scores.h"
#include "support/log.h"
#include "support/text.h"
#include "support/workflow_commands.h"

namespace tallyvane::service {
namespace {

http::Roots trustedRoots(const config::RunConfig& config) {
  http::Roots roots;
  if (!config.caFile.empty()) roots.file = config.caFile;
  if (!config.caDir.empty()) roots.dir = config.caDir;
  return roots;
}

}  // namespace

Status Run(const cli::Options& options, const config::RunConfig& config, const Environment& env,
           std::vector<std::string>* annotations) {
  // Settings that are malformed fail before the evaluation runs, not after it has taken hours.
  if (!config.status) return config.status;
  // On Actions an empty key means the job got no secrets; the run could only end in a 401
  // after the whole evaluation.
  if (config.ci.provider == ci::Provider::GitHubActions && options.BraintrustAPIKey.empty()) {
    return Fail(
        "no Braintrust API key: BRAINTRUST_API_KEY is empty (on GitHub Actions, pull requests "
        "from forks and from Dependabot get no secrets)");
  }
  const std::optional<gate::Gate>& qualityGate = config.gate;
  const RunPlan plan = MakePlan(options, config, env);
  if (Status placed = CheckPlaces(plan.resultDirectory, config); !placed) return placed;
  const auto started = std::chrono::steady_clock::now();
  if (Status ran = RunCommand(plan); !ran) return ran;
  const auto commandTime = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // Said after the command's own record, which stays the run's first line.
  if (plan.sharedExperimentName) {
    log::Warn(
        "BRAINTRUST_EXPERIMENT_NAME is not set and no CI run id was found: every build "
        "here gets the name " +
        plan.experimentName);
  }

  // One client for the whole run, so the summary fetch and the forge's calls reuse
  // connections. Every stage's error is returned unchanged; work already done stays.
  const std::vector<std::string> secrets = config.Secrets(plan.apiKey);
  http::Client client(config.proxies, trustedRoots(config));
  client.MaskInRecords(secrets);
  const std::unique_ptr<forge::Forge> forge =
      OpenForge(client, config.ci.change, plan.commentMarker);
  const std::string_view braintrustAPI = config.braintrustAPI;
  const Result<braintrust::ExperimentIDs> ids =
      braintrust::FindExperiment(client, braintrustAPI, plan.apiKey, plan.experimentName);
  if (!ids) return Fail(ids.error());
  const service::BraintrustAccess access{client, braintrustAPI, plan.apiKey};
  // A chosen baseline replaces the summary's own comparison.
  std::optional<braintrust::ExperimentRecord> baseline;
  if (!config.baseline.empty()) {
    Result<braintrust::ExperimentRecord> found =
        service::FindBaseline(access, config.baseline, ids->projectID);
    if (!found) return Fail(found.error());
    baseline = std::move(*found);
  }

  Result<std::string> summary = braintrust::FetchSummary(
      client, braintrustAPI, plan.apiKey, ids->experimentID, ids->baseExpID,
      baseline ? std::string_view(baseline->id) : std::string_view());
  if (!summary) return Fail(summary.error());

  // Decoded once: the page streams from the tree, the fragment is cut from the same tree, and
  // the score model the gate judges is read from it once.
  const Result<report::SummaryTree> tree = report::DecodeOwnedSummary(std::move(*summary), secrets);
  if (!tree) return Fail(tree.error());
  // The name comes from the CI or the user and may hold a credential, like the summary.
  const std::string shownName = RedactEach(plan.experimentName, secrets);

  service::CaseStage caseStage;
  if (Status compared = service::CompareCases(access, config.cases, *ids, plan.experimentName,
                                              baseline, *tree, secrets, caseStage);
      !compared) {
    return compared;
  }
  const cases::Comparison* comparison = caseStage.comparison ? &*caseStage.comparison : nullptr;
  const report::CaseView caseView{comparison, config.cases == cases::Mode::Show,
                                  caseStage.daysOlder};

  // The forge refuses a longer comment body, so a large summary is shortened; the lines the
  // comment adds to the fragment (the verdict, the update marker) count against the same limit.
  const std::size_t kCommentLimit = forge->Limit();

  // The verdict is settled before anything is published, so the comment can carry it; a
  // failed gate ends the run only after the comment stage, so page and comment still exist.
  std::optional<gate::Verdict> verdict;
  std::string verdictLine;  // what comment and job summary add; empty without a gate
  // The score model, built once: the gate judges it and every output shows it.
  summary::Scores scores = summary::ExtractScores(*tree);
  // Each score the cases estimated carries its interval to the gate and the outputs.
  if (comparison != nullptr && scores) {
    for (summary::Score& score : *scores) {
      const cases::ScoreChange* change = comparison->Find(score.name);
      if (change == nullptr || !change->estimate.interval) continue;
      score.interval = summary::ChangeInterval{
          change->estimate.interval->low, change->estimate.interval->high, change->estimate.pairs};
    }
  }
  if (qualityGate) {
    verdict = gate::Judge(*qualityGate, scores);
    // The summary's names are masked already; a threshold names its score as the user wrote it.
    for (std::string* text : verdict->Texts()) {
      *text = RedactEach(std::move(*text), secrets);
    }
    // Half the comment at most, so the summary keeps its room beside a very long list.
    verdictLine = "\n" + report::VerdictLine(*verdict, kCommentLimit / 2);
  }

  // Intervals and cases only make sense beside the score table.
  const bool tableView = config.view == config::View::Table || comparison != nullptr;
  const gate::Verdict* judged = verdict ? &*verdict : nullptr;
  const OutputSource source{.summary = *tree,
                            .scores = scores,
                            .experimentName = shownName,
                            .verdict = judged,
                            .time = std::chrono::system_clock::now(),
                            .config = &config,
                            .tableView = tableView,
                            .commandTime = commandTime,
                            .cases = &caseView};
  const Result<SavedOutputs> saved = SaveOutputs(plan.resultDirectory, source);
  if (!saved) return Fail(saved.error());

  std::size_t budget = forge->Budget(config.commentMode) - CodePointCount(verdictLine);
  // The tables take half the room at most, so the tree keeps the other half.
  std::string tables =
      tableView ? report::CommentTables(*tree, scores, shownName, judged, budget / 2, caseView)
                : std::string();
  budget -= std::min(budget, CodePointCount(tables));
  // The worst cases take at most half of what the tables left.
  if (comparison != nullptr && caseView.listWorse) {
    const std::string worse = report::CommentWorseCases(*comparison, budget / 2);
    budget -= std::min(budget, CodePointCount(worse));
    tables += worse;
  }
  // The table view opens with the verdict, before the comparison line; the list view keeps it
  // last, under the collapsed summary, as it always had it.
  std::string fragment;
  if (tableView && !verdictLine.empty()) fragment = verdictLine.substr(1) + "\n";
  fragment += tables +
              report::FitFragment(*tree, shownName, report::FragmentBudget{budget, saved->pageCut});
  if (!tableView) fragment += verdictLine;
  // The job summary shows the result on the run's page even where no comment is made.
  Status published;
  if (!config.ci.jobSummaryPath.empty()) {
    published = AppendJobSummary(config.ci.jobSummaryPath, fragment);
  }
  if (published) published = forge->Comment(fragment, config.commentMode);
  // The page is written, so later steps get its outputs, whatever became of the comment.
  if (!config.ci.outputPath.empty()) {
    const std::string junitFile = config.junitFile;
    StepOutputs outputs = {
        {"verdict", !verdict            ? "none"
                    : verdict->Passed() ? "passed"
                                        : "failed"},
        {"page", plan.resultDirectory + std::string(kPageFileName)},
    };
    if (!junitFile.empty()) outputs.emplace_back("junit-file", junitFile);
    if (published) {
      const forge::Posted posted = forge->LastPosted();
      if (!posted.url.empty()) outputs.emplace_back("comment-url", posted.url);
      if (!posted.id.empty()) outputs.emplace_back("comment-id", posted.id);
    }
    outputs.emplace_back("experiment-name", shownName);
    outputs.emplace_back("experiment-url",
                         summary::TopLevelText(*tree, "experiment_url").value_or(""));
    for (auto& [name, value] : outputs) value = RedactEach(std::move(value), secrets);
    if (Status written = AppendStepOutputs(config.ci.outputPath, outputs); published) {
      published = std::move(written);
    }
  }
  // The run's annotations: the step's page shows them beside the log, the gate's one by one.
  if (annotations != nullptr && workflow::TakesCommands(env)) {
    if (const std::string skipped = forge->LastPosted().skipped; published && !skipped.empty()) {
      annotations->push_back(workflow::Annotation("warning", "tallyvane", skipped));
    }
    if (verdict && !verdict->Passed()) {
      for (const gate::Outcome* failure : verdict->Failures()) {
        annotations->push_back(workflow::Annotation("error", "quality gate", failure->text));
      }
    }
  }
  if (!published) return published;
  return verdict ? gate::Conclude(*verdict) : Status();
}

}  // namespace tallyvane::service
