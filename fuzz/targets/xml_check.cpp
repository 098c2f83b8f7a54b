// The well-formedness check: one pass over the bytes with an explicit stack of open element
// names, so no document depth can exhaust the C++ stack.
#include "targets/xml_check.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"

namespace tallyvane::fuzz {
namespace {

// Decides whether a text is a well-formed document and describes the problem it stops at. Check
// first runs over the whole text for valid UTF-8 and allowed characters, then reads an optional
// declaration, one root element and trailing blanks. The later steps go byte by byte and rely on
// that first pass. The methods share the position p_, which only moves forward; element handles
// tags and text, leaving attributes to startTag and references to reference. Problems travel up as
// texts, with the empty text meaning success.
bool isChar(char32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return cp != 0xFFFE && cp != 0xFFFF && cp <= 0x10FFFF;
}
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool nameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool nameChar(char c) {
  return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

class Reader {
 public:
  explicit Reader(std::string_view xml) : s_(xml) {}

  std::string Check() {
    for (std::size_t i = 0; i < s_.size();) {
      char32_t cp = 0;
      const std::size_t at = i;
      if (!DecodeUTF8(s_, &i, &cp)) return "not UTF-8 at " + std::to_string(at);
      if (!isChar(cp)) return "a character XML does not allow at " + std::to_string(at);
    }
    if (s_.starts_with("<?xml")) {
      const std::size_t end = s_.find("?>");
      if (end == std::string_view::npos) return "unclosed declaration";
      p_ = end + 2;
    }
    spaces();
    // element needs this test: its stack of open names is still empty in the first round, where
    // running out of input would otherwise read its top.
    if (p_ >= s_.size() || s_[p_] != '<') return "no root element";
    if (std::string problem = element(); !problem.empty()) return problem;
    spaces();
    if (p_ != s_.size()) return "text after the root element at " + std::to_string(p_);
    return {};
  }

 private:
  void spaces() {
    while (p_ < s_.size() && isSpace(s_[p_])) ++p_;
  }
  // Returns an empty name and leaves p_ alone when no name starts here. Only ASCII letters, "_"
  // and ":" can start one.
  std::string_view name() {
    const std::size_t start = p_;
    if (p_ < s_.size() && nameStart(s_[p_])) {
      while (p_ < s_.size() && nameChar(s_[p_])) ++p_;
    }
    return s_.substr(start, p_ - start);
  }
  // A reference at p_ (which is '&'): a predefined entity or a character reference to a Char.
  bool reference() {
    const std::size_t semi = s_.find(';', p_);
    if (semi == std::string_view::npos) return false;
    const std::string_view body = s_.substr(p_ + 1, semi - p_ - 1);
    // The position moves past the ";" before the body is judged, so callers must not advance
    // again.
    p_ = semi + 1;
    if (body == "amp" || body == "lt" || body == "gt" || body == "quot" || body == "apos") {
      return true;
    }
    if (body.size() < 2 || body[0] != '#') return false;
    const bool hex = body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    // Eight digits at most keep cp from overflowing, since eight hex digits just fill 32 bits.
    // "&#x41;" has the digits "41" and gives 4 * 16 + 1 = 65.
    if (digits.empty() || digits.size() > 8) return false;
    char32_t cp = 0;
    for (const char c : digits) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return false;
      cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    return isChar(cp);
  }
  // The attributes and the end of a start tag; sets `empty` for "/>".
  std::string startTag(bool* empty) {
    std::set<std::string_view> seen;
    for (;;) {
      // Remembers whether blanks were skipped. The end of the tag may follow directly, but an
      // attribute may not, so a="1"b="2" is refused at the b.
      const std::size_t before = p_;
      spaces();
      if (s_.substr(p_).starts_with("/>") || s_.substr(p_).starts_with(">")) {
        *empty = s_[p_] == '/';
        p_ += *empty ? 2 : 1;
        return {};
      }
      if (p_ == before) return "no space before an attribute at " + std::to_string(p_);
      const std::string_view key = name();
      if (key.empty()) return "bad attribute name at " + std::to_string(p_);
      if (!seen.insert(key).second) return "repeated attribute at " + std::to_string(p_);
      spaces();
      if (p_ >= s_.size() || s_[p_] != '=') return "no '=' at " + std::to_string(p_);
      ++p_;
      spaces();
      if (p_ >= s_.size() || (s_[p_] != '"' && s_[p_] != '\'')) return "unquoted value";
      // Only the same kind of quote ends the value; the other kind may appear inside it.
      const char quote = s_[p_++];
      while (p_ < s_.size() && s_[p_] != quote) {
        if (s_[p_] == '<') return "'<' in an attribute at " + std::to_string(p_);
        if (s_[p_] == '&') {
          if (!reference()) return "bad reference at " + std::to_string(p_);
        } else {
          ++p_;
        }
      }
      if (p_ >= s_.size()) return "unclosed attribute value";
      ++p_;
    }
  }
  std::string element() {
    std::vector<std::string_view> open;
    // The test comes last because the stack starts out empty. The loop ends when the root closes,
    // or after one round for a root like "<a/>", which is never pushed.
    do {
      if (p_ >= s_.size()) return "unclosed element " + std::string(open.back());
      if (s_[p_] == '<' && p_ + 1 < s_.size() && s_[p_ + 1] == '/') {
        p_ += 2;
        const std::string_view closing = name();
        spaces();
        if (p_ >= s_.size() || s_[p_] != '>') return "bad end tag at " + std::to_string(p_);
        ++p_;
        // The stack is empty here when the document begins with an end tag such as "</a>", since
        // Check only looked for the "<".
        if (open.empty() || closing != open.back())
          return "mismatched end tag " + std::string(closing);
        open.pop_back();
      } else if (s_[p_] == '<') {
        ++p_;
        const std::string_view tag = name();
        if (tag.empty()) return "markup that is no element at " + std::to_string(p_);
        bool empty = false;
        if (std::string problem = startTag(&empty); !problem.empty()) return problem;
        if (!empty) open.push_back(tag);
      } else if (s_[p_] == '&') {
        if (!reference()) return "bad reference at " + std::to_string(p_);
      } else {
        if (s_.substr(p_).starts_with("]]>")) return "']]>' in content at " + std::to_string(p_);
        ++p_;
      }
    } while (!open.empty());
    return {};
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

}  // namespace

std::string CheckWellFormedXML(std::string_view xml) {
  return Reader(xml).Check();
}

}  // namespace tallyvane::fuzz
