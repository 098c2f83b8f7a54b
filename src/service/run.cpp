// Run: the one place that knows the order of a run's stages.
#include "braintrust/braintrust.h"
#include "github/github.h"
#include "http/http.h"
#include "report/report.h"
#include "service/cli.h"
#include "settings.h"

namespace tallyvane {

Status CLI::Run(const Environment& env) {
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

  const Result<std::string> page = report::ConvertJSONToHTML(*summary, BraintrustExperimentName,
                                                             /*prepOutputForGithub=*/false);
  if (!page) return Fail(page.error());
  if (Status saved = saveResults(*page); !saved) return saved;

  const Result<std::string> fragment =
      report::ConvertJSONToHTML(*summary, BraintrustExperimentName, /*prepOutputForGithub=*/true);
  if (!fragment) return Fail(fragment.error());
  return github::commentOnGithubPR(client, env, settings::kGitHubAPIURL, *fragment);
}

}  // namespace tallyvane
