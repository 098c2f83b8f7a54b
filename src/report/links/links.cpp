// Link wrapping for report texts: a text escaped, and made a link when the request-URI rule
// or the e-mail address reader accepts it. Pure functions; no state.
#include <cstddef>
#include <string>
#include <string_view>

#include "report/links/links.h"
#include "report/report.h"
#include "report/report_internal.h"
#include "report/testing.h"

namespace tallyvane::report {
namespace {

// Picks a form for a text, then looks up that form's markup. The writer and the measurer take
// their markup from the same frame, so a size computed ahead agrees with the text written.
constexpr std::string_view kLinkStart = "<a href=\"";
constexpr std::string_view kLinkMiddle = "\" target=\"_blank\">";
constexpr std::string_view kMailLinkStart = "<a href=\"mailto:";
constexpr std::string_view kMailLinkMiddle = "\">";
constexpr std::string_view kLinkEnd = "</a>";

}  // namespace

namespace detail {

TextForm textForm(std::string_view s) {
  // The order matters where both rules accept: "/a@b" is a valid path and a valid address, and
  // becomes a Link.
  if (isRequestURI(s)) return TextForm::Link;
  if (parseSingleAddress(s)) return TextForm::MailLink;
  return TextForm::Plain;
}

TextFrame textFrame(TextForm form) {
  switch (form) {
    case TextForm::Link:
      return {kLinkStart, kLinkMiddle, kLinkEnd, true};
    case TextForm::MailLink:
      return {kMailLinkStart, kMailLinkMiddle, kLinkEnd, true};
    case TextForm::Plain:
      break;
  }
  return {{}, {}, {}, false};
}

void appendText(std::string& out, std::string_view s, TextForm form, Escaping escaping) {
  const TextFrame frame = textFrame(form);
  out += frame.before;
  // Taken after `before`, so the copy below holds only the escaped text.
  const std::size_t at = out.size();
  appendEscapedHTML(out, s, escaping);
  if (frame.twice) {
    const std::size_t escaped = out.size() - at;
    out += frame.middle;
    out.append(out, at, escaped);  // escaped once, copied
  }
  out += frame.after;
}

std::size_t textCodePoints(std::string_view s, TextForm form, Escaping escaping) {
  const TextFrame frame = textFrame(form);
  const std::size_t escaped = escapedCodePoints(s, escaping);
  // The markup is ASCII, so its bytes count as code points: a Link whose text escapes to 2 costs 9
  // + 2 + 18 + 2 + 4 = 35.
  return frame.before.size() + escaped + (frame.twice ? frame.middle.size() + escaped : 0) +
         frame.after.size();
}

// Keeps what `out` already holds; the escaping defaults to Html.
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
