// Reading the run configuration: one read per setting, in the order their errors are
// reported, and the list of the variables read.
#include "config/config.h"

#include <algorithm>
#include <array>

#include "support/text.h"

namespace tallyvane::config {
namespace {

// The variables whose values choose a request's proxy, as the transfer layer reads them.
constexpr std::array<std::string_view, 6> kProxyVariables = {
    "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy",
};

// The run's own settings; the CI provider's variables come from ci::Variables.
constexpr std::array<std::string_view, 4> kOwnVariables = {
    "TALLYVANE_COMMENT_MODE",
    gate::kMinScoreVariable,
    gate::kMaxDropVariable,
    "TALLYVANE_VIEW",
};

Environment proxyEntries(const Environment& env) {
  Environment out;
  for (const std::string& entry : env.entries) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (std::ranges::find(kProxyVariables, name) != kProxyVariables.end()) {
      out.entries.push_back(entry);
    }
  }
  return out;
}

std::vector<std::string_view> allVariables() {
  std::vector<std::string_view> names(kOwnVariables.begin(), kOwnVariables.end());
  names.insert(names.end(), ci::Variables().begin(), ci::Variables().end());
  names.insert(names.end(), kProxyVariables.begin(), kProxyVariables.end());
  return names;
}

}  // namespace

std::vector<std::string> RunConfig::Secrets(std::string_view apiKey) const {
  return {std::string(apiKey), ci.change ? ci.change->token : std::string()};
}

Result<forge::CommentMode> ReadCommentMode(const Environment& env) {
  const std::string mode = env.Get("TALLYVANE_COMMENT_MODE");
  if (mode.empty() || mode == "new") return forge::CommentMode::New;
  if (mode == "update") return forge::CommentMode::Update;
  return Fail("TALLYVANE_COMMENT_MODE must be \"new\" or \"update\", not " + Quote(mode));
}

Result<View> ReadView(const Environment& env) {
  const std::string view = env.Get("TALLYVANE_VIEW");
  if (view.empty() || view == "list") return View::List;
  if (view == "table") return View::Table;
  return Fail("TALLYVANE_VIEW must be \"list\" or \"table\", not " + Quote(view));
}

RunConfig Read(const Environment& env) {
  RunConfig config;
  config.ci = ci::Detect(env);
  config.proxies = proxyEntries(env);
  if (const Result<forge::CommentMode> mode = ReadCommentMode(env); mode) {
    config.commentMode = *mode;
  } else {
    config.status = Fail(mode.error());
    return config;
  }
  if (Result<std::optional<gate::Gate>> read = gate::ReadGate(env); read) {
    config.gate = std::move(*read);
  } else {
    config.status = Fail(read.error());
    return config;
  }
  if (const Result<View> view = ReadView(env); view) {
    config.view = *view;
  } else {
    config.status = Fail(view.error());
  }
  return config;
}

std::span<const std::string_view> Variables() {
  static const std::vector<std::string_view> names = allVariables();
  return names;
}

}  // namespace tallyvane::config
