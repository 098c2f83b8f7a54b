// The tool's one JSON reader and its small writer. The reader is our own because the rules
// we must meet (lossy repair of invalid UTF-8 and lone surrogates, a BOM rejected, a depth
// limit of 10000 without recursion) are not what the packaged libraries do.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"

namespace tallyvane::json {

struct Value;
using Member = std::pair<std::string, Value>;

// A decoded JSON value. Objects keep their members in text order; a repeated key keeps
// its last value, placed where its last occurrence stood.
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;            // Number: the nearest double
  std::string text;             // String: the decoded UTF-8 text; Number: the literal as written
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object

  Value() = default;
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;
  // Copying and teardown walk deep trees iteratively, so a 10000-level chain cannot
  // exhaust the stack.
  Value(const Value& other);
  Value& operator=(const Value& other);
  ~Value();

  bool IsNull() const { return kind == Kind::Null; }
  bool IsObject() const { return kind == Kind::Object; }
  bool IsArray() const { return kind == Kind::Array; }
  bool IsString() const { return kind == Kind::String; }
  bool IsNumber() const { return kind == Kind::Number; }

  // For decoding records: the last member whose key equals `key` exactly or without regard
  // to ASCII letter case (a later occurrence overwrites an earlier one, as field decoding
  // does); nullptr when none, or when this is no object.
  const Value* Find(std::string_view key) const;
};

// JSON's white space between tokens: space, tab, line feed and carriage return only.
constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The JSON name of a kind: "null", "boolean", "number", "string", "array" or "object".
std::string KindName(Value::Kind kind);

// Decodes `text`, which must hold exactly one JSON value (RFC 8259) with optional blanks
// around it. At most 10000 arrays and objects may be open at once. Invalid UTF-8 bytes and
// unpaired surrogate escapes become U+FFFD. On failure the error says what was unexpected
// and at which byte offset.
Result<Value> Parse(std::string_view text);

inline constexpr std::size_t kMaxDepth = 10000;

// How reading a string literal ended.
enum class LiteralEnd : unsigned char {
  Closed,        // at its closing quote
  InputEnd,      // the text ended first
  ControlByte,   // at a byte below 0x20
  BadEscape,     // at the byte after a backslash that starts no escape
  BadHexEscape,  // at the byte of a "\u" escape that is no hexadecimal digit
};

// Reads the string literal whose opening quote is at text[*pos], as Parse does: escapes
// decoded, each invalid UTF-8 byte and unpaired surrogate escape as U+FFFD. For the readers
// that keep texts in place, `out` is left alone when the text is the bytes between the quotes
// as they stand; otherwise the text is appended to `out` and `*decoded` set. Closed leaves
// *pos just past the closing quote, any other end at the byte it names.
LiteralEnd ReadStringLiteral(std::string_view text, std::size_t* pos, std::string& out,
                             bool* decoded);

// How scanning a number literal ended: whole, or at the byte where a digit of its sign, its
// fraction or its exponent was wanted.
enum class NumberEnd : unsigned char { Closed, NoDigit, NoFractionDigit, NoExponentDigit };

// Scans the number literal whose "-" or first digit is at text[*pos] by JSON's grammar, as
// Parse does; a leading zero stands alone, what follows it is the caller's to judge. Closed
// leaves *pos just past the literal, any other end at the byte it names.
NumberEnd ScanNumberLiteral(std::string_view text, std::size_t* pos);

// Appends `s` as a JSON string: \" \\ \n \r \t, \u00xx for other controls, \u2028 and
// \u2029, \ufffd for each invalid UTF-8 byte; < > & and all else unchanged.
void AppendString(std::string& out, std::string_view s);

// What a compact form writes its own way: texts, numbers, the order of an object's members.
struct CompactForm {
  void (*string)(std::string& out, std::string_view text) = AppendString;
  void (*number)(std::string& out, const Value& number) = nullptr;  // nullptr: as written
  bool sortedMembers = false;  // by key bytes, which for UTF-8 is code point order
};

// `value` as compact JSON: no blanks between tokens, by default numbers as written, texts as
// AppendString writes them, members as read. Any depth the reader accepts (an explicit
// stack, not recursion).
std::string WriteCompact(const Value& value, const CompactForm& form = {});

}  // namespace tallyvane::json
