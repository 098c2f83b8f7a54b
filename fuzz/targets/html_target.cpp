// The summary document's fuzz target (the html harness): page and fragment against the
// layout rules written out plainly, their markup checked, and the fitted fragment against a
// cut read from the whole one. Returns the first broken invariant, or the empty text.
#include "targets/html_target.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/report.h"
#include "report/report_internal.h"
#include "report/testing.h"
#include "support/json.h"
#include "support/text.h"

namespace tallyvane::fuzz {
namespace reportfuzz {

bool isAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

Rune runeAt(std::string_view s, std::size_t i) {
  if (i >= s.size()) return {0, 0, true};
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  }
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1, false};
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char c = b(k);
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return {0xFFFD, 1, false};
    cp = cp << 6 | (c & 0x3F);
  }
  return {cp, n, true};
}

namespace {

constexpr std::string_view kTitlePrefix = "Braintrust Experiment Results: ";
constexpr std::string_view kRoot = "tvx-eval-root";
constexpr std::string_view kStyleRest =
    " {\n\t\tfont-family: Roboto, \"Helvetica Neue\", Helvetica, Arial, sans-serif;\n"
    "\t\tcolor: #161616 /* n900 */\n\t}\n\t.key {\n\t\tfont-weight: bold;\n\t\t\n\t}\n</style>";

using report::detail::kEntities;

// escapeHTML's references, and in a fragment also escapeHTMLForMarkdown's.
bool startsWithReference(std::string_view s) {
  for (const report::detail::Entity& e : kEntities) {
    if (s.starts_with(e.reference)) return true;
  }
  for (const report::detail::Entity& e : report::detail::kLineBreakEntities) {
    if (s.starts_with(e.reference)) return true;
  }
  return false;
}

// Nesting depth of a tree, the top level counting 1 when it is an array or object.
std::size_t depth(const json::Value& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json::Value*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [v, d] = pending.back();
    pending.pop_back();
    if (!v->IsArray() && !v->IsObject()) continue;
    deepest = std::max(deepest, d + 1);
    for (const json::Value& item : v->items) pending.emplace_back(&item, d + 1);
    for (const json::Member& m : v->members) pending.emplace_back(&m.second, d + 1);
  }
  return deepest;
}

// ---- The tree as nested lists, written plainly from the layout rules -----------------
// Recursive; the document harness keeps trees shallow enough for it.

// Shortest round-trip digits, laid out without an exponent.
std::string number(double d) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0);
  std::string out;
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int point = std::stoi(std::string(sci.substr(e + 1))) + 1;  // digits before the point
  const int n = static_cast<int>(digits.size());
  if (point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  if (point >= n) return out + digits + std::string(static_cast<std::size_t>(point - n), '0');
  return out + digits.substr(0, static_cast<std::size_t>(point)) + "." +
         digits.substr(static_cast<std::size_t>(point));
}

int rank(std::string_view key) {
  const auto& keys = report::detail::kRankedKeys;
  const auto* at = std::find(std::begin(keys), std::end(keys), key);
  return at == std::end(keys) ? 0 : static_cast<int>(at - std::begin(keys)) + 1;
}

std::string list(const json::Value& v, std::size_t depth);

// What follows an item's opening: a leaf after `lead`, or a nested list on its own lines.
std::string rest(const json::Value& v, std::size_t depth, std::string_view lead) {
  const std::string indent(depth, '\t');
  if (v.IsObject() || v.IsArray()) return "\n" + list(v, depth + 2) + "\n" + indent + "\t</li>\n";
  std::string leaf = v.IsString()   ? report::validateAndWrapLinks(v.text)
                     : v.IsNumber() ? number(v.number)
                                    : "Invalid";
  return std::string(lead) + leaf + "</li>\n";
}

