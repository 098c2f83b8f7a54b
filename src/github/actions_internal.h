// The GitHub Actions sources of the pull-request number: what the event payload and the ref
// (GITHUB_REF, as ci::Detect found it) say about the build's pull request. Internal to the GitHub
// layer; exposed for its tests and fuzzers. Pure functions, except ReadEventFile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/json.h"

namespace tallyvane::github::actions {

// What one event payload says about the pull request.
struct EventFacts {
  std::optional<std::int64_t> number;  // pull_request.number, else issue.number on a PR
  bool fork = false;                   // head and base repositories differ where that matters
};

// Reads the facts from a decoded payload of the event `eventName`. Members that are missing
// or of another kind are no error: they leave the facts empty. A number counts only as a
// positive whole number that fits 64 bits.
EventFacts ReadEvent(const json::Value& payload, std::string_view eventName);

// The pull-request number of a ref "refs/pull/<digits>/merge" or "refs/pull/<digits>/head";
// nullopt for any other ref.
std::optional<std::int64_t> PullNumberFromRef(std::string_view ref);

// Decodes the text of an event payload; the error names `path`.
Result<json::Value> ParseEvent(std::string_view text, std::string_view path);

// Reads and decodes the event payload file at `path`. Fails with a text that names the file
// when it is missing, unreadable, too large or not JSON.
Result<json::Value> ReadEventFile(const std::string& path);

// The largest payload file read; GitHub caps webhook payloads at 25 MB.
inline constexpr std::size_t kMaxEventFileSize = std::size_t{64} << 20;

}  // namespace tallyvane::github::actions
