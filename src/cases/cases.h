// The case comparison: an experiment's events read into cases, the cases of two experiments
// paired by their input, and per score the mean change over the pairs with a 95 % interval.
// Pure functions and plain records; no I/O. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace tallyvane::cases {

// TALLYVANE_CASES: off (unset or empty too), compare, or show (compare and name the cases).
enum class Mode { Off, Compare, Show };

// The mode `value` names, or `TALLYVANE_CASES must be "off", "compare" or "show", not "X"`.
Result<Mode> ParseMode(std::string_view value);

// `value` as canonical JSON: object members sorted by their keys' code points, no blanks,
// numbers in their shortest round-trip form (minus zero as 0), strings escaped only where
// JSON requires it (", \, and the controls below U+0020). Any depth the reader accepts.
std::string CanonicalJSON(const json::Value& value);

// How a case shows a JSON value: a string as its text, anything else as its canonical JSON;
// each of `secrets` masked (as RedactSecrets does), its controls written as EscapeControls
// writes them (a terminal sequence or a NUL would break the Markdown a forge renders), then
// cut to `limit` code points with "…" when longer.
std::string CaseText(const json::Value& value, std::size_t limit,
                     std::span<const std::string> secrets = {});
// The same for a value whose canonical JSON is already at hand.
std::string CaseText(const json::Value& value, std::string_view canonical, std::size_t limit,
                     std::span<const std::string> secrets = {});

// The longest text of a case the page shows, in code points.
inline constexpr std::size_t kTextLimit = 500;
// At most this many cases are read per experiment; beyond, no comparison is made.
inline constexpr std::size_t kMaxCases = 100000;
// At most this many pages of events are read per experiment.
inline constexpr std::size_t kMaxPages = 100;

// What a shown case says besides its key, each text already cut to kTextLimit.
struct CaseTexts {
  std::string input;
  std::string expected;
  std::string output;
};

// One experiment's cases by key (the canonical JSON of their input). Trials, several cases
// with one key, are merged: each score is the mean of the trials that have a value for it.
struct Case {
  std::map<std::string, double, std::less<>> scores;
  CaseTexts texts;  // of the first trial read; empty unless texts are kept
};
using Cases = std::map<std::string, Case, std::less<>>;

// Reads an experiment's event rows page by page. Rows repeat across pages with older
// versions; the one with the greatest _xact_id stands. Cases are made once every page is in.
class EventReader {
 public:
  // With `keepTexts` each case keeps the texts a page shows of it, masked of `secrets` (which
  // must outlive the reader).
  explicit EventReader(bool keepTexts, std::span<const std::string> secrets = {})
      : keepTexts_(keepTexts), secrets_(secrets) {}

  // One page's "events" array. Fails on an event that is no object, or whose "id",
  // "_xact_id" (decimal digits) or "root_span_id" is missing or no string.
  Status Add(const json::Value& events);

  // Whether more root rows than kMaxCases have been read (the comparison is then skipped).
  bool TooManyCases() const { return roots_ > kMaxCases; }

  // The cases of every row read. A case is a root span (is_root true, or span_parents
  // missing, null or empty); its score S is the root's numeric scores.S, else the mean of
  // the numeric scores.S of the other rows of its trace (its scorer spans).
  Cases Finish();

 private:
  struct Row {
    std::string xact;  // decimal digits, leading zeros removed
    std::string trace;
    bool root = false;
    std::vector<std::pair<std::string, double>> scores;  // numeric values only
    std::string key;                                     // roots only
    CaseTexts texts;                                     // roots only, when kept
  };
  bool keepTexts_;
  std::span<const std::string> secrets_;
  std::size_t roots_ = 0;
  std::vector<Row> rows_;
  std::unordered_map<std::string, std::size_t> byID_;
};

// The mean of paired differences and, from kMinPairs pairs on, its 95 % interval.
struct Interval {
  double low = 0;
  double high = 0;
};
struct Estimate {
  std::size_t pairs = 0;
  double mean = 0;
  std::optional<Interval> interval;

  // Whether the interval lies wholly on one side of zero.
  bool Significant() const { return interval && (interval->low > 0 || interval->high < 0); }
  // Whether the interval lies wholly below zero.
  bool Below() const { return interval && interval->high < 0; }
};

inline constexpr std::size_t kMinPairs = 10;
inline constexpr std::size_t kBootstrapMaxPairs = 1000;
inline constexpr std::size_t kResamples = 10000;
// Where every score's bootstrap starts, so an interval has the same digits on every run.
inline constexpr std::uint64_t kSeed = 0x7461'6c6c'7976'616eULL;  // "tallyvan"

// SplitMix64 (Steele, Lea and Flood; Vigna's splitmix64.c): the state advances by the golden
// gamma and each output is the state through the MurmurHash3 finaliser variant 13.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // A position below `n`: the high 64 bits of Next() × n.
  std::size_t Below(std::size_t n);

 private:
  std::uint64_t state_;
};

// The mean of `differences` and its interval: under kMinPairs none; up to
// kBootstrapMaxPairs the percentile bootstrap (kResamples resamples with replacement drawn
// with SplitMix64 from kSeed, the resampled means sorted, the 250th and 9,750th of them);
// beyond, mean ± 1.959964 · s / √n with s over n − 1.
Estimate EstimateChange(std::span<const double> differences);

// One score's comparison over the cases both experiments have a value for.
struct ScoreChange {
  std::string name;
  Estimate estimate;
};

// One (case, score) pair whose score fell.
struct Worse {
  std::size_t score = 0;  // index into the comparison's scores
  const std::string* key = nullptr;
  const Case* before = nullptr;
  const Case* after = nullptr;
  double was = 0;
  double is = 0;
};

struct Comparison {
  std::vector<ScoreChange> scores;
  // Every pair with after − before < 0, the most negative first; ties in score order, then
  // by key. Points into the two case sets given to Compare.
  std::vector<Worse> worse;

  // The change of the score named `name`, or nullptr.
  const ScoreChange* Find(std::string_view name) const;
};

// Pairs `before` and `after` by key and estimates each of `scoreNames` (in that order) over
// the cases both have a value for: differences after − before, in key order.
Comparison Compare(const Cases& before, const Cases& after,
                   std::span<const std::string> scoreNames);

}  // namespace tallyvane::cases
