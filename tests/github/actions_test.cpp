// CI detection and the GitHub Actions event payload: which CI a build environment means, and
// what GitHub's own example payloads say about the pull request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_github.h"
#include "github/actions_internal.h"
#include "github/github.h"

namespace tallyvane::github {
namespace {

// Takes the bare name of an example, without folder or extension: `push` reads
// `tests/github/webhook-examples/push.json` under the source directory the build passes in as a
// macro.
std::string Example(const std::string& name) {
  return testing::ReadFile(std::string(TALLYVANE_SOURCE_DIR) + "/tests/github/webhook-examples/" +
                           name + ".json");
}

// The event name counts as much as the payload: the same opened-from-fork file is a fork as
// `pull_request` but not as `pull_request_target`. An `issue_comment` has a number only where the
// issue is a pull request, as the two comment examples show.
TEST(ReadEvent, GitHubsExamplePayloads) {
  struct Case {
    const char* file;
    const char* eventName;
    std::optional<std::int64_t> number;
    bool fork;
  } cases[] = {
      {"pull_request.opened", "pull_request", 2, false},
      {"pull_request.synchronize", "pull_request", 2, false},
      {"pull_request.opened", "pull_request_target", 2, false},
      {"pull_request_review.submitted", "pull_request_review", 2, false},
      {"pull_request.opened-from-fork", "pull_request", 2, true},
      {"pull_request.opened-from-fork", "pull_request_review_comment", 2, true},
      // The target event runs in the base repository, with a token that may comment.
      {"pull_request.opened-from-fork", "pull_request_target", 2, false},
      {"issue_comment.created-on-pull-request", "issue_comment", 1, false},
      {"issue_comment.created", "issue_comment", std::nullopt, false},
      {"push", "push", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // A failed parse ends the test here, before `*payload` would be dereferenced.
    const auto payload = actions::ParseEvent(Example(c.file), c.file);
    ASSERT_TRUE(payload) << c.file << ": " << payload.error().Message();
    const actions::EventFacts facts = actions::ReadEvent(*payload, c.eventName);
    EXPECT_EQ(facts.number, c.number) << c.file << " as " << c.eventName;
    EXPECT_EQ(facts.fork, c.fork) << c.file << " as " << c.eventName;
  }
}

// Pins what counts as a number: a positive JSON integer that fits 64 signed bits. `5.0` and `5e0`
// are refused although their value is whole, and 9223372036854775807 passes while one more gives
// no number instead of a wrapped one.
TEST(ReadEvent, MembersOfAnotherKindAreNoNumber) {
  struct Case {
    const char* payload;
    std::optional<std::int64_t> number;
    // An explicit `"repo":null` in the head makes this true, while a pull request with no head at
    // all leaves it false.
    bool fork;
  } cases[] = {
      {"null", std::nullopt, false},
      {"[1]", std::nullopt, false},
      {R"({"pull_request":{"number":"5"}})", std::nullopt, false},
      {R"({"pull_request":{"number":5.0}})", std::nullopt, false},
      {R"({"pull_request":{"number":5e0}})", std::nullopt, false},
      {R"({"pull_request":{"number":0}})", std::nullopt, false},
      {R"({"pull_request":{"number":-5}})", std::nullopt, false},
      {R"({"pull_request":{"number":9223372036854775808}})", std::nullopt, false},
      {R"({"pull_request":{"number":9223372036854775807}})", 9223372036854775807, false},
      {R"({"pull_request":7})", std::nullopt, false},
      // A pull request without a number still falls back on the issue's.
      {R"({"pull_request":{},"issue":{"number":4,"pull_request":{}}})", 4, false},
      {R"({"issue":{"number":4,"pull_request":null}})", std::nullopt, false},
      {R"({"issue":{"number":4}})", std::nullopt, false},
      // A fork that was deleted leaves no head repository: still not the base's token.
      {R"({"pull_request":{"number":3,"head":{"repo":null},"base":{"repo":{"full_name":"a/b"}}}})",
       3, true},
      {R"({"pull_request":{"number":3,"head":{"repo":{"full_name":"a/b"}},)"
       R"("base":{"repo":{"full_name":"a/b"}}}})",
       3, false},
      {R"({"pull_request":{"number":3}})", 3, false},
  };
  for (const auto& c : cases) {
    // Parsed with the plain JSON reader, so `ReadEvent` itself has to cope with roots such as
    // `null` and `[1]`.
    const auto payload = json::Parse(c.payload);
    ASSERT_TRUE(payload) << c.payload;
    // The name stays `pull_request` because `pull_request_target` reports no fork and would hide
    // the fork rows.
    const actions::EventFacts facts = actions::ReadEvent(*payload, "pull_request");
    EXPECT_EQ(facts.number, c.number) << c.payload;
    EXPECT_EQ(facts.fork, c.fork) << c.payload;
  }
}

// The whole ref must read `refs/pull/<digits>/merge` or `/head`. Leading zeros are dropped (`007`
// gives 7), but a sign, zero, no digits, an overflowing number or trailing text gives no number.
TEST(PullNumberFromRef, OnlyPullRefs) {
  struct Case {
    const char* ref;
    std::optional<std::int64_t> number;
  } cases[] = {
      {"refs/pull/9/merge", 9},
      {"refs/pull/12/head", 12},
      {"refs/pull/007/merge", 7},
      {"refs/pull/9223372036854775807/merge", 9223372036854775807},
      {"refs/pull/9223372036854775808/merge", std::nullopt},
      {"refs/pull/0/merge", std::nullopt},
      {"refs/pull//merge", std::nullopt},
      {"refs/pull/9/merged", std::nullopt},
      {"refs/pull/9/merge/x", std::nullopt},
      {"refs/pull/9", std::nullopt},
      {"refs/pull/+9/merge", std::nullopt},
      {"refs/pull/-9/merge", std::nullopt},
      {"refs/heads/main", std::nullopt},
      {"refs/tags/v1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(actions::PullNumberFromRef(c.ref), c.number) << c.ref;
}

// The wording tells the stages apart: `open` and `read` failures name the operation, a parse
// failure puts the path straight after "payload". A directory shows up at the read stage. The good
// file at the end shows that the folder itself is not the cause.
TEST(ReadEventFile, FailuresNameTheFile) {
  testing::TempDir dir;
  // Cut off after the colon, so the parser meets the end of the input where a value is due.
  testing::WriteFile(dir / "bad.json", "{\"pull_request\":");
  testing::WriteFile(dir / "ok.json", Example("push"));
  struct Case {
    std::string path, want;
  } cases[] = {
      {dir / "missing.json",
       "GitHub event payload: open " + dir / "missing.json" + ": no such file or directory"},
      {dir.path(), "GitHub event payload: read " + dir.path() + ": is a directory"},
      {dir / "bad.json",
       "GitHub event payload " + dir / "bad.json" + ": unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    const auto payload = actions::ReadEventFile(c.path);
    ASSERT_FALSE(payload) << c.path;
    EXPECT_EQ(payload.error().Message(), c.want);
  }
  EXPECT_TRUE(actions::ReadEventFile(dir / "ok.json").has_value());
}

// Opening a FIFO for reading normally blocks until something opens it for writing, so a payload
// path that names one could stall the run.
TEST(ReadEventFile, PipeIsRefusedWithoutWaitingForAWriter) {
  testing::TempDir dir;
  const std::string fifo = dir / "event.fifo";
  // Must be asserted before the thread starts: leaving the test with a joinable `std::thread`
  // would terminate the process.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Should the read wait for a writer after all, this one opens and closes the pipe, so the
  // read ends and the test fails instead of hanging.
  std::atomic<bool> done = false;
  std::thread writer([&] {
    while (!done) {
      // With O_NONBLOCK this open fails at once while no reader has the pipe, so the loop can keep
      // polling and still notice `done`.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto payload = actions::ReadEventFile(fifo);
  // Stop and join come before the assertions below, since an early return from one would destroy a
  // running thread. The loop sees the flag after at most one sleep of about 20 ms.
  done = true;
  writer.join();
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().Message(),
            "GitHub event payload: open " + fifo + ": not a regular file");
}

}  // namespace
}  // namespace tallyvane::github
