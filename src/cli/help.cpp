// The help page: usage line, then the argument and flag sections in two columns whose
// widths follow the page width.
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "support/digits.h"

namespace tallyvane::cli {

namespace {

constexpr std::int64_t kRowIndent = 2;
constexpr std::int64_t kColumnGap = 4;
constexpr std::int64_t kDefaultWidth = 80;

struct Row {
  std::string left;
  std::string right;
};

// Columns a text takes: one per code point (UTF-8 continuation bytes take none).
std::int64_t columns(std::string_view s) {
  return std::ranges::count_if(
      s, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Greedy wrap at blanks; a word wider than `width` stays whole on its own line.
std::vector<std::string> wrap(std::string_view text, std::int64_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string_view word = text.substr(start, end - start);
    pos = end;
    if (line.empty()) {
      line = word;
    } else if (columns(line) + 1 + columns(word) <= width) {
      line += ' ';
      line += word;
    } else {
      lines.push_back(std::move(line));
      line = word;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

void appendLine(std::string& out, std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  out += line;
  out += '\n';
}

void appendRows(std::string& out, const std::vector<Row>& rows, std::int64_t width) {
  const std::int64_t limit = std::max<std::int64_t>(30, width * 375 / 1000);
  std::int64_t left = 0;
  for (const Row& row : rows) {
    const std::int64_t n = columns(row.left);
    if (n < limit) left = std::max(left, n);
  }
  const std::string indent(static_cast<std::size_t>(kRowIndent), ' ');
  const std::string continuation(static_cast<std::size_t>(kRowIndent + left + kColumnGap), ' ');
  for (const Row& row : rows) {
    const std::vector<std::string> lines = wrap(row.right, width - left - kColumnGap);
    const std::int64_t n = columns(row.left);
    std::string first = indent + row.left;
    if (n < left) first.append(static_cast<std::size_t>(left - n), ' ');
    std::size_t next = 0;
    // A left cell that reaches the limit stands alone; its right cell goes below it.
    if (n < limit) {
      first.append(static_cast<std::size_t>(kColumnGap), ' ');
      if (!lines.empty()) first += lines[next++];
    }
    appendLine(out, std::move(first));
    for (; next < lines.size(); ++next) appendLine(out, continuation + lines[next]);
  }
}

std::string rightCell(const FlagSpec& flag) {
  std::string cell(flag.help);
  if (!flag.envVar.empty()) {
    if (!cell.empty()) cell += ' ';
    cell += "($" + std::string(flag.envVar) + ")";
  }
  return cell;
}

}  // namespace

std::string HelpPage(int width) {
  const std::string argument = "<" + FlagName(kCommandField) + "> ...";
  std::string out;
  appendLine(out, "Usage: " + std::string(kAppName) + " " + argument + " [flags]");
  appendLine(out, "");
  appendLine(out, "Arguments:");
  appendRows(out, {{argument, std::string(kCommandHelp)}}, width);
  appendLine(out, "");
  appendLine(out, "Flags:");
  // The help flag has a short form, so the other flags leave room where one would stand.
  std::vector<Row> flags = {
      {std::string("-") + kHelpShort + ", --" + std::string(kHelpName), std::string(kHelpText)}};
  for (const FlagSpec& flag : Flags()) {
    flags.push_back({"    --" + FlagName(flag.field) + "=STRING", rightCell(flag)});
  }
  appendRows(out, flags, width);
  return out;
}

int HelpWidth(const Environment& env, int fd) {
  if (const auto value = env.Lookup("COLUMNS")) {
    const auto width = ParseDecimal(*value);
    if (width && *width <= std::numeric_limits<int>::max()) return static_cast<int>(*width);
  }
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col != 0) return size.ws_col;
  return static_cast<int>(kDefaultWidth);
}

}  // namespace tallyvane::cli
