// Where the summary comment goes: one comment on the build's change request, on whichever
// service hosts it. Each forge owns its body limit and its marker. Single-threaded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/json.h"

namespace tallyvane::forge {

enum class CommentMode {
  New,     // a new comment on every run
  Update,  // edit the newest comment that carries the forge's marker; a new one when none does
};

// The JSON record {"body":"..."} in which GitHub and GitLab alike take a comment's text.
inline std::string BodyRecord(std::string_view text) {
  std::string out = "{\"body\":";
  out.reserve(text.size() + 16);
  json::AppendString(out, text);
  out += '}';
  return out;
}

// The comment a run posted or edited, as the forge names it; id and url empty where none was.
struct Posted {
  std::string id;
  std::string url;      // its address on the forge's web pages
  std::string skipped;  // why no comment was made, as the run's log record says; else empty
};

class Forge {
 public:
  virtual ~Forge() = default;

  // The most code points the forge takes in one comment body.
  virtual std::size_t Limit() const = 0;

  // The code points left for the text of a comment in `mode`, after what the forge itself
  // adds to the body (the update marker).
  virtual std::size_t Budget(CommentMode mode) const = 0;

  // Posts `body` as the comment, or in update mode edits the one an earlier run left. Skips
  // with an Info record, and succeeds, where the build names no change request it can use.
  virtual Status Comment(std::string_view body, CommentMode mode) = 0;

  // The comment the last successful Comment made or edited; empty before, or when skipped.
  virtual Posted LastPosted() const { return {}; }
};

}  // namespace tallyvane::forge
