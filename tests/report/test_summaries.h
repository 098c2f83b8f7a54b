// Summary texts that more than one of the report's tests builds.
#pragma once

#include <cstddef>
#include <string>

namespace tallyvane::testing {

// {"a":{"a":...{}}} with `levels` objects, the top level included.
inline std::string ObjectChain(int levels) {
  std::string s;
  for (int i = 1; i < levels; ++i) s += R"({"a":)";
  s += "{}";
  s.append(static_cast<std::size_t>(levels - 1), '}');
  return s;
}

}  // namespace tallyvane::testing
