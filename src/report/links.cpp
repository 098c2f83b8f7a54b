// HTML escaping and link wrapping for report texts. Pure functions; no state.
//
// Whether a text becomes a link is decided by two readers of our own: a request-URI check
// and a single e-mail address reader. No well-kept C++ library accepts exactly the texts we
// must link (and no others): URL parsers normalise or accept other schemes' forms, and mail
// libraries either take far less of RFC 5322 or far more. So both are written out here,
// top-down, rule by rule.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"
#include "support/digits.h"
#include "support/text.h"

namespace tallyvane::report {
namespace {

bool isAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Whether s[i] is "%" followed by two hexadecimal digits.
bool escapeAt(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0;
}

int escapedByte(std::string_view s, std::size_t i) {
  return HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]);
}

// ---- Request URI ----------------------------------------------------------------------

bool validEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (!escapeAt(s, i)) return false;
    i += 2;
  }
  return true;
}

// The ASCII bytes that may stand in a host as they are.
bool isHostByte(unsigned char c) {
  return isAlpha(c) || isDigit(c) ||
         std::string_view("\"!$&'()*+,-.:;<=>[]_~").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

enum class HostPart { Name, Zone };

// In a host name an escape may only stand for a byte from 0x80 up (or be "%25"); in an IPv6
// zone it may only stand for what could be written as it is, a "%" or a space.
bool validHostBytes(std::string_view s, HostPart part) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c != '%') {
      if (c < 0x80 && !isHostByte(c)) return false;
      continue;
    }
    if (!escapeAt(s, i)) return false;
    const int v = escapedByte(s, i);
    const bool percent = s.substr(i, 3) == "%25";
    if (part == HostPart::Name && v < 0x80 && !percent) return false;
    if (part == HostPart::Zone && !percent && v != ' ' &&
        !(v < 0x80 && isHostByte(static_cast<unsigned char>(v)))) {
      return false;
    }
    i += 2;
  }
  return true;
}

// "" or ":" followed by digits only.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  for (char c : port.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

bool validHost(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    if (!validOptionalPort(host.substr(close + 1))) return false;
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      return validHostBytes(host.substr(0, zone), HostPart::Name) &&
             validHostBytes(host.substr(zone, close - zone), HostPart::Zone) &&
             validHostBytes(host.substr(close), HostPart::Name);
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(host.substr(colon))) return false;
  }
  return validHostBytes(host, HostPart::Name);
}

bool validUserinfo(std::string_view user) {
  for (char c : user) {
    if (!isAlpha(c) && !isDigit(c) &&
        std::string_view("-._~!$&'()*+,;=:@%").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return validEscapes(user);
}

bool validAuthority(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return validHost(authority);
  return validHost(authority.substr(at + 1)) && validUserinfo(authority.substr(0, at));
}

struct SchemeSplit {
  bool valid = true;  // false: the text begins with ":"
  std::string_view scheme;
  std::string_view rest;
};

SchemeSplit splitScheme(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return {false, {}, {}};
      return {true, s.substr(0, i), s.substr(i + 1)};
    }
    break;
  }
  return {true, {}, s};
}

// ---- E-mail address -------------------------------------------------------------------

bool isVchar(char32_t r) {
  return (r >= '!' && r <= '~') || r >= 0x80;
}
bool isWSP(char32_t r) {
  return r == ' ' || r == '\t';
}
bool isQtext(char32_t r) {
  return r != '\\' && r != '"' && isVchar(r);
}

bool isAtext(char32_t r) {
  if (r == '.') return true;  // dots are checked per use: strict in addr-specs
  if (r < 0x80 &&
      std::string_view("()<>[]:;@\\,\"").find(static_cast<char>(r)) != std::string_view::npos) {
    return false;
  }
  return isVchar(r);
}

std::optional<std::string> decodeBase64(std::string_view in) {
  std::string s;
  for (char c : in) {
    if (c != '\r' && c != '\n') s += c;
  }
  if (s.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 4) {
    std::uint32_t bits = 0;
    int count = 0;  // data characters in this quantum
    for (; count < 4; ++count) {
      const char c = s[i + count];
      if (c == '=') {
        // Padding: only in the last quantum, after two or three data characters, to its end.
        if (count < 2 || i + 4 != s.size()) return std::nullopt;
        if (count == 2 && s[i + 3] != '=') return std::nullopt;
        break;
      }
      const int v = value(c);
      if (v < 0) return std::nullopt;
      bits = bits << 6 | static_cast<std::uint32_t>(v);
    }
    bits <<= 6 * (4 - count);
    for (int k = 0; k < count - 1; ++k) out += static_cast<char>(bits >> (16 - 8 * k) & 0xFF);
  }
  return out;
}

