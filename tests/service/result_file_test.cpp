// The result file: directory creation, open and write failures, and
// the replacement of the old page only by a whole new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "report/report.h"
#include "service/plan.h"
#include "service/result_file.h"
#include "standins/standin.h"

namespace tallyvane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Keeps the nine permission bits and the setuid, setgid and sticky bits, and drops the file type.
// stat follows a symbolic link, so a link's path gives the mode of its target.
mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the file-creation mask for one test and puts the old one back.
class SaveResults : public ::testing::Test {
 protected:
  // The mask belongs to the whole process, so TearDown has to put it back or later tests would
  // inherit it. With 027 a directory asked for as 0777 comes out 0750 and a file asked for as 0644
  // comes out 0640, which tells a freshly made entry from one whose bits were kept.
  void SetUp() override { oldMask_ = ::umask(027); }
  void TearDown() override { ::umask(oldMask_); }

  // The page stored in the result directory that the plan makes of `location`.
  Status save(const std::string& location, std::string_view page) {
    // The lambda copies the view, not the bytes, so the page must live until the save returns; a
    // temporary string in the caller's expression does.
    return savePage(location, [page](report::PageSink& sink) { return sink.Write(page); });
  }
  Status savePage(const std::string& location,
                  const std::function<Status(report::PageSink&)>& render) {
    // The slash is added just where it is missing, so "out" and "out/" name the same directory and
    // the file name can be appended directly.
    return service::SaveInDirectory(service::EnsureTrailingSlash(location), service::kPageFileName,
                                    render);
  }

  TempDir dir_;

 private:
  mode_t oldMask_ = 0;
};

TEST_F(SaveResults, CreatesMissingParentsUnderTheMask) {
  const std::string location = dir_ / "a/b/c";
  ASSERT_TRUE(save(location, "<html>page</html>"));
  EXPECT_EQ(ReadFile(location + "/summary.html"), "<html>page</html>");
  EXPECT_EQ(modeOf(location + "/summary.html"), 0640u);  // 0644 less the mask 027
  // 0777 less the mask 027, for the parents made on the way as well as for the last directory.
  for (const char* d : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(dir_ / d), 0750u) << d;
}

TEST_F(SaveResults, ArbitrarilyDeepLocationFailsWithAnErrorNotACrash) {
  // Far beyond PATH_MAX: the system refuses it, and the refusal must come back as an error.
  std::string deep = dir_.path();
  // 200,000 components of two characters make 400,000 bytes, enough that creating parents by one
  // recursive call per component would also strain the stack.
  for (int i = 0; i < 200000; ++i) deep += "/a";
  const Status saved = save(deep, "page");
  ASSERT_FALSE(saved);
  // The path in the message may be huge, so the test compares its two ends and prints just the
  // last 60 characters on failure.
  EXPECT_TRUE(saved.error().Message().starts_with("mkdir " + dir_.path() + "/a/a/"));
  EXPECT_TRUE(saved.error().Message().ends_with(": file name too long"))
      << saved.error().Message().substr(saved.error().Message().size() - 60);
}

TEST_F(SaveResults, ExistingDirectoryAndFileKeepTheirBits) {
  const std::string location = dir_ / "out";
  std::filesystem::create_directory(location);
  ::chmod(location.c_str(), 0700);
  // The old page is longer than the new one, so a file overwritten without truncation would show
  // leftover x's. Its mode 0600 differs from the 0640 of a new file, so the check below can tell
  // kept bits from fresh ones.
  WriteFile(location + "/summary.html", std::string(4096, 'x'), 0600);

  ASSERT_TRUE(save(location + "//", "short"));
  EXPECT_EQ(ReadFile(location + "/summary.html"), "short");  // replaced whole
  EXPECT_EQ(modeOf(location), 0700u);
  EXPECT_EQ(modeOf(location + "/summary.html"), 0600u);

  // An empty page is still a page: it replaces the old text instead of leaving it.
  ASSERT_TRUE(save(location, ""));
  EXPECT_EQ(ReadFile(location + "/summary.html"), "");
}

TEST_F(SaveResults, FollowsSymbolicLinksAndWritesLargePagesWhole) {
  std::filesystem::create_directory(dir_ / "real");
  std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "link");
  // 3 MiB handed over in a single Write, so a system call that takes just part of the data has to
  // be continued.
  const std::string page(3 << 20, 'p');
  ASSERT_TRUE(save(dir_ / "link", page));
  EXPECT_EQ(ReadFile(dir_ / "real/summary.html"), page);
}

