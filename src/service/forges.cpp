// The forge table: one case per ci::ForgeKind, and the forge of a build without a change
// request.
#include "service/forges.h"

#include "forge/rows.h"
#include "github/github.h"
#include "gitlab/gitlab.h"

namespace tallyvane::service {
namespace {

class Nowhere final : public forge::Forge {
 public:
  std::size_t Limit() const override { return forge::kGitHub.bodyLimit; }
  std::size_t Budget(forge::CommentMode) const override { return Limit(); }
  Status Comment(std::string_view, forge::CommentMode) override { return {}; }
};

}  // namespace

std::unique_ptr<forge::Forge> OpenForge(http::Client& client,
                                        const std::optional<ci::ChangeRequest>& change,
                                        std::string_view marker) {
  if (!change) return std::make_unique<Nowhere>();
  switch (change->forge) {
    case ci::ForgeKind::GitHub:
      return github::OpenForge(client, *change, change->apiBase, nullptr, marker);
    case ci::ForgeKind::GitLab:
      return gitlab::OpenForge(client, *change, marker);
  }
  return std::make_unique<Nowhere>();
}

}  // namespace tallyvane::service
