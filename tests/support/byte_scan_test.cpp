// The sixteen-at-a-time scans against the plain loops they stand for, on random texts of every
// length around the block size and from every start.
#include "support/byte_scan.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace tallyvane {
namespace {

std::string randomText(std::mt19937& rng, std::size_t size) {
  // Mostly letters, with the bytes the scans look for mixed in.
  static constexpr std::string_view kBytes = "aaaaaaaabcxyz&<>\"'\\\n\r\x01\x7f\x80\xc3\xff";
  std::string s;
  for (std::size_t i = 0; i < size; ++i) s += kBytes[rng() % kBytes.size()];
  return s;
}

TEST(ByteScan, FindAnyOfIsTheFirstWantedByte) {
  constexpr char kWanted[] = "&<>\"'";
  std::array<std::uint8_t, 256> table{};
  for (const char c : std::string_view(kWanted)) table[static_cast<unsigned char>(c)] = 1;
  std::mt19937 rng(1432);
  for (std::size_t size = 0; size < 70; ++size) {
    for (int round = 0; round < 20; ++round) {
      const std::string s = randomText(rng, size);
      for (std::size_t from = 0; from <= size; ++from) {
        std::size_t want = from;
        while (want < size && std::string_view(kWanted).find(s[want]) == std::string_view::npos) {
          ++want;
        }
        ASSERT_EQ(FindAnyOf(s, from, kWanted, table), want) << s << " from " << from;
      }
    }
  }
}

TEST(ByteScan, JSONStringStopIsTheFirstByteAReaderMustSee) {
  std::mt19937 rng(1433);
  for (std::size_t size = 0; size < 70; ++size) {
    for (int round = 0; round < 20; ++round) {
      const std::string s = randomText(rng, size);
      for (std::size_t from = 0; from <= size; ++from) {
        std::size_t want = from;
        for (; want < size; ++want) {
          const auto b = static_cast<unsigned char>(s[want]);
          if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        }
        ASSERT_EQ(FindJSONStringStop(s, from), want) << s << " from " << from;
      }
    }
  }
}

}  // namespace
}  // namespace tallyvane
