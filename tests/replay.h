// Replays the kept fuzz inputs (seed corpus and regressions) of one harness through its target
// in the ordinary test build, so a fault the fuzzer once found stays fixed without clang.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::fuzz {

// Every file under fuzz/corpus/<harness>/ and fuzz/regressions/<harness>/, in name order.
inline std::vector<std::filesystem::path> KeptInputs(std::string_view harness) {
  std::vector<std::filesystem::path> files;
  for (const char* kind : {"corpus", "regressions"}) {
    const std::filesystem::path dir =
        std::filesystem::path(TALLYVANE_SOURCE_DIR) / "fuzz" / kind / harness;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::ranges::sort(files);
  return files;
}

inline std::string ReadInput(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `check` on every kept input of `harness`; each broken invariant fails the test with
// the input's file name.
template <class Check>
void ReplayKeptInputs(std::string_view harness, Check check) {
  const std::vector<std::filesystem::path> files = KeptInputs(harness);
  ASSERT_FALSE(files.empty()) << "no kept inputs for " << harness;
  for (const auto& file : files) {
    EXPECT_EQ(check(ReadInput(file)), "") << file;
  }
}

}  // namespace tallyvane::fuzz
