// The JSON literals as every reader of JSON text scans them: string literals with their
// escapes and UTF-8 repair, and number literals by JSON's grammar. Pure; no shared state.
#include "support/json.h"

#include "support/byte_scan.h"
#include "support/digits.h"
#include "support/text.h"

namespace tallyvane::json {
namespace {

// Four hexadecimal digits at text[*pos], moving *pos past those read.
LiteralEnd readHex4(std::string_view text, std::size_t* pos, unsigned* value) {
  *value = 0;
  for (int k = 0; k < 4; ++k, ++*pos) {
    if (*pos >= text.size()) return LiteralEnd::InputEnd;
    const int digit = HexValue(text[*pos]);
    if (digit < 0) return LiteralEnd::BadHexEscape;
    *value = *value * 16 + static_cast<unsigned>(digit);
  }
  return LiteralEnd::Closed;
}

// The escape at text[*pos] (just past the backslash), appended to `out` as UTF-8.
LiteralEnd readEscape(std::string_view text, std::size_t* pos, std::string& out) {
  if (*pos >= text.size()) return LiteralEnd::InputEnd;
  // Single-letter escapes and what they stand for, position by position.
  constexpr std::string_view kLetters = "\"\\/bfnrt";
  constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
  const char c = text[*pos];
  if (const std::size_t letter = kLetters.find(c); letter != std::string_view::npos) {
    ++*pos;
    out += kMeanings[letter];
    return LiteralEnd::Closed;
  }
  if (c != 'u') return LiteralEnd::BadEscape;
  ++*pos;
  unsigned unit = 0;
  if (LiteralEnd end = readHex4(text, pos, &unit); end != LiteralEnd::Closed) return end;
  char32_t cp = unit;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A high surrogate pairs only with an immediately following low-surrogate escape;
    // otherwise it stands alone and whatever follows is read on its own.
    const std::size_t save = *pos;
    if (text.substr(*pos, 2) == "\\u") {
      *pos += 2;
      unsigned low = 0;
      if (readHex4(text, pos, &low) == LiteralEnd::Closed && low >= 0xDC00 && low <= 0xDFFF) {
        AppendUTF8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        return LiteralEnd::Closed;
      }
      *pos = save;
    }
    cp = kReplacementChar;
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    cp = kReplacementChar;
  }
  AppendUTF8(out, cp);
  return LiteralEnd::Closed;
}

}  // namespace

LiteralEnd ReadStringLiteral(std::string_view text, std::size_t* pos, std::string& out,
                             bool* decoded) {
  const std::size_t start = ++*pos;
  std::size_t run = start;  // bytes not yet copied, once decoding
  *decoded = false;
  while (true) {
    if (*pos >= text.size()) return LiteralEnd::InputEnd;
    const auto b = static_cast<unsigned char>(text[*pos]);
    if (b == '"') break;
    if (b == '\\') {
      if (!*decoded) out.reserve(out.size() + *pos - start + 16);
      *decoded = true;
      out.append(text, run, *pos - run);
      ++*pos;
      if (LiteralEnd end = readEscape(text, pos, out); end != LiteralEnd::Closed) return end;
      run = *pos;
    } else if (b < 0x20) {
      return LiteralEnd::ControlByte;
    } else if (b < 0x80) {
      *pos = FindJSONStringStop(text, *pos + 1);
    } else {
      const std::size_t at = *pos;
      char32_t cp;
      if (!DecodeUTF8(text, pos, &cp)) {
        *decoded = true;
        out.append(text, run, at - run);
        AppendUTF8(out, kReplacementChar);
        run = *pos;
      }
    }
  }
  if (*decoded) out.append(text, run, *pos - run);
  ++*pos;
  return LiteralEnd::Closed;
}

NumberEnd ScanNumberLiteral(std::string_view text, std::size_t* pos) {
  const auto digit = [&] { return *pos < text.size() && IsDigit(text[*pos]); };
  const auto digits = [&] {
    while (digit()) ++*pos;
  };
  if (text[*pos] == '-') {
    ++*pos;
    if (!digit()) return NumberEnd::NoDigit;
  }
  if (text[*pos] == '0') {
    ++*pos;
  } else {
    digits();
  }
  if (*pos < text.size() && text[*pos] == '.') {
    ++*pos;
    if (!digit()) return NumberEnd::NoFractionDigit;
    digits();
  }
  if (*pos < text.size() && (text[*pos] == 'e' || text[*pos] == 'E')) {
    ++*pos;
    if (*pos < text.size() && (text[*pos] == '+' || text[*pos] == '-')) ++*pos;
    if (!digit()) return NumberEnd::NoExponentDigit;
    digits();
  }
  return NumberEnd::Closed;
}

}  // namespace tallyvane::json
