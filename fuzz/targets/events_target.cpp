/*
 * Reads a list of experiment events twice, once as given and once with an older version of each
 * object row appended, and requires the same cases both times. The first set of cases is then
 * checked by itself: its keys are canonical JSON, its texts are cut and free of controls and of
 * the secret, and comparing the set with itself shows no change. An input that is not JSON, holds
 * no event array or is refused with the expected error prefix passes.
 */
#include "targets/events_target.h"

#include <cmath>
#include <string>
#include <vector>

#include "cases/cases.h"
#include "support/json.h"
#include "support/text.h"

namespace tallyvane::fuzz {
namespace {

constexpr std::string_view kSecret = "sk-fuzz-secret-0123456789";

// The same events with an older version of each row after them.
json::Value withOlderVersions(const json::Value& events) {
  json::Value out = events;
  for (const json::Value& event : events.items) {
    if (!event.IsObject()) continue;
    json::Value older = event;
    for (auto& [key, value] : older.members) {
      if (key == "_xact_id" && value.IsString() && !value.text.empty() &&
          value.text.find_first_not_of('0') != std::string::npos) {
        // One less, by the digits, so it stays a decimal number of no more digits.
        std::string& d = value.text;
        // Subtracts one by borrowing: 1200 first becomes 1299, then the 2 drops to 1, which gives
        // 1199. All zeros are excluded above, since borrowing would turn 000 into 999, a higher
        // version.
        std::size_t i = d.size();
        while (i > 0 && d[i - 1] == '0') d[--i] = '9';
        if (i > 0 && d[i - 1] >= '1' && d[i - 1] <= '9') d[i - 1] = static_cast<char>(d[i - 1] - 1);
      }
      // With equal scores, a reader that wrongly took the older row would go unnoticed.
      if (key == "scores") value = json::Value();  // an older version scored nothing
    }
    out.items.push_back(std::move(older));
  }
  return out;
}

// Texts are left out, and std::to_string writes six decimals, so smaller score differences can go
// unseen.
std::string describe(const cases::Cases& cases) {
  std::string out;
  for (const auto& [key, c] : cases) {
    out += key + "\n";
    for (const auto& [name, value] : c.scores) out += name + "=" + std::to_string(value) + "\n";
  }
  return out;
}

}  // namespace

std::string CheckEvents(std::string_view input) {
  auto doc = json::Parse(input);
  if (!doc) return {};
  const json::Value* events = doc->IsObject() ? doc->Find("events") : doc.operator->();
  if (events == nullptr || !events->IsArray()) return {};

  const std::vector<std::string> secrets = {std::string(kSecret)};
  cases::EventReader reader(true, secrets);
  const Status added = reader.Add(*events);
  if (!added) {
    if (!added.error().Message().starts_with("cannot decode experiment events: event ")) {
      return "unexpected error text: " + added.error().Message();
    }
    return {};
  }
  const cases::Cases cases = reader.Finish();

  cases::EventReader again(false);
  if (!again.Add(withOlderVersions(*events))) return "older versions made the page unreadable";
  const cases::Cases same = again.Finish();
  if (describe(same) != describe(cases)) {
    return "older versions changed the cases:\n" + describe(cases) + "--\n" + describe(same);
  }

  std::vector<std::string> names;
  for (const auto& [key, c] : cases) {
    auto parsed = json::Parse(key);
    if (!parsed) return "a key is no JSON: " + key;
    if (cases::CanonicalJSON(*parsed) != key) return "a key is not canonical: " + key;
    for (const std::string* text : {&c.texts.input, &c.texts.expected, &c.texts.output}) {
      if (text->find(kSecret) != std::string::npos) return "a text shows the secret";
      // The ellipsis that ends a cut text comes on top of the limit and counts as one code point.
      const std::size_t limit = cases::kTextLimit + (text->ends_with("…") ? 1 : 0);
      if (CodePointCount(*text) > limit) return "a text is longer than its cut: " + *text;
      for (const char ch : *text) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7f) return "a text holds a control";
      }
    }
    for (const auto& [name, value] : c.scores) {
      if (std::isnan(value)) return "score " + name + " is NaN";
      names.push_back(name);
    }
  }
  const cases::Comparison self = cases::Compare(cases, cases, names);
  if (!self.worse.empty()) return "a case got worse against itself";
  for (const cases::ScoreChange& change : self.scores) {
    // NaN compares unequal to 0, so it needs its own exception to pass.
    if (change.estimate.mean != 0 && !std::isnan(change.estimate.mean)) {
      return "score " + change.name + " changed against itself";
    }
  }
  return {};
}

}  // namespace tallyvane::fuzz
