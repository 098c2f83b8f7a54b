// A page streamed into the result file that fails halfway: the write step's error as it
// always reads, and the previous page left as it was.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "report/report.h"
#include "service/result_file.h"
#include "standins/standin.h"

namespace tallyvane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(PageStream, FileSizeLimitMidwayKeepsTheOldPage) {
  std::string json = R"({"scores":{)";
  for (int i = 0; i < 20000; ++i) {
    json += (i ? ",\"s" : "\"s") + std::to_string(i) + R"(":{"score":0.5,"diff":-0.01})";
  }
  json += "}}";
  const auto tree = report::DecodeSummary(json, "");
  ASSERT_TRUE(tree.has_value());

  TempDir dir;
  const std::string location = dir / "out/";
  std::filesystem::create_directories(location);
  WriteFile(location + "summary.html", "the previous page");
  ASSERT_EQ(ReadFile(location + "summary.html"), "the previous page");

  // The limit is the process's own, so the write fails in a child: past 256 KiB a write
  // stops with EFBIG (SIGXFSZ ignored), well after the first pieces have gone out.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{256 * 1024, 256 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const Status saved = service::SaveInDirectory(
        location, "summary.html",
        [&](report::PageSink& sink) { return report::WritePage(*tree, "e1", sink); });
    const std::string message = saved ? "no error" : saved.error().Message();
    (void)!::write(pipeFds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string message;
  char buf[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) message.append(buf, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));

  EXPECT_EQ(message, "write " + location + "summary.html: file too large");
  EXPECT_EQ(ReadFile(location + "summary.html"), "the previous page");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(location),
                          std::filesystem::directory_iterator()),
            1)
      << "the unfinished page is gone";
}

}  // namespace
}  // namespace tallyvane
