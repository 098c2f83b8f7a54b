// What the outputs show of a case comparison: each score's interval and pairs in the score
// table, the cases that got worse in the comment and on the page. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "cases/cases.h"

namespace tallyvane::report {

// The case comparison as the table view shows it; the default shows nothing of it.
struct CaseView {
  const cases::Comparison* comparison = nullptr;  // none: no columns and no cases
  bool listWorse = false;         // the comment and job summary list the worst cases too
  std::optional<long> daysOlder;  // the comparison experiment's age beyond the limit
};

// The score table's "95% interval" cell: "-3.10 to -0.61 pp" (percentage points, two
// decimals, signed as the Change column), or "too few cases" without an interval.
std::string IntervalCell(const cases::Estimate& estimate);

// The comment's "Cases that got worse (K)" block: a collapsed table of the 10 pairs that fell
// most (Case, Score, Before, After), each case's input cut to 80 code points in <code>,
// escaped for Markdown. As many rows as fit in `room` code points; the empty text when not
// even one does, or when none got worse.
std::string CommentWorseCases(const cases::Comparison& comparison, std::size_t room);

// The page's section "Cases that got worse": every pair that fell, in the same order, with
// input, expected output, the output before and after, the score and both values, at most
// `limit` bytes, then a row counting the pairs left out.
std::string PageWorseCases(const cases::Comparison& comparison, std::size_t limit);

}  // namespace tallyvane::report
