// The evaluation command: resolution, environment, start and wait.
#include "service/command_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_set>

#include "service/experiment_name.h"
#include "service/run.h"
#include "support/log.h"
#include "support/signals.h"
#include "support/text.h"

namespace tallyvane::service {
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

std::string_view entryName(std::string_view entry, bool* hasName) {
  const std::size_t eq = entry.find('=');
  *hasName = eq != std::string_view::npos;
  return *hasName ? entry.substr(0, eq) : entry;
}

// A SIGCHLD ignored by whoever started us makes the kernel reap the child on its own, so
// waitpid would fail with ECHILD and a successful command would be reported as failed.
// Its default action is to do nothing, so restoring it changes no other behaviour.
void unignoreChildSignal() {
  struct sigaction current;
  if (::sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
    ::signal(SIGCHLD, SIG_DFL);
  }
}

// The command's process group is held by a watcher: a fork of the tool that waits on a socket
// and kills the whole group with SIGKILL when the tool's end closes without a word, as when the
// tool itself is killed with SIGKILL. A parent-death signal would reach only the command, not
// what the command starts; the closed socket reaches the watcher however the tool ends, with
// no race against a tool that dies before the watcher is ready. Being in the group, the
// watcher also keeps the group's number from being reused while it may still send the kill.
struct Watcher {
  pid_t pid = -1;
  int socket = -1;
};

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

// Starts the watcher with its process group made; 0 or the errno.
int startWatcher(Watcher* watcher) {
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

// The run is over: the watcher is told so, leaves the group alone and is reaped.
void stopWatcher(const Watcher& watcher) {
  if (watcher.pid < 0) return;
  const char over = 0;
  (void)::send(watcher.socket, &over, 1, MSG_NOSIGNAL);  // the watcher may be gone already
  ::close(watcher.socket);
  while (::waitpid(watcher.pid, nullptr, 0) < 0 && errno == EINTR) {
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

std::string cleanPath(std::string_view path) {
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

Result<std::string> lookPath(std::string_view file, const Environment& env) {
  const std::string search = env.Get("PATH");
  std::size_t start = 0;
  while (!search.empty() && start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string dir = search.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) dir = ".";
    const std::string candidate = cleanPath(dir + "/" + std::string(file));
    if (!isExecutableFile(candidate)) continue;
    // Running a program picked up from the working directory is a classic hijack.
    if (candidate[0] != '/') return Fail(refusal(file, kRelativeReason));
    return candidate;
  }
  return Fail(refusal(file, kNotFoundReason));
}

Command describeCommand(std::span<const std::string> words, const Environment& env) {
  Command command;
  command.args.assign(words.begin(), words.end());
  if (words.empty() || words[0].empty()) {
    command.refusal = Error("exec: no command");
  } else if (words[0].find('/') != std::string::npos) {
    command.path = words[0];  // the start itself reports a missing file
  } else if (Result<std::string> found = lookPath(words[0], env)) {
    command.path = std::move(*found);
  } else {
    command.refusal = std::move(found.error());
  }
  return command;
}

std::vector<std::string> dedupEnv(const std::vector<std::string>& env) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> kept;
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    bool hasName;
    const std::string_view name = entryName(*it, &hasName);
    if (hasName && !seen.insert(name).second) continue;
    kept.push_back(*it);
  }
  return {kept.rbegin(), kept.rend()};
}

std::string describeWaitStatus(int status) {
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

Status runChild(const Command& command) {
  if (command.refusal) return Fail(*command.refusal);

  const std::vector<std::string> env = dedupEnv(command.env);
  std::vector<char*> argv;
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  unignoreChildSignal();
  // A stop signal between the start and the registration for forwarding would be lost.
  signals::Block();
  const int stopped = signals::Received();
  Watcher watcher;
  pid_t pid = -1;
  int err = stopped == 0 ? startWatcher(&watcher) : 0;
  if (stopped == 0 && err == 0) err = spawn(command, argv.data(), envp.data(), watcher.pid, &pid);
  if (stopped == 0 && err == 0) signals::ForwardTo(-watcher.pid);
  signals::Unblock();
  // Stopped before it began: the command is not started at all.
  if (stopped != 0) return Fail("signal: " + signals::Description(stopped));
  if (err != 0) {
    stopWatcher(watcher);
    return Fail(Error::System("fork/exec", command.path, err));
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      const int waitErr = errno;
      signals::ForwardTo(0);
      stopWatcher(watcher);
      return Fail(Error("wait: " + SystemDescription(waitErr)));
    }
  }
  signals::ForwardTo(0);
  stopWatcher(watcher);
  // The run was asked to stop: it fails as if the signal had ended the child, even when the
  // child caught it and exited cleanly.
  if (const int sig = signals::Received(); sig != 0) {
    return Fail("signal: " + signals::Description(sig));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return Fail(describeWaitStatus(status));
}

}  // namespace tallyvane::service

namespace tallyvane {

void CLI::setupCommandEnvDefaults(service::Command* command, const Environment& env) {
  command->env.clear();
  std::unordered_set<std::string_view> seen;
  for (const std::string& entry : env.entries) {
    if (entry.empty()) continue;
    bool hasName;
    const std::string_view name = service::entryName(entry, &hasName);
    if (hasName && !seen.insert(name).second) continue;
    command->env.push_back(entry);
  }
  if (BraintrustExperimentName.empty()) {
    BraintrustExperimentName = service::DefaultExperimentName(env);
  }
  command->env.push_back("BRAINTRUST_EXPERIMENT_NAME=" + BraintrustExperimentName);
  if (ResultLocation.empty()) ResultLocation = "./results";
  command->env.push_back("EVALS_RESULT_LOCATION=" + ResultLocation);
}

Status CLI::runEvaluationCommand(const Environment& env) {
  if (CMD.empty()) return Fail("no command specified");
  // Logged before resolution, so a command that cannot start still shows what was tried.
  const std::string joined = Join(CMD, " ");
  log::Info("executing...", {{"command", std::string_view(joined)}});
  service::Command command = service::describeCommand(CMD, env);
  setupCommandEnvDefaults(&command, env);
  if (Status ran = service::runChild(command); !ran) {
    return Fail(Error::Wrap("failed running command: ", std::move(ran.error())));
  }
  return {};
}

}  // namespace tallyvane
