// An experiment's event rows into cases: the newest version of each row, root spans as cases,
// scorer spans' scores folded into their root, trials merged by key.
#include <algorithm>
#include <map>
#include <utility>

#include "cases/cases.h"
#include "support/digits.h"
#include "support/text.h"

namespace tallyvane::cases {
namespace {

Error eventError(std::size_t index, std::string_view what) {
  return Error("cannot decode experiment events: event " + std::to_string(index) + " " +
               std::string(what));
}

// The text of member `name` of `event`, or an error naming it.
Result<const std::string*> textMember(const json::Value& event, std::size_t index,
                                      std::string_view name) {
  const json::Value* v = event.Find(name);
  if (v == nullptr || !v->IsString()) {
    return Fail(eventError(index, "has no text \"" + std::string(name) + "\""));
  }
  return &v->text;
}

// Transaction ids are decimal numbers too long for any integer type: without leading zeros,
// the longer is the greater, and among equal lengths the text order is the number order.
bool newer(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() > b.size();
  return a > b;
}

bool isRoot(const json::Value& event) {
  if (const json::Value* flag = event.Find("is_root");
      flag != nullptr && flag->kind == json::Value::Kind::Bool && flag->boolean) {
    return true;
  }
  const json::Value* parents = event.Find("span_parents");
  return parents == nullptr || parents->IsNull() || (parents->IsArray() && parents->items.empty());
}

}  // namespace

Status EventReader::Add(const json::Value& events) {
  for (std::size_t i = 0; i < events.items.size(); ++i) {
    const json::Value& event = events.items[i];
    if (!event.IsObject()) return Fail(eventError(i, "is no object"));
    auto id = textMember(event, i, "id");
    if (!id) return Fail(id.error());
    auto xact = textMember(event, i, "_xact_id");
    if (!xact) return Fail(xact.error());
    auto trace = textMember(event, i, "root_span_id");
    if (!trace) return Fail(trace.error());
    std::string_view digits = **xact;
    if (digits.empty() || !std::ranges::all_of(digits, IsDigit)) {
      return Fail(eventError(i, "has an \"_xact_id\" of other than decimal digits"));
    }
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);

    const auto [slot, added] = byID_.try_emplace(**id, rows_.size());
    if (!added && !newer(digits, rows_[slot->second].xact)) continue;  // an older version

    Row row;
    row.xact = std::string(digits);
    row.trace = **trace;
    row.root = isRoot(event);
    if (const json::Value* scores = event.Find("scores"); scores != nullptr && scores->IsObject()) {
      for (const auto& [name, value] : scores->members) {
        if (value.IsNumber()) row.scores.emplace_back(name, value.number);
      }
    }
    if (row.root) {
      static const json::Value kNull;
      const json::Value* input = event.Find("input");
      row.key = CanonicalJSON(input != nullptr ? *input : kNull);
      row.key.shrink_to_fit();  // held until every page is in
      if (keepTexts_) {
        const json::Value* expected = event.Find("expected");
        const json::Value* output = event.Find("output");
        row.texts.input =
            CaseText(input != nullptr ? *input : kNull, row.key, kTextLimit, secrets_);
        row.texts.expected =
            CaseText(expected != nullptr ? *expected : kNull, kTextLimit, secrets_);
        row.texts.output = CaseText(output != nullptr ? *output : kNull, kTextLimit, secrets_);
      }
    }
    if (added) {
      roots_ += row.root ? 1 : 0;
      rows_.push_back(std::move(row));
    } else {
      Row& old = rows_[slot->second];
      roots_ = roots_ - (old.root ? 1 : 0) + (row.root ? 1 : 0);
      old = std::move(row);
    }
  }
  return {};
}

Cases EventReader::Finish() {
  // Per trace, the scorer spans' sums and counts of each score.
  struct Sum {
    double total = 0;
    std::size_t count = 0;
  };
  std::unordered_map<std::string_view, std::map<std::string_view, Sum>> scorers;
  for (const Row& row : rows_) {
    if (row.root) continue;
    auto& sums = scorers[row.trace];
    for (const auto& [name, value] : row.scores) {
      Sum& sum = sums[name];
      sum.total += value;
      ++sum.count;
    }
  }

  // Per key, each score's trial values, then their mean.
  std::map<std::string, std::pair<Case, std::map<std::string, Sum, std::less<>>>, std::less<>>
      trials;
  for (Row& row : rows_) {
    if (!row.root) continue;
    auto [it, added] = trials.try_emplace(std::move(row.key));
    auto& [merged, sums] = it->second;
    if (added) merged.texts = std::move(row.texts);
    std::map<std::string_view, double> values;
    for (const auto& [name, value] : row.scores) values[name] = value;  // the last one stands
    if (auto found = scorers.find(row.trace); found != scorers.end()) {
      for (const auto& [name, sum] : found->second) {
        if (!values.contains(name)) values[name] = sum.total / static_cast<double>(sum.count);
      }
    }
    for (const auto& [name, value] : values) {
      Sum& sum = sums[std::string(name)];
      sum.total += value;
      ++sum.count;
    }
  }
  Cases cases;
  for (auto& [key, entry] : trials) {
    auto& [merged, sums] = entry;
    for (const auto& [name, sum] : sums) {
      merged.scores.emplace(name, sum.total / static_cast<double>(sum.count));
    }
    cases.emplace(key, std::move(merged));
  }
  rows_.clear();
  byID_.clear();
  return cases;
}

}  // namespace tallyvane::cases
