// The command stage: real child processes run as the plan describes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "in_temp_dir.h"
#include "service/command.h"
#include "service/plan.h"
#include "standins/standin.h"
#include "support/log.h"

namespace tallyvane {
namespace {

using testing::InTempDir;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A separator ends a line, so a trailing one adds no empty entry, while empty lines in between are
// kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines, which makes the size a count
// of log records.
std::vector<std::string> splitLines(const std::string& text, char sep = '\n') {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Captures the log records of one test in a file.
class RunCommand : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    // Close-on-exec keeps this descriptor out of the children that the tests start.
    logFd_ = ::open(path("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(logFd_, 0);
    logger_ = std::make_unique<log::Logger>(logFd_);
    // The default is a plain pointer; logger_ keeps ownership, so TearDown has to unset it before
    // the logger goes.
    log::SetDefault(logger_.get());
  }
  // Undoes SetUp in reverse: the default logger is unset before the logger is destroyed, and the
  // descriptor it writes to is closed only after that. If the open failed, logger_ is null and the
  // close of -1 merely returns an error.
  void TearDown() override {
    log::SetDefault(nullptr);
    logger_.reset();
    ::close(logFd_);
    InTempDir::TearDown();
  }

  // Plans and runs one command and folds the result into a string, "ok" or the error's message, so
  // a case is a single comparison. The environment given is the child's and also the one whose
  // PATH is searched: with an empty list even sh is not found.
  std::string run(std::vector<std::string> cmd,
                  std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
    const Environment tool{std::move(env)};
    plan_.emplace(service::MakePlan({"", "", "", std::move(cmd)}, config::Read(tool, {}), tool));
    const Status ran = service::RunCommand(*plan_);
    return ran ? "ok" : ran.error().Message();
  }
  std::string logText() const { return ReadFile(dir_ / "log"); }

  // Holds the plan of the latest run(); the next call replaces it.
  std::optional<service::RunPlan> plan_;

 private:
  int logFd_ = -1;
  std::unique_ptr<log::Logger> logger_;
};

TEST_F(RunCommand, ChildGetsArgvEnvironmentAndStreamsAsDescribed) {
  // The script ends each argument with a NUL, so spaces inside one do not blur its bounds and the
  // empty last one still shows as a lone NUL. It reads the environment from /proc because that is
  // the block handed over at exec, before the shell changes its own variables.
  script("dump.sh",
         "#!/bin/sh\n"
         "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > args\n"
         "tr '\\0' '\\n' < /proc/$$/environ > env\n"
         // Read before any redirection, which the shell makes on its own descriptors.
         "in=$(readlink /proc/$$/fd/0) out=$(readlink /proc/$$/fd/1)\n"
         "printf '%s\\n' \"$in\" > stdin-target\n"
         "printf '%s\\n' \"$out\" > stdout-target\n"
         "cat > stdin\n");
  // EXTRA appears twice and the experiment name is already set, to show how clashes are settled.
  const std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=/nowhere", "EXTRA=1",
                                     "BRAINTRUST_EXPERIMENT_NAME=inherited", "EXTRA=2"};
  const Environment tool{env};
  const service::RunPlan plan =
      service::MakePlan({"exp name", "out", "", {"./dump.sh", "eval file.py", "$HOME", "*", ""}},
                        config::Read(tool, {}), tool);
  ASSERT_TRUE(service::RunCommand(plan));

  // No shell in between: nothing is split, expanded or globbed; the empty argument survives.
  EXPECT_EQ(ReadFile(path("args")), std::string("eval file.py\0$HOME\0*\0\0", 22));
  // The first EXTRA stays and the later one is dropped, while the plan's experiment name replaces
  // the inherited one.
  EXPECT_EQ(splitLines(ReadFile(path("env"))),
            (std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/nowhere", "EXTRA=1",
                                      "BRAINTRUST_EXPERIMENT_NAME=exp name",
                                      "EVALS_RESULT_LOCATION=out"}));
  EXPECT_EQ(ReadFile(path("stdin")), "");
  EXPECT_EQ(ReadFile(path("stdin-target")), "/dev/null\n");
  // readlink adds no terminator, so the buffer starts zeroed and its last byte is held back. The
  // child's standard output must lead to the same target as the test's own.
  char own[4096] = {};
  ASSERT_GT(::readlink("/proc/self/fd/1", own, sizeof own - 1), 0);
  EXPECT_EQ(ReadFile(path("stdout-target")), std::string(own) + "\n");  // no pipe

