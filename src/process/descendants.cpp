// Finding the processes below the tool, the command's and the orphans it adopted as their
// subreaper, from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/process_internal.h"
#include "support/digits.h"

namespace tallyvane::process {
namespace {

// The whole of a small /proc file; nullopt when it cannot be opened (errno says why).
std::optional<std::string> readProcFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

struct Stat {
  char state = 0;
  pid_t parent = 0;
  std::string name;              // comm
  unsigned long long start = 0;  // clock ticks since boot
};

// "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
// stime cutime cstime priority nice threads itrealvalue starttime ...", comm (which may hold
// blanks, parentheses and line breaks) up to the last ')'; nullopt when the process is gone.
std::optional<Stat> readStat(pid_t pid) {
  const std::optional<std::string> text = readProcFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  const std::size_t open = text->find('('), close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open ||
      close + 4 > text->size()) {
    return std::nullopt;
  }
  Stat stat;
  stat.state = (*text)[close + 2];
  char* end = nullptr;
  stat.parent = static_cast<pid_t>(std::strtol(text->c_str() + close + 3, &end, 10));
  if (end == text->c_str() + close + 3) return std::nullopt;
  for (int field = 5; field < 22 && end != nullptr; ++field) end = std::strchr(end + 1, ' ');
  if (end == nullptr) return std::nullopt;
  stat.start = std::strtoull(end + 1, nullptr, 10);
  stat.name = text->substr(open + 1, close - open - 1);
  return stat;
}

bool isLive(const Stat& stat) {
  return stat.state != 'Z' && stat.state != 'X';
}

// A /proc entry's name as a process or thread number; nullopt for any other entry.
std::optional<pid_t> pidNamed(std::string_view name) {
  const std::optional<std::int64_t> n = ParseDecimal(name);
  if (!n || *n <= 0 || *n > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(*n);
}

// The numbers of a /proc `children` file, separated by blanks.
void appendChildren(std::string_view text, std::vector<pid_t>& out) {
  while (!text.empty()) {
    const std::size_t blank = std::min(text.find_first_of(" \n"), text.size());
    if (const std::optional<pid_t> pid = pidNamed(text.substr(0, blank))) out.push_back(*pid);
    text.remove_prefix(std::min(blank + 1, text.size()));
  }
}

// The threads of `pid`; empty when it is gone.
std::vector<pid_t> threadsOf(pid_t pid) {
  std::vector<pid_t> out;
  if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (const std::optional<pid_t> thread = pidNamed(entry->d_name)) out.push_back(*thread);
    }
    ::closedir(dir);
  }
  return out;
}

}  // namespace

std::optional<std::vector<Descendant>> DescendantsByChildren(pid_t root, pid_t except) {
  std::vector<Descendant> out;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t parent = todo.back();
    todo.pop_back();
    std::vector<pid_t> children;
    // A child belongs to the thread that started it, so every thread's list is read.
    for (const pid_t thread : threadsOf(parent)) {
      const std::optional<std::string> listed = readProcFile(
          "/proc/" + std::to_string(parent) + "/task/" + std::to_string(thread) + "/children");
      if (!listed) {
        if (parent == root && errno == ENOENT) return std::nullopt;  // a kernel without them
        continue;  // that thread or process is gone
      }
      appendChildren(*listed, children);
    }
    for (const pid_t child : children) {
      if (child == except) continue;
      std::optional<Stat> stat = readStat(child);
      if (!stat || !isLive(*stat)) continue;
      out.push_back({child, std::move(stat->name), stat->start});
      todo.push_back(child);
    }
  }
  return out;
}

std::vector<Descendant> DescendantsByScan(pid_t root, pid_t except) {
  std::multimap<pid_t, Descendant> children;  // parent -> child
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::optional<pid_t> pid = pidNamed(entry->d_name);
      if (!pid) continue;
      std::optional<Stat> stat = readStat(*pid);
      if (!stat || !isLive(*stat)) continue;
      children.emplace(stat->parent, Descendant{*pid, std::move(stat->name), stat->start});
    }
    ::closedir(dir);
  }
  std::vector<Descendant> out;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t parent = todo.back();
    todo.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      if (it->second.pid == except) continue;
      out.push_back(it->second);
      todo.push_back(it->second.pid);
    }
  }
  return out;
}

std::vector<Descendant> Descendants(pid_t root, pid_t except) {
  if (std::optional<std::vector<Descendant>> walked = DescendantsByChildren(root, except)) {
    return std::move(*walked);
  }
  return DescendantsByScan(root, except);
}

std::optional<unsigned long long> StartTime(pid_t pid) {
  const std::optional<Stat> stat = readStat(pid);
  if (!stat || !isLive(*stat)) return std::nullopt;
  return stat->start;
}

}  // namespace tallyvane::process
