// The update marker: added, found, and counted against a forge's limit.
#include "forge/marker.h"

#include "support/text.h"

namespace tallyvane::forge {

std::string Marker::Mark(std::string_view body) const {
  std::string out;
  out.reserve(body.size() + 1 + text_.size());
  out += body;
  out += '\n';
  out += text_;
  return out;
}

bool Marker::Ends(std::string_view body) const {
  if (rule_ == MarkerLine::Exact) {
    // Tested before the bare "\n", which would also match here and leave a "\r" that hides the
    // marker.
    if (body.ends_with("\r\n")) {
      body.remove_suffix(2);
    } else if (body.ends_with('\n')) {
      body.remove_suffix(1);
    }
  } else {
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ' ||
                             body.back() == '\t')) {
      body.remove_suffix(1);
    }
  }
  if (!body.ends_with(text_)) return false;
  body.remove_suffix(text_.size());
  // What precedes the marker must be nothing or a line break, so a marker that ends a line of text
  // does not count.
  return body.empty() || body.back() == '\n';
}

std::size_t Marker::Budget(std::size_t limit, CommentMode mode) const {
  if (mode == CommentMode::New) return limit;
  const std::size_t added = 1 + CodePointCount(text_);
  // The default marker adds 1 + 18, so a limit of 100 leaves 81; the comparison keeps the unsigned
  // subtraction from wrapping.
  return added < limit ? limit - added : 0;
}

}  // namespace tallyvane::forge
