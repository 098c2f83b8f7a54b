// The forge of a build's change request: the one place that maps a ci::ForgeKind to its
// implementation, so a new forge is one implementation and one case here.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "ci/ci.h"
#include "forge/forge.h"
#include "http/http.h"

namespace tallyvane::forge {

// The built-in API addresses, used where the change request names none.
struct Addresses {
  std::string_view github;  // ending in "/"
};

// The forge that comments on `change` through `client`, which must outlive it. Without a
// change request the forge comments nowhere and takes GitHub's limit, so the job summary
// keeps the size a comment would have.
std::unique_ptr<Forge> Open(http::Client& client, const std::optional<ci::ChangeRequest>& change,
                            const Addresses& addresses);

}  // namespace tallyvane::forge
