// The table of file outputs and the stage that writes them into the result directory.
#include "service/outputs.h"

#include "config/config.h"
#include "junit/junit.h"
#include "report/report.h"
#include "report/table_view.h"
#include "service/plan.h"
#include "service/result_file.h"
#include "support/log.h"

namespace tallyvane::service {
namespace {

Status writePage(const OutputSource& source, report::PageSink& file) {
  if (source.tableView) {
    return report::WriteTableViewPage(source.summary, source.experimentName, source.gate, file);
  }
  return report::WritePage(source.summary, source.experimentName, file);
}

Status writeJUnit(const OutputSource& source, report::PageSink& file) {
  const std::string stamp =
      log::FormatRFC3339(std::chrono::floor<std::chrono::seconds>(source.time));
  return file.Write(junit::Render(source.summary, source.verdict, stamp, source.commandTime));
}

std::string junitPlace(const config::RunConfig& config) {
  return config.junitFile;
}

constexpr FileOutput kFileOutputs[] = {
    {kPageFileName, writePage, nullptr},
    {"junit.xml", writeJUnit, junitPlace},
};

}  // namespace

std::span<const FileOutput> FileOutputs() {
  return kFileOutputs;
}

Status SaveOutputs(const std::string& resultDirectory, const OutputSource& source,
                   std::span<const FileOutput> outputs) {
  for (const FileOutput& output : outputs) {
    const auto render = [&](report::PageSink& file) { return output.write(source, file); };
    if (output.place != nullptr) {
      const std::string path = source.config ? output.place(*source.config) : std::string();
      if (path.empty()) continue;
      if (Status saved = SaveResultFile(path, render); !saved) return saved;
    } else if (Status saved = SaveInDirectory(resultDirectory, output.name, render); !saved) {
      return saved;
    }
  }
  return {};
}

}  // namespace tallyvane::service