// Objects ordered by rank, unranked keys first, ties in input order (the renderer's choice).
std::string list(const json::Value& v, std::size_t depth) {
  const std::string indent(depth, '\t');
  std::string out = indent + "<ul>\n";
  if (v.IsObject()) {
    std::vector<const json::Member*> members;
    for (const json::Member& m : v.members) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(),
                     [](const json::Member* a, const json::Member* b) {
                       return rank(a->first) < rank(b->first);
                     });
    for (const json::Member* m : members) {
      out += indent + "\t<li class=\"entry\" id=\"" + report::escapeHTML(m->first) +
             "\"><span class=\"key\"><strong>" + report::escapeHTML(m->first) + ":</strong></span>";
      out += rest(m->second, depth, " ");
    }
  } else {
    for (const json::Value& item : v.items) {
      out += indent + "\t<li>";
      out += rest(item, depth, "");
    }
  }
  return out + indent + "</ul>";
}

// ---- The document's markup --------------------------------------------------------------

// Reads one attribute value up to its closing quote at `*pos`; it must hold no markup.
bool attribute(std::string_view html, std::size_t* pos, std::string_view* value) {
  const std::size_t end = html.find('"', *pos);
  if (end == std::string_view::npos) return false;
  *value = html.substr(*pos, end - *pos);
  if (value->find_first_of("<>") != std::string_view::npos) return false;
  for (std::size_t i = value->find('&'); i != std::string_view::npos; i = value->find('&', i + 1)) {
    if (!startsWithReference(value->substr(i))) return false;
  }
  *pos = end;
  return true;
}

}  // namespace

std::string checkMarkup(std::string_view html) {
  static constexpr std::string_view kPlain[] = {
      "html", "head", "title", "style", "body", "details", "summary", "h1", "ul", "li", "strong",
  };
  std::vector<std::string> open;
  std::size_t lists = 0;
  bool inStyle = false;
  for (std::size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '>') return "stray '>' at " + std::to_string(i);
    if (c == '&' && !inStyle) {
      if (!startsWithReference(html.substr(i))) {
        return "'&' that is no reference at " + std::to_string(i);
      }
    }
    if (c != '<') continue;

    const std::size_t tagStart = i;
    const bool closing = html.substr(i + 1).starts_with('/');
    std::size_t p = i + (closing ? 2 : 1);
    std::string name;
    while (p < html.size() && isAlpha(html[p])) name += html[p++];
    if (p < html.size() && name == "h" && html[p] == '1') name += html[p++];
    std::string_view rest = html.substr(p);
    bool known = false;
    if (closing || name != "li" || rest.starts_with('>')) {
      for (std::string_view k : kPlain) known = known || k == name;
      known = known || (closing && (name == "div" || name == "span" || name == "a"));
      if (!rest.starts_with('>')) known = false;
    }
    if (!closing && name == "div" && rest.starts_with(" id=\"tvx-eval-root\">")) {
      known = true;
      p += std::string_view(" id=\"tvx-eval-root\"").size();
    } else if (!closing && name == "span" && rest.starts_with(" class=\"key\">")) {
      known = true;
      p += std::string_view(" class=\"key\"").size();
    } else if (!closing && name == "li" && rest.starts_with(" class=\"entry\" id=\"")) {
      p += std::string_view(" class=\"entry\" id=\"").size();
      std::string_view key;
      if (!attribute(html, &p, &key)) return "bad id attribute at " + std::to_string(i);
      const std::string label = "\"><span class=\"key\"><strong>" + std::string(key) + ":</strong>";
      if (!html.substr(p).starts_with(label))
        return "label differs from id at " + std::to_string(i);
      ++p;  // the quote; the label's own tags are checked as they come
      known = true;
    } else if (!closing && name == "a" && rest.starts_with(" href=\"")) {
      p += std::string_view(" href=\"").size();
      std::string_view href;
      if (!attribute(html, &p, &href)) return "bad href at " + std::to_string(i);
      if (html.substr(p).starts_with("\" target=\"_blank\">")) {
        p += std::string_view("\" target=\"_blank\"").size();
      } else {
        ++p;
      }
      known = true;
    }
    if (!known || p >= html.size() || html[p] != '>') {
      return "unknown markup at " + std::to_string(i) + ": " + std::string(html.substr(i, 40));
    }
    i = p;  // at the tag's '>'

    // List tags open their lines, indented two tabs per enclosing list, items one tab less.
    // A closing </li> opens its line only after a nested list; elsewhere it ends a value.
    const std::size_t lineStart = html.rfind('\n', tagStart) + 1;  // 0 on the first line
    const std::string_view lead = html.substr(lineStart, tagStart - lineStart);
    const bool afterList = html.substr(0, lineStart).ends_with("</ul>\n");
    if (name == "ul" || (name == "li" && (!closing || afterList))) {
      if (lists == 0 && (closing || name == "li")) return "list tag outside a list";
      const std::size_t want = name == "ul" ? 2 * (closing ? lists - 1 : lists) : 2 * lists - 1;
      if (lead.size() != want || lead.find_first_not_of('\t') != std::string_view::npos) {
        return "list tag with a wrong indent at " + std::to_string(tagStart);
      }
    }
    if (closing) {
      if (open.empty() || open.back() != name) return "misnested </" + name + ">";
      open.pop_back();
      if (name == "ul") --lists;
      if (name == "style") inStyle = false;
    } else {
      open.push_back(name);
      if (name == "ul") ++lists;
      if (name == "style") inStyle = true;
    }
  }
  if (!open.empty()) return "unclosed <" + open.back() + ">";
  return {};
}

