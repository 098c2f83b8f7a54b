// What the process runner's files and tests share: PATH resolution, the watcher, wait
// statuses. Single-threaded, like the runner.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/env.h"
#include "support/error.h"

namespace tallyvane::process {

// Resolves `file` (no "/" in it) on the PATH of `env`. On success returns the program's
// path, always absolute; otherwise the "exec: ..." refusal.
Result<std::string> LookPath(std::string_view file, const Environment& env);

// The shortest path lexically equal to `path`: repeated "/" collapsed, "." dropped, ".."
// cancelling the element before it ("." for an empty result).
std::string CleanPath(std::string_view path);

// "exit status N", "signal: killed", "signal: aborted (core dumped)", ... for a wait status.
std::string DescribeWaitStatus(int status);

// A process below the tool: its number, its name (comm) and its start time (clock ticks since
// boot, which tells it apart from a later process given the same number), as /proc shows them.
struct Descendant {
  pid_t pid;
  std::string name;
  unsigned long long start;
};

// Every live (not yet dead) descendant of `root` but `except` and what is below it: as a child
// subreaper the tool is the parent of every orphan its command leaves, setsid or not. Read
// from each process's threads' /proc/PID/task/TID/children, which takes the tree below `root`
// only, or where the kernel keeps no such files from every process's /proc/PID/stat.
std::vector<Descendant> Descendants(pid_t root, pid_t except);
// The two readings: the first nullopt where the kernel has no `children` files.
std::optional<std::vector<Descendant>> DescendantsByChildren(pid_t root, pid_t except);
std::vector<Descendant> DescendantsByScan(pid_t root, pid_t except);
// The start time of live process `pid`; nullopt once it is dead or gone.
std::optional<unsigned long long> StartTime(pid_t pid);

// The command's process group is held by a watcher: a fork of the tool that waits on a socket
// and kills the whole group with SIGKILL when the tool's end closes without a word, as when the
// tool itself is killed with SIGKILL, and with it every descendant of the tool it saw in its
// last look (it looks every 250 ms; the tool, a child subreaper, keeps escaped jobs among its
// descendants while it lives). A parent-death signal would reach only the command, not
// what the command starts; the closed socket reaches the watcher however the tool ends, with
// no race against a tool that dies before the watcher is ready. Being in the group, the
// watcher also keeps the group's number from being reused while it may still send the kill.
struct Watcher {
  pid_t pid = -1;
  int socket = -1;
};

// Starts the watcher with its process group made; 0 or the errno.
int StartWatcher(Watcher* watcher);

// The run is over: the watcher is told so, leaves the group alone and is reaped.
void StopWatcher(const Watcher& watcher);

}  // namespace tallyvane::process
