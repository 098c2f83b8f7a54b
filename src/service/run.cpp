// Run: the one place that knows the order of a run's stages.
#include "braintrust/braintrust.h"
#include "github/github.h"
#include "http/http.h"
#include "report/report.h"
#include "service/cli.h"
#include "service/job_summary.h"
#include "settings.h"

namespace tallyvane {

Status CLI::Run(const Environment& env) {
  const github::CIFacts ci = github::DetectCI(env);
  if (Status ran = runEvaluationCommand(env); !ran) return ran;

  // One client for the whole run, so the summary fetch and the GitHub calls reuse
  // connections. Every stage's error is returned unchanged; work already done stays.
  http::Client client(env);
  const Result<braintrust::ExperimentIDs> ids = braintrust::getBraintrustExperimentID(
      client, settings::kBraintrustAPIURL, BraintrustAPIKey, BraintrustExperimentName);
  if (!ids) return Fail(ids.error());

  const Result<std::string> summary = braintrust::summarizeBraintrustExperiment(
      client, settings::kBraintrustAPIURL, BraintrustAPIKey, ids->experimentID, ids->baseExpID);
  if (!summary) return Fail(summary.error());

  // Decoded once: the page streams from the tree, the fragment is cut from the same tree.
  const Result<json::Value> tree = report::DecodeSummary(*summary, BraintrustAPIKey);
  if (!tree) return Fail(tree.error());
  if (Status saved = savePage([&](report::PageSink& sink) {
        return report::WritePage(*tree, BraintrustExperimentName, sink);
      });
      !saved) {
    return saved;
  }

  // GitHub refuses a comment body of more code points than this; a longer summary is shortened.
  constexpr std::size_t kCommentLimit = 65536;
  const std::string fragment =
      report::FitFragment(*tree, BraintrustExperimentName, report::FragmentBudget{kCommentLimit});
  // The job summary shows the result on the run's page even where no comment is made.
  if (!ci.jobSummaryPath.empty()) {
    if (Status appended = service::AppendJobSummary(ci.jobSummaryPath, fragment + "\n");
        !appended) {
      return appended;
    }
  }
  return github::commentOnGithubPR(client, ci, settings::kGitHubAPIURL, fragment);
}

}  // namespace tallyvane
