// The interval of a mean change: a paired percentile bootstrap for the sizes where the normal
// approximation is rough, the normal interval beyond.
#include <algorithm>
#include <cmath>
#include <vector>

#include "cases/cases.h"

namespace tallyvane::cases {

std::uint64_t SplitMix64::Next() {
  state_ += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::size_t SplitMix64::Below(std::size_t n) {
  // Multiply-shift: the bias for n up to kBootstrapMaxPairs is below 2^-54, and unlike a
  // rejection loop the number of draws, so every interval, is fixed.
  const unsigned __int128 product = static_cast<unsigned __int128>(Next()) * n;
  return static_cast<std::size_t>(product >> 64);
}

Estimate EstimateChange(std::span<const double> d) {
  Estimate estimate;
  estimate.pairs = d.size();
  if (d.empty()) return estimate;
  const double n = static_cast<double>(d.size());
  double sum = 0;
  for (const double x : d) sum += x;
  estimate.mean = sum / n;
  if (d.size() < kMinPairs) return estimate;

  if (d.size() > kBootstrapMaxPairs) {
    double squares = 0;
    for (const double x : d) squares += (x - estimate.mean) * (x - estimate.mean);
    const double half = 1.959964 * std::sqrt(squares / (n - 1)) / std::sqrt(n);
    estimate.interval = Interval{estimate.mean - half, estimate.mean + half};
    return estimate;
  }

  SplitMix64 generator(kSeed);
  std::vector<double> means(kResamples);
  for (double& mean : means) {
    double resampled = 0;
    for (std::size_t i = 0; i < d.size(); ++i) resampled += d[generator.Below(d.size())];
    mean = resampled / n;
  }
  std::ranges::sort(means);
  estimate.interval = Interval{means[250 - 1], means[9750 - 1]};
  return estimate;
}

}  // namespace tallyvane::cases