  const std::vector<std::string> lines = splitLines(logText());
  // One record only, and lines[0] below needs it to exist. The logged command is the words joined
  // by spaces, so the empty last argument leaves a space after the asterisk.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(
      lines[0].find(
          R"("level":"INFO","msg":"executing...","command":"./dump.sh eval file.py $HOME * "})"),
      std::string::npos)
      << lines[0];
}

TEST_F(RunCommand, ArgumentZeroIsTheWordAsWritten) {
  // sh is looked up in PATH, yet the process must see the bare word as its argument zero and not
  // the path that was found.
  ASSERT_EQ(run({"sh", "-c", "tr '\\0' '\\n' < /proc/$$/cmdline > cmdline"}), "ok");
  EXPECT_EQ(splitLines(ReadFile(path("cmdline")))[0], "sh");
}

TEST_F(RunCommand, FailuresNameTheirCause) {
  script("exit3.sh", "#!/bin/sh\nexit 3\n");
  // The script sends itself the signal named by its argument; the sleep is reached only if that
  // did not end it.
  script("kill.sh", "#!/bin/sh\nkill -\"$1\" $$\nsleep 5\n");
  script("noshebang.sh", "exit 0\n");
  script("plain.sh", "#!/bin/sh\n", 0644);
  // Executable and in the working directory, so the empty first entry of PATH=:/usr/bin leads to
  // it. Such a find is reported as an error and not run.
  script("prog", "#!/bin/sh\n", 0755);
  // An empty env here is passed on as an empty list, so run()'s default PATH does not apply.
  // Commands with a slash start without it, but the bare sh of the last case is not found.
  const struct {
    std::vector<std::string> cmd;
    std::vector<std::string> env;
    std::string want;
  } cases[] = {
      {{"./exit3.sh"}, {}, "failed running command: exit status 3"},
      {{"./kill.sh", "KILL"}, {}, "failed running command: signal: killed"},
      {{"./kill.sh", "TERM"}, {}, "failed running command: signal: terminated"},
      {{"./kill.sh", "USR1"}, {}, "failed running command: signal: user defined signal 1"},
      {{"./noshebang.sh"},
       {},
       "failed running command: fork/exec ./noshebang.sh: exec format error"},
      {{"./missing.sh"},
       {},
       "failed running command: fork/exec ./missing.sh: no such file or directory"},
      // No execute bit at all is refused even for root.
      {{"./plain.sh"}, {}, "failed running command: fork/exec ./plain.sh: permission denied"},
      {{path("plain.sh")},
       {},
       "failed running command: fork/exec " + path("plain.sh") + ": permission denied"},
      {{"", "x"}, {}, "failed running command: exec: no command"},
      {{"nosuch-tallyvane-cmd"},
       {"PATH=/usr/bin:/bin"},
       "failed running command: exec: \"nosuch-tallyvane-cmd\": executable file not found in "
       "$PATH"},
      {{"prog"},
       {"PATH=:/usr/bin"},
       "failed running command: exec: \"prog\": cannot run executable found relative to current "
       "directory"},
      {{"sh", "-c", "exit 0"},
       {},
       "failed running command: exec: \"sh\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.cmd, c.env), c.want);
  }
  // Each attempt logged its command first, also those that could not start.
  const std::vector<std::string> lines = splitLines(logText());
  ASSERT_EQ(lines.size(), std::size(cases));
  // Index 8 is the case with an empty first word: "" and "x" joined by a space give " x".
  EXPECT_NE(lines[8].find(R"("msg":"executing...","command":" x"})"), std::string::npos)
      << lines[8];
  EXPECT_FALSE(std::filesystem::exists(path("results")));
}

// A child killed by each signal it can die of: the error names the signal in fixed words of
// our own, never the C library's strsignal text (which is capitalised and varies by locale).
TEST_F(RunCommand, EveryFatalSignalHasItsFixedName) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  // Python puts back the default action first: a signal ignored by whoever started the test
  // (SIGINT in a background job, SIGPIPE) would otherwise not end the child.
  script("die.py",
         "import os, resource, signal, sys\n"
         "n = int(sys.argv[1])\n"
         "if n != signal.SIGKILL: signal.signal(n, signal.SIG_DFL)\n"
         "resource.setrlimit(resource.RLIMIT_CORE, (0, 0))\n"
         "os.kill(os.getpid(), n)\n"
         "signal.pause()\n",
         0644);
  // mayDumpCore marks signals whose default action dumps core. The script sets its core limit to
  // zero, but Linux does not apply that limit to dumps piped to a helper, so the suffix depends on
  // the machine and either text passes.
  const struct {
    int sig;
    const char* want;
    bool mayDumpCore;
  } cases[] = {
      {SIGHUP, "hangup", false},
      {SIGINT, "interrupt", false},
      {SIGQUIT, "quit", true},
      {SIGILL, "illegal instruction", true},
      {SIGTRAP, "trace/breakpoint trap", true},
      {SIGABRT, "aborted", true},
      {SIGBUS, "bus error", true},
      {SIGFPE, "floating point exception", true},
      {SIGKILL, "killed", false},
      {SIGUSR1, "user defined signal 1", false},
      {SIGSEGV, "segmentation fault", true},
      {SIGUSR2, "user defined signal 2", false},
      {SIGPIPE, "broken pipe", false},
      {SIGALRM, "alarm clock", false},
      {SIGTERM, "terminated", false},
      {SIGSTKFLT, "stack fault", false},
      {SIGXCPU, "CPU time limit exceeded", true},
      {SIGXFSZ, "file size limit exceeded", true},
      {SIGVTALRM, "virtual timer expired", false},
      {SIGPROF, "profiling timer expired", false},
      {SIGIO, "I/O possible", false},
      {SIGPWR, "power failure", false},
      {SIGSYS, "bad system call", true},
      // Real-time signals have no name of their own.
      {34, "signal 34", false},
      {64, "signal 64", false},
  };
  for (const auto& c : cases) {
    const std::string got = run({"/usr/bin/python3", "die.py", std::to_string(c.sig)});
    const std::string want = std::string("failed running command: signal: ") + c.want;
    // For a signal that cannot dump core the suffix is a mismatch and fails below.
    if (c.mayDumpCore && got == want + " (core dumped)") continue;
    EXPECT_EQ(got, want) << c.sig;
  }
}

