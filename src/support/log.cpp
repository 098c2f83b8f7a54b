// JSON-lines logger. A record is formatted into one buffer outside the lock, then written
// with one write(2) under the lock, so concurrent records never share a line.
#include "support/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "support/io.h"
#include "support/json.h"
#include "support/local_time.h"
#include "support/log_internal.h"
#include "support/text.h"
#include "support/workflow_commands.h"

namespace tallyvane::log {

namespace {

using std::chrono::system_clock;

// slog's level names: the four named levels, others as the next lower name plus the offset.
std::string levelName(Level level) {
  const int value = static_cast<int>(level);
  const auto named = [value](const char* name, Level base) {
    const int delta = value - static_cast<int>(base);
    std::string text = name;
    if (delta != 0) text += (delta > 0 ? "+" : "") + std::to_string(delta);
    return text;
  };
  if (value < static_cast<int>(Level::Info)) return named("DEBUG", Level::Debug);
  if (value < static_cast<int>(Level::Warn)) return named("INFO", Level::Info);
  if (value < static_cast<int>(Level::Error)) return named("WARN", Level::Warn);
  return named("ERROR", Level::Error);
}

void appendValue(std::string& out, const std::variant<std::string_view, std::int64_t, bool>& v) {
  if (const auto* text = std::get_if<std::string_view>(&v)) {
    json::AppendString(out, EscapeControls(*text));
  } else if (const auto* number = std::get_if<std::int64_t>(&v)) {
    out += std::to_string(*number);
  } else {
    out += std::get<bool>(v) ? "true" : "false";
  }
}

std::atomic<Logger*> defaultLogger{nullptr};

}  // namespace

std::string FormatRFC3339(system_clock::time_point time) {
  using namespace std::chrono;
  // Floor, not truncate, so times before the epoch keep a fraction in [0, 1).
  const auto secs = floor<seconds>(time);
  long long nanos = duration_cast<nanoseconds>(time - secs).count();
  // A time_point of nanoseconds spans a few centuries, all of which a calendar holds.
  const LocalTime local = ToLocalTime(secs.time_since_epoch().count()).value_or(LocalTime{});
  std::string out = FormatDateTime(local, 'T');
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09lld", nanos);
    std::string_view digits = frac;
    digits.remove_suffix(digits.size() - 1 - digits.find_last_not_of('0'));
    out += '.';
    out += digits;
  }
  out += local.offset == 0 ? std::string("Z") : FormatOffset(local.offset, ":");
  return out;
}

Logger::Logger(int fd, Clock clock) : fd_(fd), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return system_clock::now(); };
}

namespace detail {

std::string Format(Level level, std::string_view msg, std::initializer_list<Attr> attrs,
                   system_clock::time_point time) {
  std::string line = "{\"time\":";
  json::AppendString(line, FormatRFC3339(time));
  line += ",\"level\":";
  json::AppendString(line, levelName(level));
  line += ",\"msg\":";
  json::AppendString(line, EscapeControls(msg));
  for (const Attr& attr : attrs) {
    line += ',';
    json::AppendString(line, EscapeControls(attr.key));
    line += ':';
    appendValue(line, attr.value);
  }
  line += "}\n";
  return line;
}

}  // namespace detail

void Logger::Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  if (level < Level::Info) return;
  std::string line = detail::Format(level, msg, attrs, clock_());
  if (fence_) line = workflow::Fence(std::move(line));
  const std::lock_guard lock(mu_);
  // A logger has nowhere to report its own failure; a record that cannot be written is lost.
  WriteAll(fd_, line);
}

Logger& Default() {
  if (Logger* logger = defaultLogger.load(std::memory_order_acquire)) return *logger;
  static Logger fallback(STDOUT_FILENO);
  return fallback;
}

void SetDefault(Logger* logger) {
  defaultLogger.store(logger, std::memory_order_release);
}

}  // namespace tallyvane::log
