// The job summary file: appended to, and never waited on.
#include "service/job_summary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "standins/standin.h"

namespace tallyvane::service {
namespace {

TEST(AppendJobSummary, PipeWithoutReaderFailsAtOnce) {
  testing::TempDir dir;
  const std::string fifo = dir / "summary.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Should the open wait for a reader after all, this one turns up after a while, so the
  // test fails instead of hanging.
  std::atomic<bool> done = false;
  std::thread reader([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done) return;
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    char buffer[4096];
    while (!done) {
      if (::read(fd, buffer, sizeof buffer) <= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
  });
  const Status appended = AppendJobSummary(fifo, "<details>\n");
  done = true;
  reader.join();
  ASSERT_FALSE(appended);
  // Decided before opening, so without a reader too it is the rule that speaks.
  EXPECT_EQ(appended.error().Message(), "open " + fifo + ": not a regular file");
}

// Only a regular file is appended to: a pipe whose reader never reads, or a device, could hold
// the run or swallow the text.
TEST(AppendJobSummary, OnlyARegularFileIsWritten) {
  testing::TempDir dir;
  const std::string fifo = dir / "summary.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // opened, never read
  ASSERT_GE(reader, 0);
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    const Status appended = AppendJobSummary(path, "<details>\n");
    ASSERT_FALSE(appended) << path;
    EXPECT_EQ(appended.error().Message(), "open " + path + ": not a regular file");
  }
  char buffer[16];
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0) << "nothing reached the pipe";
  ::close(reader);

  const std::string file = dir / "summary.md";
  testing::WriteFile(file, "earlier step\n");
  ASSERT_TRUE(AppendJobSummary(file, "<details>"));
  EXPECT_EQ(testing::ReadFile(file), "earlier step\n\n<details>\n\n");
}

}  // namespace
}  // namespace tallyvane::service
