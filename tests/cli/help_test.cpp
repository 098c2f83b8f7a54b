// Help page layout at several widths, the page width's sources, and the error line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "standins/golden.h"

namespace tallyvane::cli {
namespace {

using testing::kHelpPage80;

// The help column starts at 37, four blanks after the API key flag, which ends at 33. The
// experiment name flag ends at 41, past that column, so its help drops to a line of its own.
const char kPage90[] = R"(Usage: tallyvane <cmd> ... [flags]

Arguments:
  <cmd> ...    command to run eval. eg: braintrust eval <path_to_eval_file.py>

Flags:
  -h, --help                         Show context-sensitive help.
      --braintrust-experiment-name=STRING
                                     ($BRAINTRUST_EXPERIMENT_NAME)
      --result-location=STRING       ($EVALS_RESULT_LOCATION)
      --braintrust-api-key=STRING    ($BRAINTRUST_API_KEY)
)";

// Here the longest flag sets the column too: it ends at 41, so help starts at 45 and each flag
// takes one line.
const char kPage120[] = R"(Usage: tallyvane <cmd> ... [flags]

Arguments:
  <cmd> ...    command to run eval. eg: braintrust eval <path_to_eval_file.py>

Flags:
  -h, --help                                 Show context-sensitive help.
      --braintrust-experiment-name=STRING    ($BRAINTRUST_EXPERIMENT_NAME)
      --result-location=STRING               ($EVALS_RESULT_LOCATION)
      --braintrust-api-key=STRING            ($BRAINTRUST_API_KEY)
)";

// Splits a page without its line feeds. Blank lines stay as empty strings, and the final line feed
// adds no extra element, so the size is the number of visible lines.
std::vector<std::string> lines(const std::string& page) {
  std::vector<std::string> out;
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// At 80 columns the documented page; at 90 the API key's row fits; at 120 every flag does.
TEST(HelpPage, WholePagesAtTypicalWidths) {
  const struct {
    int width;
    const char* want;
  } cases[] = {{80, kHelpPage80}, {90, kPage90}, {120, kPage120}};
  for (const auto& c : cases) EXPECT_EQ(HelpPage(c.width), c.want) << "width " << c.width;
}

// Neighbouring widths pin the exact threshold. The one line of difference is the experiment name's
// help, which moves up beside its flag.
TEST(HelpPage, From107ColumnsEveryFlagFits) {
  EXPECT_NE(HelpPage(106), HelpPage(107));
  EXPECT_EQ(lines(HelpPage(107)).size(), 10u);
  EXPECT_EQ(lines(HelpPage(106)).size(), 11u);
}

// Narrow pages wrap at blanks only: no trailing blanks, no word cut, every word kept.
TEST(HelpPage, NarrowWidthsWrapAtBlanksAndKeepWordsWhole) {
  const std::string words80 = [] {
    std::string all;
    // lines() has removed the line feeds, so the blank keeps the last word of one line from
    // joining the first of the next.
    for (const std::string& line : lines(HelpPage(80))) all += line + " ";
    return all;
  }();
  // 10 and 0 are narrower than many of the words, which must then run over the width instead of
  // being cut.
  for (const int width : {75, 60, 40, 10, 0}) {
    const std::string page = HelpPage(width);
    // Checked first because back() on an empty string is undefined.
    ASSERT_FALSE(page.empty());
    ASSERT_EQ(page.back(), '\n');
    std::istringstream all80(words80);
    std::istringstream allNow(page);
    std::vector<std::string> a, b;
    for (std::string w; all80 >> w;) a.push_back(w);
    for (std::string w; allNow >> w;) b.push_back(w);
    // Splitting on whitespace ignores the layout, so this compares only the words and their order
    // with the 80-column page.
    EXPECT_EQ(a, b) << "width " << width;
    for (const std::string& line : lines(page)) {
      EXPECT_TRUE(line.empty() || line.back() != ' ') << "width " << width << ": " << line;
    }
  }
  // At 75 the argument's help no longer fits and continues under its first line.
  const std::vector<std::string> at75 = lines(HelpPage(75));
  // Unwrapped, this line would be 78 characters long. The continuation is indented by 15, the
  // width of "  <cmd> ...    ", so it lines up with the help text.
  EXPECT_EQ(at75[3], "  <cmd> ...    command to run eval. eg: braintrust eval");
  EXPECT_EQ(at75[4], "               <path_to_eval_file.py>");
}

// Only plain decimal digits that fit count as a number: leading zeros and 0 itself are accepted,
// while a sign, a blank, a trailing letter or an overflow falls back to 80.
TEST(HelpWidth, TakesColumnsWhenAWholeNumber) {
  const struct {
    std::vector<std::string> env;
    int want;
  } cases[] = {
      {{"COLUMNS=90"}, 90},
      {{"COLUMNS=0120"}, 120},
      {{"COLUMNS=0"}, 0},
      {{"COLUMNS="}, 80},
      {{"COLUMNS=abc"}, 80},
      {{"COLUMNS=90x"}, 80},
      {{"COLUMNS= 90"}, 80},
      {{"COLUMNS=-90"}, 80},
      {{"COLUMNS=+90"}, 80},
      {{"COLUMNS=99999999999999999999"}, 80},
      {{}, 80},
  };
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // not a terminal: no column count from it
  for (const auto& c : cases) {
    EXPECT_EQ(HelpWidth(Environment{c.env}, fds[1]), c.want) << ::testing::PrintToString(c.env);
  }
  close(fds[0]);
  close(fds[1]);
}

TEST(HelpWidth, AsksTheTerminalWhenColumnsIsNoNumber) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // The terminal side can be opened only after grantpt and unlockpt have succeeded, in that order.
  // Systems without pseudo-terminals skip the test instead of failing it.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal available";
  }
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  winsize size{};
  size.ws_col = 132;
  size.ws_row = 40;
  ASSERT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
  EXPECT_EQ(HelpWidth(Environment{}, terminal), 132);
  EXPECT_EQ(HelpWidth(Environment{{"COLUMNS=wide"}}, terminal), 132);
  // A usable COLUMNS beats the terminal's own 132; the unusable "wide" above did not.
  EXPECT_EQ(HelpWidth(Environment{{"COLUMNS=70"}}, terminal), 70);

  size.ws_col = 0;  // a terminal that reports no count
  ASSERT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
  // Zero from the terminal means unknown and gives 80, unlike COLUMNS=0, which is taken as a width
  // of 0.
  EXPECT_EQ(HelpWidth(Environment{}, terminal), 80);
  close(terminal);
  close(master);
}