namespace {

// ---- A shortened fragment, cut from the whole one ------------------------------------------

// Code points as a comment body counts them: each byte outside valid UTF-8 is one.
std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += runeAt(s, i).size) ++n;
  return n;
}

// What a fragment cut after `items` items, with `lists` lists open, ends with.
std::string cutEnding(std::size_t lists, std::size_t left, bool pageCut) {
  std::string out;
  for (std::size_t l = lists; l > 1; --l) {
    out +=
        std::string(2 * (l - 1), '\t') + "</ul>\n" + std::string(2 * (l - 1) - 1, '\t') + "</li>\n";
  }
  out += "\t<li>\u2026 " + std::to_string(left) + (left == 1 ? " more entry" : " more entries") +
         (pageCut ? ": the first part of the summary is in summary.html, which stops at its size "
                    "limit of 256 MiB"
                  : ": the whole summary is in summary.html") +
         "</li>\n</ul>\n</div>\n</details>";
  return out;
}

}  // namespace

std::string referenceFit(std::string_view full, std::size_t budget, bool pageCut) {
  std::size_t total = 0;
  for (std::size_t i = full.find("<li"); i != std::string_view::npos; i = full.find("<li", i + 1)) {
    ++total;
  }
  // With nothing to leave out, the whole fragment is the shortest there is.
  if (codePoints(full) <= budget || total == 0) return std::string(full);
  const std::size_t root = full.find("<ul>\n");
  struct Cut {
    std::size_t bytes, lists, items;
  };
  std::vector<Cut> cuts{{root + 5, 1, 0}};
  std::size_t lists = 1, items = 0;
  bool afterListClose = false;
  for (std::size_t i = full.find('<', root + 5); i != std::string_view::npos;
       i = full.find('<', i + 1)) {
    const std::string_view at = full.substr(i);
    if (at.starts_with("<ul>\n")) {
      afterListClose = false;
      ++lists;
      cuts.push_back({i + 5, lists, items});
    } else if (at.starts_with("</ul>")) {
      if (--lists == 0) break;
      afterListClose = true;
      continue;
    } else if (at.starts_with("<li")) {
      ++items;
    } else if (at.starts_with("</li>\n") && !afterListClose) {
      cuts.push_back({i + 6, lists, items});
    }
    if (at.starts_with("</li>") || at.starts_with("<li")) afterListClose = false;
  }
  // Prefixes only grow, so the scan ends at the first one that alone is over the budget.
  const Cut* best = &cuts.front();
  std::size_t counted = 0, prefix = 0;
  for (const Cut& c : cuts) {
    prefix += codePoints(full.substr(counted, c.bytes - counted));
    counted = c.bytes;
    if (prefix > budget) break;
    if (prefix + codePoints(cutEnding(c.lists, total - c.items, pageCut)) <= budget) best = &c;
  }
  return std::string(full.substr(0, best->bytes)) +
         cutEnding(best->lists, total - best->items, pageCut);
}

}  // namespace reportfuzz

