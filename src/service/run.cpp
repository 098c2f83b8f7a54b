// Run: the one place that knows the order of a run's stages.
#include "service/run.h"

#include "braintrust/braintrust.h"
#include "gate/gate.h"
#include "github/github.h"
#include "http/http.h"
#include "report/report.h"
#include "service/job_summary.h"
#include "settings.h"
#include "support/text.h"

namespace tallyvane {

Status CLI::Run(const Environment& env) {
  // Settings that are malformed fail before the evaluation runs, not after it has taken hours.
  const Result<github::CommentMode> commentMode = github::ReadCommentMode(env);
  if (!commentMode) return Fail(commentMode.error());
  const github::CIFacts ci = github::DetectCI(env);
  // A malformed gate stops the run before the evaluation has cost anything.
  const Result<std::optional<gate::Gate>> qualityGate = gate::ReadGate(env);
  if (!qualityGate) return Fail(qualityGate.error());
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

  // Decoded once: the gate judges the tree, the page streams from it, the fragment is cut
  // from the same tree.
  const Result<report::SummaryTree> tree = report::DecodeSummary(*summary, BraintrustAPIKey);
  if (!tree) return Fail(tree.error());

  // GitHub refuses a longer comment body, so a large summary is shortened; the lines the
  // comment adds to the fragment (the verdict, the update marker) count against the same limit.
  constexpr std::size_t kCommentLimit = github::kMaxCommentLength;

  // The verdict is settled before anything is published, so the comment can carry it; a
  // failed gate ends the run only after the comment stage, so page and comment still exist.
  std::optional<gate::Verdict> verdict;
  std::string verdictLine;  // what comment and job summary add; empty without a gate
  if (*qualityGate) {
    verdict = gate::Judge(**qualityGate, tree->WithOnlyMember("scores"));
    // Half the comment at most, so the summary keeps its room beside a very long list.
    verdictLine = "\n" + gate::VerdictLine(*verdict, kCommentLimit / 2);
  }

  if (Status saved = savePage([&](report::PageSink& sink) {
        return report::WritePage(*tree, BraintrustExperimentName, sink);
      });
      !saved) {
    return saved;
  }

  std::size_t added = CodePointCount(verdictLine);
  if (*commentMode == github::CommentMode::Update) {
    added += 1 + CodePointCount(github::kCommentMarker);
  }
  std::string fragment = report::FitFragment(*tree, BraintrustExperimentName,
                                             report::FragmentBudget{kCommentLimit - added});
  fragment += verdictLine;
  // The job summary shows the result on the run's page even where no comment is made.
  if (!ci.jobSummaryPath.empty()) {
    if (Status appended = service::AppendJobSummary(ci.jobSummaryPath, fragment); !appended) {
      return appended;
    }
  }
  if (Status commented = github::commentOnGithubPR(client, ci, settings::kGitHubAPIURL, fragment,
                                                   /*now=*/nullptr, *commentMode);
      !commented) {
    return commented;
  }
  return verdict ? gate::Conclude(*verdict) : Status();
}

}  // namespace tallyvane
