// The command line's fuzz target, shared by the libFuzzer harness and the replay test of the
// kept inputs. Returns the first broken invariant, or the empty text when all hold.
#include "targets/cli_target.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "support/env.h"
#include "support/json.h"
#include "support/log_internal.h"
#include "support/text.h"
#include "support/workflow_commands.h"
#include "targets/runner_commands.h"

namespace tallyvane::fuzz {
namespace clifuzz {
namespace {

std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The page at any width: lines end in "\n" without trailing blanks, the usage line comes
// first, and the words are those of the widest layout in the same order (wrapping moves
// only line breaks).
std::string checkHelpPage(int width) {
  const std::string page = cli::HelpPage(width);
  if (!page.starts_with("Usage: tallyvane <cmd> ... [flags]\n")) return "usage line";
  if (!page.ends_with('\n')) return "help page without a final line feed";
  for (std::size_t start = 0; start < page.size();) {
    // The final line feed checked above guarantees that this search succeeds, so end is never npos
    // and the loop stops at the page's end.
    const std::size_t end = page.find('\n', start);
    const std::string_view line = std::string_view(page).substr(start, end - start);
    if (line.ends_with(' ') || line.ends_with('\t')) return "trailing blank in the help page";
    start = end + 1;
  }
  static const std::vector<std::string> kWords = words(cli::HelpPage(1000));
  if (words(page) != kWords) return "help page words differ at width " + std::to_string(width);
  return {};
}

// The error line written out plainly: controls as \xHH (C0 but line feed and tab, DEL, C1 as
// a character or as a stray byte), each line of the message after the prefix or the indent,
// blanks at line ends dropped. Then what no terminal or runner may be handed is checked apart.
std::string checkErrorLine(std::string_view message) {
  std::string shown;
  for (std::size_t i = 0; i < message.size();) {
    const std::size_t from = i;
    char32_t cp = 0;
    // DecodeUTF8 has to move i forward even when it fails, or this loop would not end.
    const bool valid = DecodeUTF8(message, &i, &cp);
    const unsigned byte = static_cast<unsigned char>(message[from]);
    const unsigned code = valid ? static_cast<unsigned>(cp) : byte;
    // A byte that does not decode is escaped only below 0xA0; from 0xA0 up it passes through
    // unchanged. So U+0085 stored as C2 85 and a lone byte 85 both come out as \x85.
    const bool control =
        valid ? (code < 0x20 && code != '\n' && code != '\t') || (code >= 0x7F && code < 0xA0)
              : byte < 0xA0;
    if (control) {
      constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[code >> 4];
      shown += kHex[code & 0xF];
    } else {
      shown.append(message.substr(from, i - from));
    }
  }
  std::string want;
  // Only the first line starts at 0, so it alone gets the prefix and later lines get 18 blanks,
  // the prefix's length. A message that ends in a line feed gets one more line, whose indent is
  // trimmed away to leave a bare line feed.
  for (std::size_t start = 0;;) {
    const std::size_t end = shown.find('\n', start);
    std::string line = start == 0 ? "tallyvane: error: " : std::string(18, ' ');
    line += shown.substr(start, end == std::string::npos ? end : end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    want += line + '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::string got = cli::ErrorLine(message);
  if (got != want) return "error line layout";
  for (std::size_t i = 0; i < got.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(got[i]);
    if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) return "a control in the error line";
    // U+0080 to U+009F are encoded as C2 80 to C2 9F. The mask keeps the second byte's top three
    // bits, so C2 9F is refused and C2 A0 passes.
    if (b == 0xC2 && i + 1 < got.size() && (static_cast<unsigned char>(got[i + 1]) & 0xE0) == 0x80)
      return "a C1 control in the error line";
  }
  return {};
}

// No control in what a log reader decodes, and neither a record nor an error line, fenced as
// on Actions, holds a line the runner would act on.
std::string checkLogAndFence(std::string_view text) {
  const std::string record = log::detail::Format(log::Level::Info, text, {{"text", text}},
                                                 std::chrono::system_clock::time_point{});
  const Result<json::Value> decoded = json::Parse(record.substr(0, record.size() - 1));
  if (!decoded || !decoded->Find("msg") || !decoded->Find("text")) return "log record not JSON";
  for (const std::string_view value : {decoded->Find("msg")->text, decoded->Find("text")->text}) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(value[i]);
      if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) return "a control in a log record";
      if (b == 0xC2 && i + 1 < value.size() &&
          (static_cast<unsigned char>(value[i + 1]) & 0xE0) == 0x80)
        return "a C1 control in a log record";
    }
  }
  for (const std::string& out : {workflow::Fence(record), workflow::Fence(cli::ErrorLine(text))}) {
    if (!RunnerActsOn(out).empty()) return "a workflow command got through the fence";
  }
  return {};
}

// ---- The scanning rules, written out plainly, to compare against ----------------------

struct Outcome {
  std::string error;  // empty when the scan succeeded
  // May be set together with error, as for -hx, and the error then wins; record counts only when
  // neither is set.
  bool help = false;
  cli::Options record;
};

std::u32string codePoints(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    if (!DecodeUTF8(s, &i, &cp)) cp = kReplacementChar;
    out += cp;
  }
  return out;
}

