// The GitHub Actions runner's reading of a step's output, written out from its documented
// grammar so tests can ask which lines it would act on: lines split at "\r\n", "\r" or "\n";
// "::name props::data" after leading white space, and "##[name props]data" anywhere in a line;
// "::stop-commands::TOKEN" turns commands off until a command named TOKEN. Every name counts,
// not only the ones a runner registers, so the reading errs towards finding commands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::fuzz {

struct RunnerCommand {
  std::string name;
  std::string data;
  std::string line;  // the line it came from
};

inline bool RunnerWhiteSpace(std::string_view s, std::size_t i, std::size_t* width) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  *width = 1;
  if (b == ' ' || (b >= '\t' && b <= '\r')) return true;
  // The Unicode white space that .NET trims: U+0085, U+00A0, U+1680, U+2000-U+200A,
  // U+2028, U+2029, U+202F, U+205F, U+3000.
  if (b == 0xC2 && i + 1 < s.size() && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) {
    *width = 2;
    return true;
  }
  if (i + 2 < s.size() && (b == 0xE1 || b == 0xE2 || b == 0xE3)) {
    const unsigned c1 = byte(i + 1), c2 = byte(i + 2);
    const bool space =
        (b == 0xE1 && c1 == 0x9A && c2 == 0x80) ||
        (b == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) ||
        (b == 0xE2 && c1 == 0x81 && c2 == 0x9F) || (b == 0xE3 && c1 == 0x80 && c2 == 0x80);
    *width = 3;
    return space;
  }
  return false;
}

inline std::vector<std::string> RunnerLines(std::string_view out) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') {
      lines.push_back(line);
      line.clear();
      if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') ++i;
    } else {
      line += out[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The command a line holds, if any: the "::" form first, then the "##[" form.
inline bool ParseRunnerCommand(const std::string& line, RunnerCommand* out) {
  std::string_view s = line;
  std::size_t i = 0, width = 0;
  while (i < s.size() && RunnerWhiteSpace(s, i, &width)) i += width;
  std::string_view trimmed = s.substr(i);
  if (trimmed.starts_with("::")) {
    const std::size_t end = trimmed.find("::", 2);
    if (end != std::string_view::npos) {
      const std::string_view info = trimmed.substr(2, end - 2);
      out->name = std::string(info.substr(0, info.find(' ')));
      out->data = std::string(trimmed.substr(end + 2));
      out->line = line;
      return true;
    }
  }
  const std::size_t prefix = s.find("##[");
  if (prefix == std::string_view::npos) return false;
  const std::size_t close = s.find(']', prefix);
  if (close == std::string_view::npos) return false;
  const std::string_view info = s.substr(prefix + 3, close - prefix - 3);
  out->name = std::string(info.substr(0, info.find(' ')));
  out->data = std::string(s.substr(close + 1));
  out->line = line;
  return !out->name.empty();
}

inline bool RunnerSameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The commands the runner would act on in `output`, in order, other than turning commands off
// and on again.
inline std::vector<RunnerCommand> RunnerActsOn(std::string_view output) {
  std::vector<RunnerCommand> acted;
  std::string stopToken;
  bool stopped = false;
  for (const std::string& line : RunnerLines(output)) {
    RunnerCommand c;
    if (!ParseRunnerCommand(line, &c)) continue;
    if (stopped) {
      if (RunnerSameName(c.name, stopToken)) stopped = false;
      continue;
    }
    if (RunnerSameName(c.name, "stop-commands")) {
      stopToken = c.data;
      stopped = true;
      continue;
    }
    acted.push_back(c);
  }
  return acted;
}

}  // namespace tallyvane::fuzz
