// Reading the run configuration: one read per setting, in the order their errors are
// reported, and the list of the variables read.
#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <string>

#include "config/address.h"
#include "forge/rows.h"
#include "support/digits.h"
#include "support/io.h"
#include "support/text.h"

namespace tallyvane::config {
namespace {

// The variables whose values choose a request's proxy, as the transfer layer reads them.
constexpr std::array<std::string_view, 6> kProxyVariables = {
    "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy",
};

// The run's own settings; the gate's variables come from its rules, the CI provider's from
// ci::Variables.
constexpr std::string_view kOwnVariables[] = {
    "TALLYVANE_COMMENT_MODE", "TALLYVANE_PULL_REQUEST", "TALLYVANE_JUNIT_FILE", "TALLYVANE_VIEW",
    "TALLYVANE_COMMENT_KEY",  "TALLYVANE_CASES",        "TALLYVANE_BASELINE",
};

// Where the run's requests go and whom they trust, in every mode; each forge row whose address
// is a variable of the tool's own adds it.
constexpr std::array<std::string_view, 3> kConnectionVariables = {
    "BRAINTRUST_API_URL",
    "SSL_CERT_FILE",
    "SSL_CERT_DIR",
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

// `value`, the address `variable` holds, checked by the address rule; empty when empty.
Result<std::string> checkedAddress(std::string_view variable, std::string value) {
  if (value.empty()) return value;
  if (Status checked = CheckAPIAddress(variable, value); !checked) return Fail(checked.error());
  return LowerSchemeAndHost(value);
}

// `variable`'s address when set and not empty, checked by the address rule.
Result<std::string> readAddress(const Environment& env, std::string_view variable) {
  return checkedAddress(variable, env.Get(variable));
}

// A forge's API address, checked, in the form its row uses it.
Result<std::string> forgeAddress(const forge::Row& row, std::string value) {
  Result<std::string> address = checkedAddress(row.address.variable, std::move(value));
  if (address && row.address.endsWithSlash && !address->empty() && !address->ends_with('/')) {
    *address += '/';
  }
  return address;
}

// Whether the build's change request is for the forge of `row`.
bool changeIsFor(const ci::Facts& facts, const forge::Row& row) {
  return facts.change && facts.change->forge == row.kind;
}

// The path in `variable`, when set, opened as libcurl will read it: a file's first byte, or
// a directory. The error names the variable and the path.
// Whether the PEM file at `path` (readable) holds a certificate: a "-----BEGIN" line of one.
Result<bool> holdsCertificate(const std::string& path) {
  const int fd = OpenFile(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(Error::System("open", path, errno));
  std::string window;  // the end of what was read, so a line split between reads is found
  char buffer[65536];
  // A system bundle is a few hundred KiB; past 64 MiB it is no bundle.
  constexpr std::size_t kMax = std::size_t{64} << 20;
  std::size_t total = 0;
  int err = 0;
  while (total < kMax) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    window.append(buffer, static_cast<std::size_t>(n));
    if (window.find("-----BEGIN CERTIFICATE-----") != std::string::npos ||
        window.find("-----BEGIN TRUSTED CERTIFICATE-----") != std::string::npos) {
      ::close(fd);
      return true;
    }
    window.erase(0, window.size() > 64 ? window.size() - 64 : 0);
  }
  ::close(fd);
  if (err != 0) return Fail(Error::System("read", path, err));
  return false;
}

Result<std::string> readTrustPath(const Environment& env, std::string_view variable, bool dir) {
  std::string path = env.Get(variable);
  if (path.empty()) return path;
  const int fd = OpenFile(path, O_RDONLY | O_CLOEXEC | (dir ? O_DIRECTORY : 0));
  int err = fd < 0 ? errno : 0;
  char byte;
  if (fd >= 0 && !dir && ::read(fd, &byte, 1) < 0) err = errno;
  if (fd >= 0) ::close(fd);
  if (err != 0) {
    return Fail(std::string(variable) + ": " +
                Error::System(fd < 0 ? "open" : "read", path, err).Message());
  }
  // A bundle without one would fail only at the first request, after the whole evaluation.
  if (!dir) {
    const Result<bool> holds = holdsCertificate(path);
    if (!holds) return Fail(std::string(variable) + ": " + holds.error().Message());
    if (!*holds) return Fail(std::string(variable) + ": " + path + " holds no certificate");
  }
  return path;
}

// Whether the Actions event payload that the pull-request lookup will read is a readable
// regular file, checked before the evaluation runs; its text as that lookup words it.
Status checkEventFile(const ci::Facts& facts, const Environment& env) {
  if (!facts.change || facts.change->number.from != ci::NumberFrom::ActionsEvent) return {};
  // Without a token there is no comment, and the lookup never reads the payload.
  if (facts.change->forge != ci::ForgeKind::GitHub || env.Get("GITHUB_TOKEN").empty()) return {};
  const ci::NumberSource& source = facts.change->number;
  if (source.requested > 0 || source.eventPath.empty()) return {};
  const std::string& path = source.eventPath;
  const int fd = OpenFile(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail("GitHub event payload: " + Error::System("open", path, errno).Message());
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char byte;
  const int err = regular && ::read(fd, &byte, 1) < 0 ? errno : 0;
  const bool isDir = !regular && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  if (isDir) return Fail("GitHub event payload: " + Error::System("read", path, EISDIR).Message());
  if (!regular) return Fail("GitHub event payload: open " + path + ": not a regular file");
  if (err != 0) return Fail("GitHub event payload: " + Error::System("read", path, err).Message());
  return {};
}

// The API addresses, the built-in ones where no variable names one, and the trusted roots, in
// that order; the first malformed one fails.
Status readConnection(const Environment& env, const BuiltInAddresses& builtIn, RunConfig* config) {
  Result<std::string> braintrust = readAddress(env, "BRAINTRUST_API_URL");
  if (!braintrust) return Fail(braintrust.error());
  while (braintrust->ends_with('/')) braintrust->pop_back();
  config->braintrustAPI = braintrust->empty() ? builtIn.braintrust : std::move(*braintrust);
  for (const forge::Row* row : forge::kRows) {
    if (row->address.from != forge::AddressFrom::Variable) continue;
    Result<std::string> address = forgeAddress(*row, env.Get(row->address.variable));
    if (!address) return Fail(address.error());
    if (changeIsFor(config->ci, *row)) {
      config->ci.change->apiBase = address->empty() ? builtIn.Of(*row) : std::move(*address);
    }
  }
  Result<std::string> file = readTrustPath(env, "SSL_CERT_FILE", false);
  if (!file) return Fail(file.error());
  Result<std::string> dir = readTrustPath(env, "SSL_CERT_DIR", true);
  if (!dir) return Fail(dir.error());
  config->caFile = std::move(*file);
  config->caDir = std::move(*dir);
  return {};
}

// TALLYVANE_PULL_REQUEST, checked in every mode and handed to the change request outside
// TORVEL mode (TORVEL's URL names its pull request); then the API address the CI put in the
// change request (GitLab's), which must pass the address rule before the token is sent to it.
// An empty address names no change request: the forge skips.
Status readChangeRequest(const Environment& env, ci::Facts& facts) {
  const std::string requested = env.Get("TALLYVANE_PULL_REQUEST");
  const std::optional<std::int64_t> number = ParseDecimal(requested);
  if (!requested.empty() && (!number || *number <= 0)) {
    return Fail("TALLYVANE_PULL_REQUEST must be a pull-request number, not " + Quote(requested));
  }
  if (!facts.change) return {};
  if (number && facts.provider != ci::Provider::Torvel) facts.change->number.requested = *number;
  const forge::Row& row = forge::RowOf(facts.change->forge);
  if (row.address.from != forge::AddressFrom::ChangeRequest) return {};
  Result<std::string> address = forgeAddress(row, std::move(facts.change->apiBase));
  if (!address) return Fail(address.error());
  facts.change->apiBase = std::move(*address);
  return {};
}

std::vector<std::string_view> allVariables() {
  std::vector<std::string_view> names(std::begin(kOwnVariables), std::end(kOwnVariables));
  for (const gate::Rule& rule : gate::Rules()) names.push_back(rule.variable);
  names.insert(names.end(), ci::Variables().begin(), ci::Variables().end());
  names.insert(names.end(), kProxyVariables.begin(), kProxyVariables.end());
  names.insert(names.end(), kConnectionVariables.begin(), kConnectionVariables.end());
  for (const forge::Row* row : forge::kRows) {
    if (row->address.from == forge::AddressFrom::Variable) names.push_back(row->address.variable);
  }
  return names;
}

}  // namespace

std::string BuiltInAddresses::Of(const forge::Row& row) const {
  if (!row.builtInAddress) return {};
  switch (row.kind) {
    case ci::ForgeKind::GitHub:
      return github;
    case ci::ForgeKind::GitLab:
      break;
  }
  return {};
}

std::vector<std::string> RunConfig::Secrets(std::string_view apiKey) const {
  std::vector<std::string> secrets = {std::string(apiKey)};
  if (ci.change) secrets.push_back(ci.change->token);
  for (const std::string& token : tokens) {
    if (std::ranges::find(secrets, token) == secrets.end()) secrets.push_back(token);
  }
  return secrets;
}

Result<forge::CommentMode> ReadCommentMode(const Environment& env) {
  const std::string mode = env.Get("TALLYVANE_COMMENT_MODE");
  if (mode.empty() || mode == "new") return forge::CommentMode::New;
  if (mode == "update") return forge::CommentMode::Update;
  return Fail("TALLYVANE_COMMENT_MODE must be \"new\" or \"update\", not " + Quote(mode));
}

Result<std::string> ReadCommentKey(const Environment& env) {
  std::string key = env.Get("TALLYVANE_COMMENT_KEY");
  // Only characters that can stand in an HTML comment and a URL alike, never "-->".
  const bool plain = std::ranges::all_of(key, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
  if (plain && key.size() <= 64) return key;
  return Fail("TALLYVANE_COMMENT_KEY must be 1 to 64 letters, digits, \".\", \"_\" or \"-\", not " +
              Quote(key));
}

Result<View> ReadView(const Environment& env) {
  const std::string view = env.Get("TALLYVANE_VIEW");
  if (view.empty() || view == "list") return View::List;
  if (view == "table") return View::Table;
  return Fail("TALLYVANE_VIEW must be \"list\" or \"table\", not " + Quote(view));
}

RunConfig Read(const Environment& env, const BuiltInAddresses& builtIn) {
  RunConfig config;
  config.ci = ci::Detect(env);
  config.proxies = proxyEntries(env);
  for (const forge::Row* row : forge::kRows) {
    for (std::string_view name : row->tokenVariables) {
      if (std::string token = env.Get(name); !token.empty()) {
        config.tokens.push_back(std::move(token));
      }
    }
  }
  config.junitFile = env.Get("TALLYVANE_JUNIT_FILE");
  if (const Result<forge::CommentMode> mode = ReadCommentMode(env); mode) {
    config.commentMode = *mode;
  } else {
    config.status = Fail(mode.error());
    return config;
  }
  if (Result<std::string> key = ReadCommentKey(env); key) {
    config.commentKey = std::move(*key);
  } else {
    config.status = Fail(key.error());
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
    return config;
  }
  if (const Result<cases::Mode> mode = cases::ParseMode(env.Get("TALLYVANE_CASES")); mode) {
    config.cases = *mode;
  } else {
    config.status = Fail(mode.error());
    return config;
  }
  config.baseline = env.Get("TALLYVANE_BASELINE");
  config.status = readChangeRequest(env, config.ci);
  if (!config.status) return config;
  config.status = readConnection(env, builtIn, &config);
  if (!config.status) return config;
  config.status = checkEventFile(config.ci, env);
  return config;
}

std::span<const std::string_view> Variables() {
  static const std::vector<std::string_view> names = allVariables();
  return names;
}

}  // namespace tallyvane::config