// d[i][j] is the fewest insertions, deletions and substitutions between the first i and first j
// code points. Two swapped letters cost two edits, so --hlep is at distance 2 from --help.
std::size_t distance(std::string_view a, std::string_view b) {
  const std::u32string x = codePoints(a), y = codePoints(b);
  std::vector<std::vector<std::size_t>> d(x.size() + 1, std::vector<std::size_t>(y.size() + 1));
  for (std::size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    for (std::size_t j = 1; j <= y.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
    }
  }
  return d[x.size()][y.size()];
}

// A candidate is offered when the typed text begins it or is at most two edits away. So --bra gets
// both braintrust flags, in list order, and -x gets only -h. The argument --=x has an empty name,
// arrives here as -- and gets all five.
std::string unknownFlag(const std::string& typed) {
  std::vector<std::string> close;
  for (const char* c : {"--help", "-h", "--braintrust-experiment-name", "--result-location",
                        "--braintrust-api-key"}) {
    const std::string_view candidate = c;
    if (candidate.starts_with(typed) || distance(candidate, typed) <= 2) {
      close.push_back("\"" + std::string(candidate) + "\"");
    }
  }
  std::string out = "unknown flag " + typed;
  if (close.size() == 1) return out + ", did you mean " + close[0] + "?";
  if (close.empty()) return out;
  out += ", did you mean one of ";
  for (std::size_t i = 0; i < close.size(); ++i) out += (i > 0 ? ", " : "") + close[i];
  return out + "?";
}

// A lone - is an ordinary word. The terminator -- counts as a flag here, so referenceParse tests
// for it first, and it cannot be taken as a flag's value.
bool flagLike(std::string_view a) {
  return a.size() > 1 && a[0] == '-';
}

