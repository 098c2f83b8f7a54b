// What the report's own files share, and what its tests, fuzz targets and benchmark reach
// inside the report for. Not part of the report's interface (report.h).
#pragma once

#include <string>
#include <string_view>

namespace tallyvane::report::detail {

// The characters HTML escaping replaces, each with its reference. Every reference is ASCII,
// so it counts as many code points as bytes.
struct Entity {
  char character;
  std::string_view reference;
};
inline constexpr Entity kEntities[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&#34;"}, {'\'', "&#39;"},
};

enum class EncodedWordKind {
  Plain,       // not an encoded word (or a malformed one): taken as written
  Encoded,     // decoded into `text`
  BadCharset,  // a well-formed encoded word in a character set we do not read
};

struct EncodedWord {
  EncodedWordKind kind = EncodedWordKind::Plain;
  std::string text;  // UTF-8
};

// Reads `word` as an RFC 2047 encoded word "=?charset?B|Q?text?=" in UTF-8, ISO-8859-1 or
// US-ASCII (a byte from 0x80 up there becomes U+FFFD).
EncodedWord DecodeEncodedWord(std::string_view word);

}  // namespace tallyvane::report::detail
