// What the table view's files share with each other and with their tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "summary/scores.h"

namespace tallyvane::report::detail {

// `s` as escapeHTMLForMarkdown writes it, so that a text can never end a Markdown HTML block
// or start a line of its own.
void appendCellText(std::string& out, std::string_view s);

// The horizontal bar chart of the scores with a numeric "score", as one inline SVG element on
// lines of its own (no script, no external resource), ending with a line feed; the empty text
// when no score has a number.
std::string ScoreChart(const std::vector<summary::Score>& scores);

}  // namespace tallyvane::report::detail
