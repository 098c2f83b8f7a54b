// The forge table: the one place that maps a ci::ForgeKind to its implementation, so a new
// forge is its row (forge/rows.h), one implementation and one case here.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "ci/ci.h"
#include "forge/forge.h"
#include "forge/marker.h"
#include "http/http.h"

namespace tallyvane::service {

// The forge that comments on `change` through `client`, which must outlive it, at the
// change request's API address, ending its comment in update mode
// with the line `marker`. Without a change request the forge comments nowhere and takes
// GitHub's limit, so the job summary keeps the size a comment would have.
std::unique_ptr<forge::Forge> OpenForge(http::Client& client,
                                        const std::optional<ci::ChangeRequest>& change,
                                        std::string_view marker = forge::kDefaultMarker);

}  // namespace tallyvane::service
