// The files a run writes, one row each: a name and the writer of its bytes into the atomic
// result file. A new output form is one more row. Single-threaded.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "summary/scores.h"
#include "support/error.h"

namespace tallyvane::config {
struct RunConfig;
}  // namespace tallyvane::config
namespace tallyvane::gate {
struct Verdict;
}  // namespace tallyvane::gate
namespace tallyvane::report {
class PageSink;
struct CaseView;
}  // namespace tallyvane::report

namespace tallyvane::service {

// What every output is written from: the summary decoded once, and what the run knows of it.
struct OutputSource {
  const summary::SummaryTree& summary;
  const summary::Scores& scores;  // the score model of `summary`, built once
  std::string_view experimentName;
  const gate::Verdict* verdict;                     // nullptr when no gate is set
  std::chrono::system_clock::time_point time = {};  // the moment the outputs stamp
  const config::RunConfig* config = nullptr;        // where configured files go; none: nowhere
  bool tableView = false;                           // the tables and the chart above the tree
  std::chrono::milliseconds commandTime{};          // the evaluation command's wall time
  const report::CaseView* cases = nullptr;          // the case comparison's part; nullptr: none
};

struct FileOutput {
  std::string_view name;  // the file's name in the result directory
  // Writes the whole file into `file`; an error drops it and leaves the previous one as it was.
  Status (*write)(const OutputSource& source, report::PageSink& file);
  // For a file outside the result directory: its path from the configuration, relative to
  // the working directory; an empty path (or no configuration) skips the row. nullptr for a
  // file of the result directory.
  std::string (*place)(const config::RunConfig& config) = nullptr;
  std::string_view variable = {};  // the variable that sets the place, for its error
};

// Every file a run writes, in the order they are written.
std::span<const FileOutput> FileOutputs();

// Fails with "VARIABLE must not be the page NAME" when a row's place, its directory resolved
// through symbolic links, is the path of a file of the result directory (a symbolic link at
// the place itself is replaced, not followed, so it is no such path). Meant for before the
// command runs.
Status CheckPlaces(const std::string& resultDirectory, const config::RunConfig& config,
                   std::span<const FileOutput> outputs = FileOutputs());

// What SaveOutputs tells of the files it wrote.
struct SavedOutputs {
  bool pageCut = false;  // a file stopped at its size limit (the page at kPageLimit)
};

// Writes each row of `outputs` in order, with SaveInDirectory into `resultDirectory` (ending
// in "/", RunPlan::resultDirectory) or, for a row with a place, with SaveResultFile at that
// place; returns the first error unchanged (the files before it stay written, the ones after
// it are not attempted).
Result<SavedOutputs> SaveOutputs(const std::string& resultDirectory, const OutputSource& source,
                                 std::span<const FileOutput> outputs = FileOutputs());

}  // namespace tallyvane::service