TEST_F(RunCommand, CrashReportsCoreDumpExactlyWhenOneWasMade) {
  // Raising the limit may be refused, hence the discarded message; then no dump is made and the
  // plain text is due.
  script("crash.sh", "#!/bin/sh\nulimit -c unlimited 2>/dev/null\nkill -\"$1\" $$\nsleep 5\n");
  const std::string pattern = ReadFile("/proc/sys/kernel/core_pattern");
  // With a plain core_pattern the kernel writes the dump into the working directory, so its
  // presence tells whether "(core dumped)" is due; a piped pattern leaves it to the helper.
  const bool observable =
      !pattern.empty() && pattern[0] != '|' && pattern.find('/') == std::string::npos;
  for (const auto& [sig, description] :
       {std::pair{"SEGV", "segmentation fault"}, {"ABRT", "aborted"}}) {
    // Clears earlier dumps, or the one left by SEGV would count as made by ABRT.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with("core"))
        std::filesystem::remove(entry.path());
    }
    const std::string got = run({"./crash.sh", sig});
    const std::string plain = std::string("failed running command: signal: ") + description;
    ASSERT_TRUE(got == plain || got == plain + " (core dumped)") << got;
    if (observable) {
      bool dumped = false;
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        dumped |= entry.path().filename().string().starts_with("core");
      }
      // Compares both ways: the suffix without a file fails, and so does a file without the
      // suffix.
      EXPECT_EQ(got.ends_with(" (core dumped)"), dumped) << got;
    }
  }
}

// While SIGCHLD is ignored, the kernel discards the status of ended children and a wait for them
// fails with ECHILD. The exit status 7 must come through all the same.
TEST_F(RunCommand, InheritedIgnoredChildSignalDoesNotLoseTheExitStatus) {
  ::signal(SIGCHLD, SIG_IGN);
  // Both results are collected before anything is checked, so a failed expectation cannot leave
  // SIGCHLD ignored for later tests.
  const std::string ok = run({"sh", "-c", "grep SigIgn /proc/$$/status > ignored"});
  const std::string failed = run({"sh", "-c", "exit 7"});
  ::signal(SIGCHLD, SIG_DFL);
  EXPECT_EQ(ok, "ok");
  EXPECT_EQ(failed, "failed running command: exit status 7");
  // The child does not inherit the ignored SIGCHLD either (bit 17 of the mask).
  const std::string line = ReadFile(path("ignored"));
  ASSERT_TRUE(line.starts_with("SigIgn:\t")) << line;
  // The prefix is 8 characters long and a hexadecimal mask follows, in which signal n has the
  // value 1 << (n - 1). For SIGCHLD as 17 that is 0x10000.
  EXPECT_EQ(std::stoull(line.substr(8), nullptr, 16) & (1ull << (SIGCHLD - 1)), 0u) << line;
}

TEST_F(RunCommand, EmptyCommandRunsAndLogsNothing) {
  // Refused before the "executing..." record, unlike commands that fail to start, which are logged
  // first.
  EXPECT_EQ(run({}), "no command specified");
  EXPECT_EQ(logText(), "");
}

}  // namespace
}  // namespace tallyvane
