// The real binary as a CI runner treats it: cancelled with a signal, started with a closed
// output pipe or without standard descriptors, short of memory.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/hostile_server.h"
#include "standins/standin.h"

namespace tallyvane::testing {
namespace {

// The address variables of a run whose services are `braintrust` and, when given, `github`.
std::vector<std::string> addresses(const HostileServer& braintrust,
                                   const HostileServer* github = nullptr) {
  std::vector<std::string> env = {"BRAINTRUST_API_URL=" + braintrust.url()};
  if (github) env.push_back("GITHUB_API_URL=" + github->url());
  return env;
}

// Braintrust refusing the key: a run that gets past its command ends there, on loopback.
bool refusal(int fd, const RawRequest&) {
  return HostileServer::Reply(fd, 401, "Unauthorized", "Content-Type: text/plain\r\n");
}

// The tool started in `dir` around `script`, its output in dir/out.txt and dir/err.txt, with
// the address variables `addresses`; `adjust` may change the descriptors and signal
// attributes it starts with.
class Tool {
 public:
  using Adjust = std::function<void(posix_spawn_file_actions_t*, posix_spawnattr_t*)>;

  Tool(const TempDir& dir, const std::vector<std::string>& command,
       const std::vector<std::string>& addresses, const Adjust& adjust = nullptr,
       std::vector<std::string> prefix = {})
      : dir_(dir) {
    std::vector<std::string> args = std::move(prefix);
    for (const char* a :
         {TALLYVANE_BIN, "--braintrust-experiment-name", "exp", "--result-location", "out", "--"}) {
      args.push_back(a);
    }
    args.insert(args.end(), command.begin(), command.end());
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",           "BRAINTRUST_API_KEY=bt-secret-key",
        "GITHUB_TOKEN=gh-secret-token", "TORVEL_PROJECT_USERNAME=acme",
        "TORVEL_PROJECT_REPONAME=bot",  "TORVEL_PULL_REQUEST=https://github.com/acme/bot/pull/7"};
    env.insert(env.end(), addresses.begin(), addresses.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (adjust) adjust(&actions, &attr);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start the tool");
  }

  ~Tool() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  pid_t pid() const { return pid_; }

  // Waits for the tool; its wait status.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

  std::string out() const { return ReadFile(dir_ / "out.txt"); }
  std::string err() const { return ReadFile(dir_ / "err.txt"); }

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;
};

// Waits up to 10 s for `ready`.
bool eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

TEST(Process, StopSignalReachesTheCommandWhichEndsTheRun) {
  struct Case {
    int sig;
    const char* description;
  } cases[] = {{SIGTERM, "terminated"}, {SIGINT, "interrupt"}, {SIGHUP, "hangup"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    TempDir dir;
    const std::string script = dir / "eval.sh";
    // The command notes its pid, then waits to be stopped.
    WriteFile(script, "#!/bin/sh\necho $$ > pid.tmp && mv pid.tmp child.pid\nexec sleep 60\n",
              0755);
    HostileServer braintrust(refusal);
    Tool tool(dir, {script}, addresses(braintrust));
    const std::string pidFile = dir / "child.pid";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pidFile); }));
    const pid_t child = std::stoi(ReadFile(pidFile));
    ::kill(tool.pid(), c.sig);
    const int status = tool.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(tool.err(), std::string("tallyvane: error: failed running command: signal: ") +
                              c.description + "\n");
    // The tool has waited for its child, so the child is gone, not re-parented.
    EXPECT_EQ(::kill(child, 0), -1);
  }
}

// Whether process `pid` has ended: no such process, or a zombie not yet reaped by whoever
// inherited it.
bool ended(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
}

// A shell's own child (the command's grandchild) ends with the run: a stop signal reaches the
// command's whole process group, and a tool killed outright takes the group with it.
TEST(Process, NothingOutlivesTheRun) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    TempDir dir;
    const std::string script = dir / "eval.sh";
    WriteFile(script,
              "#!/bin/sh\n"
              "/bin/sh -c 'echo $$ > pid.tmp && mv pid.tmp grandchild.pid && exec sleep 60'\n"
              "echo done\n",
              0755);
    HostileServer braintrust(refusal);
    Tool tool(dir, {script}, addresses(braintrust));
    const std::string pidFile = dir / "grandchild.pid";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pidFile); }));
    const pid_t grandchild = std::stoi(ReadFile(pidFile));
    ASSERT_FALSE(ended(grandchild));
    ::kill(tool.pid(), sig);
    const int status = tool.wait();
    EXPECT_TRUE(sig == SIGKILL ? WIFSIGNALED(status)
                               : WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_TRUE(eventually([&] { return ended(grandchild); }));
    ::kill(grandchild, SIGKILL);  // should the test fail, the sleep ends here
  }
}

