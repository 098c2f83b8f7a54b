// Errors as values: a cause wrapped under a prefix, and "OP PATH: reason" texts of system errors.
#include "support/error.h"

#include <cctype>
#include <cstring>

namespace tallyvane {

Error Error::Wrap(std::string_view prefix, Error cause) {
  return Error(std::string(prefix) + cause.message_);
}

Error Error::System(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += SystemDescription(err);
  return Error(std::move(text));
}

std::string SystemDescription(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace tallyvane
