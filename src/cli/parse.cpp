// Argument scanning: splits the arguments between the tool's flags and the evaluation
// command, then fills the options from the environment and the flags.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "support/text.h"

namespace tallyvane::cli {

namespace {

// A lone "-" is an ordinary argument; anything else beginning with "-" is a flag.
bool isFlagLike(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-';
}

// Comparing code points makes one mistyped non-ASCII letter cost one edit instead of one for each
// of its bytes.
std::u32string codePoints(std::string_view s) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp;
    if (!DecodeUTF8(s, &pos, &cp)) cp = kReplacementChar;
    out += cp;
  }
  return out;
}

// Levenshtein distance with a single row kept: before step i, row[j] is the distance between the
// first i - 1 characters of x and the first j of y.
std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::u32string x = codePoints(a);
  const std::u32string y = codePoints(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    // Holds the previous row's value at j - 1, which row[j - 1] no longer has once it is
    // overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::vector<std::string> suggestionCandidates() {
  std::vector<std::string> candidates = {"--" + std::string(kHelpName),
                                         std::string("-") + kHelpShort};
  for (const FlagSpec& flag : Flags()) candidates.push_back("--" + FlagName(flag.field));
  return candidates;
}

Error unknownFlag(std::string_view typed) {
  std::vector<std::string> close;
  for (const std::string& candidate : suggestionCandidates()) {
    // "--res" matches "--result-location" as a prefix, and "--halp" matches "--help" at one edit.
    // For "--=x" the typed name is just "--", so every candidate is suggested: the long ones by
    // prefix, "-h" at one edit.
    if (candidate.starts_with(typed) || editDistance(candidate, typed) <= 2) {
      close.push_back(Quote(candidate));
    }
  }
  std::string message = "unknown flag " + std::string(typed);
  if (close.size() == 1) {
    message += ", did you mean " + close[0] + "?";
  } else if (close.size() > 1) {
    message += ", did you mean one of ";
    for (std::size_t i = 0; i < close.size(); ++i) message += (i ? ", " : "") + close[i];
    message += "?";
  }
  return Error(std::move(message));
}

// The value of `flag` would have been `next` (nullopt at the end of the arguments). For a
// secret flag the argument may well be the secret itself, so the message does not echo it.
Error missingValue(std::string_view flag, const std::optional<std::string>& next, bool secret) {
  const std::string prefix = std::string(flag) + ": ";
  if (!next) {
    return Error::Wrap(prefix, Error("expected string value but got " + Quote("EOL") + " (<EOL>)"));
  }
  // longFlag takes an argument that is not flag-like as the value, so `next` begins with "-" here
  // and is either long or short.
  const std::string_view kind = next->starts_with("--") ? "long flag" : "short flag";
  const std::string shown = Quote(secret ? "<hidden>" : *next);
  const Error inner("expected string value but got " + shown + " (" + std::string(kind) + ")");
  // The hint uses the attached form because only that form accepts a value beginning with "-" and
  // more.
  return Error(Error::Wrap(prefix, inner).Message() + "; perhaps try " + std::string(flag) + "=" +
               shown + "?");
}

// Call scan() once and check its status before using the accessors; after a failure they hold
// whatever was gathered up to the bad argument.
class Scanner {
 public:
  explicit Scanner(std::span<const std::string> args) : values_(Flags().size()) {
    // Repairing first changes only bytes >= 0x80, so it cannot change how an argument scans.
    for (const std::string& arg : args) args_.push_back(RepairUTF8(arg));
  }

  // Stops at the first error. The command words must be contiguous: in "eval --help x" the flag
  // closes the command, so "x" fails as unexpected even though help was already requested.
  Status scan() {
    bool rest = false;  // after "--": everything is an ordinary argument
    for (pos_ = 0; pos_ < args_.size(); ++pos_) {
      const std::string& arg = args_[pos_];
      // Only the first "--" is special. "-- eval --foo" makes both words the command, while in
      // "eval -- x" the command is already closed and "x" is rejected.
      if (!rest && arg == "--") {
        rest = true;
        if (commandStarted_) commandDone_ = true;
        continue;
      }
      if (rest || !isFlagLike(arg)) {
        if (commandDone_) return Fail("unexpected argument " + arg);
        commandStarted_ = true;
        command_.push_back(arg);
        continue;
      }
      // A flag between command words ends the command.
      if (commandStarted_) commandDone_ = true;
      const Status status = arg.starts_with("--") ? longFlag(arg) : shortFlags(arg);
      if (!status) return status;
    }
    return {};
  }