// The shapes that used to outlive the run: a job that ignores the stop signals, background
// jobs of a non-interactive shell (which ignore SIGINT), and a job escaped with setsid. After a
// stop signal, and after a normal end, the tool ends each one before it exits: checked through
// /proc the moment the tool is gone. After a normal end each one is named in a Warn record.
TEST(Process, NoDescendantOutlivesTheRun) {
  const struct {
    const char* name;
    const char* jobs;  // shell lines that start the jobs and append their pids to pids.tmp
  } shapes[] = {
      {"ignoring the signals", "(trap '' TERM INT HUP; exec sleep 4242) & echo $! >> pids.tmp\n"},
      {"background jobs", "sleep 4243 & echo $! >> pids.tmp\nsleep 4244 & echo $! >> pids.tmp\n"},
      {"escaped with setsid", "setsid sleep 4404 & echo $! >> pids.tmp\n"},
  };
  for (const auto& shape : shapes) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL, 0}) {  // 0: the command ends
      SCOPED_TRACE(std::string(shape.name) + ", signal " + std::to_string(sig));
      TempDir dir;
      const std::string script = dir / "eval.sh";
      WriteFile(script,
                std::string("#!/bin/sh\n") + shape.jobs + "mv pids.tmp pids\n" +
                    (sig == 0 ? "exit 0\n" : "wait\n"),
                0755);
      HostileServer braintrust(refusal);
      Tool tool(dir, {script}, addresses(braintrust));
      const std::string pidFile = dir / "pids";
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pidFile); }));
      std::vector<pid_t> pids;
      std::istringstream in(ReadFile(pidFile));
      for (pid_t pid; in >> pid;) pids.push_back(pid);
      ASSERT_FALSE(pids.empty());
      if (sig != 0) {
        for (const pid_t pid : pids) ASSERT_FALSE(ended(pid));
        // The watcher looks at the tool's descendants every 250 ms; a SIGKILL is meant to
        // come after it has seen them, with room for a loaded machine's late wake-ups.
        if (sig == SIGKILL) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::kill(tool.pid(), sig);
      }
      const int status = tool.wait();
      if (sig == SIGKILL) {
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
      }
      for (const pid_t pid : pids) {
        // The tool ends them before it exits; killed itself, its watcher ends them just after.
        if (sig == SIGKILL) {
          EXPECT_TRUE(eventually([&] { return ended(pid); })) << "pid " << pid << " outlived it";
        } else {
          EXPECT_TRUE(ended(pid)) << "pid " << pid << " outlived the run";
        }
        ::kill(pid, SIGKILL);  // should the test fail, the sleep ends here
      }
      if (sig == SIGKILL) continue;
      if (sig == 0) {
        const std::string out = tool.out();
        std::size_t warned = 0;
        for (std::size_t at = out.find("still running; ending it"); at != std::string::npos;
             at = out.find("still running; ending it", at + 1)) {
          ++warned;
        }
        EXPECT_EQ(warned, pids.size()) << out;
        EXPECT_NE(out.find(R"("level":"WARN")"), std::string::npos) << out;
        // Each by its number; its name is what it runs by then (sleep, or the shell before
        // its exec).
        for (const pid_t pid : pids) {
          EXPECT_NE(out.find("\"pid\":" + std::to_string(pid) + ",\"name\":"), std::string::npos)
              << pid << ": " << out;
        }
      } else {
        EXPECT_EQ(tool.out().find("still running"), std::string::npos) << tool.out();
      }
    }
  }
}

TEST(Process, CommandStartsWithDefaultSignalsNoneBlocked) {
  TempDir dir;
  // Started the way a careless runner might: SIGINT and SIGUSR1 ignored, SIGUSR2 and SIGTERM
  // blocked. The tool itself ignores SIGPIPE.
  HostileServer braintrust(refusal);
  Tool tool(dir, {"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, addresses(braintrust),
            [](posix_spawn_file_actions_t*, posix_spawnattr_t* attr) {
              sigset_t blocked;
              sigemptyset(&blocked);
              sigaddset(&blocked, SIGUSR2);
              sigaddset(&blocked, SIGTERM);
              posix_spawnattr_setsigmask(attr, &blocked);
              posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK);
            },
            // posix_spawn can only reset dispositions, so a shell does the ignoring.
            {"/bin/sh", "-c", "trap '' INT USR1 && exec \"$@\"", "sh"});
  tool.wait();
  const std::string out = tool.out();
  const auto mask = [&](const std::string& name) {
    const std::size_t at = out.find(name + ":\t");
    return at == std::string::npos ? ~0ull
                                   : std::stoull(out.substr(at + name.size() + 2), nullptr, 16);
  };
  // glibc keeps its two internal signals (32 and 33) ignored in every child it starts.
  constexpr unsigned long long kInternal = (1ull << 31) | (1ull << 32);
  EXPECT_EQ(mask("SigBlk"), 0u) << out;
  EXPECT_EQ(mask("SigIgn") & ~kInternal, 0u) << out;
}

