// The link classifiers of the report: which texts become links and how a text is written in
// its form. A text is a link when it is a request URI (request_uri.cpp) or exactly one e-mail
// address (mail_address.cpp, its display name's RFC 2047 words read by encoded_word.cpp);
// links.cpp decides the form once and writes or measures the text in it. Internal to the
// report, like report_internal.h. Pure functions; no state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "report/report_internal.h"

namespace tallyvane::report::detail {

// The append-into-a-buffer form of validateAndWrapLinks (report/testing.h).
void appendWrappedLinks(std::string& out, std::string_view s);

// What validateAndWrapLinks makes of a text, decided once so that sizing and writing agree.
enum class TextForm : unsigned char {
  Plain,     // escaped only
  Link,      // a request URI: a link opening in a new tab
  MailLink,  // a single e-mail address: a mailto link
};
TextForm textForm(std::string_view s);
void appendText(std::string& out, std::string_view s, TextForm form,
                Escaping escaping = Escaping::Html);

// The markup around a text in `form`: `before`, the escaped text, and for a link `middle` and
// the escaped text again, then `after`. For writers that escape a long text in pieces.
struct TextFrame {
  std::string_view before, middle, after;
  bool twice;
};
TextFrame textFrame(TextForm form);

// Code points of `s` written in `form`, without writing it.
std::size_t textCodePoints(std::string_view s, TextForm form, Escaping escaping = Escaping::Html);

// Whether `s` is a URI of the kind an HTTP request line carries (absolute http, https or
// mailto URI, absolute path, or "*").
bool isRequestURI(std::string_view s);

struct MailAddress {
  std::string name;     // display name, RFC 2047 words decoded; empty when none
  std::string address;  // local part (unquoted), "@", domain
};

// Reads `s` as exactly one e-mail address (a bare addr-spec, an angle address or a group of
// one); nullopt when it is anything else.
std::optional<MailAddress> parseSingleAddress(std::string_view s);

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
