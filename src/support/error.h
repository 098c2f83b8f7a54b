// Error values: the message a user sees, returned through std::expected. Immutable once
// made; safe to copy and share between threads.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tallyvane {

// An error is the full text a user sees: its own words, then those of the errors it wraps.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Wraps `cause`: the message is `prefix` followed by the cause's message.
  static Error Wrap(std::string_view prefix, Error cause);

  // An operating-system error: "OP PATH: description", the description being
  // strerror(err) with its first letter in lower case ("open out/x: permission denied").
  static Error System(std::string_view op, std::string_view path, int err);

  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};

// strerror(err) with its first letter in lower case, e.g. "no such file or directory".
std::string SystemDescription(int err);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected(std::move(error));
}

}  // namespace tallyvane
