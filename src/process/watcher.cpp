// The watcher that kills the command's process group, and every descendant it has seen, when
// the tool ends without a word.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "process/process_internal.h"

namespace tallyvane::process {
namespace {

// The watcher's side, forked before the tool makes any thread. The stop signals stay blocked
// as they were at the fork, so those forwarded to the group pass it by. While the tool runs,
// the watcher notes its descendants a few times a second: the tool is their subreaper, so a
// job escaped with setsid is among them, and when the tool ends without a word each one still
// there (the same process: same start time) is killed along with the group.
[[noreturn]] void watch(int socket, pid_t tool) {
  ::setpgid(0, 0);
  // Nothing of the tool's is held open, its output least of all.
  ::dup2(socket, STDIN_FILENO);
  ::close_range(STDOUT_FILENO, ~0U, 0);
  std::vector<Descendant> seen;
  for (;;) {
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    const int r = ::poll(&ready, 1, 250);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 || r < 0) {
      char word;
      ssize_t n;
      while ((n = ::read(STDIN_FILENO, &word, 1)) < 0 && errno == EINTR) {
      }
      if (n > 0) ::_exit(0);  // the run is over; the tool ends what is left itself
      break;
    }
    std::vector<Descendant> now = Descendants(tool, ::getpid());
    // A look that overlapped the tool's end found its descendants already handed to another
    // parent, so it misses them: the look before it stands.
    pollfd after{STDIN_FILENO, POLLIN, 0};
    if (::poll(&after, 1, 0) == 0) seen = std::move(now);
  }
  for (const Descendant& d : seen) {
    if (StartTime(d.pid) == d.start) ::kill(d.pid, SIGKILL);  // the same process, still there
  }
  ::kill(0, SIGKILL);  // the group, the watcher in it: last
  ::_exit(0);
}

}  // namespace

int StartWatcher(Watcher* watcher) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  const pid_t tool = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) watch(ends[1], tool);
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
