// The child's environment: each name once.
#include <string>
#include <unordered_set>

#include "process/process.h"
#include "process/process_internal.h"

namespace tallyvane::process {
namespace {

std::string_view entryName(std::string_view entry, bool* hasName) {
  const std::size_t eq = entry.find('=');
  *hasName = eq != std::string_view::npos;
  return *hasName ? entry.substr(0, eq) : entry;
}

}  // namespace

std::vector<std::string> FirstOfEachName(const Environment& env) {
  std::vector<std::string> kept;
  std::unordered_set<std::string_view> seen;
  for (const std::string& entry : env.entries) {
    if (entry.empty()) continue;
    bool hasName;
    const std::string_view name = entryName(entry, &hasName);
    if (hasName && !seen.insert(name).second) continue;
    kept.push_back(entry);
  }
  return kept;
}

std::vector<std::string> DedupEnv(const std::vector<std::string>& env) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> kept;
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    bool hasName;
    const std::string_view name = entryName(*it, &hasName);
    if (hasName && !seen.insert(name).second) continue;
    kept.push_back(*it);
  }
  return {kept.rbegin(), kept.rend()};
}

}  // namespace tallyvane::process
