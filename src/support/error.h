// Error values: a message plus an optional cause, returned through std::expected.
// Immutable once made; safe to copy and share between threads.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tallyvane {

// An error is the full text a user sees plus, when it wraps another error, that error
// kept whole so a caller can still recognise it (for example by its errno).
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Wraps `cause`: the message is `prefix` followed by the cause's message, and the
  // cause stays reachable through Cause().
  static Error Wrap(std::string_view prefix, Error cause);

  // An operating-system error: "OP PATH: description", the description being
  // strerror(err) with its first letter in lower case ("open out/x: permission denied").
  static Error System(std::string_view op, std::string_view path, int err);

  const std::string& Message() const { return message_; }
  const Error* Cause() const { return cause_.get(); }
  // The errno of a System error, or of the first System error among the causes; 0 if none.
  int Errno() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  int errno_ = 0;
};

// strerror(err) with its first letter in lower case, e.g. "no such file or directory".
std::string SystemDescription(int err);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace tallyvane
