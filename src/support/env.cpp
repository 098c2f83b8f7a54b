// The environment as a value: the process's entries copied once, and lookups that take the
// first entry of a name.
#include "support/env.h"

extern char** environ;

namespace tallyvane {

Environment Environment::FromProcess() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    env.entries.emplace_back(*entry);
  }
  return env;
}

std::optional<std::string_view> Environment::Lookup(std::string_view name) const {
  for (const std::string& entry : entries) {
    const std::string_view e = entry;
    if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=') {
      return e.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::string Environment::Get(std::string_view name) const {
  return std::string(Lookup(name).value_or(""));
}

}  // namespace tallyvane
