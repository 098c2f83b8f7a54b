// The flag table and the derivation of command-line names from field names.
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace tallyvane::cli {

namespace {

// Scanner keeps one value slot per row and Parse reads the slots back by the same index, so both
// follow this table without a list of their own.
constexpr std::array kFlags = {
    FlagSpec{"BraintrustExperimentName", "BRAINTRUST_EXPERIMENT_NAME", "",
             &Options::BraintrustExperimentName, false},
    FlagSpec{"ResultLocation", "EVALS_RESULT_LOCATION", "", &Options::ResultLocation, false},
    FlagSpec{"BraintrustAPIKey", "BRAINTRUST_API_KEY", "", &Options::BraintrustAPIKey, true},
};

enum class CharClass { Lower, Upper, Digit, Other };

CharClass classOf(char c) {
  // The ctype functions are undefined for negative values other than EOF, which a plain char may
  // hold for bytes from 0x80 up.
  const auto u = static_cast<unsigned char>(c);
  if (std::islower(u)) return CharClass::Lower;
  if (std::isupper(u)) return CharClass::Upper;
  if (std::isdigit(u)) return CharClass::Digit;
  return CharClass::Other;
}

}  // namespace

std::span<const FlagSpec> Flags() {
  return kFlags;
}

std::string FlagName(std::string_view field) {
  struct Run {
    CharClass cls;
    std::string text;
  };
  std::vector<Run> runs;
  for (const char c : field) {
    const CharClass cls = classOf(c);
    // "BraintrustAPIKey" is first cut into "B", "raintrust", "APIK" and "ey"; the next loop turns
    // these into "", "braintrust", "API" and "Key".
    if (runs.empty() || runs.back().cls != cls) runs.push_back({cls, ""});
    runs.back().text += c;
  }
  // "APIKey": the capital run "APIK" gives its last letter to the lower-case run after it.
  for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
    if (runs[i].cls == CharClass::Upper && runs[i + 1].cls == CharClass::Lower) {
      runs[i + 1].text.insert(runs[i + 1].text.begin(), runs[i].text.back());
      runs[i].text.pop_back();
    }
  }
  std::string name;
  for (const Run& run : runs) {
    // A single capital before lower-case letters has handed over its only letter, and its empty
    // run must not add a "-".
    if (run.text.empty()) continue;
    if (!name.empty()) name += '-';
    for (const char c : run.text) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return name;
}

}  // namespace tallyvane::cli