// Gives the result cli::Parse must match: scanning stops at the first error, an error beats a help
// request, and help beats a missing command. CheckCommandLine compares the error texts exactly, so
// their wording must change in both places together.
Outcome referenceParse(const std::vector<std::string>& raw, const Environment& env) {
  struct Flag {
    std::string name, var;
    std::string cli::Options::*member;
  };
  // A new flag needs an entry here and a candidate in unknownFlag, or this scan rejects it while
  // cli::Parse accepts it.
  const Flag flags[] = {
      {"braintrust-experiment-name", "BRAINTRUST_EXPERIMENT_NAME",
       &cli::Options::BraintrustExperimentName},
      {"result-location", "EVALS_RESULT_LOCATION", &cli::Options::ResultLocation},
      {"braintrust-api-key", "BRAINTRUST_API_KEY", &cli::Options::BraintrustAPIKey},
  };
  std::vector<std::string> args;
  for (const std::string& a : raw) args.push_back(RepairUTF8(a));

  Outcome o;
  // Optional, because a flag given as empty, --result-location=, must override its variable, while
  // an absent flag must not.
  std::vector<std::optional<std::string>> given(std::size(flags));
  std::vector<std::string> command;
  // started means a command word was seen; done means a flag or -- followed it and closed the
  // command. So "a -- b" fails on b, while "-- a -b" yields the command words a and -b.
  bool afterDashes = false, started = false, done = false;
  for (std::size_t i = 0; i < args.size() && o.error.empty(); ++i) {
    const std::string& a = args[i];
    if (!afterDashes && a == "--") {
      afterDashes = true;
      done = started;
    } else if (afterDashes || !flagLike(a)) {
      if (done) {
        o.error = "unexpected argument " + a;
      } else {
        started = true;
        command.push_back(a);
      }
    } else if (done = started; a.starts_with("--")) {
      const std::size_t eq = a.find('=');
      const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (name == "help") {
        const std::string value = eq == std::string::npos ? "true" : LowerASCII(a.substr(eq + 1));
        const std::vector<std::string> bools = {"true", "1", "yes", "false", "0", "no"};
        if (std::ranges::find(bools, value) == bools.end()) {
          o.error =
              "--help: bool value must be true, 1, yes, false, 0 or no but got " + Quote(value);
        }
        // The value is checked but not obeyed: --help=false asks for help as well.
        o.help = true;
        continue;
      }
      std::size_t k = 0;
      while (k < std::size(flags) && flags[k].name != name) ++k;
      if (k == std::size(flags)) {
        o.error = unknownFlag("--" + name);
      } else if (eq != std::string::npos) {
        // Everything after the first = is the value, so it may be empty or begin with a dash.
        given[k] = a.substr(eq + 1);
      } else if (i + 1 < args.size() && !flagLike(args[i + 1])) {
        given[k] = args[++i];
      } else if (i + 1 == args.size()) {
        o.error = "--" + name + ": expected string value but got \"EOL\" (<EOL>)";
      } else {
        const std::string& next = args[i + 1];
        // The message repeats the rejected argument, which may be the API key itself, so a fixed
        // placeholder stands in for it in both spots.
        const std::string shown =
            flags[k].member == &cli::Options::BraintrustAPIKey ? "\"<hidden>\"" : Quote(next);
        o.error = "--" + name + ": expected string value but got " + shown + " (" +
                  (next.starts_with("--") ? "long flag" : "short flag") + "); perhaps try --" +
                  name + "=" + shown + "?";
      }
    } else {
      // Short flags can be joined: -hh asks for help, and -hx fails with an error about -x.
      for (std::size_t p = 1; p < a.size() && o.error.empty();) {
        const std::size_t from = p;
        char32_t cp = 0;
        DecodeUTF8(a, &p, &cp);
        if (cp == 'h') {
          o.help = true;
        } else {
          o.error = unknownFlag("-" + a.substr(from, p - from));
        }
      }
    }
  }
  if (!o.error.empty() || o.help) return o;
  if (!started) {
    o.error = "missing positional arguments <cmd>";
    return o;
  }
  // The variable is applied first and the flag second, so the flag wins. The flag's value was
  // repaired before the scan.
  for (std::size_t k = 0; k < std::size(flags); ++k) {
    std::string& field = o.record.*flags[k].member;
    if (const auto v = env.Lookup(flags[k].var)) field = RepairUTF8(*v);
    if (given[k]) field = *given[k];
  }
  o.record.CMD = command;
  return o;
}

}  // namespace
}  // namespace clifuzz

std::string CheckCommandLine(std::string_view input) {
  std::vector<std::string> args;
  Environment env;
  // Since start may equal the size, a trailing NUL adds an empty argument: "a" and a NUL give two
  // arguments.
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

  cli::Options record;
  const Result<cli::Parsed> parsed = cli::Parse(args, env, &record);
  const clifuzz::Outcome want = clifuzz::referenceParse(args, env);
  if (!parsed) {
    if (parsed.error().Message() != want.error) {
      return "error \"" + parsed.error().Message() + "\", want \"" + want.error + "\"";
    }
    if (std::string p = clifuzz::checkErrorLine(parsed.error().Message()); !p.empty()) return p;
  } else if (!want.error.empty()) {
    return "accepted; want the error " + want.error;
  } else if ((*parsed == cli::Parsed::Help) != want.help) {
    return "help request misread";
  } else if (*parsed == cli::Parsed::Run) {
    if (record.CMD != want.record.CMD) return "command words";
    for (const cli::FlagSpec& flag : cli::Flags()) {
      if (record.*flag.member != want.record.*flag.member)
        return "field " + std::string(flag.field);
    }
  }

  int width = cli::HelpWidth(env, -1);
  // Going through unsigned brings negative widths into 0 to 500 too: 501 becomes 0, 1000 becomes
  // 499, and -1 becomes 6 with a 32-bit int.
  if (width < 0 || width > 500) width = static_cast<int>(static_cast<unsigned>(width) % 501);
  if (std::string p = clifuzz::checkHelpPage(width); !p.empty()) return p;
  if (std::string p = clifuzz::checkLogAndFence(input); !p.empty()) return p;
  return clifuzz::checkErrorLine(input);
}

}  // namespace tallyvane::fuzz
