// JSON-lines logger: one record per line on a file descriptor, each record written with
// a single write(2) under a mutex, so records from any thread never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace tallyvane::log {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// One attribute of a record. Texts are what the tool logs; numbers and booleans exist for
// completeness of the line format.
struct Attr {
  std::string_view key;
  std::variant<std::string_view, std::int64_t, bool> value;
};

using Clock = std::function<std::chrono::system_clock::time_point()>;

class Logger {
 public:
  // Writes to `fd`; `clock` gives each record's time (defaults to the system clock).
  explicit Logger(int fd, Clock clock = nullptr);

  // Formats one record and writes it; records below Info are dropped.
  void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});

  // With `on`, a record that a workflow runner could take as a command is written inside a
  // command fence (support/workflow_commands.h). Off until set.
  void FenceCommands(bool on) { fence_ = on; }

 private:
  int fd_;
  Clock clock_;
  bool fence_ = false;
  std::mutex mu_;
};

// The process-wide default logger. Until SetDefault is called (or after SetDefault(nullptr)),
// records go to standard output. `logger` must outlive its use as the default.
Logger& Default();
void SetDefault(Logger* logger);

inline void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Default().Log(Level::Info, msg, attrs);
}
inline void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Default().Log(Level::Warn, msg, attrs);
}

// RFC 3339 local time with up to nine fraction digits, trailing zeros dropped, "Z" for a
// zero offset ("2026-12-20T05:38:14.5+01:00").
std::string FormatRFC3339(std::chrono::system_clock::time_point time);

}  // namespace tallyvane::log
