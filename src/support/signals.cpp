// Stop signals: recorded, and forwarded to the running child.
#include "support/signals.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <string_view>

namespace tallyvane::signals {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> received{0};
std::atomic<pid_t> child{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

void onStop(int sig, siginfo_t*, void*) {
  const int savedErrno = errno;
  int none = 0;
  received.compare_exchange_strong(none, sig);
  // The child's group is not the terminal's, so a signal from the terminal is passed on too.
  const pid_t pid = child.load();
  if (pid != 0) ::kill(pid, sig);
  errno = savedErrno;
}

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

int Received() {
  return received.load();
}

void ForwardTo(pid_t pid) {
  child.store(pid);
}

void Block() {
  const sigset_t set = stopSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Unblock() {
  const sigset_t set = stopSet();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void Install() {
  ::signal(SIGPIPE, SIG_IGN);
  // Past a file size limit a write then fails with EFBIG, so the page's temporary file is
  // removed and the run ends with an error line instead of a silent death.
  ::signal(SIGXFSZ, SIG_IGN);
  for (const int sig : kStopSignals) {
    struct sigaction current;
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_sigaction = onStop;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
  // A parent may have left them blocked; a run must still be cancellable.
  Unblock();
}

std::string Description(int sig) {
  static constexpr std::string_view kNames[] = {
      "",
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  constexpr int kCount = static_cast<int>(std::size(kNames));
  if (sig > 0 && sig < kCount) return std::string(kNames[sig]);
  return "signal " + std::to_string(sig);
}

}  // namespace tallyvane::signals