TEST(ErrorLine, IndentsFurtherLinesByThePrefixWidth) {
  // 18 is the length of "tallyvane: error: ".
  const std::string pad(18, ' ');
  // Blanks and tabs at the end of a line are dropped, even the prefix's own when the message is
  // empty, and an empty further line gets no padding. Control characters are written out as \x and
  // two hex digits, except for line feeds and tabs. The C1 character is escaped by its code point,
  // so the bytes c2 9b become the single \x9b.
  const struct {
    const char* message;
    std::string want;
  } cases[] = {
      {"missing positional arguments <cmd>",
       "tallyvane: error: missing positional arguments <cmd>\n"},
      {"first\nsecond\nthird", "tallyvane: error: first\n" + pad + "second\n" + pad + "third\n"},
      {"ends in a line feed\n", "tallyvane: error: ends in a line feed\n\n"},
      {"a\n\nb", "tallyvane: error: a\n\n" + pad + "b\n"},
      {"", "tallyvane: error:\n"},
      {"401 ", "tallyvane: error: 401\n"},
      {"blanks \t\nafter", "tallyvane: error: blanks\n" + pad + "after\n"},
      {"oops\r\x1b[2K\x1b[32mok\x1b[0m\n::warning::x\x07",
       "tallyvane: error: oops\\x0d\\x1b[2K\\x1b[32mok\\x1b[0m\n" + pad +
           "::warning::x\\x07"
           "\n"},
      {"tab\tstays, DEL \x7f and C1 \xc2\x9b go",
       "tallyvane: error: tab\tstays, DEL \\x7f and C1 \\x9b go\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorLine(c.message), c.want) << c.message;
}

}  // namespace
}  // namespace tallyvane::cli
