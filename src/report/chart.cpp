// The scores as a horizontal bar chart in inline SVG: one bar a score on a 0-100% track, a
// mark at the baseline, green or red by the direction of the change. Pure.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "report/table_view_internal.h"
#include "summary/percent.h"

namespace tallyvane::report::detail {
namespace {

// Draws the scores as one SVG text. The entry point counts the scores that have a value, sizes the
// image for that many rows and appends one group a score, handing each the top of its row. Names,
// track and values stand in fixed columns, and bar and baseline mark turn fractions into pixels
// through the same helper, so they share a scale.
constexpr int kWidth = 960;
constexpr int kLabelEnd = 290;  // names end here, right-aligned
constexpr int kTrackX = 300;
constexpr int kTrackWidth = 560;  // 100%
constexpr int kRowHeight = 28;
constexpr int kBarHeight = 18;
constexpr std::size_t kLabelCodePoints = 36;

// Where `fraction` (clamped to 0..1) falls on the track, in whole pixels.
long trackX(double fraction) {
  // A NaN would pass through the clamp and has no defined rounding, so anything not finite falls
  // at the track's start. 0.5 gives 300 + 280 = 580.
  const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  return kTrackX + std::lround(f * kTrackWidth);
}

// A name short enough to stand left of the track; the whole name is in the bar's title.
std::string label(std::string_view name) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Skips UTF-8 continuation bytes, so `i` below is at the start of a character and the cut
    // never splits one.
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
    // Tested from the 36th code point on: an ASCII name of 39 is cut to 35 and the mark, while one
    // of 38 has only 3 bytes left there and stays whole.
    if (++count > kLabelCodePoints - 1 && name.size() - i > 3) {
      return std::string(name.substr(0, i)) + "\u2026";
    }
  }
  return std::string(name);
}

void appendBar(std::string& out, const summary::Score& s, int top) {
  const std::string value = summary::FormatPercent(*s.score);
  const std::string change = s.diff ? summary::FormatPointChange(*s.diff) : std::string();
  // The colour follows the sign of the formatted text, so it agrees with the change printed in the
  // title; a missing change is grey.
  const char* fill = change.starts_with('+')   ? "#1a7f37"
                     : change.starts_with('-') ? "#cf222e"
                                               : "#8c959f";
  // The bar starts 4 below the row's top and the baseline mark at the top itself, 26 high, so the
  // mark sticks out by 4 on both sides.
  const std::string y = std::to_string(top + 4);
  const std::string textY = std::to_string(top + 18);
  out += "<g class=\"bar\">\n<title>";
  appendCellText(out, s.name);
  out += ": " + value + (change.empty() ? "" : ", " + change) + "</title>\n";
  out += "<text x=\"" + std::to_string(kLabelEnd) + "\" y=\"" + textY +
         "\" text-anchor=\"end\" fill=\"#161616\">";
  appendCellText(out, label(s.name));
  out += "</text>\n<rect x=\"" + std::to_string(kTrackX) + "\" y=\"" + y + "\" width=\"" +
         std::to_string(kTrackWidth) + "\" height=\"" + std::to_string(kBarHeight) +
         "\" fill=\"#eaeef2\"/>\n";
  out += "<rect class=\"value\" x=\"" + std::to_string(kTrackX) + "\" y=\"" + y + "\" width=\"" +
         std::to_string(trackX(*s.score) - kTrackX) + "\" height=\"" + std::to_string(kBarHeight) +
         "\" fill=\"" + fill + "\"/>\n";
  if (s.diff) {
    // The baseline is the score less its change: 0.80 with +0.05 marks 0.75, at x = 720.
    const std::string x = std::to_string(trackX(*s.score - *s.diff));
    out += "<line class=\"baseline\" x1=\"" + x + "\" y1=\"" + std::to_string(top) + "\" x2=\"" +
           x + "\" y2=\"" + std::to_string(top + kBarHeight + 8) +
           "\" stroke=\"#1f2328\" stroke-width=\"3\"/>\n";
  }
  out += "<text x=\"" + std::to_string(kTrackX + kTrackWidth + 10) + "\" y=\"" + textY +
         "\" fill=\"#161616\">" + value + "</text>\n</g>\n";
}

}  // namespace

std::string ScoreChart(const std::vector<summary::Score>& scores) {
  const auto bars =
      std::ranges::count_if(scores, [](const summary::Score& s) { return s.score.has_value(); });
  if (bars == 0) return {};
  // Three bars give 92; the last row starts at 60 and its mark ends at 86.
  const std::string height = std::to_string(bars * kRowHeight + 8);
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"tvx-chart\" width=\"" +
                    std::to_string(kWidth) + "\" height=\"" + height + "\" viewBox=\"0 0 " +
                    std::to_string(kWidth) + " " + height +
                    "\" role=\"img\" aria-label=\"Scores\" font-size=\"14\">\n";
  int top = 4;
  for (const summary::Score& s : scores) {
    // Must be the same test as in the count above, or rows and height disagree.
    if (!s.score) continue;
    appendBar(out, s, top);
    top += kRowHeight;
  }
  return out + "</svg>\n";
}

}  // namespace tallyvane::report::detail
