// The process runner's pieces: the child's environment, PATH resolution, wait statuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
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
