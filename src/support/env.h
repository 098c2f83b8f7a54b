// The process environment as a value, so every stage can be handed a fixed environment
// in tests instead of reading global state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane {

struct Environment {
  // NAME=value entries in their original order, duplicates and all.
  std::vector<std::string> entries;

  // A copy of the running process's environment (environ), in order.
  static Environment FromProcess();

  // The value of the first entry named `name`, or nullopt when no entry has that name.
  std::optional<std::string_view> Lookup(std::string_view name) const;
  // The value of `name`, or the empty text when it is unset.
  std::string Get(std::string_view name) const;
};

}  // namespace tallyvane
