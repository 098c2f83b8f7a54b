// The scores read from the summary tree: the live "scores" member of the top-level object and,
// in each of its members, the live "score" and "diff" when they are numbers.
#include "summary/scores.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "summary/number.h"

namespace tallyvane::summary {
namespace {

using Kind = SummaryTree::Kind;

std::optional<double> numberMember(const SummaryTree& tree, std::uint32_t record,
                                   std::string_view key) {
  const SummaryTree::Node* member = tree.Member(record, key);
  if (member == nullptr || member->kind != Kind::Number) return std::nullopt;
  return member->Number();
}

// A text or a number of `record`'s member `key` as the page writes either.
std::optional<std::string> literalMember(const SummaryTree& tree, std::uint32_t record,
                                         std::string_view key) {
  const SummaryTree::Node* member = tree.Member(record, key);
  if (member == nullptr) return std::nullopt;
  if (member->kind == Kind::String) return std::string(member->Text());
  if (member->kind == Kind::Number) return FormatNumber(member->Number());
  return std::nullopt;
}

// A count of `record`'s member `key`: the literal of a whole number, else FormatNumber's text;
// empty when it is no number.
std::string countMember(const SummaryTree& tree, std::uint32_t record, std::string_view key) {
  const SummaryTree::Node* member = tree.Member(record, key);
  if (member == nullptr || member->kind != Kind::Number) return {};
  const std::string_view literal = tree.NumberLiteral(*member);
  const std::string_view digits = literal.starts_with('-') ? literal.substr(1) : literal;
  const bool whole =
      !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  return whole ? std::string(literal) : FormatNumber(member->Number());
}

}  // namespace

Scores ExtractScores(const SummaryTree& summary) {
  const SummaryTree::Node* scores = summary.Member(0, "scores");
  if (scores == nullptr || scores->kind != Kind::Object) return std::nullopt;
  const std::uint32_t index = summary.IndexOf(*scores);
  std::vector<Score> out;
  summary.ForEachChild(index, [&](std::uint32_t c) {
    out.push_back(Score{std::string(summary.Key(summary.At(c))), numberMember(summary, c, "score"),
                        numberMember(summary, c, "diff"), numberMember(summary, c, "improvements"),
                        numberMember(summary, c, "regressions"), std::nullopt,
                        countMember(summary, c, "improvements"),
                        countMember(summary, c, "regressions")});
  });
  return out;
}

std::vector<Metric> ExtractMetrics(const SummaryTree& summary) {
  std::vector<Metric> out;
  const SummaryTree::Node* metrics = summary.Member(0, "metrics");
  if (metrics == nullptr || metrics->kind != Kind::Object) return out;
  summary.ForEachChild(summary.IndexOf(*metrics), [&](std::uint32_t c) {
    const SummaryTree::Node* unit = summary.Member(c, "unit");
    out.push_back(Metric{
        std::string(summary.Key(summary.At(c))), literalMember(summary, c, "metric"),
        literalMember(summary, c, "unit"), numberMember(summary, c, "metric"),
        numberMember(summary, c, "diff"),
        unit != nullptr && unit->kind == Kind::String ? std::string(unit->Text()) : std::string()});
  });
  return out;
}

std::optional<std::string> TopLevelText(const SummaryTree& summary, std::string_view key) {
  return literalMember(summary, 0, key);
}

}  // namespace tallyvane::summary
