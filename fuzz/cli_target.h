// The command line's fuzz target, shared by the libFuzzer harness and the replay test of the
// kept inputs. Returns the first broken invariant, or the empty text when all hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "support/env.h"
#include "support/text.h"

namespace tallyvane::fuzz {
namespace clifuzz {

inline std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The page at any width: lines end in "\n" without trailing blanks, the usage line comes
// first, and the words are those of the widest layout in the same order (wrapping moves
// only line breaks).
inline std::string checkHelpPage(int width) {
  const std::string page = cli::HelpPage(width);
  if (!page.starts_with("Usage: tallyvane <cmd> ... [flags]\n")) return "usage line";
  if (!page.ends_with('\n')) return "help page without a final line feed";
  for (std::size_t start = 0; start < page.size();) {
    const std::size_t end = page.find('\n', start);
    const std::string_view line = std::string_view(page).substr(start, end - start);
    if (line.ends_with(' ') || line.ends_with('\t')) return "trailing blank in the help page";
    start = end + 1;
  }
  static const std::vector<std::string> kWords = words(cli::HelpPage(1000));
  if (words(page) != kWords) return "help page words differ at width " + std::to_string(width);
  return {};
}

inline std::string checkErrorLine(std::string_view message) {
  std::string want = "tallyvane: error: ";
  for (char c : message) {
    want += c;
    if (c == '\n') want += std::string(18, ' ');
  }
  want += '\n';
  return cli::ErrorLine(message) == want ? std::string() : "error line layout";
}

}  // namespace clifuzz

// A non-empty input is split at NUL bytes; a piece that begins with byte 0x01 is an environment
// entry NAME=value, every other piece an argument. The help page is laid out for the width
// the environment gives (bounded, so a huge COLUMNS does not make a huge page).
inline std::string CheckCommandLine(std::string_view input) {
  std::vector<std::string> args;
  Environment env;
  for (std::size_t start = 0; !input.empty() && start <= input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    const std::string_view piece = input.substr(start, end - start);
    if (piece.starts_with('\x01')) {
      env.entries.emplace_back(piece.substr(1));
    } else {
      args.emplace_back(piece);
    }
    start = end + 1;
  }

  CLI record;
  const Result<cli::Parsed> parsed = cli::Parse(args, env, &record);
  if (!parsed) {
    if (parsed.error().Message().empty()) return "command-line error without a message";
    if (std::string p = clifuzz::checkErrorLine(parsed.error().Message()); !p.empty()) return p;
  } else if (*parsed == cli::Parsed::Run) {
    if (record.CMD.empty()) return "a run without a command";
    std::vector<std::string> repaired;
    for (const std::string& a : args) repaired.push_back(RepairUTF8(a));
    if (std::ranges::search(repaired, record.CMD).empty()) {
      return "command words are not a run of the arguments";
    }
    for (const cli::FlagSpec& flag : cli::Flags()) {
      const std::string& field = record.*flag.member;
      if (RepairUTF8(field) != field) return "field is not valid UTF-8";
      // Untouched by the command line, a field is its variable's value (or empty).
      const std::string dashed = "--" + cli::FlagName(flag.field);
      const bool mentioned = std::ranges::any_of(
          repaired, [&](const std::string& a) { return a.starts_with(dashed); });
      if (!mentioned) {
        const auto value = env.Lookup(flag.envVar);
        if (field != (value ? RepairUTF8(*value) : std::string())) return "field not from env";
      }
    }
  }

  int width = cli::HelpWidth(env, -1);
  if (width < 0 || width > 500) width = static_cast<int>(static_cast<unsigned>(width) % 501);
  if (std::string p = clifuzz::checkHelpPage(width); !p.empty()) return p;
  return clifuzz::checkErrorLine(input);
}

}  // namespace tallyvane::fuzz
