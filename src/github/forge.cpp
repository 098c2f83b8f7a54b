// The GitHub forge: GitHub's comment limit, the run's update marker, and the comment through
// commentOnGithubPR.
#include <utility>

#include "github/github.h"

namespace tallyvane::github {
namespace {

// Keeps the client, change, clock and marker of one run so that each Comment call can hand them to
// commentOnGithubPR, whose outcome LastPosted then reports.
class GitHubForge final : public forge::Forge {
 public:
  GitHubForge(http::Client& client, ci::ChangeRequest change, std::string_view baseURL, Clock now,
              std::string_view marker)
      : client_(client),
        change_(std::move(change)),
        baseURL_(baseURL),
        now_(std::move(now)),
        marker_(marker, kMarkerLine) {}

  std::size_t Limit() const override { return kMaxCommentLength; }

  // The mode matters because commentOnGithubPR adds the marker to the body only in Update mode.
  std::size_t Budget(CommentMode mode) const override {
    return marker_.Budget(kMaxCommentLength, mode);
  }

  Status Comment(std::string_view body, CommentMode mode) override {
    // Cleared first, since a skipped or failed call may leave the id and url unset, and LastPosted
    // would otherwise still show those of an earlier comment.
    posted_ = {};
    return commentOnGithubPR(client_, change_, baseURL_, body, now_, mode, marker_.Text(),
                             &posted_);
  }

  forge::Posted LastPosted() const override { return posted_; }

 private:
  // Held by reference, so the client must outlive this object.
  http::Client& client_;
  ci::ChangeRequest change_;
  std::string baseURL_;
  Clock now_;
  forge::Marker marker_;
  forge::Posted posted_;
};

}  // namespace

std::unique_ptr<forge::Forge> OpenForge(http::Client& client, ci::ChangeRequest change,
                                        std::string_view baseURL, Clock now,
                                        std::string_view marker) {
  return std::make_unique<GitHubForge>(client, std::move(change), baseURL, std::move(now), marker);
}

}  // namespace tallyvane::github
