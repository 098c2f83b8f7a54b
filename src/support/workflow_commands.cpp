// The runner's command fence. A fence is only written around text that could hold a command,
// so a run's output on Actions reads as elsewhere for the common case.
#include "support/workflow_commands.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <utility>

#include "support/text.h"

namespace tallyvane::workflow {

namespace {

bool blank(unsigned char b) {
  // The runner trims Unicode white space; every non-ASCII byte counts here, so no space of any
  // script slips by.
  return b == ' ' || b == '\t' || b == '\v' || b == '\f' || b >= 0x80;
}

std::string escape(std::string_view text, bool property) {
  // The runner's escapes: a message takes the first three, a property all five.
  static constexpr std::pair<char, std::string_view> kEscapes[] = {
      {'%', "%25"}, {'\r', "%0D"}, {'\n', "%0A"}, {':', "%3A"}, {',', "%2C"}};
  const std::span<const std::pair<char, std::string_view>> escapes(kEscapes, property ? 5 : 3);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto hit = std::ranges::find(escapes, c, &std::pair<char, std::string_view>::first);
    if (hit != escapes.end()) {
      out += hit->second;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool TakesCommands(const Environment& env) {
  return env.Get("GITHUB_ACTIONS") == "true";
}

bool MayHoldCommand(std::string_view text) {
  if (text.find("##[") != std::string_view::npos) return true;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t i = start;
    while (i < text.size() && blank(static_cast<unsigned char>(text[i]))) ++i;
    if (text.substr(i).starts_with("::")) return true;
    const std::size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

std::string FreshToken() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got < bytes.size()) {
    // No random source (a kernel before getrandom): the clock and the address space still
    // give a token no server answer written before it can name.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^
                         (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                         reinterpret_cast<std::uintptr_t>(&now);
    for (std::uint8_t& b : bytes) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      b ^= static_cast<std::uint8_t>(seed >> 56);
    }
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string token;
  for (const std::uint8_t b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

std::string Fence(std::string lines) {
  if (!MayHoldCommand(lines)) return lines;
  const std::string token = FreshToken();
  std::string out = "::stop-commands::" + token + "\n";
  out += lines;
  if (!out.ends_with('\n')) out += '\n';
  out += "::" + token + "::\n";
  return out;
}

std::string EscapeData(std::string_view text) {
  return escape(text, false);
}

std::string EscapeProperty(std::string_view text) {
  return escape(text, true);
}

std::string Annotation(std::string_view kind, std::string_view title, std::string_view message) {
  // The runner's own escapes keep it one line; the other controls are shown as in the error
  // line.
  return "::" + std::string(kind) + " title=" + EscapeControls(EscapeProperty(title)) +
         "::" + EscapeControls(EscapeData(message)) + "\n";
}

}  // namespace tallyvane::workflow
