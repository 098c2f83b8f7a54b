// The evaluation command as a child process: program resolution on PATH, the child's
// environment, start and wait. Internal to the service layer; exposed for its tests.
// Single-threaded: the tool starts one child and blocks until it ends.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/env.h"
#include "support/error.h"

namespace tallyvane::service {

// Everything needed to start the child. A program that could not be resolved is kept as
// `refusal`, which only takes effect when the child is started.
struct Command {
  std::string path;               // the program to execute
  std::vector<std::string> args;  // argv; args[0] is the first word as the caller wrote it
  std::vector<std::string> env;   // NAME=value entries
  std::optional<Error> refusal;   // set when resolution failed
};

// Describes the child for `words`: resolves the first word against the PATH of `env` and
// copies the words as argv. `env` is not copied into the description.
Command describeCommand(std::span<const std::string> words, const Environment& env);

// Resolves `file` (no "/" in it) on the PATH of `env`. On success returns the program's
// path, always absolute; otherwise the "exec: ..." refusal.
Result<std::string> lookPath(std::string_view file, const Environment& env);

// The shortest path lexically equal to `path`: repeated "/" collapsed, "." dropped, ".."
// cancelling the element before it ("." for an empty result).
std::string cleanPath(std::string_view path);

// `env` with each name (the text before the first "=") kept once: its last entry, at that
// entry's place. Entries without "=" are kept as they are.
std::vector<std::string> dedupEnv(const std::vector<std::string>& env);

// Starts `command` in a process group of its own, with stdin on /dev/null and the tool's own
// stdout and stderr, and waits for it without a time limit. Stop signals are passed on to the
// whole group; should the tool be killed outright, the group is killed too. Succeeds only when the
// child exited with status 0; else the error is the cause: the refusal, "fork/exec PATH: ...",
// "exit status N" or "signal: ...".
Status runChild(const Command& command);

// "exit status N", "signal: killed", "signal: aborted (core dumped)", ... for a wait status.
std::string describeWaitStatus(int status);

}  // namespace tallyvane::service
