// The link wrapping's fuzz target (the links harness): escaping undone, and the request-URI
// and single-address verdicts against independent readings of their rules. Returns the first
// broken invariant, or the empty text.
#include "targets/links_target.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/links/links.h"
#include "report/report.h"
#include "report/report_internal.h"
#include "report/testing.h"
#include "support/digits.h"
#include "targets/html_target.h"

namespace tallyvane::fuzz {
namespace reportfuzz {
namespace {

bool isHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
bool in(std::string_view set, unsigned char c) {
  return set.find(static_cast<char>(c)) != std::string_view::npos;
}

using report::detail::kEntities;

// Undoes escapeHTML; false when `s` holds a character escapeHTML never leaves, or an "&"
// that starts none of its references.
bool unescape(std::string_view s, std::string* out) {
  // Nothing is decoded twice: after a match, the scan jumps past the whole reference, so text that
  // merely looks like one once decoded is left as it is.
  out->clear();
  for (std::size_t i = 0; i < s.size();) {
    bool matched = false;
    for (const report::detail::Entity& e : kEntities) {
      // An "&" is exempt here because it may open a reference; whether it stands alone is known
      // only after the whole table has been tried, at the check below the loop.
      if (s[i] == e.character && e.character != '&') return false;
      if (s.substr(i).starts_with(e.reference)) {
        *out += e.character;
        i += e.reference.size();
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (s[i] == '&') return false;
    *out += s[i++];
  }
  return true;
}

// ---- An independent reading of the request-URI rules, to compare against --------------

bool escapesOK(std::string_view s) {
  // Every "%" needs two hex digits after it. "%4" fails since i + 2 reaches the size, 2; "%41"
  // passes, and the skip lands on its last digit.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Value of the two hex digits after position `i`, which holds the "%" or "=". Callers must already
// have checked that both exist and are hex digits: there is no check here. Or-ing 0x20 folds
// capitals, so "C3" gives 12 * 16 + 3 = 195.
int hexByte(std::string_view s, std::size_t i) {
  auto v = [](unsigned char c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; };
  return v(s[i + 1]) * 16 + v(s[i + 2]);
}

bool hostByteOK(unsigned char c) {
  return isAlpha(c) || IsDigit(c) || in("\"!$&'()*+,-.:;<=>[]_~", c);
}

// Checks the bytes of a host, or of a piece of one. Raw bytes from 0x80 up pass in both modes, but
// escapes differ. Outside a zone, an escape must stand for a byte from 0x80 up or be "%25", so
// "%41" fails and "%C3" passes. Inside a zone, it must be "%25", a blank or an ASCII byte allowed
// in a host, so "%41" passes and "%C3" fails.
bool hostBytesOK(std::string_view s, bool zone) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      const int v = hexByte(s, i);
      const bool pct25 = s.substr(i, 3) == "%25";
      if (!zone && v < 0x80 && !pct25) return false;
      if (zone && !pct25 && v != ' ' && !(v < 0x80 && hostByteOK(static_cast<unsigned char>(v)))) {
        return false;
      }
      i += 2;
    } else if (c < 0x80 && !hostByteOK(c)) {
      return false;
    }
  }
  return true;
}

// Takes what follows the host, colon included. Nothing at all and a bare ":" both pass, and the
// number has no upper limit.
bool portOK(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  for (char c : p.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool authorityOK(std::string_view a) {
  std::string_view host = a;
  // The last "@" splits user from host, because the user part may itself hold "@": "a@b@c" is user
  // "a@b" at host "c".
  if (const std::size_t at = a.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = a.substr(0, at);
    host = a.substr(at + 1);
    for (char c : user) {
      if (!isAlpha(c) && !IsDigit(c) && !in("-._~!$&'()*+,;=:@%", c)) return false;
    }
    if (!escapesOK(user)) return false;
  }
  if (host.starts_with('[')) {
    // After the closing bracket only a port may follow, so "[::1]x" is refused.
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos || !portOK(host.substr(close + 1))) return false;
    // A zone is judged by looser rules than the rest, so the host is checked in three pieces:
    // "[fe80::1%25en0]:80" splits into "[fe80::1", "%25en0" and "]:80".
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      return hostBytesOK(host.substr(0, zone), false) &&
             hostBytesOK(host.substr(zone, close - zone), true) &&
             hostBytesOK(host.substr(close), false);
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Only the text after the last colon must be a port. Earlier colons count as host bytes, so
    // "a:b:80" passes.
    if (!portOK(host.substr(colon))) return false;
  }
  return hostBytesOK(host, false);
}

bool referenceRequestURI(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  if (s == "*") return true;
  std::string_view scheme, rest = s;
  // Looks for a scheme: letters, then also digits, "+", "-" and ".", up to a colon. The first
  // other byte ends the search with no scheme, so "1http:" has none and is refused further down
  // for not starting with "/". A colon in first place is refused at once.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (isAlpha(c)) continue;
    if ((IsDigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return false;
      scheme = s.substr(0, i);
      rest = s.substr(i + 1);
    }
    break;
  }
  if (!scheme.empty()) {
    const std::string lower = lowerASCII(scheme);
    if (lower != "http" && lower != "https" && lower != "mailto") return false;
  }
  // A lone trailing "?" and a query are both cut off at the first "?".
  rest = rest.substr(0, rest.find('?'));
  // With an allowed scheme, the remainder need not start with "/", and then its escapes are not
  // checked either: "mailto:a@b" and even a bare "http:" pass. Without a scheme, only a path is
  // accepted.
  if (!rest.starts_with('/')) return !scheme.empty();
  std::string_view path = rest;
  // Two slashes open an authority only after a scheme. Without one, "//a/b" is read as a plain
  // path.
  if (!scheme.empty() && rest.starts_with("//")) {
    const std::string_view afterSlashes = rest.substr(2);
    const std::size_t slash = afterSlashes.find('/');
    if (!authorityOK(afterSlashes.substr(0, slash))) return false;
    path = slash == std::string_view::npos ? std::string_view() : afterSlashes.substr(slash);
  }
  return escapesOK(path);
}

// ---- An independent reader of single e-mail addresses, to compare against --------------
// Its encoded-word, base64 and Q decoding too are written apart from the product's on
// purpose: CheckLinks compares the two readings, and a shared piece would agree with itself.

bool vchar(char32_t r) {
  return (r >= '!' && r <= '~') || r >= 0x80;
}
bool wsp(char32_t r) {
  return r == ' ' || r == '\t';
}
// One character of an atom; `dot` says whether "." counts. Where dots may stand is checked in
// MailReader::atom, on the whole run.
bool atext(char32_t r, bool dot) {
  if (r == '.') return dot;
  if (r < 0x80 && in("()<>[]:;@\\,\"", static_cast<unsigned char>(r))) return false;
  return vchar(r);
}

// Appends `cp` as UTF-8 in one to four bytes: U+00E9 becomes C3 A9. It does no range or surrogate
// check; the callers here pass no more than U+FFFD.
void putRune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// An RFC 2047 word: `plain` when it is none (or a broken one), `badCharset` when it is
// well formed in a character set other than the three we read.
struct Decoded {
  // `badCharset` is set only together with `encoded`, and `text` then stays empty, so a reader
  // must test `badCharset` before using the text.
  bool encoded = false, badCharset = false;
  std::string text;
};

std::optional<std::string> base64(std::string_view t) {
  auto v = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  // Line breaks inside base64 text are not part of it: the product's decoder skips them.
  std::string text;
  for (const char c : t) {
    if (c != '\r' && c != '\n') text += c;
  }
  t = text;
  // Padding is required, so a length that is no multiple of four is refused. Empty text passes and
  // decodes to nothing.
  if (t.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < t.size(); i += 4) {
    const std::string_view q = t.substr(i, 4);
    const bool last = i + 4 == t.size();
    // Padding counts only at the end of the last group of four. An "=" anywhere else gets -1 from
    // `v` and fails the decoding, as in "A===", whose second character is still read as a digit.
    const std::size_t pad = q.ends_with("==") ? 2 : q.ends_with('=') ? 1 : 0;
    if (pad > 0 && !last) return std::nullopt;
    unsigned bits = 0;
    for (std::size_t k = 0; k < 4 - pad; ++k) {
      const int d = v(q[k]);
      if (d < 0) return std::nullopt;
      bits = bits << 6 | static_cast<unsigned>(d);
    }
    // Shifts a short group up to the full 24 bits, so that bytes are taken from the same places.
    // "QQ==" gives 16 and 16, so 1040; shifted by 12 that is 0x410000, whose top byte is "A".
    // Leftover low bits are ignored.
    bits <<= 6 * pad;
    for (std::size_t k = 0; k < 3 - pad; ++k) out += static_cast<char>(bits >> (16 - 8 * k) & 0xFF);
  }
  return out;
}

// Q text: "_" is a blank and "=3D" stands for "=". A broken escape or a raw byte outside printable
// ASCII, tab and line ends fails the whole text.
std::optional<std::string> qText(std::string_view t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '_') {
      out += ' ';
    } else if (c == '=') {
      if (i + 2 >= t.size() || !isHex(t[i + 1]) || !isHex(t[i + 2])) return std::nullopt;
      out += static_cast<char>(hexByte(t, i));
      i += 2;
    } else if ((c >= ' ' && c <= '~') || c == '\n' || c == '\r' || c == '\t') {
      out += static_cast<char>(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

Decoded encodedWord(std::string_view w) {
  if (w.size() < 8 || !w.starts_with("=?") || !w.ends_with("?=") ||
      std::count(w.begin(), w.end(), '?') != 4) {
    return {};
  }
  const std::string_view inner = w.substr(2, w.size() - 4);
  const std::size_t a = inner.find('?'), b = inner.find('?', a + 1);
  const std::string_view charset = inner.substr(0, a), enc = inner.substr(a + 1, b - a - 1);
  if (charset.empty() || enc.size() != 1) return {};
  std::optional<std::string> bytes;
  if (enc == "b" || enc == "B") bytes = base64(inner.substr(b + 1));
  if (enc == "q" || enc == "Q") bytes = qText(inner.substr(b + 1));
  // Tested before the character set: a word with a broken payload counts as plain text even when
  // its character set is unknown.
  if (!bytes) return {};
  Decoded d{true, false, {}};
  const std::string cs = lowerASCII(charset);
  if (cs == "utf-8") {
    d.text = *bytes;
  } else if (cs == "iso-8859-1" || cs == "us-ascii") {
    // In ISO-8859-1 each byte is its own code point. US-ASCII has nothing from 0x80 up, so such
    // bytes become the replacement character U+FFFD.
    for (unsigned char c : *bytes) putRune(d.text, c >= 0x80 && cs == "us-ascii" ? 0xFFFD : c);
  } else {
    d.badCharset = true;
  }
  return d;
}

// A recursive-descent reader that takes what it reads off the front of `s_`. A failed step may
// leave text consumed unless it says otherwise; addrSpec restores it so that address can try
// another form.
class MailReader {
 public:
  explicit MailReader(std::string_view s) : s_(s) {}

  std::optional<report::detail::MailAddress> single() {
    std::vector<report::detail::MailAddress> found;
    // A group is accepted if it holds exactly one address: "g:a@b;" passes and "g:;" does not.
    // Anything left after trailing blanks and comments is refused.
    if (!address(true, &found) || !cfws() || !s_.empty() || found.size() != 1) return std::nullopt;
    return found[0];
  }

 private:
  void spaces() {
    while (!s_.empty() && (s_[0] == ' ' || s_[0] == '\t')) s_.remove_prefix(1);
  }
  bool take(char c) {
    if (s_.empty() || s_[0] != c) return false;
    s_.remove_prefix(1);
    return true;
  }
  // After "(": to the matching ")"; false when it never closes.
  bool comment(std::string* body) {
    int depth = 1;
    while (!s_.empty() && depth > 0) {
      // Drops the backslash, and the character after it is then kept without changing the depth,
      // so "\)" does not close the comment.
      if (s_[0] == '\\' && s_.size() > 1) {
        s_.remove_prefix(1);
      } else if (s_[0] == '(') {
        ++depth;
      } else if (s_[0] == ')') {
        --depth;
      }
      // Inner parentheses stay in the body, but the closing one brings the depth to 0 and is left
      // out: "(a(b)c)" gives "a(b)c".
      if (depth > 0) *body += s_[0];
      s_.remove_prefix(1);
    }
    return depth == 0;
  }
  bool cfws() {
    spaces();
    while (take('(')) {
      std::string ignored;
      if (!comment(&ignored)) return false;
      spaces();
    }
    return true;
  }
  // Consumes the run it read even when a dot rule then fails it.
  std::optional<std::string> atom(bool loose) {
    std::size_t i = 0;
    for (;;) {
      const Rune r = runeAt(s_, i);
      if (!r.ok) return std::nullopt;
      if (r.size == 0 || !atext(r.cp, true)) break;
      i += r.size;
    }
    if (i == 0) return std::nullopt;
    const std::string run(s_.substr(0, i));
    s_.remove_prefix(i);
    // Strict atoms, used in addresses, may not start or end with a dot or hold two in a row. Names
    // are read loosely, so "J." is a valid word there.
    if (!loose &&
        (run.front() == '.' || run.back() == '.' || run.find("..") != std::string::npos)) {
      return std::nullopt;
    }
    return run;
  }
  std::optional<std::string> quoted() {
    std::string out;
    bool escaped = false;
    // Starts past the opening quote, which the caller has seen. `s_` moves only once the closing
    // quote is found, so a failure consumes nothing.
    for (std::size_t i = 1;;) {
      const Rune r = runeAt(s_, i);
      if (r.size == 0 || !r.ok) return std::nullopt;
      if (escaped) {
        if (!vchar(r.cp) && !wsp(r.cp)) return std::nullopt;
        out += s_.substr(i, r.size);
        escaped = false;
      } else if ((vchar(r.cp) && r.cp != '"' && r.cp != '\\') || wsp(r.cp)) {
        out += s_.substr(i, r.size);
      } else if (r.cp == '"') {
        s_.remove_prefix(i + 1);
        return out;
      } else if (r.cp == '\\') {
        escaped = true;
      } else {
        return std::nullopt;
      }
      i += r.size;
    }
  }
  // Restores the position when it fails.
  std::optional<std::string> addrSpec() {
    const std::string_view saved = s_;
    auto fail = [&] {
      s_ = saved;
      return std::nullopt;
    };
    spaces();
    if (s_.empty()) return fail();
    std::optional<std::string> local = s_[0] == '"' ? quoted() : atom(false);
    // The "@" must follow the local part directly, while blanks after it are skipped: "a @b" fails
    // and "a@ b" reads as "a@b". A quoted local part loses its quotes, and an empty one is
    // refused.
    if (!local || local->empty() || !take('@')) return fail();
    spaces();
    if (s_.empty()) return fail();
    const std::optional<std::string> domain = atom(false);
    if (!domain) return fail();
    return *local + "@" + *domain;
  }
  // Reads the display name up to the first thing that is not a word, such as "<" or ":". Comments
  // between words are skipped, and an unclosed one fails the phrase.
  std::optional<std::string> phrase() {
    std::vector<std::string> words;
    bool previousEncoded = false;
    for (;;) {
      if (!words.empty() && !cfws()) return std::nullopt;
      spaces();
      if (s_.empty()) break;
      std::optional<std::string> word;
      bool encoded = false;
      if (s_[0] == '"') {
        word = quoted();
      } else if ((word = atom(true))) {
        Decoded d = encodedWord(*word);
        // The atom is already consumed here, so a word in an unread character set ends the phrase
        // and is dropped, while the words before it still stand. With none before it, the phrase
        // fails.
        if (d.badCharset) word.reset();
        if (d.encoded && !d.badCharset) encoded = true, word = d.text;
      }
      if (!word) break;
      // Blanks between two encoded words are not part of the text, so the words are joined
      // directly: "=?utf-8?q?a?= =?utf-8?q?b?=" gives "ab".
      if (previousEncoded && encoded) {
        words.back() += *word;
      } else {
        words.push_back(*word);
      }
      previousEncoded = encoded;
    }
    if (words.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) out += (i > 0 ? " " : "") + words[i];
    return out;
  }
  // The comment after an addr-spec, its blank-separated words decoded where encoded.
  std::optional<std::string> nameComment() {
    std::string body;
    if (!take('(') || !comment(&body)) return std::nullopt;
    std::vector<std::string> words;
    std::size_t start = 0;
    // Runs one step past the end so that the last word is flushed too. Runs of blanks yield no
    // empty words.
    for (std::size_t i = 0; i <= body.size(); ++i) {
      if (i < body.size() && body[i] != ' ' && body[i] != '\t') continue;
      if (i > start) {
        const std::string_view w = std::string_view(body).substr(start, i - start);
        const Decoded d = encodedWord(w);
        // Stricter than phrase: one word in an unread character set fails the whole address.
        if (d.badCharset) return std::nullopt;
        words.push_back(d.encoded ? d.text : std::string(w));
      }
      start = i + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) out += (i > 0 ? " " : "") + words[i];
    return out;
  }
  bool address(bool group, std::vector<report::detail::MailAddress>* out) {
    spaces();
    if (s_.empty()) return false;
    // The bare form goes first. For "Ann <a@b>" it reads "Ann", finds no "@" and puts the text
    // back, so phrase can read the name again and the part in angle brackets follows.
    if (std::optional<std::string> spec = addrSpec()) {
      std::string name;
      spaces();
      if (!s_.empty() && s_[0] == '(') {
        std::optional<std::string> n = nameComment();
        if (!n) return false;
        name = *n;
      }
      out->push_back({name, *spec});
      return true;
    }
    std::string name;
    if (s_[0] != '<') {
      std::optional<std::string> p = phrase();
      if (!p) return false;
      name = *p;
    }
    spaces();
    // `group` is false for the members of a group, so groups cannot nest.
    if (group && take(':')) return groupList(out);
    if (!take('<')) return false;
    std::optional<std::string> spec = addrSpec();
    if (!spec || !take('>')) return false;
    out->push_back({name, *spec});
    return true;
  }
  bool groupList(std::vector<report::detail::MailAddress>* out) {
    spaces();
    if (take(';')) return cfws();
    for (;;) {
      spaces();
      // Every comma must be followed by another address, so "g:a@b,;" is refused.
      if (!address(false, out) || !cfws()) return false;
      if (take(';')) return cfws();
      if (!take(',')) return false;
    }
  }

  // The unread rest of the input. It is a view, so the text passed in must outlive the reader.
  std::string_view s_;
};

}  // namespace
}  // namespace reportfuzz

std::string CheckLinks(std::string_view s) {
  namespace rf = reportfuzz;
  const std::string e = report::escapeHTML(s);
  std::string back;
  // Comes first because the expected links below are built from `e`.
  if (!rf::unescape(e, &back) || back != s) return "escapeHTML does not undo to its input";

  const std::string out = report::validateAndWrapLinks(s);
  const bool uri = report::detail::isRequestURI(s);
  if (uri != rf::referenceRequestURI(s)) {
    return std::string("request-URI verdict differs from the rules: ") + (uri ? "yes" : "no");
  }
  const auto address = report::detail::parseSingleAddress(s);
  if (address && address->address.find('@') == std::string::npos) return "address without '@'";
  const auto wantAddress = rf::MailReader(s).single();
  // Once presence agrees, testing `address` alone is enough to use both results below.
  if (address.has_value() != wantAddress.has_value()) {
    return std::string("address verdict differs from the rules: ") + (address ? "yes" : "no");
  }
  if (address && (address->address != wantAddress->address || address->name != wantAddress->name)) {
    return "address read as \"" + address->name + "\" <" + address->address + ">, want \"" +
           wantAddress->name + "\" <" + wantAddress->address + ">";
  }
  // Blanks before an address and blanks after it change nothing.
  const auto padded = report::detail::parseSingleAddress(" \t" + std::string(s) + "\t ");
  if (padded.has_value() != address.has_value() ||
      (address && (padded->address != address->address || padded->name != address->name))) {
    return "surrounding blanks change the address reading";
  }

  // The URI reading wins when both apply: "/a@b" is a path and also an address, and must become a
  // plain link, not a mailto one.
  if (uri) {
    if (out != "<a href=\"" + e + "\" target=\"_blank\">" + e + "</a>") return "not a URI link";
    const std::string lower = rf::lowerASCII(s);
    // Tests the input's own prefix, apart from both verdicts, so a mistake shared by the two
    // readings would still show. Schemes ignore case, hence the lowered copy.
    if (!(s == "*" || s.starts_with('/') || lower.starts_with("http:") ||
          lower.starts_with("https:") || lower.starts_with("mailto:"))) {
      return "link to a scheme other than http, https or mailto";
    }
  } else if (address) {
    if (out != "<a href=\"mailto:" + e + "\">" + e + "</a>") return "not a mailto link";
  } else if (out != e) {
    return "plain text not just escaped";
  }
  return rf::checkMarkup(out);
}

}  // namespace tallyvane::fuzz