TEST(Process, StopSignalDuringTheRequestsEndsTheRunPromptly) {
  TempDir dir;
  const std::string script = dir / "eval.sh";
  WriteFile(script, "#!/bin/sh\nexit 0\n", 0755);
  // Braintrust takes the request and never answers.
  HostileServer braintrust([](int fd, const RawRequest&) {
    RawServer::AwaitClose(fd, 60);
    return false;
  });
  Tool tool(dir, {script}, addresses(braintrust));
  ASSERT_TRUE(eventually([&] { return !braintrust.requests().empty(); }));
  ::kill(tool.pid(), SIGTERM);
  const int status = tool.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(tool.err(),
            "tallyvane: error: Get \"" + braintrust.url() +
                "/v1/experiment?experiment_name=exp\": stopped by signal: terminated\n");
}

TEST(Process, ClosedOutputPipeLeavesTheErrorLine) {
  TempDir dir;
  const std::string script = dir / "eval.sh";
  WriteFile(script, "#!/bin/sh\nexit 0\n", 0755);
  HostileServer braintrust(refusal);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ::close(pipeFds[0]);  // nobody reads the log
  const int writeEnd = pipeFds[1];
  Tool tool(dir, {script}, addresses(braintrust),
            [writeEnd](posix_spawn_file_actions_t* actions, posix_spawnattr_t*) {
              posix_spawn_file_actions_adddup2(actions, writeEnd, 1);
            });
  ::close(writeEnd);
  const int status = tool.wait();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(tool.err(),
            "tallyvane: error: request to braintrust failed with status code 401. Error: "
            "Unauthorized\n");
}

TEST(Process, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  TempDir dir;
  const std::string script = dir / "eval.sh";
  // In a command substitution $$ is still the shell that the tool started.
  WriteFile(script,
            "#!/bin/sh\necho \"$(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\" > fds.txt\n",
            0755);
  HostileServer braintrust(GoodBraintrust);
  HostileServer github(GoodGitHub);
  Tool tool(dir, {script}, addresses(braintrust, &github),
            [](posix_spawn_file_actions_t* actions, posix_spawnattr_t*) {
              for (int fd : {0, 1, 2}) posix_spawn_file_actions_addclose(actions, fd);
            });
  const int status = tool.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(dir / "fds.txt"), "/dev/null /dev/null\n");
  EXPECT_NE(ReadFile(dir / "out/summary.html").find("Braintrust Experiment Results: exp"),
            std::string::npos);
  ASSERT_EQ(github.requests().size(), 2u);
  EXPECT_EQ(github.requests()[1].method, "POST");
}

TEST(Process, FileSizeLimitFailsThePageAndKeepsTheOldOne) {
  TempDir dir;
  const std::string script = dir / "eval.sh";
  WriteFile(script, "#!/bin/sh\nexit 0\n", 0755);
  std::filesystem::create_directory(dir / "out");
  WriteFile(dir / "out/summary.html", "old page\n");
  HostileServer braintrust(GoodBraintrust);
  HostileServer github(GoodGitHub);
  // A limit of one block, far below the page: writing past it must fail, not kill the tool.
  Tool tool(dir, {script}, addresses(braintrust, &github), nullptr,
            {"/bin/sh", "-c", "ulimit -f 1 && exec \"$@\"", "sh"});
  const int status = tool.wait();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(tool.err(), "tallyvane: error: write out/summary.html: file too large\n");
  EXPECT_EQ(ReadFile(dir / "out/summary.html"), "old page\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"summary.html"});
  EXPECT_TRUE(github.requests().empty());
}

TEST(Process, RunningOutOfMemoryGivesOneErrorLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  TempDir dir;
  const std::string script = dir / "eval.sh";
  WriteFile(script, "#!/bin/sh\nexit 0\n", 0755);
  // An endless body: the tool runs out of its 200 MiB long before the body limit.
  HostileServer braintrust([](int fd, const RawRequest& req) {
    if (req.target.starts_with("/v1/experiment?")) {
      return HostileServer::Reply(fd, 200, R"({"objects":[{"id":"e1"}]})");
    }
    const std::string chunk = "10000\r\n" + std::string(1 << 16, 'z') + "\r\n";
    int sent = 0;
    return HostileServer::Stream(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                 [&] { return ++sent <= 8192 ? chunk : std::string(); });
  });
  Tool tool(dir, {script}, addresses(braintrust), nullptr,
            {"/bin/sh", "-c", "ulimit -v 204800 && exec \"$@\"", "sh"});
  const int status = tool.wait();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(tool.err(), "tallyvane: error: out of memory\n");
#endif
}

}  // namespace
}  // namespace tallyvane::testing
