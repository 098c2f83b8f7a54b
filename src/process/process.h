// The evaluation command as a child process: the program found on PATH, started in a process
// group of its own with the tool's output, waited for, stopped with the tool. Single-threaded:
// the tool starts one child and blocks until it ends.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/env.h"
#include "support/error.h"

namespace tallyvane::process {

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
Command DescribeCommand(std::span<const std::string> words, const Environment& env);

// The child's environment: each name (the text before the first "=") once. The `own`
// entries (NAME=value, each a different name) come last, in their order, in place of any
// inherited entry of their name; of the other names of `inherited` its first entry stays, at
// its place. Empty entries are dropped; entries without "=" are kept as they are.
std::vector<std::string> ChildEnvironment(const Environment& inherited,
                                          std::span<const std::string> own);

// Starts `command` in a process group of its own, with stdin on /dev/null, the tool's own
// stdout and stderr and `command.env` as its whole environment, and waits for it without a time
// limit. Stop signals are passed on to the whole group; should the tool be killed outright, the
// group is killed too. Succeeds only when the child exited with status 0; else the error is the
// cause: the refusal, "fork/exec PATH: ...", "exit status N" or "signal: ...".
Status RunChild(const Command& command);

}  // namespace tallyvane::process
