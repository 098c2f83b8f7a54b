// The run configuration: every setting the run takes from the environment, read and checked
// once before the evaluation command starts (a malformed value fails then, not after the
// evaluation has taken hours). The stages read this record, not the environment.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cases/cases.h"
#include "ci/ci.h"
#include "forge/forge.h"
#include "forge/rows.h"
#include "gate/gate.h"
#include "support/env.h"
#include "support/error.h"

namespace tallyvane::config {

// How the comment and the page show the summary.
enum class View {
  List,   // the tree as nested lists alone
  Table,  // a score table and a metrics table above the tree, and a chart on the page
};

// The API addresses built into the tool (main.cpp holds them), for a run whose variables name
// none.
struct BuiltInAddresses {
  std::string braintrust;  // scheme and host, no trailing "/"
  std::string github;      // ending in "/"

  // The built-in address of the forge of `row`; empty for a row that declares none.
  std::string Of(const forge::Row& row) const;
};

struct RunConfig {
  // The first malformed setting, in the order they are read; the run fails with it before
  // anything else happens.
  Status status;
  forge::CommentMode commentMode = forge::CommentMode::New;  // TALLYVANE_COMMENT_MODE
  std::string commentKey;          // TALLYVANE_COMMENT_KEY: names the update marker; empty for none
  std::optional<gate::Gate> gate;  // the variables of gate::Rules(); none when none is set
  ci::Facts ci;                    // the CI provider's variables
  std::string junitFile;           // TALLYVANE_JUNIT_FILE: the JUnit report's path, or empty
  View view = View::List;          // TALLYVANE_VIEW
  cases::Mode cases = cases::Mode::Off;  // TALLYVANE_CASES
  // TALLYVANE_BASELINE: the experiment of the run's project to compare with, or empty for
  // the summary's own choice.
  std::string baseline;
  // The proxy variables only, in their original order: the transfer layer decides the proxy
  // of each request from them.
  Environment proxies;
  // The Braintrust address: BRAINTRUST_API_URL without a trailing "/", or the built-in one.
  // GITHUB_API_URL, with a trailing "/", or the built-in GitHub address lands in a GitHub
  // change request's `apiBase`. The trusted roots replace the system's; each empty when
  // unset. SSL_CERT_FILE and SSL_CERT_DIR are checked readable.
  std::string braintrustAPI;
  std::string caFile;
  std::string caDir;

  // The credentials no error text may show: `apiKey` and the change request's token.
  std::vector<std::string> Secrets(std::string_view apiKey) const;

  // Every forge token the environment holds (the token variables of every forge row:
  // GITHUB_TOKEN, GITLAB_TOKEN), whichever forge the run comments on: a summary or an error can
  // quote any of them.
  std::vector<std::string> tokens;
};

// TALLYVANE_COMMENT_MODE of `env`: "new", "update", or unset or empty for New. Any other value
// fails with 'TALLYVANE_COMMENT_MODE must be "new" or "update", not "X"'.
Result<forge::CommentMode> ReadCommentMode(const Environment& env);

// TALLYVANE_COMMENT_KEY of `env`: unset or empty, or 1 to 64 of A-Z a-z 0-9 . _ -; anything
// else fails with 'TALLYVANE_COMMENT_KEY must be 1 to 64 letters, digits, ".", "_" or "-",
// not "X"'.
Result<std::string> ReadCommentKey(const Environment& env);

// TALLYVANE_VIEW of `env`: "list", "table", or unset or empty for List. Any other value fails
// with 'TALLYVANE_VIEW must be "list" or "table", not "X"'.
Result<View> ReadView(const Environment& env);

// Reads every setting of `env`, `builtIn` the addresses where its variables name none: first
// those that cannot be malformed (the CI facts, the proxies, the forge tokens, the JUnit
// file), then the checked ones in this order: the comment mode, the comment key, the gate, the
// view, the case comparison, the change request's variables, the API addresses and trusted
// roots. Returns no error itself: the first malformed value is kept in `status` and ends the
// reading there, so the settings after it keep their defaults.
RunConfig Read(const Environment& env, const BuiltInAddresses& builtIn);

// The name of every variable Read takes a setting from, each one documented for users.
std::span<const std::string_view> Variables();

}  // namespace tallyvane::config