TEST_F(SaveResults, FailuresNameTheStepAndThePath) {
  WriteFile(dir_ / "file", "not a directory");
  // A directory sits where the page belongs, so creating the location succeeds and the open step
  // is the one to fail.
  std::filesystem::create_directories(dir_ / "dirfile/summary.html");
  const struct {
    std::string location;
    std::string want;
  } cases[] = {
      {dir_ / "file/sub/deeper", "mkdir " + (dir_ / "file") + ": not a directory"},
      // With the slash the location is no existing entry, so creating it is what fails.
      {dir_ / "file", "mkdir " + (dir_ / "file/") + ": file exists"},
      {dir_ / "dirfile", "open " + (dir_ / "dirfile/summary.html") + ": is a directory"},
  };
  for (const auto& c : cases) {
    const Status saved = save(c.location, "page");
    ASSERT_FALSE(saved) << c.location;
    EXPECT_EQ(saved.error().Message(), c.want);
  }
}

// Only a regular file (or nothing) is replaced: a pipe, a device or a socket is refused and
// left as it is; a symbolic link is replaced, never followed.
TEST_F(SaveResults, WhatIsNotARegularFileIsRefusedAndKept) {
  const auto write = [](report::PageSink& sink) { return sink.Write("<testsuites/>"); };
  // Opening a pipe for writing waits for a reader, and there is none here, so a save that simply
  // opened it would hang.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir_ / "sock";
  // Strictly less, so that the zeroed address keeps a NUL byte after the path.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
  // Binding is what creates the socket's entry in the directory.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::vector<std::string> refused = {"fifo", "sock"};
  // A device of our own (the null device's numbers), never the system's.
  if (::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    // Making a device node takes privileges; without them the other two kinds are still tested.
    refused.push_back("null");
  }
  for (const std::string& name : refused) {
    const std::string path = dir_ / name;
    struct stat before;
    // lstat looks at the entry itself, before and after the save. An equal inode number shows that
    // nothing was renamed over it, and the type check below would notice a reused number.
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    const Status saved = service::SaveResultFile(path, write);
    ASSERT_FALSE(saved) << name;
    EXPECT_EQ(saved.error().Message(), "open " + path + ": not a regular file");
    struct stat after;
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << name << " was replaced";
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << name;
  }
  ::close(sock);

  WriteFile(dir_ / "target.xml", "someone else's");
  // The relative target is resolved from the link's own directory, so it means the target.xml next
  // to it.
  std::filesystem::create_symlink("target.xml", dir_ / "link.xml");
  ASSERT_TRUE(service::SaveResultFile(dir_ / "link.xml", write));
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "link.xml"));
  // This would also hold if the text had gone through the link, hence the checks that the link is
  // gone and the target unchanged.
  EXPECT_EQ(ReadFile(dir_ / "link.xml"), "<testsuites/>");
  EXPECT_EQ(ReadFile(dir_ / "target.xml"), "someone else's");
}

TEST_F(SaveResults, UnwritableDirectoryIsPermissionDenied) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root, which may write into any directory; run the suite as "
                    "another user to check this refusal";
  }
  std::filesystem::create_directory(dir_ / "locked");
  ::chmod((dir_ / "locked").c_str(), 0555);
  // The missing "out" must be made inside a directory without write permission, so mkdir fails.
  // The second save names the locked directory itself, which exists, and so gets as far as
  // creating the page.
  const Status saved = save(dir_ / "locked/out", "page");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message(), "mkdir " + (dir_ / "locked/out/") + ": permission denied");
  const Status opened = save(dir_ / "locked", "page");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(),
            "open " + (dir_ / "locked/summary.html") + ": permission denied");
}

// The names in `dir`, so a test can see that no temporary file is left behind.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  // The iterator leaves out "." and ".." and gives the names in no fixed order, so they are sorted
  // before tests compare them.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename());
  }
  std::ranges::sort(names);
  return names;
}

TEST_F(SaveResults, SymbolicLinkIsReplacedAndItsTargetLeftAlone) {
  std::filesystem::create_directory(dir_ / "out");
  WriteFile(dir_ / "precious.txt", "precious");
  std::filesystem::create_symlink(dir_ / "precious.txt", dir_ / "out/summary.html");
  ASSERT_TRUE(save(dir_ / "out", "<html>page</html>"));
  EXPECT_EQ(ReadFile(dir_ / "precious.txt"), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "out/summary.html"));
  EXPECT_EQ(ReadFile(dir_ / "out/summary.html"), "<html>page</html>");
  // The page gets the mode of a new file, 0644 less 027, not the 0777 that Linux shows for a link
  // itself.
  EXPECT_EQ(modeOf(dir_ / "out/summary.html"), 0640u);
  EXPECT_EQ(namesIn(dir_ / "out"), std::vector<std::string>{"summary.html"});
}

