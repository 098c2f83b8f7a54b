// Small text helpers shared by every subsystem: UTF-8 decoding and repair, Go-style
// quoting, percent-encoding. Pure functions; no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyvane {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one UTF-8 sequence of `s` at `*pos`. On success stores the code point in *cp,
// advances *pos past the sequence and returns true. On an invalid sequence (bad lead byte,
// truncated, overlong, surrogate, beyond U+10FFFF) advances *pos by exactly one byte and
// returns false, so each offending byte can be replaced on its own.
bool DecodeUTF8(std::string_view s, std::size_t* pos, char32_t* cp);

// Appends the UTF-8 encoding of `cp` (which must be a valid scalar value).
void AppendUTF8(std::string& out, char32_t cp);

// Returns `s` with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string RepairUTF8(std::string_view s);

// Go's %q: `s` in double quotes; \" and \\ escaped; \a \b \f \n \r \t \v for those controls;
// other non-printable characters as \xXX, \uXXXX or \UXXXXXXXX; invalid bytes as \xXX.
std::string Quote(std::string_view s);

// Every byte except A-Z a-z 0-9 - . _ ~ becomes %XX with upper-case hex digits; the result
// is safe as one URL path segment and as one query value.
std::string PercentEncode(std::string_view s);

}  // namespace tallyvane
