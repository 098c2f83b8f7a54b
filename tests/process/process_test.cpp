// The process runner's pieces: the child's environment, PATH resolution, wait statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "in_temp_dir.h"
#include "process/process.h"
#include "process/process_internal.h"

namespace tallyvane {
namespace {

using process::Command;
using testing::InTempDir;

TEST(ChildEnvironment, EachNameOnceTheOwnEntriesLast) {
  const struct {
    std::vector<std::string> inherited;
    std::vector<std::string> own;
    std::vector<std::string> want;
  } cases[] = {
      // The first entry of a name stays at its place; empty entries go.
      {{"A=1", "B=2", "A=3", "", "C=", "B=4", "=x", "=y", "C=5"}, {}, {"A=1", "B=2", "C=", "=x"}},
      // Names compare case-sensitively; only the text before the first "=" is the name.
      {{"a=1", "A=2", "A=b=c", "A=b"}, {}, {"a=1", "A=2"}},
      // Entries without "=" are no name and stay, repeated or not.
      {{"NOEQUALS", "X=1", "NOEQUALS"}, {}, {"NOEQUALS", "X=1", "NOEQUALS"}},
      // An own entry replaces every inherited one of its name, at the end, in its order.
      {{"N=old", "P=/bin", "N=older", "L=x"}, {"N=new", "L=y"}, {"P=/bin", "N=new", "L=y"}},
      {{}, {"N=new"}, {"N=new"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process::ChildEnvironment(Environment{c.inherited}, c.own), c.want);
  }
}

// ---- resolution ----

TEST(CleanPath, ShortestLexicalForm) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"./x", "x"},
      {"//usr//bin/", "/usr/bin"},
      {"/usr/./bin", "/usr/bin"},
      {"a/b/../x", "a/x"},
      {"a/../../x", "../x"},
      {"../../x", "../../x"},
      {"/../x", "/x"},
      {"/a/b/../../..", "/"},
      {"a/..", "."},
      {"abc/./../def", "def"},
      {"/", "/"},
      {"..", ".."},
      {"a/b/./c/", "a/b/c"},
      {"a/...", "a/..."},
  };
  for (const auto& c : cases) EXPECT_EQ(process::CleanPath(c.in), c.want) << c.in;
}

class LookPath : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    for (const char* d : {"a", "b", "c", "rel"}) std::filesystem::create_directory(path(d));
    std::filesystem::create_directory(path("a/prog"));  // a directory of that name
    script("b/prog", "#!/bin/sh\n", 0644);              // not executable
    script("c/prog", "#!/bin/sh\n", 0755);              // the one to find
    script("rel/prog", "#!/bin/sh\n", 0755);
    script("prog", "#!/bin/sh\n", 0755);  // in the working directory
    std::filesystem::create_symlink(path("c/prog"), path("a/linked"));
    std::filesystem::create_symlink(path("nowhere"), path("c/dangling"));
  }

  std::string lookup(const char* word, std::optional<std::string> pathVar) {
    Environment env;
    if (pathVar) env.entries.push_back("PATH=" + *pathVar);
    Result<std::string> found = process::LookPath(word, env);
    return found ? *found : "ERR " + found.error().Message();
  }
};