TEST_F(SaveResults, StreamedPageReplacesTheOldOneOnlyWhenWhole) {
  ASSERT_TRUE(save(dir_ / "out", "old page"));
  // A page that fails half-way, as when rendering a later piece fails.
  const Status failed = savePage(dir_ / "out", [&](report::PageSink& sink) -> Status {
    if (Status s = sink.Write("<html>"); !s) return s;
    // Read while the new page is under way: the first piece has been accepted, yet a reader still
    // sees the old page.
    EXPECT_EQ(ReadFile(dir_ / "out/summary.html"), "old page");
    return Fail("rendering failed");
  });
  ASSERT_FALSE(failed);
  // The renderer's own error comes back as it was, without a step or a path put before it.
  EXPECT_EQ(failed.error().Message(), "rendering failed");
  EXPECT_EQ(ReadFile(dir_ / "out/summary.html"), "old page");
  EXPECT_EQ(namesIn(dir_ / "out"), std::vector<std::string>{"summary.html"});

  ASSERT_TRUE(savePage(dir_ / "out", [](report::PageSink& sink) -> Status {
    for (const char* piece : {"<html>", "new", "</html>"}) {
      if (Status s = sink.Write(piece); !s) return s;
    }
    return {};
  }));
  EXPECT_EQ(ReadFile(dir_ / "out/summary.html"), "<html>new</html>");
  EXPECT_EQ(namesIn(dir_ / "out"), std::vector<std::string>{"summary.html"});
}

TEST_F(SaveResults, SpecialBitsOfTheOldPageAreNotCopied) {
  std::filesystem::create_directory(dir_ / "out");
  WriteFile(dir_ / "out/summary.html", "old page", 0644);
  // chmod is not subject to the mask, so all twelve bits are really set on the old page.
  ASSERT_EQ(::chmod((dir_ / "out/summary.html").c_str(), 07777), 0);
  ASSERT_TRUE(save(dir_ / "out", "new page"));
  // 07777 less the three special bits. The mask is not applied to bits taken from the old page, or
  // this would be 0750.
  EXPECT_EQ(modeOf(dir_ / "out/summary.html"), 0777u);
}

// A run killed while it writes the page leaves the old page and nothing beside it.
TEST_F(SaveResults, KilledWriterLeavesNoTemporaryFile) {
  ASSERT_TRUE(save(dir_ / "out", "old page"));
  // Through this pipe the child reports that its page is written, so the kill comes in the middle
  // of the save and not before it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    auto file = service::ResultFileWriter::Open(dir_ / "out/summary.html");
    // A failed open skips the append and is reported as 'f', so the parent is not left waiting.
    const bool wrote = file && file->Append(std::string(1 << 20, 'p'));
    const char mark = wrote ? 'w' : 'f';
    (void)!::write(ready[1], &mark, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char mark = 0;
  // The parent has closed its own write end, so a child that dies early gives end of file here
  // instead of a hang. The check is not fatal, so the child is still killed and reaped.
  EXPECT_EQ(::read(ready[0], &mark, 1), 1);
  ::close(ready[0]);
  ::kill(writer, SIGKILL);
  int status = 0;
  // Once the child is reaped its descriptors are closed, so the directory is in its final state
  // for the checks below. SIGKILL cannot be caught, so no destructor of the writer has run.
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_EQ(mark, 'w') << "the writer could not write its page";
  EXPECT_EQ(ReadFile(dir_ / "out/summary.html"), "old page");
  EXPECT_EQ(namesIn(dir_ / "out"), std::vector<std::string>{"summary.html"});
}

// A small tmpfs that the page does not fit on.
class FullDisk : public SaveResults {
 protected:
  // The base part comes first because TearDown runs even after a skip and restores the mask saved
  // there.
  void SetUp() override {
    SaveResults::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    mountPoint_ = dir_ / "small";
    std::filesystem::create_directory(mountPoint_);
    if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << SystemDescription(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    // Unmounted before dir_ is destroyed, so the mount is out of the way by then; MNT_DETACH works
    // even while something still uses it.
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    SaveResults::TearDown();
  }

  std::string mountPoint_;
  // Set after a successful mount, so a skipped test does not try to unmount.
  bool mounted_ = false;
};

TEST_F(FullDisk, KeepsTheOldPageAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(save(mountPoint_, "old page"));
  // 1 MiB against a 64 KiB file system: the old page's few bytes fit, the new page runs out of
  // space part way. The error names the page's final path.
  const Status saved = save(mountPoint_, std::string(1 << 20, 'p'));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message(),
            "write " + mountPoint_ + "/summary.html: no space left on device");
  EXPECT_EQ(ReadFile(mountPoint_ + "/summary.html"), "old page");
  EXPECT_EQ(namesIn(mountPoint_), std::vector<std::string>{"summary.html"});
}

}  // namespace
}  // namespace tallyvane
