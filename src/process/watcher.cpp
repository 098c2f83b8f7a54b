// The watcher that kills the command's process group when the tool ends without a word.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "process/process_internal.h"

namespace tallyvane::process {
namespace {

// The watcher's side. Only async-signal-safe calls: the tool may have other threads. The stop
// signals stay blocked as they were at the fork, so those forwarded to the group pass it by.
[[noreturn]] void watch(int socket) {
  ::setpgid(0, 0);
  // Nothing of the tool's is held open, its output least of all.
  ::dup2(socket, STDIN_FILENO);
  ::close_range(STDOUT_FILENO, ~0U, 0);
  char word;
  ssize_t n;
  while ((n = ::read(STDIN_FILENO, &word, 1)) < 0 && errno == EINTR) {
  }
  if (n <= 0) ::kill(0, SIGKILL);
  ::_exit(0);
}

}  // namespace

int StartWatcher(Watcher* watcher) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  const pid_t pid = ::fork();
  if (pid == 0) watch(ends[1]);
  const int err = pid < 0 ? errno : 0;
  ::close(ends[1]);
  if (err != 0) {
    ::close(ends[0]);
    return err;
  }
  // Made here too, so the group exists before the command is started in it.
  ::setpgid(pid, pid);
  *watcher = Watcher{pid, ends[0]};
  return 0;
}

void StopWatcher(const Watcher& watcher) {
  if (watcher.pid < 0) return;
  const char over = 0;
  (void)::send(watcher.socket, &over, 1, MSG_NOSIGNAL);  // the watcher may be gone already
  ::close(watcher.socket);
  while (::waitpid(watcher.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace tallyvane::process
