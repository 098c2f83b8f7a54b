// Text helpers: UTF-8 decoding and repair, quoting, percent-encoding, ASCII case and blanks,
// and the masking of secrets in every spelling a server may echo them in.
#include "support/text.h"

#include <array>
#include <cstdint>

#include "support/byte_scan.h"
#include "support/digits.h"

namespace tallyvane {

// The lead byte fixes the sequence length, the smallest code point that length may carry and the
// first payload bits; each continuation byte then adds six more. For C3 A9 the value starts as 3
// and becomes 3 * 64 + 0x29 = 0xE9. The first byte is read without a check, so *pos must be below
// s.size(), and *cp is written only on success.
bool DecodeUTF8(std::string_view s, std::size_t* pos, char32_t* cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const std::size_t i = *pos;
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    *cp = b0;
    *pos = i + 1;
    return true;
  }
  int len;
  char32_t min;
  char32_t value;
  // C0 and C1 could only start overlong two-byte forms, so the range opens at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, value = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, value = b0 & 0x07;
  } else {
    *pos = i + 1;
    return false;
  }
  // Has to come before the loop, which reads up to s[i + len - 1] without looking at the size
  // again.
  if (i + len > s.size()) {
    *pos = i + 1;
    return false;
  }
  for (int k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      *pos = i + 1;
      return false;
    }
    value = (value << 6) | (b & 0x3F);
  }
  // The right shape does not make a valid value: E0 80 80 gives 0, below the 0x800 a three-byte
  // form must reach, and F4 90 80 80 gives 0x110000, past the last code point.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    *pos = i + 1;
    return false;
  }
  *cp = value;
  *pos = i + len;
  return true;
}

std::size_t CodePointCount(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    // The result can be ignored because the position moves on either way, by a whole sequence or
    // by one byte, so C3 A9 FF counts as two.
    DecodeUTF8(s, &i, &cp);
  }
  return count;
}

std::size_t CodePointPrefix(std::string_view s, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < s.size() && count < limit; ++count) {
    char32_t cp;
    DecodeUTF8(s, &pos, &cp);
  }
  return pos;
}

void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string RepairUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    char32_t cp;
    if (DecodeUTF8(s, &i, &cp)) {
      out.append(s.substr(start, i - start));
    } else {
      AppendUTF8(out, kReplacementChar);
    }
  }
  return out;
}

namespace {

// Close to Go's unicode.IsPrint without its tables: controls, separators other than the
// ASCII space, format characters, surrogates, private use and noncharacters are not
// printable; everything else above ASCII is taken as printable.
bool isPrintable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp < 0x7F) return true;
  if (cp <= 0xA0 || cp == 0xAD) return false;
  if (cp == 0x061C || cp == 0x180E || cp == 0x1680) return false;
  if ((cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F)) return false;
  if ((cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
  // The mask ignores the plane and the lowest bit, so it catches the last two code points of each
  // plane, such as U+FFFE and U+1FFFF.
  if ((cp & 0xFFFE) == 0xFFFE || (cp >= 0xFDD0 && cp <= 0xFDEF)) return false;
  if (cp >= 0xE0000) return false;
  return true;
}

void appendHexEscape(std::string& out, char kind, std::uint32_t value, int digits) {
  out += '\\';
  out += kind;
  AppendHex(out, value, digits);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    char32_t cp;
    // A failed decode has consumed exactly one byte, so s[start] is the offending one. A properly
    // encoded U+FFFD in the input does not come here and is kept as it is.
    if (!DecodeUTF8(s, &i, &cp)) {
      appendHexEscape(out, 'x', static_cast<unsigned char>(s[start]), 2);
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (isPrintable(cp)) {
      out.append(s.substr(start, i - start));
    } else if (cp < 0x20 || cp == 0x7F) {
      appendHexEscape(out, 'x', cp, 2);
    } else if (cp < 0x10000) {
      // Controls such as U+0085 land here and get four digits, because \x85 is how a raw invalid
      // byte is written above.
      appendHexEscape(out, 'u', cp, 4);
    } else {
      appendHexEscape(out, 'U', cp, 8);
    }
  }
  out += '"';
  return out;
}

std::string PercentEncode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    // Where char is signed, a byte above 0x7F would otherwise reach AppendHex sign-extended.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      AppendHex(out, c, 2, /*upper=*/true);
    }
  }
  return out;
}

