// The result file: the trailing-slash rule, directory creation, open and write failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "service/cli.h"
#include "standins/standin.h"

namespace tallyvane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(EnsureTrailingSlash, AppendsOnlyWhereMissing) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"./results", "./results/"},
      {"out/", "out/"},
      {"out//", "out//"},
      {"", "/"},
      {"/", "/"},
      {"a/b", "a/b/"},
  };
  for (const auto& c : cases) EXPECT_EQ(EnsureTrailingSlash(c.in), c.want) << c.in;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the file-creation mask for one test and puts the old one back.
class SaveResults : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = ::umask(027); }
  void TearDown() override { ::umask(oldMask_); }

  Status save(const std::string& location, std::string_view page) {
    record_.ResultLocation = location;
    return record_.saveResults(page);
  }

  TempDir dir_;
  CLI record_;

 private:
  mode_t oldMask_ = 0;
};

TEST_F(SaveResults, CreatesMissingParentsUnderTheMask) {
  const std::string location = dir_ / "a/b/c";
  ASSERT_TRUE(save(location, "<html>page</html>"));
  EXPECT_EQ(record_.ResultLocation, location + "/");
  EXPECT_EQ(ReadFile(location + "/summary.html"), "<html>page</html>");
  EXPECT_EQ(modeOf(location + "/summary.html"), 0640u);  // 0644 less the mask 027
  for (const char* d : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(dir_ / d), 0750u) << d;
}

TEST_F(SaveResults, ArbitrarilyDeepLocationFailsWithAnErrorNotACrash) {
  // Far beyond PATH_MAX: the system refuses it, and the refusal must come back as an error.
  std::string deep = dir_.path();
  for (int i = 0; i < 200000; ++i) deep += "/a";
  const Status saved = save(deep, "page");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Message().starts_with("mkdir " + dir_.path() + "/a/a/"));
  EXPECT_TRUE(saved.error().Message().ends_with(": file name too long"))
      << saved.error().Message().substr(saved.error().Message().size() - 60);
}

TEST_F(SaveResults, ExistingDirectoryAndFileKeepTheirBits) {
  const std::string location = dir_ / "out";
  std::filesystem::create_directory(location);
  ::chmod(location.c_str(), 0700);
  WriteFile(location + "/summary.html", std::string(4096, 'x'), 0600);

  ASSERT_TRUE(save(location + "//", "short"));
  EXPECT_EQ(record_.ResultLocation, location + "//");        // used exactly as written
  EXPECT_EQ(ReadFile(location + "/summary.html"), "short");  // truncated, not overwritten in place
  EXPECT_EQ(modeOf(location), 0700u);
  EXPECT_EQ(modeOf(location + "/summary.html"), 0600u);

  ASSERT_TRUE(save(location, ""));
  EXPECT_EQ(ReadFile(location + "/summary.html"), "");
}

TEST_F(SaveResults, FollowsSymbolicLinksAndWritesLargePagesWhole) {
  std::filesystem::create_directory(dir_ / "real");
  std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "link");
  const std::string page(3 << 20, 'p');
  ASSERT_TRUE(save(dir_ / "link", page));
  EXPECT_EQ(ReadFile(dir_ / "real/summary.html"), page);
}

TEST_F(SaveResults, FailuresNameTheStepAndThePath) {
  WriteFile(dir_ / "file", "not a directory");
  std::filesystem::create_directories(dir_ / "dirfile/summary.html");
  std::filesystem::create_directory(dir_ / "full");
  std::filesystem::create_symlink("/dev/full", dir_ / "full/summary.html");
  const struct {
    std::string location;
    std::string want;
  } cases[] = {
      {dir_ / "file/sub/deeper", "mkdir " + (dir_ / "file") + ": not a directory"},
      // With the slash the location is no existing entry, so creating it is what fails.
      {dir_ / "file", "mkdir " + (dir_ / "file/") + ": file exists"},
      {dir_ / "dirfile", "open " + (dir_ / "dirfile/summary.html") + ": is a directory"},
      {dir_ / "full", "write " + (dir_ / "full/summary.html") + ": no space left on device"},
  };
  for (const auto& c : cases) {
    const Status saved = save(c.location, "page");
    ASSERT_FALSE(saved) << c.location;
    EXPECT_EQ(saved.error().Message(), c.want);
    EXPECT_EQ(record_.ResultLocation, EnsureTrailingSlash(c.location));
  }
}

TEST_F(SaveResults, UnwritableDirectoryIsPermissionDenied) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root, which may write into any directory; run the suite as "
                    "another user to check this refusal";
  }
  std::filesystem::create_directory(dir_ / "locked");
  ::chmod((dir_ / "locked").c_str(), 0555);
  const Status saved = save(dir_ / "locked/out", "page");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message(), "mkdir " + (dir_ / "locked/out/") + ": permission denied");
  const Status opened = save(dir_ / "locked", "page");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(),
            "open " + (dir_ / "locked/summary.html") + ": permission denied");
}

}  // namespace
}  // namespace tallyvane
