// The child's environment: each name once.
#include <string>
#include <unordered_set>

#include "process/process.h"

namespace tallyvane::process {
namespace {

// Builds the child's environment by passing the inherited entries through a set of names, seeded
// from `own` so that those win, and appending `own` last.
std::string_view entryName(std::string_view entry, bool* hasName) {
  const std::size_t eq = entry.find('=');
  *hasName = eq != std::string_view::npos;
  return *hasName ? entry.substr(0, eq) : entry;
}

}  // namespace

std::vector<std::string> ChildEnvironment(const Environment& inherited,
                                          std::span<const std::string> own) {
  // Holds views into the caller's strings, so neither list may change during the call.
  std::unordered_set<std::string_view> seen;
  bool hasName;
  for (const std::string& entry : own) seen.insert(entryName(entry, &hasName));
  std::vector<std::string> env;
  for (const std::string& entry : inherited.entries) {
    if (entry.empty()) continue;
    const std::string_view name = entryName(entry, &hasName);
    // `hasName` is tested first: entries without "=" skip the set, so repeats of them stay.
    if (hasName && !seen.insert(name).second) continue;
    env.push_back(entry);
  }
  env.insert(env.end(), own.begin(), own.end());
  return env;
}

}  // namespace tallyvane::process
