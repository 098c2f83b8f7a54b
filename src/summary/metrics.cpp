// The metrics and the score counts read from the summary tree, and the metric formats.
#include "summary/metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "summary/decimal.h"

namespace tallyvane::summary {
namespace {

using Kind = SummaryTree::Kind;

std::optional<double> numberMember(const SummaryTree& tree, std::uint32_t record,
                                   std::string_view key) {
  const SummaryTree::Node* member = tree.Member(record, key);
  if (member == nullptr || member->kind != Kind::Number) return std::nullopt;
  return member->number;
}

// The dollar digits: two decimals from a dollar up, two significant digits below it, with
// zeros past the second decimal dropped ("$0.0005", not "$0.00050").
std::string dollars(double value) {
  const int lead = LeadingExponent(value);
  const int decimals = std::max(2, 1 - lead);
  std::string digits = RoundDecimal(value, 0, decimals).magnitude;
  const std::size_t dot = digits.find('.');
  while (dot != std::string::npos && digits.size() > dot + 3 && digits.back() == '0') {
    digits.pop_back();
  }
  return digits;
}

}  // namespace

std::optional<std::vector<Metric>> ExtractMetrics(const SummaryTree& summary) {
  const SummaryTree::Node* metrics = summary.Member(0, "metrics");
  if (metrics == nullptr || metrics->kind != Kind::Object) return std::nullopt;
  std::vector<Metric> out;
  summary.ForEachChild(summary.IndexOf(*metrics), [&](std::uint32_t c) {
    const SummaryTree::Node* unit = summary.Member(c, "unit");
    out.push_back(Metric{
        std::string(summary.At(c).Key()), numberMember(summary, c, "metric"),
        unit != nullptr && unit->kind == Kind::String ? std::string(unit->Text()) : std::string(),
        numberMember(summary, c, "diff")});
  });
  return out;
}

std::vector<Counts> ExtractScoreCounts(const SummaryTree& summary) {
  std::vector<Counts> out;
  const SummaryTree::Node* scores = summary.Member(0, "scores");
  if (scores == nullptr || scores->kind != Kind::Object) return out;
  summary.ForEachChild(summary.IndexOf(*scores), [&](std::uint32_t c) {
    out.push_back(
        Counts{numberMember(summary, c, "improvements"), numberMember(summary, c, "regressions")});
  });
  return out;
}

std::string FormatMetric(double value, std::string_view unit, bool change) {
  std::string digits;
  std::string suffix(unit);
  bool negative = false;
  if (unit == "$") {
    digits = dollars(value);
    negative = value < 0;
    suffix.clear();
  } else {
    const bool millis = unit == "s" && value != 0 && std::fabs(value) < 1;
    const Decimal d = RoundDecimal(value, millis ? 3 : 0, 2);
    digits = d.magnitude;
    negative = d.negative;
    if (millis) suffix = "ms";
  }
  const bool zero = std::ranges::all_of(digits, [](char c) { return c == '0' || c == '.'; });
  std::string out = zero ? "" : negative ? "-" : change ? "+" : "";
  if (unit == "$") out += "$";
  return out + digits + suffix;
}

}  // namespace tallyvane::summary
