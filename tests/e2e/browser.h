// Headless Chromium for the end-to-end tests: loads a page with a probe script that reports
// what the browser computed, and takes screenshots. Every run gets a fresh profile, no network
// and a hard time limit, and leaves no process behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "standins/standin.h"

namespace tallyvane::testing {

// $CHROMIUM when set, else `chromium` on PATH; nullopt when neither is an executable file.
inline std::optional<std::string> FindChromium() {
  const auto executable = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (const char* chosen = std::getenv("CHROMIUM"); chosen != nullptr && *chosen != '\0') {
    if (executable(chosen)) return std::string(chosen);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (!dir.empty() && executable(dir + "/chromium")) return dir + "/chromium";
  }
  return std::nullopt;
}

struct BrowserRun {
  bool timedOut = false;
  int exitStatus = -1;  // -1 when ended by a signal or not started
  std::string out;      // standard output: the DOM for --dump-dom
  std::string err;
};

// Runs `chromium` on `url` with `flags` after the isolation flags, inside `workDir` (a fresh
// profile, home and cache for each call). Output goes to files rather than pipes, since
// Chromium's helper processes may keep inherited pipes open after the browser has exited.
inline BrowserRun RunChromium(const std::string& chromium, const std::vector<std::string>& flags,
                              const std::string& url, const std::string& workDir,
                              std::chrono::seconds timeout = std::chrono::seconds(60)) {
  static int runs = 0;
  const std::string run = workDir + "/chromium-" + std::to_string(++runs);
  std::filesystem::create_directories(run + "/home");
  std::vector<std::string> argv = {
      chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--disable-extensions", "--disable-dev-shm-usage", "--mute-audio",
      // Nothing resolves, so the page cannot reach the network.
      "--host-resolver-rules=MAP * ~NOTFOUND", "--user-data-dir=" + run + "/profile"};
  // The sandbox needs user namespaces that root in a container usually lacks; as any other
  // user it stays on.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.push_back(url);
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "HOME=" + run + "/home",
                                        "XDG_CONFIG_HOME=" + run + "/home/.config",
                                        "XDG_CACHE_HOME=" + run + "/home/.cache",
                                        "TMPDIR=" + run,
                                        "LANG=C.UTF-8"};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (run + "/stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (run + "/stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Its own process group, so a timeout can end the browser together with its helpers.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, chromium.c_str(), &actions, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  BrowserRun result;
  if (rc != 0) {
    result.err = "posix_spawn " + chromium + " failed";
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);  // helpers that outlived the browser
  if (!result.timedOut && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  result.out = ReadFile(run + "/stdout");
  result.err = ReadFile(run + "/stderr");
  return result;
}

// Reports, as JSON in <pre id="probe">, what the browser made of a summary page: the title,
// the root's font and colour, the weights of the key labels, links that would open in the
// same tab, and how deeply the lists nest.
inline constexpr char kSummaryProbe[] = R"js(<script>
(function () {
  const root = document.getElementById('tvx-eval-root');
  const keys = Array.from(document.querySelectorAll('.key'));
  const links = Array.from(document.querySelectorAll('a'));
  const isMailto = (a) => (a.getAttribute('href') || '').toLowerCase().startsWith('mailto:');
  let listDepth = 0;
  for (const ul of document.querySelectorAll('ul')) {
    let depth = 0;
    for (let e = ul; e; e = e.parentElement) if (e.tagName === 'UL') depth++;
    listDepth = Math.max(listDepth, depth);
  }
  const probe = {
    title: document.title,
    heading: root && root.querySelector('h1') ? root.querySelector('h1').textContent : null,
    rootFontFamily: root ? getComputedStyle(root).fontFamily : null,
    rootColor: root ? getComputedStyle(root).color : null,
    keyCount: keys.length,
    keyFontWeights: Array.from(new Set(keys.map((k) => getComputedStyle(k).fontWeight))),
    linkCount: links.length,
    mailtoLinkCount: links.filter(isMailto).length,
    linksNotInNewTab: links.filter((a) => !isMailto(a) && a.getAttribute('target') !== '_blank')
                          .map((a) => a.getAttribute('href')),
    listDepth: listDepth,
  };
  const pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = JSON.stringify(probe);
  document.body.appendChild(pre);
})();
</script>
)js";

// `page` with `script` placed before its last "</body>"; nullopt when it has none.
inline std::optional<std::string> InjectBeforeBodyEnd(const std::string& page,
                                                      std::string_view script) {
  const std::size_t end = page.rfind("</body>");
  if (end == std::string::npos) return std::nullopt;
  return page.substr(0, end) + std::string(script) + page.substr(end);
}

// The text of <pre id="probe"> in a serialized DOM, its character references undone; nullopt
// when the DOM holds no probe.
inline std::optional<std::string> ProbeText(const std::string& dom) {
  const std::string open = "<pre id=\"probe\">";
  const std::size_t start = dom.find(open);
  if (start == std::string::npos) return std::nullopt;
  const std::size_t end = dom.find("</pre>", start);
  if (end == std::string::npos) return std::nullopt;
  const std::string raw = dom.substr(start + open.size(), end - start - open.size());
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    bool replaced = false;
    for (const auto& [ref, ch] : {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"},
                                  std::pair{"&nbsp;", "\u00a0"}, std::pair{"&amp;", "&"}}) {
      const std::string_view r(ref);
      if (raw.compare(i, r.size(), r) == 0) {
        text += ch;
        i += r.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) text += raw[i];
  }
  return text;
}

}  // namespace tallyvane::testing
