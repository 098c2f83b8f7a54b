// The GitHub forge: GitHub's comment limit and update marker, and the comment through
// commentOnGithubPR.
#include <utility>

#include "github/github.h"
#include "support/text.h"

namespace tallyvane::github {
namespace {

class GitHubForge final : public forge::Forge {
 public:
  GitHubForge(http::Client& client, ci::ChangeRequest change, std::string_view baseURL, Clock now)
      : client_(client), change_(std::move(change)), baseURL_(baseURL), now_(std::move(now)) {}

  std::size_t Limit() const override { return kMaxCommentLength; }

  std::size_t Budget(CommentMode mode) const override {
    // Update mode adds "\n" and the marker to the body.
    if (mode == CommentMode::Update) return kMaxCommentLength - 1 - CodePointCount(kCommentMarker);
    return kMaxCommentLength;
  }

  Status Comment(std::string_view body, CommentMode mode) override {
    return commentOnGithubPR(client_, change_, baseURL_, body, now_, mode);
  }

 private:
  http::Client& client_;
  ci::ChangeRequest change_;
  std::string baseURL_;
  Clock now_;
};

}  // namespace

std::unique_ptr<forge::Forge> OpenForge(http::Client& client, ci::ChangeRequest change,
                                        std::string_view baseURL, Clock now) {
  return std::make_unique<GitHubForge>(client, std::move(change), baseURL, std::move(now));
}

}  // namespace tallyvane::github