TEST_F(LookPath, SearchTable) {
  const std::string a = path("a"), b = path("b"), c = path("c");
  const std::string relative =
      "ERR exec: \"prog\": cannot run executable found relative to current directory";
  const std::string notFound = "ERR exec: \"prog\": executable file not found in $PATH";
  const struct {
    const char* word;
    std::optional<std::string> pathVar;
    std::string want;
  } cases[] = {
      {"prog", a + ":" + b + ":" + c, c + "/prog"},  // directory and non-executable skipped
      {"prog", a + ":" + b, notFound},
      {"prog", b + "::" + c, relative},  // empty element: the working directory
      {"prog", ":" + c, relative},
      {"prog", c + ":", c + "/prog"},
      {"prog", ".", relative},
      {"prog", "rel", relative},
      {"prog", "", notFound},  // empty PATH names no directory
      {"prog", std::nullopt, notFound},
      {"prog", a + "/../c", c + "/prog"},  // brought to its shortest form
      {"prog", c + "//./", c + "/prog"},
      {"prog", "/.." + c, c + "/prog"},
      {"linked", a, a + "/linked"},  // links are followed
      {"dangling", c, "ERR exec: \"dangling\": executable file not found in $PATH"},
      {"no\"such\n", c, "ERR exec: \"no\\\"such\\n\": executable file not found in $PATH"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(lookup(tc.word, tc.pathVar), tc.want)
        << tc.word << " on " << tc.pathVar.value_or("(unset)");
  }
}

TEST_F(LookPath, FirstWordWithSlashOrEmptyIsNotSearched) {
  const Environment env{{"PATH=" + path("c")}};
  const std::vector<std::string> slash{"./missing.sh", "arg"};
  Command command = process::DescribeCommand(slash, env);
  EXPECT_EQ(command.path, "./missing.sh");
  EXPECT_FALSE(command.refusal);
  EXPECT_EQ(command.args, slash);

  const std::vector<std::string> found{"prog", "x"};
  command = process::DescribeCommand(found, env);
  EXPECT_EQ(command.path, path("c") + "/prog");
  EXPECT_EQ(command.args, found);  // argv[0] stays the word as written

  const std::vector<std::string> empty{"", "x"};
  command = process::DescribeCommand(empty, env);
  ASSERT_TRUE(command.refusal);
  EXPECT_EQ(command.refusal->Message(), "exec: no command");
}

// ---- the processes below the tool ----

// Started with its output on /dev/null, so nothing it leaves holds the test's output open.
pid_t start(std::vector<const char*> argv) {
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()),
                          environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::vector<std::tuple<pid_t, std::string, unsigned long long>> sorted(
    const std::vector<process::Descendant>& found) {
  std::vector<std::tuple<pid_t, std::string, unsigned long long>> out;
  for (const process::Descendant& d : found) out.emplace_back(d.pid, d.name, d.start);
  std::sort(out.begin(), out.end());
  return out;
}

// A real tree: a shell with a job and a shell of its own below it, a child another thread
// started (listed under that thread), a child left out with all below it, and a dead child not
// yet reaped. Reading each process's `children` finds exactly what the scan of all of /proc does,
// start times too; the dead child has none.
TEST(Descendants, ChildrenListsFindWhatTheWholeScanFinds) {
  const pid_t shell = start({"/bin/sh", "-c", "sleep 30 & /bin/sh -c 'sleep 31 & wait' & wait"});
  const pid_t left = start({"/bin/sh", "-c", "sleep 32 & wait"});
  const pid_t dead = start({"/bin/true"});
  std::promise<void> done;
  std::promise<pid_t> started;
  std::thread other([&] {
    started.set_value(start({"/bin/sleep", "33"}));
    done.get_future().wait();  // its child is listed under this thread while it lives
  });
  const pid_t byThread = started.get_future().get();

  std::vector<process::Descendant> scanned;
  for (int i = 0; i < 500 && scanned.size() != 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    scanned = process::DescendantsByScan(::getpid(), left);
  }
  // The dead child once it has ended and is not reaped: a zombie, in neither reading.
  for (int i = 0; i < 500; ++i) {
    siginfo_t info{};
    ::waitid(P_PID, dead, &info, WEXITED | WNOHANG | WNOWAIT);
    if (info.si_pid == dead) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(process::StartTime(dead), std::nullopt);
  const std::optional<std::vector<process::Descendant>> walked =
      process::DescendantsByChildren(::getpid(), left);
  scanned = process::DescendantsByScan(::getpid(), left);
  done.set_value();
  other.join();

  EXPECT_EQ(scanned.size(), 5u);  // the shells, their two sleeps, the thread's sleep
  std::vector<pid_t> pids;
  for (const process::Descendant& d : scanned) pids.push_back(d.pid);
  EXPECT_NE(std::find(pids.begin(), pids.end(), shell), pids.end());
  EXPECT_NE(std::find(pids.begin(), pids.end(), byThread), pids.end());
  EXPECT_EQ(std::find(pids.begin(), pids.end(), left), pids.end());
  EXPECT_EQ(std::find(pids.begin(), pids.end(), dead), pids.end());
  for (const process::Descendant& d : scanned) EXPECT_EQ(process::StartTime(d.pid), d.start);
  if (walked) {
    EXPECT_EQ(sorted(*walked), sorted(scanned));
    EXPECT_EQ(sorted(process::Descendants(::getpid(), left)), sorted(*walked));
  }

  // Everything below this process ends here, what was left out too.
  for (const process::Descendant& d : process::DescendantsByScan(::getpid(), -1))
    ::kill(d.pid, SIGKILL);
  for (const pid_t pid : {shell, left, dead, byThread}) ::waitpid(pid, nullptr, 0);
  if (!walked) GTEST_SKIP() << "this kernel keeps no /proc/PID/task/TID/children files";
}

// ---- wait statuses ----

TEST(DescribeWaitStatus, ExitCodesSignalsAndCoreDumps) {
  const struct {
    int status;
    const char* want;
  } cases[] = {
      {W_EXITCODE(3, 0), "exit status 3"},
      {W_EXITCODE(255, 0), "exit status 255"},
      {W_EXITCODE(0, SIGKILL), "signal: killed"},
      {W_EXITCODE(0, SIGTERM), "signal: terminated"},
      {W_EXITCODE(0, SIGHUP), "signal: hangup"},
      {W_EXITCODE(0, SIGSEGV) | WCOREFLAG, "signal: segmentation fault (core dumped)"},
      {W_EXITCODE(0, SIGABRT) | WCOREFLAG, "signal: aborted (core dumped)"},
      {W_EXITCODE(0, SIGSYS), "signal: bad system call"},
      {W_EXITCODE(0, 34), "signal: signal 34"},
      {W_EXITCODE(0, 64), "signal: signal 64"},
  };
  for (const auto& c : cases) EXPECT_EQ(process::DescribeWaitStatus(c.status), c.want);
}

}  // namespace
}  // namespace tallyvane
