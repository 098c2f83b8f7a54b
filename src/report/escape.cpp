// HTML escaping of report texts, and its size in code points or bytes without writing it. Pure
// functions; the only shared data is a constant table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/report.h"
#include "report/report_internal.h"
#include "report/testing.h"
#include "support/byte_scan.h"
#include "support/text.h"

namespace tallyvane::report {
namespace {

constexpr std::size_t kHtmlEntities = std::size(detail::kEntities);

// For each byte, its index in kEntities plus one, or with `lineBreaks` kHtmlEntities plus one
// plus its index in kLineBreakEntities; 0 for the bytes that stay as they are.
constexpr std::array<std::uint8_t, 256> entityTable(bool lineBreaks) {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t i = 0; i < kHtmlEntities; ++i) {
    table[static_cast<unsigned char>(detail::kEntities[i].character)] =
        static_cast<std::uint8_t>(i + 1);
  }
  for (std::size_t i = 0; lineBreaks && i < std::size(detail::kLineBreakEntities); ++i) {
    table[static_cast<unsigned char>(detail::kLineBreakEntities[i].character)] =
        static_cast<std::uint8_t>(kHtmlEntities + i + 1);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kEntityOf = entityTable(false);
constexpr std::array<std::uint8_t, 256> kMarkdownEntityOf = entityTable(true);

const std::array<std::uint8_t, 256>& tableFor(detail::Escaping escaping) {
  return escaping == detail::Escaping::Markdown ? kMarkdownEntityOf : kEntityOf;
}

// The reference of a nonzero table entry.
std::string_view referenceOf(std::uint8_t entity) {
  return entity <= kHtmlEntities ? detail::kEntities[entity - 1].reference
                                 : detail::kLineBreakEntities[entity - 1 - kHtmlEntities].reference;
}

// The index of the next byte at or after `from` that escaping replaces, or s.size().
inline std::size_t nextEscaped(std::string_view s, std::size_t from, bool markdown) {
  static_assert(std::size(detail::kEntities) == 5 && std::size(detail::kLineBreakEntities) == 2);
  constexpr char kHtml[] = {detail::kEntities[0].character, detail::kEntities[1].character,
                            detail::kEntities[2].character, detail::kEntities[3].character,
                            detail::kEntities[4].character, '\0'};
  constexpr char kMarkdown[] = {
      detail::kEntities[0].character,          detail::kEntities[1].character,
      detail::kEntities[2].character,          detail::kEntities[3].character,
      detail::kEntities[4].character,          detail::kLineBreakEntities[0].character,
      detail::kLineBreakEntities[1].character, '\0'};
  return markdown ? FindAnyOf(s, from, kMarkdown, kMarkdownEntityOf)
                  : FindAnyOf(s, from, kHtml, kEntityOf);
}

}  // namespace

namespace detail {

void appendEscapedHTML(std::string& out, std::string_view s, Escaping escaping) {
  const std::array<std::uint8_t, 256>& entityOf = tableFor(escaping);
  const bool markdown = escaping == Escaping::Markdown;
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = nextEscaped(s, 0, markdown); i < s.size();
       i = nextEscaped(s, i + 1, markdown)) {
    out.append(s, run, i - run);
    out += referenceOf(entityOf[static_cast<unsigned char>(s[i])]);
    run = i + 1;
  }
  out.append(s, run);
}

std::size_t escapedCodePoints(std::string_view s, Escaping escaping) {
  const std::array<std::uint8_t, 256>& entityOf = tableFor(escaping);
  std::size_t extra = 0;  // what the references add beyond the character they replace
  for (char c : s) {
    const std::uint8_t entity = entityOf[static_cast<unsigned char>(c)];
    if (entity != 0) extra += referenceOf(entity).size() - 1;
  }
  return CodePointCount(s) + extra;
}

std::size_t escapedBytes(std::string_view s) {
  std::size_t extra = 0;
  for (char c : s) {
    const std::uint8_t entity = kEntityOf[static_cast<unsigned char>(c)];
    if (entity != 0) extra += kEntities[entity - 1].reference.size() - 1;
  }
  return s.size() + extra;
}

}  // namespace detail

std::string escapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  detail::appendEscapedHTML(out, s);
  return out;
}

std::string escapeHTMLForMarkdown(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  detail::appendEscapedHTML(out, s, detail::Escaping::Markdown);
  return out;
}

}  // namespace tallyvane::report
