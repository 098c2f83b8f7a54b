// The table of file outputs and the stage that writes them into the result directory.
#include "service/outputs.h"

#include "report/glance.h"
#include "report/report.h"
#include "service/run.h"

namespace tallyvane::service {
namespace {

Status writePage(const OutputSource& source, report::PageSink& file) {
  if (source.tableView) {
    return report::WriteGlancePage(source.summary, source.experimentName, source.gate, file);
  }
  return report::WritePage(source.summary, source.experimentName, file);
}

constexpr FileOutput kFileOutputs[] = {
    {kPageFileName, writePage},
};

}  // namespace

std::span<const FileOutput> FileOutputs() {
  return kFileOutputs;
}

Status SaveOutputs(CLI& cli, const OutputSource& source, std::span<const FileOutput> outputs) {
  for (const FileOutput& output : outputs) {
    if (Status saved = cli.savePage(
            output.name, [&](report::PageSink& file) { return output.write(source, file); });
        !saved) {
      return saved;
    }
  }
  return {};
}

}  // namespace tallyvane::service
