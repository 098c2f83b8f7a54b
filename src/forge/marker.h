// The update marker: the last line a run adds to its comment in update mode, hidden where the
// forge renders the comment, and how the next run finds the comment to edit. Its text is the
// run's choice; where it may stand is the forge's. Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "forge/forge.h"

namespace tallyvane::forge {

// The marker of a run that chooses none.
inline constexpr std::string_view kDefaultMarker = "<!-- tallyvane -->";

// How a forge hands a body back, and so where its marker line is looked for.
enum class MarkerLine {
  // As sent: the last line, one final "\n" or "\r\n" aside.
  Exact,
  // Trimmed at the end: the last line, any trailing line breaks, carriage returns, blanks and
  // tabs aside.
  Trimmed,
};

class Marker {
 public:
  Marker(std::string_view text, MarkerLine rule) : text_(text), rule_(rule) {}

  const std::string& Text() const { return text_; }

  // `body` with the marker as its own last line: body + "\n" + marker.
  std::string Mark(std::string_view body) const;

  // Whether the last line of `body` is the marker, by the forge's rule.
  bool Ends(std::string_view body) const;

  // The code points left for a comment's text in `mode` under a forge limit of `limit`,
  // after the "\n" and the marker that update mode adds.
  std::size_t Budget(std::size_t limit, CommentMode mode) const;

 private:
  std::string text_;
  MarkerLine rule_;
};

}  // namespace tallyvane::forge