  bool help() const { return help_; }
  bool commandGiven() const { return commandStarted_; }
  // Moves the words out, so call it once, after the last use of the scanner's command.
  std::vector<std::string> takeCommand() { return std::move(command_); }
  const std::optional<std::string>& value(std::size_t flag) const { return values_[flag]; }

 private:
  Status longFlag(std::string_view arg) {
    const std::string_view body = arg.substr(2);
    const std::size_t eq = body.find('=');
    // Cut at the first "=", so "--result-location=a=b" has the value "a=b". Without one, `eq` is
    // npos and the whole body is the name.
    const std::string_view name = body.substr(0, eq);
    const std::optional<std::string_view> attached =
        eq == std::string_view::npos ? std::nullopt : std::optional(body.substr(eq + 1));
    const std::string typed = "--" + std::string(name);

    if (name == kHelpName) {
      if (attached) {
        const std::string value = LowerASCII(*attached);
        static constexpr std::string_view kBools[] = {"true", "1", "yes", "false", "0", "no"};
        if (std::ranges::find(kBools, value) == std::end(kBools)) {
          return Fail(Error::Wrap(
              typed + ": ",
              Error("bool value must be true, 1, yes, false, 0 or no but got " + Quote(value))));
        }
      }
      help_ = true;  // any valid boolean asks for help, false included
      return {};
    }

    const std::span<const FlagSpec> flags = Flags();
    const auto it = std::ranges::find_if(
        flags, [&](const FlagSpec& flag) { return FlagName(flag.field) == name; });
    if (it == flags.end()) return Fail(unknownFlag(typed));
    // A repeated flag writes to the same slot, so its last value wins.
    std::optional<std::string>& slot = values_[static_cast<std::size_t>(it - flags.begin())];

    // An attached value is taken as it stands, even when it is empty or begins with "-".
    if (attached) {
      slot = std::string(*attached);
    } else if (pos_ + 1 < args_.size() && !isFlagLike(args_[pos_ + 1])) {
      // Advancing the shared cursor keeps scan() from reading the value again as a command word.
      slot = args_[++pos_];
    } else {
      const std::optional<std::string> next =
          pos_ + 1 < args_.size() ? std::optional(args_[pos_ + 1]) : std::nullopt;
      return Fail(missingValue(typed, next, it->secret));
    }
    return {};
  }

  // Letters may be bundled: "-hh" asks for help, while "-hx" fails naming only "-x". Decoding
  // whole code points keeps a non-ASCII letter intact in that message.
  Status shortFlags(std::string_view arg) {
    std::size_t pos = 1;
    while (pos < arg.size()) {
      const std::size_t start = pos;
      char32_t cp;
      DecodeUTF8(arg, &pos, &cp);  // the argument is valid UTF-8 after repair
      if (cp != static_cast<char32_t>(kHelpShort)) {
        return Fail(unknownFlag("-" + std::string(arg.substr(start, pos - start))));
      }
      help_ = true;
    }
    return {};
  }

  std::vector<std::string> args_;
  // Index of the argument being scanned; longFlag moves it on when it consumes the next one.
  std::size_t pos_ = 0;
  std::vector<std::optional<std::string>> values_;  // per entry of Flags()
  std::vector<std::string> command_;
  bool commandStarted_ = false;
  // Set by a flag or "--" after the first command word; from then on another ordinary argument is
  // an error.
  bool commandDone_ = false;
  bool help_ = false;
};

}  // namespace

Result<Parsed> Parse(std::span<const std::string> args, const Environment& env, Options* options) {
  Scanner scanner(args);
  // The scan comes before the help check so that an error anywhere in the arguments wins, and
  // before any write to `*options`.
  if (const Status scanned = scanner.scan(); !scanned) return std::unexpected(scanned.error());
  if (scanner.help()) return Parsed::Help;
  if (!scanner.commandGiven()) {
    return Fail("missing positional arguments <" + FlagName(kCommandField) + ">");
  }

  const std::span<const FlagSpec> flags = Flags();
  for (std::size_t i = 0; i < flags.size(); ++i) {
    std::string& field = options->*flags[i].member;
    // A variable set to the empty text counts as set.
    if (!flags[i].envVar.empty()) {
      // The variable is written first so that the flag can replace it, even with an empty value.
      // With neither given, the field keeps what the caller had in it. Flag values were already
      // repaired in the Scanner constructor.
      if (const auto value = env.Lookup(flags[i].envVar)) field = RepairUTF8(*value);
    }
    if (const std::optional<std::string>& given = scanner.value(i)) field = *given;
  }
  // Not empty here: commandGiven() is true only once a word has been stored.
  options->CMD = scanner.takeCommand();
  return Parsed::Run;
}

}  // namespace tallyvane::cli
