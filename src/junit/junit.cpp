// The JUnit document: suite counts first, so the cases are settled before any is written;
// then the suite's properties and one case per score, and the gate's missing scores last.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "junit/junit.h"
#include "summary/number.h"
#include "summary/percent.h"
#include "summary/scores.h"
#include "support/text.h"

namespace tallyvane::junit {
namespace {

// One <testcase> as it will be written.
struct Case {
  std::string name;
  const summary::Score* score = nullptr;  // nullptr for a case of the gate alone
  std::vector<std::string> failures;      // the gate's texts for it
  // True only for a score without a number that the gate did not fail, so a case is never both
  // failed and skipped.
  bool skipped = false;
};

// The test case of failures about the summary as a whole (no scores, none numeric).
constexpr std::string_view kWholeSummaryCase = "quality gate";

// The leading blank lets calls be chained straight after an element name. Only the value is
// escaped, so the name must already be a valid XML name.
void attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendEscaped(out, value, true);
  out += '"';
}

void property(std::string& out, std::string_view indent, std::string_view name,
              std::string_view value) {
  out += indent;
  out += "<property";
  attribute(out, "name", name);
  attribute(out, "value", value);
  out += "/>\n";
}

// An absent value writes no property at all, so a reader can tell "not known" from 0.
void numberProperty(std::string& out, std::string_view name, std::optional<double> value) {
  if (value) property(out, "        ", name, summary::FormatNumber(*value));
}

// Only exactly 1 takes the singular: 1 gives "1 regression", 0 gives "0 regressions".
std::string count(double n, std::string_view noun) {
  return summary::FormatNumber(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

// "81.25% (+6.25 pp), 7 improvements, 2 regressions", leaving out what the score lacks.
std::string readableLine(const summary::Score& s) {
  std::vector<std::string> parts;
  if (s.score) {
    std::string head = summary::FormatPercent(s.score);
    // The change is shown only beside a percentage; a score with a diff but no value leaves it out
    // of this line.
    if (s.diff) head += " (" + summary::FormatPointChange(s.diff) + ")";
    parts.push_back(std::move(head));
  }
  if (s.improvements) parts.push_back(count(*s.improvements, "improvement"));
  if (s.regressions) parts.push_back(count(*s.regressions, "regression"));
  return Join(parts, ", ");
}

// Matches the gate's failures to the scores by name. Cases come in summary order, then scores only
// the gate named, then failures about no particular score. The cases point into `scores`, which
// must outlive them.
std::vector<Case> settleCases(const summary::Scores& scores, const gate::Verdict* verdict) {
  // The gate's failures by the score they are about, its missing scores in the order reported.
  std::map<std::string_view, std::vector<std::string>> failuresOf;
  // The map sorts by name, so this keeps the order in which each name first appeared.
  std::vector<std::string_view> reported;
  if (verdict != nullptr) {
    for (const gate::Outcome* failure : verdict->Failures()) {
      auto [it, added] = failuresOf.try_emplace(failure->score);
      if (added) reported.push_back(it->first);
      it->second.push_back(failure->text);
    }
  }
  // Moves the texts out, so each failure lands in one case: a second call for the same name
  // returns an empty list.
  const auto take = [&](std::string_view name) {
    const auto it = failuresOf.find(name);
    return it == failuresOf.end() ? std::vector<std::string>{} : std::move(it->second);
  };
  std::vector<Case> cases;
  std::set<std::string_view> present;
  if (scores) {
    for (const summary::Score& s : *scores) {
      // A repeated name is one member in the tree; its failures go to its first case.
      Case c{s.name, &s, present.insert(s.name).second ? take(s.name) : std::vector<std::string>{},
             false};
      // A failure outranks a skip: a score without a number that the gate failed is reported as
      // failed. This has to follow the take above, which fills the failures.
      c.skipped = !s.score && c.failures.empty();
      cases.push_back(std::move(c));
    }
  }
  for (const std::string_view name : reported) {
    // Names in the summary already have their case, and the empty name is left for the
    // whole-summary case below.
    if (name.empty() || present.contains(name)) continue;
    cases.push_back(Case{std::string(name), nullptr, take(name), false});
  }
  if (std::vector<std::string> whole = take(""); !whole.empty()) {
    cases.push_back(Case{std::string(kWholeSummaryCase), nullptr, std::move(whole), false});
  }
  return cases;
}

void writeCase(std::string& out, const Case& c, std::string_view project,
               const cases::Comparison* comparison) {
  out += "    <testcase";
  attribute(out, "name", c.name);
  attribute(out, "classname", project);
  out += ">\n";
  if (c.score != nullptr) {
    out += "      <properties>\n";
    numberProperty(out, "score", c.score->score);
    numberProperty(out, "diff", c.score->diff);
    numberProperty(out, "improvements", c.score->improvements);
    numberProperty(out, "regressions", c.score->regressions);
    // Without a comparison, or when it has no entry for this score, the case properties are left
    // out.
    if (const cases::ScoreChange* change =
            comparison != nullptr ? comparison->Find(c.score->name) : nullptr) {
      if (const auto& interval = change->estimate.interval) {
        numberProperty(out, "interval_low", interval->low);
        numberProperty(out, "interval_high", interval->high);
      }
      // Written even when there is no interval, so the number of pairs still shows.
      numberProperty(out, "cases", static_cast<double>(change->estimate.pairs));
    }
    out += "      </properties>\n";
  }
  if (!c.failures.empty()) {
    // All texts share one element, which keeps the elements in step with the suite's failure
    // count. The text is escaped twice because the forms differ: a line break becomes a character
    // reference in the message but stays literal in the content.
    const std::string text = Join(c.failures, "; ");
    out += "      <failure type=\"quality gate\"";
    attribute(out, "message", text);
    out += '>';
    AppendEscaped(out, text, false);
    out += "</failure>\n";
  } else if (c.skipped) {
    out += "      <skipped message=\"no numeric score\"/>\n";
  }
  if (c.score != nullptr) {
    // A score with no value, improvements or regressions gives an empty line, and then no element
    // is written.
    if (const std::string line = readableLine(*c.score); !line.empty()) {
      out += "      <system-out>";
      AppendEscaped(out, line, false);
      out += "</system-out>\n";
    }
  }
  out += "    </testcase>\n";
}

// Counts cases, not texts: a case with two failures adds 1. Both the outer element and its single
// suite use it, so their totals agree.
void writeCounts(std::string& out, const std::vector<Case>& cases) {
  std::size_t failures = 0;
  std::size_t skipped = 0;
  for (const Case& c : cases) {
    failures += c.failures.empty() ? 0 : 1;
    skipped += c.skipped ? 1 : 0;
  }
  attribute(out, "tests", std::to_string(cases.size()));
  attribute(out, "failures", std::to_string(failures));
  attribute(out, "errors", "0");
  attribute(out, "skipped", std::to_string(skipped));
}

}  // namespace

std::string Render(const summary::SummaryTree& summary, const summary::Scores& scores,
                   const gate::Verdict* verdict, std::string_view timestamp,
                   std::optional<std::chrono::milliseconds> time,
                   const cases::Comparison* comparison) {
  const std::vector<Case> cases = settleCases(scores, verdict);
  // Serves as both the suite's name and every case's classname, so the two match.
  const std::string project =
      summary::TopLevelText(summary, "project_name").value_or(std::string(kDefaultProject));

  // Seconds with the milliseconds' three digits, as test runners write them.
  std::string seconds;
  if (time) {
    // The remainder loses its leading zeros and is padded back to three digits: 12034 ms leaves
    // "34", padded to "034", giving "12.034". Without the padding it would read "12.34".
    const std::string ms = std::to_string(time->count() % 1000);
    seconds = std::to_string(time->count() / 1000) + "." + std::string(3 - ms.size(), '0') + ms;
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"tallyvane\"";
  writeCounts(out, cases);
  if (time) attribute(out, "time", seconds);
  out += ">\n  <testsuite";
  attribute(out, "name", project);
  writeCounts(out, cases);
  attribute(out, "timestamp", timestamp);
  if (time) attribute(out, "time", seconds);
  out += ">\n    <properties>\n";
  // A key the summary has no text for is passed over rather than written empty.
  for (const std::string_view key :
       {"experiment_name", "experiment_url", "comparison_experiment_name"}) {
    if (const auto text = summary::TopLevelText(summary, key)) {
      property(out, "      ", key, *text);
    }
  }
  // The prefix sets metrics apart from the keys above. Value and unit are independent, so a metric
  // may add two properties, one or none.
  for (const summary::Metric& m : summary::ExtractMetrics(summary)) {
    if (m.value) property(out, "      ", "metric." + m.name, *m.value);
    if (m.unit) property(out, "      ", "metric." + m.name + ".unit", *m.unit);
  }
  out += "    </properties>\n";
  for (const Case& c : cases) writeCase(out, c, project, comparison);
  out += "  </testsuite>\n</testsuites>\n";
  return out;
}

}  // namespace tallyvane::junit
