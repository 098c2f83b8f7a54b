// The scores read from the summary tree: the live "scores" member of the top-level object and,
// in each of its members, the live "score" and "diff" when they are numbers.
#include "summary/scores.h"

#include <cstdint>
#include <string_view>

namespace tallyvane::summary {
namespace {

using Kind = SummaryTree::Kind;

std::optional<double> numberMember(const SummaryTree& tree, std::uint32_t record,
                                   std::string_view key) {
  const SummaryTree::Node* member = tree.Member(record, key);
  if (member == nullptr || member->kind != Kind::Number) return std::nullopt;
  return member->number;
}

}  // namespace

std::optional<std::vector<Score>> ExtractScores(const SummaryTree& summary) {
  const SummaryTree::Node* scores = summary.Member(0, "scores");
  if (scores == nullptr || scores->kind != Kind::Object) return std::nullopt;
  const std::uint32_t index = summary.IndexOf(*scores);
  std::vector<Score> out;
  summary.ForEachChild(index, [&](std::uint32_t c) {
    out.push_back(Score{std::string(summary.At(c).Key()), numberMember(summary, c, "score"),
                        numberMember(summary, c, "diff")});
  });
  return out;
}

}  // namespace tallyvane::summary
