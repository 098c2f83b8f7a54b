// The forge rows: what the rest of the tool must know of each forge, declared once. The
// configuration masks every row's tokens and checks every row's address by its rule, the HTTP
// client drops a row's credential header on a redirect to another host, the forge itself takes
// its limit, marker-line rule and page finder from its row. Pure data.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "ci/ci.h"
#include "forge/marker.h"

namespace tallyvane::forge {

// How a forge names the next page of a list.
enum class NextPage {
  LinkHeader,  // the rel="next" entry of a Link header (RFC 8288)
  BodyNext,    // the "next" member of the page's JSON object
};

// Where a forge's API address comes from when the run does not use the built-in one.
enum class AddressFrom {
  // A variable of the tool's own, read in every mode after BRAINTRUST_API_URL; it names the
  // address for a change request of this forge.
  Variable,
  // The CI's variable, already in the change request; checked with the change request, and
  // only when the change request is this forge's.
  ChangeRequest,
};

// The address rule: the variable, which must pass config::CheckAPIAddress before the token is
// sent to its address, where it comes from, and whether it is used with one "/" at its end
// (the forge appends paths to it) or as written.
struct AddressRule {
  std::string_view variable;
  AddressFrom from;
  bool endsWithSlash;
};

struct Row {
  ci::ForgeKind kind;
  // The variables that hold the forge's tokens: masked in every output whichever forge the
  // run comments on, since a summary or an error can quote any of them.
  std::span<const std::string_view> tokenVariables;
  AddressRule address;
  // The request header that carries the token: never sent on to another host.
  std::string_view credentialHeader;
  // Whether the forge has a built-in API address, used when no variable names one. main.cpp
  // holds the value and hands it over with config::BuiltInAddresses.
  bool builtInAddress;
  // The most code points the forge takes in one comment body.
  std::size_t bodyLimit;
  MarkerLine markerLine;
  NextPage nextPage;
};

inline constexpr std::array<std::string_view, 1> kGitHubTokens = {"GITHUB_TOKEN"};
inline constexpr std::array<std::string_view, 1> kGitLabTokens = {"GITLAB_TOKEN"};

inline constexpr Row kGitHub = {
    .kind = ci::ForgeKind::GitHub,
    .tokenVariables = kGitHubTokens,
    .address = {.variable = "GITHUB_API_URL", .from = AddressFrom::Variable, .endsWithSlash = true},
    .credentialHeader = "Authorization",
    .builtInAddress = true,
    .bodyLimit = 65536,
    // GitHub hands a comment body back as it was sent.
    .markerLine = MarkerLine::Exact,
    .nextPage = NextPage::LinkHeader,
};

inline constexpr Row kGitLab = {
    .kind = ci::ForgeKind::GitLab,
    .tokenVariables = kGitLabTokens,
    .address = {.variable = "CI_API_V4_URL",
                .from = AddressFrom::ChangeRequest,
                .endsWithSlash = false},
    .credentialHeader = "PRIVATE-TOKEN",
    .builtInAddress = false,
    .bodyLimit = 1000000,
    // GitLab may hand a note back with its trailing blanks and line breaks trimmed.
    .markerLine = MarkerLine::Trimmed,
    .nextPage = NextPage::LinkHeader,
};

// Every forge, in the order their tokens are listed for masking.
inline constexpr std::array<const Row*, 2> kRows = {&kGitHub, &kGitLab};

// The row of `kind`.
constexpr const Row& RowOf(ci::ForgeKind kind) {
  for (const Row* row : kRows) {
    if (row->kind == kind) return *row;
  }
  return kGitHub;
}

}  // namespace tallyvane::forge
