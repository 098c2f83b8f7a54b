// The evaluation command's child: start, stop signals passed on, wait.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "process/process.h"
#include "process/process_internal.h"
#include "support/signals.h"

namespace tallyvane::process {
namespace {

// A SIGCHLD ignored by whoever started us makes the kernel reap the child on its own, so
// waitpid would fail with ECHILD and a successful command would be reported as failed.
// Its default action is to do nothing, so restoring it changes no other behaviour.
void unignoreChildSignal() {
  struct sigaction current;
  if (::sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
    ::signal(SIGCHLD, SIG_DFL);
  }
}

// Starts the program in process group `group` with stdin on /dev/null; 0 or the errno.
int spawn(const Command& command, char* const argv[], char* const envp[], pid_t group, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  if (const int err = posix_spawn_file_actions_init(&actions); err != 0) return err;
  // Only stdin is redirected; stdout and stderr are the tool's own, shared as they are.
  int err = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child starts as if from a fresh shell: every signal at its default action (the tool
  // ignores SIGPIPE, its parent may have ignored more) and none blocked. Its own process
  // group lets a stop signal reach everything it starts; a terminal's job control, which a CI
  // job does not use, no longer does.
  posix_spawnattr_t attr;
  const bool attrOK = err == 0 && (err = posix_spawnattr_init(&attr)) == 0;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (attrOK) {
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, group);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  // glibc's posix_spawn reports the child's exec failure (ENOENT, EACCES, ENOEXEC) itself,
  // so a program that cannot run fails here, never as an exit status.
  if (err == 0) err = ::posix_spawn(pid, command.path.c_str(), &actions, &attr, argv, envp);
  if (attrOK) posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

}  // namespace

std::string DescribeWaitStatus(int status) {
  std::string text;
  if (WIFEXITED(status)) {
    text = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    text = "signal: " + signals::Description(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
  } else if (WIFSTOPPED(status)) {
    text = "stop signal: " + signals::Description(WSTOPSIG(status));
  } else {
    text = "continued";
  }
  return text;
}

Status RunChild(const Command& command) {
  if (command.refusal) return Fail(*command.refusal);

  std::vector<char*> argv;
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : command.env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  unignoreChildSignal();
  // A stop signal between the start and the registration for forwarding would be lost.
  signals::Block();
  const int stopped = signals::Received();
  Watcher watcher;
  pid_t pid = -1;
  int err = stopped == 0 ? StartWatcher(&watcher) : 0;
  if (stopped == 0 && err == 0) err = spawn(command, argv.data(), envp.data(), watcher.pid, &pid);
  if (stopped == 0 && err == 0) signals::ForwardTo(-watcher.pid);
  signals::Unblock();
  // Stopped before it began: the command is not started at all.
  if (stopped != 0) return Fail("signal: " + signals::Description(stopped));
  if (err != 0) {
    StopWatcher(watcher);
    return Fail(Error::System("fork/exec", command.path, err));
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      const int waitErr = errno;
      signals::ForwardTo(0);
      StopWatcher(watcher);
      return Fail(Error("wait: " + SystemDescription(waitErr)));
    }
  }
  signals::ForwardTo(0);
  StopWatcher(watcher);
  // The run was asked to stop: it fails as if the signal had ended the child, even when the
  // child caught it and exited cleanly.
  if (const int sig = signals::Received(); sig != 0) {
    return Fail("signal: " + signals::Description(sig));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return Fail(DescribeWaitStatus(status));
}

}  // namespace tallyvane::process
