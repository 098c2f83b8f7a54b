// The quality gate's fuzz target, shared by the libFuzzer harness and the replay test of the
// kept inputs. An input is TALLYVANE_MIN_SCORE, a line feed, TALLYVANE_MAX_DROP, a line feed,
// and a summary. Returns the first broken invariant, or the empty text when all hold.
#include "targets/gate_target.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gate/gate.h"
#include "report/report.h"
#include "report/testing.h"
#include "summary/number.h"
#include "summary/scores.h"
#include "summary/summary_tree.h"
#include "support/env.h"
#include "support/json.h"
#include "support/text.h"

namespace tallyvane::fuzz {
namespace gatefuzz {
namespace {

// ---- The rules, written out plainly, to compare against -------------------------------

struct Reading {
  // Stays false until the whole value has been read, so every early return in referenceRead means
  // a refusal.
  bool accepted = false;
  // Kept in the order written, because compareReading checks the order of the names as well as
  // their limits.
  std::vector<std::pair<std::string, double>> named;
  std::optional<double> fallback;
};

// Strips blanks and tabs only. A text of nothing else gives the empty text, and it has to return
// early because npos is no valid start for substr.
std::string trimmed(std::string_view s) {
  const std::size_t from = s.find_first_not_of(" \t");
  if (from == std::string_view::npos) return {};
  return std::string(s.substr(from, s.find_last_not_of(" \t") - from + 1));
}

// nullopt when the value is too long for std::regex to walk safely. A drop limit below zero
// (minus zero is zero) is refused.
std::optional<Reading> referenceRead(std::string_view value, bool dropLimits) {
  // Only plain decimal forms pass, so strtod below never sees "inf", "nan", "0x10", "+1" or ".5",
  // which it would accept by itself.
  static const std::regex number(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
  static const std::regex wholeBeforeComma(R"(([^=]*=)?[ \t]*-?[0-9]+)");
  static const std::regex digitsAfterComma(R"([0-9]+[ \t]*)");
  if (value.size() > 256) return std::nullopt;
  Reading r;
  // A blank value is accepted with no limits at all, whereas "," splits into two empty pieces and
  // is refused in the loop.
  if (trimmed(value).empty()) {
    r.accepted = true;
    return r;
  }
  // Starting with one empty piece gives one piece more than there are commas, so the trailing
  // comma of "a=1," leaves an empty entry, which is refused.
  std::vector<std::string> pieces{""};
  for (char c : value) {
    if (c == ',') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::string entry = trimmed(pieces[k]);
    if (entry.empty()) return r;
    const std::size_t eq = entry.find('=');
    const std::string name = eq == std::string::npos ? "" : trimmed(entry.substr(0, eq));
    const std::string text = eq == std::string::npos ? entry : trimmed(entry.substr(eq + 1));
    // The name is empty both for "0.5" and for "=0.5"; only the test of eq tells the default from
    // an entry that lacks its name.
    if ((eq != std::string::npos && name.empty()) || !std::regex_match(text, number)) return r;
    const double v = std::strtod(text.c_str(), nullptr);  // the harness runs in the C locale
    // The pattern sets no bound on the exponent: "1e999" matches it and strtod turns it into
    // infinity.
    if (std::isinf(v) || (dropLimits && v < 0)) return r;
    // The pieces are matched untrimmed, since a blank after the comma matters: "a=0,5" is refused
    // as a decimal comma, while "a=0, 5" reads as a limit of 0 for a and a default of 5. "a=0.5,1"
    // passes too, because 0.5 is no whole number.
    if (k + 1 < pieces.size() && std::regex_match(pieces[k], wholeBeforeComma) &&
        std::regex_match(pieces[k + 1], digitsAfterComma)) {
      return r;  // a decimal comma
    }
    if (eq == std::string::npos) {
      if (r.fallback) return r;
      r.fallback = v;
      continue;
    }
    // A repeated name refuses the whole value, even when both limits are equal; neither the first
    // nor the last wins.
    for (const auto& [seen, limit] : r.named) {
      if (seen == name) return r;
    }
    r.named.emplace_back(name, v);
  }
  r.accepted = true;
  return r;
}

// Compares the bytes, so that 0.0 and -0.0 count as different; with == a lost minus sign would go
// unnoticed.
bool sameNumber(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string compareReading(const gate::Thresholds& got, const Reading& want) {
  if (got.fallback.has_value() != want.fallback.has_value() ||
      (got.fallback && !sameNumber(*got.fallback, *want.fallback))) {
    return "default differs from the plain reading";
  }
  // Equal sizes are established first, so the loop can index both lists with the same i.
  if (got.names.size() != want.named.size()) return "named entries differ from the plain reading";
  for (std::size_t i = 0; i < got.names.size(); ++i) {
    if (got.names[i] != want.named[i].first || !got.limits.contains(got.names[i]) ||
        !sameNumber(got.limits.at(got.names[i]), want.named[i].second)) {
      return "named entry " + std::to_string(i) + " differs from the plain reading";
    }
  }
  return {};
}

// With duplicate keys the last one wins, which is why the scan goes on after a match. A value that
// is no object gives nullptr, so callers can pass a record of any kind. The pointer refers into v
// and is valid only as long as v is.
const json::Value* member(const json::Value& v, std::string_view key) {
  const json::Value* found = nullptr;
  if (v.IsObject()) {
    for (const json::Member& m : v.members) {
      if (m.first == key) found = &m.second;
    }
  }
  return found;
}

// A score's own limit takes precedence over the default: with "0.5,a=0.8", a is held to 0.8 and
// every other score to 0.5. Without either, the score has no limit.
std::optional<double> limitFor(const gate::Thresholds& t, const std::string& name) {
  if (t.limits.contains(name)) return t.limits.at(name);
  return t.fallback;
}

// What the plain rules make of a summary: the failures in order, the scores judged, and each
// score's mark for the table view.
struct Judged {
  std::vector<std::string> failures;
  int judged = 0;
  // One mark for each member of "scores", in the same order; names that only the thresholds
  // mention add a failure but no mark.
  std::vector<gate::Mark> marks;
};

// Works in two passes, whose order fixes the order of the failures: first the scores in the
// summary's order, then the names that have a limit but do not occur there. CheckGate compares the
// texts in sequence, so moving a check changes the expected result.
Judged referenceJudge(const gate::Gate& g, const json::Value& summary) {
  Judged v;
  const json::Value* scores = member(summary, "scores");
  if (scores == nullptr || !scores->IsObject()) {
    v.failures.push_back("the summary has no scores");
    return v;
  }
  const gate::Thresholds& minScore = g.Of(gate::kMinScoreVariable);
  const gate::Thresholds& maxDrop = g.Of(gate::kMaxDropVariable);
  std::vector<std::string> present;
  bool anyScore = false;
  for (const auto& [name, record] : scores->members) {
    present.push_back(name);
    const json::Value* score = member(record, "score");
    const json::Value* diff = member(record, "diff");
    const bool hasScore = score != nullptr && score->IsNumber();
    const bool hasDiff = diff != nullptr && diff->IsNumber();
    const auto min = limitFor(minScore, name);
    const auto max = limitFor(maxDrop, name);
    // One score can add two failures, one for each limit, so its mark is decided by whether the
    // list has grown since this point.
    const std::size_t before = v.failures.size();
    if (min && hasScore && score->number < *min) {
      v.failures.push_back(name + " " + summary::FormatNumber(score->number) + " is below " +
                           summary::FormatNumber(*min));
    }
    // A drop is a negative diff: -0.1 against a limit of 0.05 gives 0.1 > 0.05 and fails. A drop
    // exactly at the limit passes.
    if (max && hasScore && hasDiff && -diff->number > *max) {
      v.failures.push_back(name + " dropped by " + summary::FormatNumber(-diff->number + 0.0) +
                           ", more than " + summary::FormatNumber(*max));
    }
    // Only a score with a limit of its own fails for lacking a number; under a default alone it is
    // left unjudged. The single condition gives one failure even when both variables name it.
    if (!hasScore && (minScore.limits.contains(name) || maxDrop.limits.contains(name))) {
      v.failures.push_back("score " + name + " is not in the summary");
    }
    // A minimum needs just the score, but a drop limit alone also needs a numeric diff; without
    // one, nothing was compared and the score does not count.
    const bool judged = hasScore && (min || (max && hasDiff));
    if (judged) ++v.judged;
    v.marks.push_back(v.failures.size() > before ? gate::Mark::Failed
                      : judged                   ? gate::Mark::Passed
                                                 : gate::Mark::Unjudged);
    anyScore = anyScore || hasScore;
  }
  for (const gate::Thresholds* t : {&minScore, &maxDrop}) {
    for (const std::string& name : t->names) {
      bool reported = false;
      for (const std::string& p : present) reported = reported || p == name;
      if (!reported) {
        // Adding the name here keeps it from being reported a second time when both variables name
        // it.
        present.push_back(name);
        v.failures.push_back("score " + name + " is not in the summary");
      }
    }
  }
  // Every scorer broken: a gate that judged nothing has passed nothing.
  if (!anyScore && v.failures.empty()) {
    v.failures.push_back("no score in the summary has a numeric score");
  }
  return v;
}

std::string join(const std::vector<std::string>& failures) {
  std::string out;
  for (const std::string& f : failures) out += (out.empty() ? "" : "; ") + f;
  return out;
}

// A value is either refused, with an error that names its variable, or read as the plain
// rules read it.
std::string checkValue(std::string_view variable, std::string_view value,
                       Result<gate::Thresholds>* out) {
  *out = gate::ParseThresholds(variable, value);
  const std::optional<Reading> want =
      referenceRead(value, /*dropLimits=*/variable == gate::kMaxDropVariable);
  if (!*out) {
    // The form of the message is checked before the plain reading is consulted, so it also holds
    // for values too long for referenceRead.
    const std::string& message = out->error().Message();
    if (!message.starts_with(std::string(variable) + ": invalid entry \"") &&
        message != std::string(variable) + ": empty entry in " + Quote(value)) {
      return "error does not name the variable and the entry: " + message;
    }
    if (want && want->accepted) return "refused a value the plain reading accepts: " + message;
    return {};
  }
  if (want && !want->accepted) return "accepted a value the plain reading refuses";
  return want ? compareReading(**out, *want) : std::string();
}

}  // namespace
}  // namespace gatefuzz

// Takes the two threshold values through three steps: each is parsed alone and compared with the
// plain reading, then both go through ReadGate together, then the resulting gate judges the
// summary. The verdict is compared with referenceJudge and with its rendered line, shortened line
// and closing error. An input that ends early, by a missing line feed, a refused value, an unset
// gate or a summary that is not JSON, gives the empty text.
std::string CheckGate(std::string_view input) {
  using namespace gatefuzz;
  const std::size_t first = input.find('\n');
  // Neither value can contain a line feed, but the summary can, as only the first two split the
  // input.
  const std::size_t second = first == std::string_view::npos ? first : input.find('\n', first + 1);
  if (second == std::string_view::npos) return {};
  const std::string_view minValue = input.substr(0, first);
  const std::string_view dropValue = input.substr(first + 1, second - first - 1);

  Result<gate::Thresholds> minScore = gate::Thresholds{}, maxDrop = gate::Thresholds{};
  // An empty answer also covers a value refused as expected, so minScore may hold an error from
  // here on; both results are tested before their thresholds are used.
  if (std::string p = checkValue(gate::kMinScoreVariable, minValue, &minScore); !p.empty()) {
    return p;
  }
  if (std::string p = checkValue(gate::kMaxDropVariable, dropValue, &maxDrop); !p.empty()) {
    return p;
  }
  const Environment env{{"TALLYVANE_MIN_SCORE=" + std::string(minValue),
                         "TALLYVANE_MAX_DROP=" + std::string(dropValue)}};
  const Result<std::optional<gate::Gate>> read = gate::ReadGate(env);
  if (!minScore || !maxDrop) {
    // When both values are refused, ReadGate has to report the one for the minimum score.
    const Error& first = !minScore ? minScore.error() : maxDrop.error();
    if (read || read.error().Message() != first.Message()) return "ReadGate missed the error";
    return {};  // refused before anything runs
  }
  if (!read) return "ReadGate refused what both variables accept";
  // Two blank values are accepted but set nothing, and then there must be no gate at all.
  if (read->has_value() != (minScore->IsSet() || maxDrop->IsSet())) return "gate set wrongly";
  if (!read->has_value()) return {};

  // Every accepted gate judges every decodable summary, and says so in both forms.
  const Result<json::Value> summary = json::Parse(input.substr(second + 1));
  if (!summary) return {};
  const gate::Gate& g = **read;
  // The same text is decoded a second time because Judge works on the extracted scores, while
  // referenceJudge walks the plain JSON.
  const Result<summary::SummaryTree> tree = summary::DecodeTree(input.substr(second + 1));
  if (!tree) return "the summary tree refused what the JSON reader accepts";
  const summary::Scores scores = summary::ExtractScores(*tree);
  const gate::Verdict got = gate::Judge(g, scores);
  const Judged want = referenceJudge(g, *summary);
  std::vector<std::string> failures;
  for (const gate::Outcome* failure : got.Failures()) failures.push_back(failure->text);
  if (failures != want.failures) {
    return "failures differ: \"" + join(failures) + "\" vs \"" + join(want.failures) + "\"";
  }
  if (got.judged != want.judged) return "judged count differs";
  // Without scores the size is 0, which matches the empty marks referenceJudge returns in that
  // case.
  if (gate::MarkEach(got, scores ? scores->size() : 0) != want.marks) {
    return "the table view's marks differ from the plain rules";
  }
  const std::string line = report::VerdictLine(got);
  if (got.Passed()) {
    if (line !=
        "<p><strong>Quality gate passed</strong> (" + std::to_string(got.judged) + " scores)</p>") {
      return "passed line";
    }
    return {};
  }
  // The line goes into a comment rendered as Markdown: line breaks in names are references.
  std::string escaped;
  // Line breaks are replaced after the HTML escaping, so the ampersands of these references are
  // not escaped in turn.
  for (const char c : report::escapeHTML(join(failures))) {
    escaped += c == '\n' ? "&#10;" : c == '\r' ? "&#13;" : std::string(1, c);
  }
  if (line != "<p><strong>Quality gate failed:</strong> " + escaped + "</p>") {
    return "failed line";
  }
  // A shortened line stays within its limit and still counts every failure.
  const std::string shortened = report::VerdictLine(got, 300);
  // The limit counts code points, not bytes, so names outside ASCII do not use it up faster.
  if (CodePointCount(shortened) > 300) return "shortened line over its limit";
  if (shortened != line && !shortened.ends_with(" in the job log</p>")) return "shortened line";
  const Status closed = gate::Conclude(got);
  // The closing error carries the failures unescaped and in full, unlike the rendered line.
  if (closed || closed.error().Message() != "quality gate failed: " + join(failures)) {
    return "closing error";
  }
  return {};
}

}  // namespace tallyvane::fuzz
