// JSON-lines logger: timestamp form, line layout, escaping, dropping, and that concurrent
// records never share a line.
#include "support/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/log_internal.h"

namespace tallyvane::log {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

// Sets TZ for one test and restores it afterwards. POSIX rules ("IST-5:30") need no zone
// database.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // getenv returns a pointer into the environment, which the setenv below may overwrite, so the
    // old value is copied first. saved_ stays empty when TZ was unset.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    // The C library keeps its own zone state, and localtime_r need not look at TZ again, so tzset
    // applies the change. Both are process-wide: the tests here create the ScopedTZ before
    // starting any thread, and it is destroyed last.
    tzset();
  }
  ~ScopedTZ() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      // An empty TZ is a setting of its own, so a variable that was unset has to be removed again.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// 2026-12-20T05:38:14Z
const system_clock::time_point kTime = system_clock::from_time_t(1797745094);

// POSIX zones give what is added to local time to reach UTC, so their sign is opposite to the
// printed one: "IST-5:30" turns 05:38:14 into 11:08:14+05:30, and "NST3:30" gives 02:08:14-03:30.
// The fraction loses its trailing zeros and, when zero, its point too.
TEST(FormatRFC3339, FractionAndOffset) {
  const struct {
    const char* tz;
    // Nanosecond literals convert to this type implicitly only where the system clock ticks in
    // nanoseconds, which the 10ns case needs as well.
    system_clock::duration after;
    const char* want;
  } cases[] = {
      {"UTC0", 0ns, "2026-12-20T05:38:14Z"},
      {"UTC0", 500ms, "2026-12-20T05:38:14.5Z"},
      {"UTC0", 123456789ns, "2026-12-20T05:38:14.123456789Z"},
      {"UTC0", 1us, "2026-12-20T05:38:14.000001Z"},
      {"UTC0", 10ns, "2026-12-20T05:38:14.00000001Z"},
      {"IST-5:30", 0ns, "2026-12-20T11:08:14+05:30"},
      {"IST-5:30", 250ms, "2026-12-20T11:08:14.25+05:30"},
      {"NST3:30", 0ns, "2026-12-20T02:08:14-03:30"},
      {"CET-1", 0ns, "2026-12-20T06:38:14+01:00"},
      {"XYZ-12:45", 0ns, "2026-12-20T18:23:14+12:45"},
  };
  for (const auto& c : cases) {
    const ScopedTZ tz(c.tz);
    EXPECT_EQ(FormatRFC3339(kTime + c.after), c.want) << c.tz;
  }
}

// Half a second before the epoch must split into second -1 plus 0.5. Rounding toward zero would
// give second 0 and a fraction of -0.5.
TEST(FormatRFC3339, BeforeTheEpochKeepsAPositiveFraction) {
  const ScopedTZ tz("UTC0");
  EXPECT_EQ(FormatRFC3339(system_clock::time_point{} - 500ms), "1969-12-31T23:59:59.5Z");
}

TEST(Logger, LineLayoutAndAttributeOrder) {
  const ScopedTZ tz("UTC0");
  EXPECT_EQ(detail::Format(Level::Info, "executing...", {{"command", "braintrust eval a.py"}},
                           kTime + 500ms),
            R"({"time":"2026-12-20T05:38:14.5Z","level":"INFO","msg":"executing...",)"
            R"("command":"braintrust eval a.py"})"
            "\n");
  // Attributes keep the order they were passed in, neither sorted nor merged: "zeta" appears
  // twice. Numbers and booleans are written without quotes.
  EXPECT_EQ(detail::Format(Level::Error, "boom",
                           {{"zeta", "z"},
                            {"count", std::int64_t{-42}},
                            {"alpha", true},
                            {"ok", false},
                            {"zeta", "again"}},
                           kTime),
            R"({"time":"2026-12-20T05:38:14Z","level":"ERROR","msg":"boom","zeta":"z",)"
            R"("count":-42,"alpha":true,"ok":false,"zeta":"again"})"
            "\n");
}

TEST(Logger, LevelNames) {
  const ScopedTZ tz("UTC0");
  // A level between the named ones prints as the nearest name below it plus the distance, so 2 is
  // INFO+2. Below Debug (-4) the distance is negative: -6 is DEBUG-2.
  const struct {
    Level level;
    const char* want;
  } cases[] = {
      {Level::Debug, "DEBUG"},
      {Level::Info, "INFO"},
      {Level::Warn, "WARN"},
      {Level::Error, "ERROR"},
      {static_cast<Level>(2), "INFO+2"},
      {static_cast<Level>(-6), "DEBUG-2"},
  };
  for (const auto& c : cases) {
    const std::string line = detail::Format(c.level, "m", {}, kTime);
    // The closing quote is part of the search, so "INFO" cannot match a line that says "INFO+2".
    EXPECT_NE(line.find(std::string(R"("level":")") + c.want + "\""), std::string::npos) << line;
  }
}

