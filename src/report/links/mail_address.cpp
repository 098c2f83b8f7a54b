// The e-mail address rule of link wrapping: a recursive-descent reader of RFC 5322 that
// accepts a text holding exactly one address. Mail libraries take either far less of the RFC
// or far more than one address, so the reader is written out here, top-down, rule by rule.
// Pure functions; no state.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/links/links.h"
#include "report/report.h"
#include "report/report_internal.h"
#include "support/text.h"

namespace tallyvane::report {
namespace {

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
        detail::EncodedWord decoded = detail::DecodeEncodedWord(*word);
        if (decoded.kind == detail::EncodedWordKind::BadCharset) {
          word.reset();  // dropped, and it ends the phrase
        } else if (decoded.kind == detail::EncodedWordKind::Encoded) {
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
    return Join(words, " ");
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
        detail::EncodedWord decoded = detail::DecodeEncodedWord(raw);
        if (decoded.kind == detail::EncodedWordKind::BadCharset) return std::nullopt;
        words.push_back(decoded.kind == detail::EncodedWordKind::Encoded ? std::move(decoded.text)
                                                                         : std::string(raw));
      }
      start = i + 1;
    }
    return Join(words, " ");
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

}  // namespace

namespace detail {

std::optional<MailAddress> parseSingleAddress(std::string_view s) {
  // Every form holds an addr-spec, so most texts of a summary are settled without reading.
  if (s.find('@') == std::string_view::npos) return std::nullopt;
  return AddressReader(s).readSingle();
}

}  // namespace detail
}  // namespace tallyvane::report