std::optional<std::string> decodeQ(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '_') {
      out += ' ';
    } else if (c == '=') {
      if (!(i + 2 < s.size()) || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
        return std::nullopt;
      }
      out += static_cast<char>(escapedByte(s, i));
      i += 2;
    } else if ((c >= ' ' && c <= '~') || c == '\n' || c == '\r' || c == '\t') {
      out += static_cast<char>(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

enum class WordKind {
  Plain,       // not an encoded word (or a malformed one): taken as written
  Encoded,     // decoded into `text`
  BadCharset,  // a well-formed encoded word in a character set we do not read
};

struct Word {
  WordKind kind = WordKind::Plain;
  std::string text;
};

// An RFC 2047 encoded word "=?charset?B|Q?text?=".
Word decodeWord(std::string_view word) {
  std::size_t marks = 0;
  for (char c : word) marks += c == '?';
  if (word.size() < 8 || !word.starts_with("=?") || !word.ends_with("?=") || marks != 4) {
    return {};
  }
  const std::string_view inner = word.substr(2, word.size() - 4);
  const std::size_t q1 = inner.find('?');
  const std::size_t q2 = inner.find('?', q1 + 1);
  const std::string_view charset = inner.substr(0, q1);
  const std::string_view encoding = inner.substr(q1 + 1, q2 - q1 - 1);
  const std::string_view text = inner.substr(q2 + 1);
  if (charset.empty() || encoding.size() != 1) return {};

  std::optional<std::string> bytes;
  if (encoding == "B" || encoding == "b") {
    bytes = decodeBase64(text);
  } else if (encoding == "Q" || encoding == "q") {
    bytes = decodeQ(text);
  }
  if (!bytes) return {};

  Word out{WordKind::Encoded, {}};
  if (EqualFoldASCII(charset, "utf-8")) {
    out.text = std::move(*bytes);
  } else if (EqualFoldASCII(charset, "iso-8859-1")) {
    for (char c : *bytes) AppendUTF8(out.text, static_cast<unsigned char>(c));
  } else if (EqualFoldASCII(charset, "us-ascii")) {
    for (char c : *bytes) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        AppendUTF8(out.text, kReplacementChar);
      } else {
        out.text += c;
      }
    }
  } else {
    return {WordKind::BadCharset, {}};
  }
  return out;
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

// A recursive-descent reader over the remaining text `s_`. Each read* consumes what it read
// and returns nullopt when the text does not match; callers then reject the whole text,
// except where noted (the addr-spec attempt restores its position).
class AddressReader {
 public:
  explicit AddressReader(std::string_view s) : s_(s) {}

  std::optional<detail::MailAddress> readSingle() {
    auto addresses = readAddress(/*allowGroup=*/true);
    if (!addresses || !skipCommentsAndBlanks() || !s_.empty()) return std::nullopt;
    if (addresses->size() != 1) return std::nullopt;  // an empty group, or one of several
    return std::move(addresses->front());
  }

 private:
  using Addresses = std::vector<detail::MailAddress>;

  bool atEnd() const { return s_.empty(); }
  char peek() const { return s_.front(); }

  bool consume(char c) {
    if (atEnd() || peek() != c) return false;
    s_.remove_prefix(1);
    return true;
  }

  void skipBlanks() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t')) s_.remove_prefix(1);
  }

  // Spaces, tabs and comments; false on an unclosed comment.
  bool skipCommentsAndBlanks() {
    skipBlanks();
    while (consume('(')) {
      if (!readCommentBody()) return false;
      skipBlanks();
    }
    return true;
  }

  // An addr-spec, optionally followed by one comment as its display name; else an optional
  // display name and an angle address; else (when allowed) a group.
  std::optional<Addresses> readAddress(bool allowGroup) {
    skipBlanks();
    if (atEnd()) return std::nullopt;

    if (auto spec = readAddrSpec()) {
      detail::MailAddress address{{}, std::move(*spec)};
      skipBlanks();
      if (!atEnd() && peek() == '(') {
        auto name = readDisplayNameComment();
        if (!name) return std::nullopt;
        address.name = std::move(*name);
      }
      return Addresses{std::move(address)};
    }

    std::string name;
    if (peek() != '<') {
      auto phrase = readPhrase();
      if (!phrase) return std::nullopt;
      name = std::move(*phrase);
    }
    skipBlanks();
    if (allowGroup && consume(':')) return readGroupList();
    if (!consume('<')) return std::nullopt;
    auto spec = readAddrSpec();
    if (!spec || !consume('>')) return std::nullopt;
    return Addresses{{.name = std::move(name), .address = std::move(*spec)}};
  }

  // After "display-name:": addresses separated by "," up to ";"; groups do not nest.
  std::optional<Addresses> readGroupList() {
    Addresses group;
    skipBlanks();
    if (consume(';')) {
      if (!skipCommentsAndBlanks()) return std::nullopt;
      return group;
    }
    for (;;) {
      auto members = readAddress(/*allowGroup=*/false);
      if (!members) return std::nullopt;
      for (auto& m : *members) group.push_back(std::move(m));
      if (!skipCommentsAndBlanks()) return std::nullopt;
      if (consume(';')) {
        if (!skipCommentsAndBlanks()) return std::nullopt;
        return group;
      }
      if (!consume(',')) return std::nullopt;
    }
  }

  // local-part "@" domain. On failure nothing is consumed, so the caller can try the text as
  // a display name instead.
  std::optional<std::string> readAddrSpec() {
    const std::string_view saved = s_;
    auto result = readAddrSpecParts();
    if (!result) s_ = saved;
    return result;
  }

  std::optional<std::string> readAddrSpecParts() {
    skipBlanks();
    if (atEnd()) return std::nullopt;
    std::optional<std::string> local;
    if (peek() == '"') {
      local = readQuotedString();
      if (local && local->empty()) return std::nullopt;
    } else {
      local = readAtom(/*strictDots=*/true);
    }
    if (!local || !consume('@')) return std::nullopt;
    skipBlanks();
    if (atEnd()) return std::nullopt;
    auto domain = readAtom(/*strictDots=*/true);  // no domain literals
    if (!domain) return std::nullopt;
    return *local + "@" + *domain;
  }

  // Words (quoted strings or atoms with free dots) separated by blanks and comments. A word
  // that cannot be read ends the phrase, which must then hold at least one word.
  std::optional<std::string> readPhrase() {
    std::vector<std::string> words;
    bool previousEncoded = false;
    for (;;) {
      if (!words.empty() && !skipCommentsAndBlanks()) return std::nullopt;
      skipBlanks();
      if (atEnd()) break;
      std::optional<std::string> word;
      bool encoded = false;
      if (peek() == '"') {
        word = readQuotedString();
      } else if ((word = readAtom(/*strictDots=*/false))) {
        Word decoded = decodeWord(*word);
        if (decoded.kind == WordKind::BadCharset) {
          word.reset();  // dropped, and it ends the phrase
        } else if (decoded.kind == WordKind::Encoded) {
          encoded = true;
          word = std::move(decoded.text);
        }
      }
      if (!word) {
        if (words.empty()) return std::nullopt;
        break;
      }
      // Adjacent encoded words join without the blank between them (RFC 2047).
      if (previousEncoded && encoded) {
        words.back() += *word;
      } else {
        words.push_back(std::move(*word));
      }
      previousEncoded = encoded;
    }
    return joinWords(words);
  }

  // The comment after an addr-spec; its encoded words are decoded, and one in an unknown
  // character set rejects the text.
  std::optional<std::string> readDisplayNameComment() {
    if (!consume('(')) return std::nullopt;
    auto body = readCommentBody();
    if (!body) return std::nullopt;
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= body->size(); ++i) {
      if (i < body->size() && (*body)[i] != ' ' && (*body)[i] != '\t') continue;
      if (i > start) {
        const std::string_view raw = std::string_view(*body).substr(start, i - start);
        Word decoded = decodeWord(raw);
        if (decoded.kind == WordKind::BadCharset) return std::nullopt;
        words.push_back(decoded.kind == WordKind::Encoded ? std::move(decoded.text)
                                                          : std::string(raw));
      }
      start = i + 1;
    }
    return joinWords(words);
  }

  // After "(": up to the matching ")", nested comments included, "\" quoting the next byte.
  // Returns the text inside the outermost parentheses; nullopt when unclosed.
  std::optional<std::string> readCommentBody() {
    int depth = 1;
    std::string body;
    while (!atEnd()) {
      if (peek() == '\\' && s_.size() > 1) {
        s_.remove_prefix(1);
      } else if (peek() == '(') {
        ++depth;
      } else if (peek() == ')' && --depth == 0) {
        s_.remove_prefix(1);
        return body;
      }
      body += peek();
      s_.remove_prefix(1);
    }
    return std::nullopt;
  }

  // A run of atext characters and dots. With `strictDots` (dot-atom) it may not begin or end
  // with "." nor hold "..". Invalid UTF-8 in the run rejects it.
  std::optional<std::string> readAtom(bool strictDots) {
    std::size_t end = 0;
    while (end < s_.size()) {
      std::size_t next = end;
      char32_t r = 0;
      if (!DecodeUTF8(s_, &next, &r)) return std::nullopt;
      if (!isAtext(r)) break;
      end = next;
    }
    if (end == 0) return std::nullopt;
    const std::string_view atom = s_.substr(0, end);
    if (strictDots && (atom.starts_with('.') || atom.ends_with('.') ||
                       atom.find("..") != std::string_view::npos)) {
      return std::nullopt;
    }
    s_.remove_prefix(end);
    return std::string(atom);
  }

  // At a double quote: the string's content with quoting pairs resolved.
  std::optional<std::string> readQuotedString() {
    std::string out;
    bool escaped = false;
    std::size_t i = 1;
    for (;;) {
      if (i >= s_.size()) return std::nullopt;  // unclosed
      std::size_t next = i;
      char32_t r = 0;
      if (!DecodeUTF8(s_, &next, &r)) return std::nullopt;
      if (escaped) {
        if (!isVchar(r) && !isWSP(r)) return std::nullopt;
        out.append(s_.substr(i, next - i));
        escaped = false;
      } else if (isQtext(r) || isWSP(r)) {
        out.append(s_.substr(i, next - i));
      } else if (r == '"') {
        break;
      } else if (r == '\\') {
        escaped = true;
      } else {
        return std::nullopt;
      }
      i = next;
    }
    s_.remove_prefix(i + 1);
    return out;
  }

  std::string_view s_;
};

