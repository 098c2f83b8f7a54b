// RFC 2047 encoded words ("=?charset?B|Q?text?="), as they stand in the display names of
// e-mail addresses: base64 and Q decoding, and the three character sets we read. Pure
// functions; no state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "report/links/links.h"
#include "report/report_internal.h"
#include "support/digits.h"
#include "support/text.h"

namespace tallyvane::report::detail {
namespace {

// Decodes one encoded word to UTF-8 in two steps: base64 or Q turns the text into bytes, then the
// bytes are read in the named character set. A malformed word or a failed decoding gives the
// default result, a character set not read here gives BadCharset without text. The bytes come
// first, so bad base64 in an unknown character set counts as a failed decoding.
std::optional<std::string> decodeBase64(std::string_view in) {
  std::string s;
  for (char c : in) {
    if (c != '\r' && c != '\n') s += c;
  }
  if (s.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 4) {
    std::uint32_t bits = 0;
    int count = 0;  // data characters in this quantum
    for (; count < 4; ++count) {
      const char c = s[i + count];
      if (c == '=') {
        // Padding: only in the last quantum, after two or three data characters, to its end.
        if (count < 2 || i + 4 != s.size()) return std::nullopt;
        if (count == 2 && s[i + 3] != '=') return std::nullopt;
        break;
      }
      const int v = value(c);
      if (v < 0) return std::nullopt;
      bits = bits << 6 | static_cast<std::uint32_t>(v);
    }
    // Lines a short quantum up as if it were full, so the same shifts take its bytes from the top;
    // `count` characters carry `count - 1` bytes. "TQ==" gives 19 and 16, and one byte, 77, "M".
    bits <<= 6 * (4 - count);
    for (int k = 0; k < count - 1; ++k) out += static_cast<char>(bits >> (16 - 8 * k) & 0xFF);
  }
  return out;
}

std::optional<std::string> decodeQ(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '_') {
      out += ' ';
    } else if (c == '=') {
      // Both digits must lie within the text: "=E9" gives 14 * 16 + 9 = 233, while "=E" at the end
      // fails the whole text.
      if (!(i + 2 < s.size()) || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
        return std::nullopt;
      }
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else if ((c >= ' ' && c <= '~') || c == '\n' || c == '\r' || c == '\t') {
      out += static_cast<char>(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

// An RFC 2047 encoded word "=?charset?B|Q?text?=".
EncodedWord DecodeEncodedWord(std::string_view word) {
  std::size_t marks = 0;
  for (char c : word) marks += c == '?';
  // The shortest word, with one-letter charset and empty text, has 8 characters. Exactly four
  // marks leave two inside the delimiters, so both searches below succeed and the text holds no
  // "?".
  if (word.size() < 8 || !word.starts_with("=?") || !word.ends_with("?=") || marks != 4) {
    return {};
  }
  const std::string_view inner = word.substr(2, word.size() - 4);
  const std::size_t q1 = inner.find('?');
  const std::size_t q2 = inner.find('?', q1 + 1);
  const std::string_view charset = inner.substr(0, q1);
  const std::string_view encoding = inner.substr(q1 + 1, q2 - q1 - 1);
  const std::string_view text = inner.substr(q2 + 1);
  if (charset.empty() || encoding.size() != 1) return {};

  std::optional<std::string> bytes;
  if (encoding == "B" || encoding == "b") {
    bytes = decodeBase64(text);
  } else if (encoding == "Q" || encoding == "q") {
    bytes = decodeQ(text);
  }
  // Also taken for an encoding letter other than B or Q, which leaves `bytes` unset.
  if (!bytes) return {};

  EncodedWord out{EncodedWordKind::Encoded, {}};
  if (EqualFoldASCII(charset, "utf-8")) {
    out.text = std::move(*bytes);
  } else if (EqualFoldASCII(charset, "iso-8859-1")) {
    // Each byte is its own code point here, 0xE9 being U+00E9; the cast keeps high bytes from
    // turning negative where char is signed.
    for (char c : *bytes) AppendUTF8(out.text, static_cast<unsigned char>(c));
  } else if (EqualFoldASCII(charset, "us-ascii")) {
    for (char c : *bytes) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        // A byte outside ASCII costs only itself, not the whole word.
        AppendUTF8(out.text, kReplacementChar);
      } else {
        out.text += c;
      }
    }
  } else {
    return {EncodedWordKind::BadCharset, {}};
  }
  return out;
}

}  // namespace tallyvane::report::detail