namespace {

constexpr std::size_t kMaxDepth = 1000;

// A body rendered as Markdown must have no line that is empty or holds only blanks (nor a
// carriage return, which Markdown reads as a line break too): that would end its HTML block.
std::string blankLine(std::string_view fragment) {
  if (fragment.find('\r') != std::string_view::npos) return "carriage return in a fragment";
  for (std::size_t start = 0;;) {
    const std::size_t end = fragment.find('\n', start);
    if (fragment.substr(start, end - start).find_first_not_of(" \t") == std::string_view::npos) {
      return "blank line in a fragment at " + std::to_string(start);
    }
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

// The fragment's text with its line-break references read back; every other reference is
// escapeHTML's, as on the page.
std::string withLineBreaks(std::string_view fragment) {
  std::string out;
  for (std::size_t i = 0; i < fragment.size(); ++i) {
    bool matched = false;
    for (const report::detail::Entity& e : report::detail::kLineBreakEntities) {
      if (fragment.substr(i).starts_with(e.reference)) {
        out += e.character;
        i += e.reference.size() - 1;
        matched = true;
        break;
      }
    }
    if (!matched) out += fragment[i];
  }
  return out;
}

// The fitted fragment of `json` against a handful of budgets around and below the size of
// the whole fragment `full`: the whole fragment when it fits, else the cut that the reference
// reads from the whole text, at most the budget unless not even the bare frame fits, and
// well formed.
std::string CheckFitted(std::string_view json, std::string_view name, std::string_view full) {
  namespace rf = reportfuzz;
  const std::size_t size = rf::codePoints(full);
  const std::size_t budgets[] = {size + 1,
                                 size,
                                 size - 1,
                                 size * 2 / 3,
                                 size / 2,
                                 300,
                                 (json.size() * 2654435761u) % (size + 1)};
  for (const std::size_t budget : budgets) {
    // The page cut or not: only the note's end differs, and the fit is counted with it.
    const bool pageCut = budget % 2 == 1;
    const Result<std::string> fitted =
        report::ConvertJSONToHTML(json, name, report::FragmentBudget{budget, pageCut});
    if (!fitted) return "fitted fragment failed where the whole one did not";
    const std::string want = rf::referenceFit(full, budget, pageCut);
    if (*fitted != want) return "fitted fragment at " + std::to_string(budget) + " code points";
    if (rf::codePoints(*fitted) > budget && *fitted != full &&
        *fitted != rf::referenceFit(full, 0, pageCut)) {
      return "fitted fragment over its budget with items in it";
    }
    if (std::string problem = rf::checkMarkup(*fitted); !problem.empty()) return problem;
    if (std::string problem = blankLine(*fitted); !problem.empty()) return problem;
  }
  return {};
}

// The summary document in both modes: success exactly when the reader accepts an object or
// null; the page and fragment frame the same inner body, but for the fragment's line breaks
// inside texts, which are references there and no line of it is blank; the markup is all
// ours.
// The experiment name as the comment's summary line and heading show it: a name of over 1000
// code points (invalid bytes counting one each) as its first 999 and an ellipsis.
std::string commentName(std::string_view name) {
  if (CodePointCount(name) <= 1000) return std::string(name);
  std::size_t pos = 0;
  for (int kept = 0; kept < 999; ++kept) {
    char32_t cp = 0;
    (void)DecodeUTF8(name, &pos, &cp);
  }
  return std::string(name.substr(0, pos)) + "\u2026";
}

std::string CheckDocument(std::string_view json, std::string_view name) {
  namespace rf = reportfuzz;
  const Result<json::Value> parsed = json::Parse(json);
  // The indent rule makes a page quadratic in the tree's depth (10000 levels take about
  // 400 MB), so very deep trees are left to the report's own tests.
  if (parsed && rf::depth(*parsed) > kMaxDepth) return {};
  const Result<std::string> page = report::ConvertJSONToHTML(json, name, false);
  const Result<std::string> fragment = report::ConvertJSONToHTML(json, name, true);
  const bool renderable = parsed && (parsed->IsObject() || parsed->IsNull());
  if (page.has_value() != renderable || fragment.has_value() != renderable) {
    return "success does not match the reader's verdict";
  }
  if (!parsed) {
    if (page.error().Message() != parsed.error().Message()) return "reader's error not passed on";
    return {};
  }
  if (!renderable) {
    if (parsed->IsArray() && report::traverseArray(*parsed, 1) != rf::list(*parsed, 1)) {
      return "traverseArray at depth 1";
    }
    return page.error().Message().empty() ? "kind error without a message" : "";
  }

  const std::string title = std::string(rf::kTitlePrefix) + report::escapeHTML(name);
  const std::string shown = commentName(name);
  const std::string fragmentHead = "<details>\n<summary>" + std::string(rf::kTitlePrefix) +
                                   report::escapeHTMLForMarkdown(shown) + "</summary>\n";
  constexpr std::string_view kFragmentTail = "\n</details>";
  const std::string_view f = *fragment;
  if (!f.starts_with(fragmentHead) || !f.ends_with(kFragmentTail)) return "fragment frame";
  if (std::string problem = blankLine(f); !problem.empty()) return problem;
  std::string inner = withLineBreaks(
      f.substr(fragmentHead.size(), f.size() - fragmentHead.size() - kFragmentTail.size()));
  const std::string innerHead =
      "<div id=\"" + std::string(rf::kRoot) + "\">\n<h1>" + title + "</h1>\n";
  // The page keeps the whole name in its heading; the fragment's is the shortened one.
  const std::string shownHead = "<div id=\"" + std::string(rf::kRoot) + "\">\n<h1>" +
                                std::string(rf::kTitlePrefix) + report::escapeHTML(shown) +
                                "</h1>\n";
  if (shown != name) {
    if (!inner.starts_with(shownHead)) return "fragment heading of a long name";
    inner = innerHead + inner.substr(shownHead.size());
  }
  const std::string pageWant = "<html>\n<head>\n<title>" + title + "</title>\n<style>\n\t#" +
                               std::string(rf::kRoot) + std::string(rf::kStyleRest) +
                               "\n</head>\n<body>\n" + std::string(inner) + "\n</body>\n</html>\n";
  if (*page != pageWant) return "page is not the head, the fragment's inner body and the tail";
  const std::string list = rf::list(*parsed, 0);  // null is the empty list
  if (inner != innerHead + list + "\n</div>") return "inner body is not heading and list";
  if (parsed->IsObject() && report::traverseData(*parsed, 3) != rf::list(*parsed, 3)) {
    return "traverseData at depth 3";
  }
  if (std::string problem = rf::checkMarkup(*page); !problem.empty()) return problem;
  if (std::string problem = CheckFitted(json, name, *fragment); !problem.empty()) return problem;
  return CheckTableView(json, name);
}

}  // namespace

std::string CheckDocumentInput(std::string_view input) {
  std::string_view name;
  if (input.starts_with('\0')) {
    input.remove_prefix(1);
    const std::size_t end = input.find('\0');
    name = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  return CheckDocument(input, name);
}

}  // namespace tallyvane::fuzz