constexpr std::string_view kLinkStart = "<a href=\"";
constexpr std::string_view kLinkMiddle = "\" target=\"_blank\">";
constexpr std::string_view kMailLinkStart = "<a href=\"mailto:";
constexpr std::string_view kMailLinkMiddle = "\">";
constexpr std::string_view kLinkEnd = "</a>";

void appendLink(std::string& out, std::string_view prefix, std::string_view href,
                std::string_view middle, std::string_view text) {
  out += prefix;
  detail::appendEscapedHTML(out, href);
  out += middle;
  detail::appendEscapedHTML(out, text);
  out += kLinkEnd;
}

}  // namespace

namespace detail {

void appendEscapedHTML(std::string& out, std::string_view s) {
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string_view ref;
    switch (s[i]) {
      case '&':
        ref = "&amp;";
        break;
      case '<':
        ref = "&lt;";
        break;
      case '>':
        ref = "&gt;";
        break;
      case '"':
        ref = "&#34;";
        break;
      case '\'':
        ref = "&#39;";
        break;
      default:
        continue;
    }
    out.append(s, run, i - run);
    out += ref;
    run = i + 1;
  }
  out.append(s, run);
}

bool isRequestURI(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  if (s == "*") return true;

  const SchemeSplit split = splitScheme(s);
  if (!split.valid) return false;
  const bool hasScheme = !split.scheme.empty();
  if (hasScheme && !EqualFoldASCII(split.scheme, "http") &&
      !EqualFoldASCII(split.scheme, "https") && !EqualFoldASCII(split.scheme, "mailto")) {
    return false;
  }

  // The query is not examined. (A lone "?" at the very end is also cut here: it is the first
  // "?" as well.)
  std::string_view rest = split.rest.substr(0, split.rest.find('?'));
  if (!rest.starts_with('/')) return hasScheme;  // an opaque rest passes unexamined

  std::string_view path = rest;
  if (hasScheme && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const std::size_t slash = authority.find('/');
    path = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (!validAuthority(authority)) return false;
  }
  return validEscapes(path);
}

std::optional<MailAddress> parseSingleAddress(std::string_view s) {
  // Every form holds an addr-spec, so most texts of a summary are settled without reading.
  if (s.find('@') == std::string_view::npos) return std::nullopt;
  return AddressReader(s).readSingle();
}

TextForm textForm(std::string_view s) {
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

std::size_t escapedCodePoints(std::string_view s) {
  std::size_t extra = 0;
  for (char c : s) {
    switch (c) {
      case '&':
      case '"':
      case '\'':
        extra += 4;
        break;
      case '<':
      case '>':
        extra += 3;
        break;
      default:
        break;
    }
  }
  return CodePointCount(s) + extra;
}

std::size_t textCodePoints(std::string_view s, TextForm form) {
  const std::size_t escaped = escapedCodePoints(s);
  switch (form) {
    case TextForm::Link:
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

std::string escapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  detail::appendEscapedHTML(out, s);
  return out;
}

std::string validateAndWrapLinks(std::string_view s) {
  std::string out;
  detail::appendWrappedLinks(out, s);
  return out;
}

}  // namespace tallyvane::report
