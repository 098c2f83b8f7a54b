// Small text helpers shared by every subsystem: UTF-8 decoding and repair, Go-style
// quoting, percent-encoding, ASCII case folding and blank trimming, masking of secrets.
// Pure functions; no state.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tallyvane {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one UTF-8 sequence of `s` at `*pos`. On success stores the code point in *cp,
// advances *pos past the sequence and returns true. On an invalid sequence (bad lead byte,
// truncated, overlong, surrogate, beyond U+10FFFF) advances *pos by exactly one byte and
// returns false, so each offending byte can be replaced on its own.
bool DecodeUTF8(std::string_view s, std::size_t* pos, char32_t* cp);

// The number of Unicode code points in `s`, each byte that is not part of valid UTF-8
// counting as one (it goes out as U+FFFD), so the figure is what a JSON body of `s` holds.
std::size_t CodePointCount(std::string_view s);

// The length in bytes of the first `limit` code points of `s`, counted as CodePointCount
// counts them (all of `s` when it holds no more).
std::size_t CodePointPrefix(std::string_view s, std::size_t limit);

// Appends the UTF-8 encoding of `cp` (which must be a valid scalar value).
void AppendUTF8(std::string& out, char32_t cp);

// Returns `s` with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string RepairUTF8(std::string_view s);

// Go's %q: `s` in double quotes; \" and \\ escaped; \a \b \f \n \r \t \v for those controls;
// other non-printable characters as \xXX, \uXXXX or \UXXXXXXXX; invalid bytes as \xXX.
std::string Quote(std::string_view s);

// `text` as a terminal or a log reader may be shown it: each C0 control but line feed and
// tab, DEL, each C1 control (U+0080 to U+009F, written with its code point) and each byte
// 0x80 to 0x9F that is not part of valid UTF-8 becomes \xHH with lower-case hex digits;
// everything else, a backslash included, is unchanged. Use it for every text of a log record
// or an error line.
std::string EscapeControls(std::string_view text);

// Every byte except A-Z a-z 0-9 - . _ ~ becomes %XX with upper-case hex digits; the result
// is safe as one URL path segment and as one query value.
std::string PercentEncode(std::string_view s);

// Whether `a` and `b` are equal when ASCII letters are compared without regard to case;
// other bytes must match exactly.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// `s` with A-Z turned into a-z; every other byte unchanged.
std::string LowerASCII(std::string_view s);

// `s` without the spaces and tabs at either end.
std::string_view TrimBlanks(std::string_view s);

// `parts` in order with `separator` between each two.
std::string Join(std::span<const std::string> parts, std::string_view separator);

// The shortest secret RedactSecret masks.
inline constexpr std::size_t kMinSecretLength = 8;

// `text` with every occurrence of `secret` replaced by "[redacted]", scanning on after each
// mask so a secret that is part of the mask cannot match again. Secrets shorter than 8 bytes
// are left alone: masking them would garble ordinary text, and no real credential is that
// short.
std::string RedactSecret(std::string text, std::string_view secret);

// `text` with each secret of `secrets` masked as RedactSecret does, in every form a server
// may echo it in: trimmed of the blanks a user left around it, JSON-escaped (any character
// as \uXXXX, "/" as "\/"), percent-encoded (either case of hex digit) and as HTML character
// references (&#115; or &#x73;, leading zeros, no ";"), each character in any of these forms.
// Use it for every text that can hold what a server chose.
std::string RedactSecrets(std::string text, std::initializer_list<std::string_view> secrets);

// `text` with each of `secrets` masked in turn, as RedactSecrets masks one: the run's
// credentials out of any text it shows.
std::string RedactEach(std::string text, std::span<const std::string> secrets);

// Whether RedactSecrets(text, {secret}) would mask anything, found without building the
// masked text: for scanning megabytes that rarely hold a secret.
bool HoldsSecret(std::string_view text, std::string_view secret);

// How much of a response body an error text quotes.
inline constexpr std::size_t kMaxQuotedBody = 65536;

// `body` as an error text quotes it: whole when it has at most kMaxQuotedBody bytes, else its
// first kMaxQuotedBody bytes, cut back to a UTF-8 character boundary, followed directly by
// "… (N more bytes)".
std::string QuoteBody(std::string_view body);

}  // namespace tallyvane
