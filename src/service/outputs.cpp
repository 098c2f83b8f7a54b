// The table of file outputs and the stage that writes them into the result directory.
#include "service/outputs.h"

#include <filesystem>
#include <system_error>

#include "config/config.h"
#include "junit/junit.h"
#include "report/report.h"
#include "report/table_view.h"
#include "service/plan.h"
#include "service/result_file.h"
#include "support/log.h"

namespace tallyvane::service {
namespace {

// The table view wins over the other two forms and takes the verdict as a pointer, null or not. A
// null `cases` becomes an empty CaseView, since that writer wants a value.
Status writePage(const OutputSource& source, report::PageSink& file) {
  if (source.tableView) {
    return report::WriteTableViewPage(source.summary, source.scores, source.experimentName,
                                      source.verdict, file,
                                      source.cases ? *source.cases : report::CaseView{});
  }
  // The list form with a verdict takes it by reference, so the null check has to come before the
  // dereference.
  if (source.verdict != nullptr) {
    return report::WritePage(source.summary, source.experimentName, *source.verdict, file);
  }
  return report::WritePage(source.summary, source.experimentName, file);
}

// The document is rendered whole in memory and handed to the sink in one Write, with the stamp cut
// down to the whole second: 12:00:07.900 is stamped as 12:00:07.
Status writeJUnit(const OutputSource& source, report::PageSink& file) {
  const std::string stamp =
      log::FormatRFC3339(std::chrono::floor<std::chrono::seconds>(source.time));
  return file.Write(junit::Render(source.summary, source.scores, source.verdict, stamp,
                                  source.commandTime,
                                  source.cases ? source.cases->comparison : nullptr));
}

// An empty string means no such file is wanted; CheckPlaces and SaveOutputs both skip the row
// then.
std::string junitPlace(const config::RunConfig& config) {
  return config.junitFile;
}

// Row order is writing order, so the page is already in place if the JUnit file fails. A row with
// a place function is written to that path, and its name plays no part in it.
constexpr FileOutput kFileOutputs[] = {
    {kPageFileName, writePage, nullptr},
    {"junit.xml", writeJUnit, junitPlace, "TALLYVANE_JUNIT_FILE"},
};

// `path` as the file it names once written: its directory made absolute and resolved through
// the symbolic links that exist (the rest lexically), its last name kept.
std::filesystem::path resolvedPlace(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return std::filesystem::path(path).lexically_normal();
  // Tolerates a directory that is not there yet, as on a first run before the result directory is
  // made.
  std::filesystem::path dir = std::filesystem::weakly_canonical(p.parent_path(), ec);
  if (ec) dir = p.parent_path().lexically_normal();
  return (dir / p.filename()).lexically_normal();
}

}  // namespace

std::span<const FileOutput> FileOutputs() {
  return kFileOutputs;
}

Status CheckPlaces(const std::string& resultDirectory, const config::RunConfig& config,
                   std::span<const FileOutput> outputs) {
  for (const FileOutput& placed : outputs) {
    if (placed.place == nullptr) continue;
    const std::string path = placed.place(config);
    if (path.empty()) continue;
    const std::filesystem::path where = resolvedPlace(path);
    for (const FileOutput& own : outputs) {
      if (own.place != nullptr) continue;
      // Joined as SaveInDirectory joins them, so the directory must end in "/". Run from /w,
      // "./results/" plus "summary.html" and a configured "results/summary.html" both resolve to
      // /w/results/summary.html and are refused.
      if (where == resolvedPlace(resultDirectory + std::string(own.name))) {
        return Fail(std::string(placed.variable) + " must not be the page " +
                    std::string(own.name));
      }
    }
  }
  return {};
}

namespace {

// Passes a file's bytes on and notes whether its writer cut it.
struct CutWatch : report::PageSink {
  explicit CutWatch(report::PageSink& file) : file(file) {}
  Status Write(std::string_view bytes) override { return file.Write(bytes); }
  void Cut() override { cut = true; }
  report::PageSink& file;
  bool cut = false;
};

}  // namespace

Result<SavedOutputs> SaveOutputs(const std::string& resultDirectory, const OutputSource& source,
                                 std::span<const FileOutput> outputs) {
  SavedOutputs result;
  for (const FileOutput& output : outputs) {
    // Called before the save function returns, so capturing the loop's row and `result` by
    // reference holds.
    const auto render = [&](report::PageSink& file) {
      CutWatch watch(file);
      Status written = output.write(source, watch);
      // Or-ed in, so a later file that is complete does not clear the mark of an earlier cut one.
      result.pageCut = result.pageCut || watch.cut;
      return written;
    };
    if (output.place != nullptr) {
      // Without a configuration the path stays empty, and the row is skipped just as an unset one
      // is.
      const std::string path = source.config ? output.place(*source.config) : std::string();
      if (path.empty()) continue;
      if (Status saved = SaveResultFile(path, render); !saved) return Fail(saved.error());
    } else if (Status saved = SaveInDirectory(resultDirectory, output.name, render); !saved) {
      return Fail(saved.error());
    }
  }
  return result;
}

}  // namespace tallyvane::service