namespace {

char lowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

// The result is a view into the caller's storage and must not outlive it. Line breaks are not
// blanks here and stay.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Join(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

namespace {

constexpr std::string_view kMask = "[redacted]";

// The value of the `digits` hex digits of `text` at `at`, or -1.
int hexAt(std::string_view text, std::size_t at, std::size_t digits) {
  // The -1 for text that ends too early is the same as for a bad digit; being negative, it never
  // equals the byte that callers compare it with.
  if (at + digits > text.size()) return -1;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = HexValue(text[at + i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// The length of the HTML character reference at `at` ("&#115;", "&#x73;", any case, leading
// zeros, the ";" left out as browsers allow) when it stands for `byte`, else 0.
std::size_t charReferenceTo(std::string_view text, std::size_t at, unsigned char byte) {
  // substr throws when `at` lies past the end; spelledByte checks that before it calls.
  if (text.substr(at, 2) != "&#") return 0;
  std::size_t i = at + 2;
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const std::size_t digits = i;
  unsigned value = 0;
  for (; i < text.size(); ++i) {
    const int d = hex ? HexValue(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
    if (d < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
    // Leading zeros leave the value at 0, so any number of them passes, and stopping once the
    // value exceeds the byte keeps a long run of digits from overflowing it.
    if (value > byte) return 0;
  }
  // Without the first test "&#;" would pass as a reference to a zero byte. For 's', "&#x73;"
  // leaves i five bytes past `at` with the value 0x73, and the ";" makes the length 6.
  if (i == digits || value != byte) return 0;
  return i - at + (i < text.size() && text[i] == ';' ? 1 : 0);
}

// How many bytes of `text` from `at` spell the byte `c`: itself, %XX, a JSON escape or an
// HTML character reference.
std::size_t spelledByte(std::string_view text, std::size_t at, char c) {
  if (at >= text.size()) return 0;
  const auto byte = static_cast<unsigned char>(c);
  if (text[at] == c) return 1;
  if (text[at] == '%' && hexAt(text, at + 1, 2) == byte) return 3;
  if (text[at] == '&' && byte < 0x80) return charReferenceTo(text, at, byte);
  if (text[at] != '\\' || at + 1 >= text.size()) return 0;
  const char e = text[at + 1];
  if (e == c && (c == '/' || c == '"' || c == '\\')) return 2;
  if (e == 'u' && byte < 0x80 && hexAt(text, at + 2, 4) == byte) return 6;
  return 0;
}

// The length of the spelling of `secret` that starts at `at`, or 0.
std::size_t spelledSecret(std::string_view text, std::size_t at, std::string_view secret) {
  std::size_t end = at;
  for (const char c : secret) {
    const std::size_t n = spelledByte(text, end, c);
    if (n == 0) return 0;
    end += n;
  }
  return end - at;
}

}  // namespace

std::string RedactSecret(std::string text, std::string_view secret) {
  // This also stops an empty secret, which find would match at every position.
  if (secret.size() < kMinSecretLength) return text;
  for (auto at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kMask.size())) {
    text.replace(at, secret.size(), kMask);
  }
  return text;
}

bool HoldsSecret(std::string_view text, std::string_view secret) {
  secret = TrimBlanks(secret);
  // Every spelling is at least as long as the secret and starts with its first byte, a
  // percent sign, a backslash or an ampersand.
  if (secret.size() < kMinSecretLength || text.size() < secret.size()) return false;
  const char first[] = {secret.front(), '%', '\\', '&', '\0'};
  std::array<std::uint8_t, 256> isFirst{};
  for (const char c : std::string_view(first, 4)) isFirst[static_cast<unsigned char>(c)] = 1;
  for (std::size_t at = FindAnyOf(text, 0, first, isFirst); at < text.size();
       at = FindAnyOf(text, at + 1, first, isFirst)) {
    if (spelledSecret(text, at, secret) > 0) return true;
  }
  return false;
}

std::string RedactEach(std::string text, std::span<const std::string> secrets) {
  for (const std::string& secret : secrets) text = RedactSecrets(std::move(text), {secret});
  return text;
}

std::string RedactSecrets(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) {
    // Trimming comes before the length test, so seven bytes padded with blanks still count as too
    // short.
    secret = TrimBlanks(secret);
    if (secret.size() < kMinSecretLength) continue;
    // Every spelling starts with the first byte itself, a percent sign, a backslash or an
    // ampersand, so the scan can skip ahead to those.
    const char first[] = {secret.front(), '%', '\\', '&', '\0'};
    if (text.find_first_of(first) == std::string::npos) continue;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t next = text.find_first_of(first, i);
      if (next == std::string::npos) {
        out.append(text, i);
        break;
      }
      out.append(text, i, next - i);
      if (const std::size_t n = spelledSecret(text, next, secret); n > 0) {
        out += kMask;
        i = next + n;
      } else {
        // Only this one byte is passed over, so a spelling that begins at the very next byte is
        // still found.
        out += text[next];
        i = next + 1;
      }
    }
    // The next secret is looked for in the text as masked so far.
    text = std::move(out);
  }
  return text;
}

std::string EscapeControls(std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  const auto plain = [](unsigned char b) { return b >= 0x20 ? b < 0x7F : b == '\n' || b == '\t'; };
  std::string out;
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (plain(b)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    char32_t cp = b;
    const bool valid = b < 0x80 ? (++i, true) : DecodeUTF8(text, &i, &cp);
    // Valid text past the C1 block, and invalid bytes that no 8-bit terminal reads as a C1
    // control, stay as they are (a JSON record shows the latter as U+FFFD).
    if (valid ? cp >= 0xA0 : b >= 0xA0) continue;
    if (out.empty()) out.reserve(text.size() + 16);
    out.append(text, run, start - run);
    run = i;
    // An invalid byte stands for itself; a control, valid or C1, for its code point.
    const unsigned value = valid ? static_cast<unsigned>(cp) : b;
    out += "\\x";
    out += kHex[value >> 4];
    out += kHex[value & 0xF];
  }
  if (run == 0) return std::string(text);
  out.append(text, run);
  return out;
}

std::string QuoteBody(std::string_view body) {
  if (body.size() <= kMaxQuotedBody) return std::string(body);
  // body[cut] is the first byte left out, and it exists because the body is longer than the limit.
  std::size_t cut = kMaxQuotedBody;
  // Back over continuation bytes to the lead byte of the character that does not fit whole.
  for (int back = 0; back < 3 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80; ++back) {
    --cut;
  }
  // In valid UTF-8 a lead byte is at most three steps back. If a continuation byte is still there,
  // the body is not UTF-8 at this point and the cut returns to the full limit.
  if ((static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) cut = kMaxQuotedBody;
  std::string out(body.substr(0, cut));
  // The count runs from the final cut: if a three-byte character starts at 65535 in a body of
  // 65600 bytes, 65535 are kept and 65 are reported.
  out += "\xE2\x80\xA6 (" + std::to_string(body.size() - cut) + " more bytes)";
  return out;
}

}  // namespace tallyvane