// In the raw strings \\x0d is an escaped backslash followed by x0d, so a JSON parser yields the
// visible text \x0d and not the control itself.
TEST(Logger, EscapesMessagesKeysAndValues) {
  const ScopedTZ tz("UTC0");
  const struct {
    std::string in;
    std::string want;  // the JSON string, quotes included
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      // Controls a terminal or a log reader would act on are shown as \xHH.
      {"tab\tlf\ncr\r", R"("tab\tlf\ncr\\x0d")"},
      {std::string("nul\0x", 5), R"("nul\\x00x")"},
      {"\x01\x1f\x08\x0c\x1b[2K", R"("\\x01\\x1f\\x08\\x0c\\x1b[2K")"},
      {"del\x7f", R"("del\\x7f")"},
      {"c1 \xc2\x9b\xc2\x85 lone \x9b", R"("c1 \\x9b\\x85 lone \\x9b")"},
      {"<a href='x'>&amp;</a>", R"("<a href='x'>&amp;</a>")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"bad\xff\xfe", R"("bad\ufffd\ufffd")"},
      // A stray byte an 8-bit terminal reads as C1 is shown as \xHH; others as U+FFFD.
      {"cut\xe2\x82", R"("cut\ufffd\\x82")"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", R"("ls\u2028ps\u2029")"},
  };
  for (const auto& c : cases) {
    const std::string line = detail::Format(Level::Info, c.in, {{c.in, c.in}}, kTime);
    EXPECT_EQ(line, R"({"time":"2026-12-20T05:38:14Z","level":"INFO","msg":)" + c.want + "," +
                        c.want + ":" + c.want + "}\n")
        << c.in;
  }
}

// Reads everything written to a pipe on a thread of its own, so writers never block.
class PipeReader {
 public:
  PipeReader() {
    if (pipe(fds_) != 0) std::abort();
    // Started in the constructor body, when data_ already exists although it is declared after
    // thread_. Until the join only this thread touches data_.
    thread_ = std::thread([this] {
      char buf[65536];
      ssize_t n;
      while ((n = read(fds_[0], buf, sizeof buf)) > 0) data_.append(buf, static_cast<size_t>(n));
    });
  }
  ~PipeReader() { Finish(); }
  int fd() const { return fds_[1]; }
  // Closes the write end and returns all that was written.
  const std::string& Finish() {
    // Closing the write end comes first: read returns 0 only then, and joining earlier would hang.
    // The -1 makes later calls, including the destructor's, skip straight to the return.
    if (fds_[1] >= 0) {
      close(fds_[1]);
      fds_[1] = -1;
      thread_.join();
      close(fds_[0]);
    }
    return data_;
  }

 private:
  int fds_[2];
  std::thread thread_;
  std::string data_;
};

TEST(Logger, DropsRecordsBelowInfo) {
  const ScopedTZ tz("UTC0");
  PipeReader out;
  Logger logger(out.fd(), [] { return kTime; });
  logger.Log(Level::Debug, "hidden");
  // -1 is just under Info (0), so this checks the exact threshold.
  logger.Log(static_cast<Level>(-1), "hidden too");
  logger.Log(Level::Info, "shown", {{"k", "v"}});
  logger.Log(Level::Warn, "warned");
  logger.Log(Level::Error, "failed", {{"error", "failed"}});
  EXPECT_EQ(out.Finish(),
            "{\"time\":\"2026-12-20T05:38:14Z\",\"level\":\"INFO\",\"msg\":\"shown\",\"k\":\"v\"}\n"
            "{\"time\":\"2026-12-20T05:38:14Z\",\"level\":\"WARN\",\"msg\":\"warned\"}\n"
            "{\"time\":\"2026-12-20T05:38:14Z\",\"level\":\"ERROR\",\"msg\":\"failed\","
            "\"error\":\"failed\"}\n");
}

TEST(Logger, DefaultIsReplaceable) {
  const ScopedTZ tz("UTC0");
  PipeReader out;
  Logger logger(out.fd(), [] { return kTime; });
  SetDefault(&logger);
  EXPECT_EQ(&Default(), &logger);
  Info("no github token provided, skipping comment on PR");
  Default().Log(Level::Error, "bad", {{"error", "bad"}});
  // The default refers to this very local logger, as the address check above shows, so it must be
  // replaced before the logger goes out of scope.
  SetDefault(nullptr);
  EXPECT_NE(&Default(), &logger);
  EXPECT_EQ(out.Finish(),
            "{\"time\":\"2026-12-20T05:38:14Z\",\"level\":\"INFO\",\"msg\":\"no github token "
            "provided, skipping comment on PR\"}\n"
            "{\"time\":\"2026-12-20T05:38:14Z\",\"level\":\"ERROR\",\"msg\":\"bad\","
            "\"error\":\"bad\"}\n");
}

// Records far larger than a pipe's atomic write size, from many threads at once: every line
// must still be exactly one whole record.
TEST(Logger, ConcurrentRecordsNeverInterleave) {
  const ScopedTZ tz("UTC0");
  constexpr int kThreads = 8;
  constexpr int kRecords = 50;
  constexpr std::size_t kPayload = 100 * 1024;
  PipeReader out;
  Logger logger(out.fd(), [] { return kTime; });
  std::vector<std::string> payloads;
  // Each thread repeats a letter of its own, so a line mixing two records matches no expected
  // line.
  for (int t = 0; t < kThreads; ++t) payloads.emplace_back(kPayload, static_cast<char>('a' + t));
  {
    // The jthreads join at the end of this block, so all writes are over before Finish closes the
    // descriptor.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRecords; ++r) {
          logger.Log(Level::Info, "big", {{"thread", std::int64_t{t}}, {"data", payloads[t]}});
        }
      });
    }
  }
  std::map<std::string, int> seen;
  std::istringstream lines(out.Finish());
  for (std::string line; std::getline(lines, line);) ++seen[line];
  // A torn or merged line would add a further key. Eight distinct lines, each counted 50 times
  // below, account for all 400 records.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
  for (int t = 0; t < kThreads; ++t) {
    const std::string want =
        R"({"time":"2026-12-20T05:38:14Z","level":"INFO","msg":"big","thread":)" +
        std::to_string(t) + R"(,"data":")" + payloads[t] + "\"}";
    EXPECT_EQ(seen[want], kRecords) << "thread " << t;
  }
}

}  // namespace
}  // namespace tallyvane::log
