// Link wrapping for report texts: a text escaped, and made a link when the request-URI rule
// or the e-mail address reader accepts it. Pure functions; no state.
#include <cstddef>
#include <string>
#include <string_view>

#include "report/report.h"
#include "report/report_internal.h"

namespace tallyvane::report {
namespace {

// Escapes a text and, where its form allows, wraps it in a link to itself. The form is chosen
// apart from writing and measuring, so a caller can settle it once and pass it to both. The size
// is computed from the same constants the writer uses, so a change to the markup must reach both.
constexpr std::string_view kLinkStart = "<a href=\"";
constexpr std::string_view kLinkMiddle = "\" target=\"_blank\">";
constexpr std::string_view kMailLinkStart = "<a href=\"mailto:";
constexpr std::string_view kMailLinkMiddle = "\">";
constexpr std::string_view kLinkEnd = "</a>";

void appendLink(std::string& out, std::string_view prefix, std::string_view href,
                std::string_view middle, std::string_view text) {
  out += prefix;
  // Escaped here as well: a bare quote would end the attribute early.
  detail::appendEscapedHTML(out, href);
  out += middle;
  detail::appendEscapedHTML(out, text);
  out += kLinkEnd;
}

}  // namespace

namespace detail {

TextForm textForm(std::string_view s) {
  // Tested first, so a text both readers accept becomes a web link.
  if (isRequestURI(s)) return TextForm::Link;
  if (parseSingleAddress(s)) return TextForm::MailLink;
  return TextForm::Plain;
}

void appendText(std::string& out, std::string_view s, TextForm form) {
  switch (form) {
    case TextForm::Link:
      appendLink(out, kLinkStart, s, kLinkMiddle, s);
      return;
    case TextForm::MailLink:
      appendLink(out, kMailLinkStart, s, kMailLinkMiddle, s);
      return;
    case TextForm::Plain:
      appendEscapedHTML(out, s);
      return;
  }
}

std::size_t textCodePoints(std::string_view s, TextForm form) {
  const std::size_t escaped = escapedCodePoints(s);
  switch (form) {
    case TextForm::Link:
      // The text counts twice, as target and as label; the markup is ASCII, so bytes equal code
      // points. Twenty plain characters give 9 + 20 + 18 + 20 + 4 = 71.
      return kLinkStart.size() + escaped + kLinkMiddle.size() + escaped + kLinkEnd.size();
    case TextForm::MailLink:
      return kMailLinkStart.size() + escaped + kMailLinkMiddle.size() + escaped + kLinkEnd.size();
    case TextForm::Plain:
      break;
  }
  return escaped;
}

void appendWrappedLinks(std::string& out, std::string_view s) {
  appendText(out, s, textForm(s));
}

}  // namespace detail

std::string validateAndWrapLinks(std::string_view s) {
  std::string out;
  detail::appendWrappedLinks(out, s);
  return out;
}

}  // namespace tallyvane::report
