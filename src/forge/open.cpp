// The forge table: one case per ci::ForgeKind, and the forge of a build without a change
// request.
#include "forge/open.h"

#include "github/github.h"

namespace tallyvane::forge {
namespace {

class Nowhere final : public Forge {
 public:
  std::size_t Limit() const override { return github::kMaxCommentLength; }
  std::size_t Budget(CommentMode) const override { return Limit(); }
  Status Comment(std::string_view, CommentMode) override { return {}; }
};

}  // namespace

std::unique_ptr<Forge> Open(http::Client& client, const std::optional<ci::ChangeRequest>& change,
                            const Addresses& addresses) {
  if (!change) return std::make_unique<Nowhere>();
  switch (change->forge) {
    case ci::ForgeKind::GitHub:
      return github::OpenForge(client, *change,
                               change->apiBase.empty() ? addresses.github : change->apiBase);
  }
  return std::make_unique<Nowhere>();
}

}  // namespace tallyvane::forge
