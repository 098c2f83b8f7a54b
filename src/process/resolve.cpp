// The program of the evaluation command: the first word as a path, or found on PATH.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "process/process.h"
#include "process/process_internal.h"
#include "support/text.h"

namespace tallyvane::process {
namespace {

constexpr std::string_view kRelativeReason =
    "cannot run executable found relative to current directory";
constexpr std::string_view kNotFoundReason = "executable file not found in $PATH";

Error refusal(std::string_view word, std::string_view reason) {
  std::string text = "exec: " + Quote(word);
  text += ": ";
  text += reason;
  return Error(std::move(text));
}

// An entry of that name exists, is no directory, and the effective IDs may execute it.
bool isExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) return true;
  // Without the check (ENOSYS), or with it forbidden by a seccomp filter (EPERM), the
  // permission bits are the best we have.
  if (errno == ENOSYS || errno == EPERM) return (st.st_mode & 0111) != 0;
  return false;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  std::size_t r = 0;
  std::size_t dotdot = 0;  // out[:dotdot] cannot be cancelled by ".."
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if (out.size() != (rooted ? 1 : 0)) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  return out.empty() ? "." : out;
}

Result<std::string> LookPath(std::string_view file, const Environment& env) {
  const std::string search = env.Get("PATH");
  std::size_t start = 0;
  while (!search.empty() && start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string dir = search.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) dir = ".";
    const std::string candidate = CleanPath(dir + "/" + std::string(file));
    if (!isExecutableFile(candidate)) continue;
    // Running a program picked up from the working directory is a classic hijack.
    if (candidate[0] != '/') return Fail(refusal(file, kRelativeReason));
    return candidate;
  }
  return Fail(refusal(file, kNotFoundReason));
}

Command DescribeCommand(std::span<const std::string> words, const Environment& env) {
  Command command;
  command.args.assign(words.begin(), words.end());
  if (words.empty() || words[0].empty()) {
    command.refusal = Error("exec: no command");
  } else if (words[0].find('/') != std::string::npos) {
    command.path = words[0];  // the start itself reports a missing file
  } else if (Result<std::string> found = LookPath(words[0], env)) {
    command.path = std::move(*found);
  } else {
    command.refusal = std::move(found.error());
  }
  return command;
}

}  // namespace tallyvane::process
