// Argument scanning and record filling: a table of argument vectors and environments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"

namespace tallyvane::cli {
namespace {

// One row of the table. Rows use designated initializers, so they must name fields in the order
// declared here, and fields left out keep these defaults. The defaults are expectations too: a
// successful row that omits .location asserts that the location stays empty.
struct ParseCase {
  // Also becomes the gtest parameter name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<std::string> args = {};
  std::vector<std::string> env = {};
  std::string error = {};  // the expected message; empty when parsing succeeds
  // When set, Scans stops after checking for Parsed::Help, so the row's record fields are not
  // compared.
  bool help = false;
  std::string experiment = {};
  std::string location = {};
  std::string apiKey = {};
  // The words expected in Options::CMD. A "--" that opens the command is not among them, but a
  // later one is: "-- a -- --help b" gives a, --, --help, b.
  std::vector<std::string> cmd = {};
};

// U+FFFD in UTF-8. It must stay above kCases: both are initialized at run time in order of
// definition, and the InvalidUTF8Repaired row reads it. Each stray or cut-off byte in that row
// turns into one of these.
const std::string kReplacement = "\xEF\xBF\xBD";

// The command is one unbroken run of words. Flags may stand before or after it, but once a flag or
// "--" has ended it, another word is an error: "a --result-location out b" fails at b. Only a "--"
// ahead of the first word lets dashed words through. Errors win over help wherever they stand.
// Suggestions go by prefix or by edit distance in characters: "--héép" is two characters away from
// "--help" but four bytes. Messages about the API key flag show <hidden> in place of the argument.
const ParseCase kCases[] = {
    {.name = "NoArguments", .args = {}, .error = "missing positional arguments <cmd>"},
    {.name = "OnlyDoubleDash", .args = {"--"}, .error = "missing positional arguments <cmd>"},
    {.name = "FlagsButNoCommand",
     .args = {"--result-location", "out"},
     .error = "missing positional arguments <cmd>"},
    {.name = "LongHelp", .args = {"--help"}, .help = true},
    {.name = "ShortHelp", .args = {"-h"}, .help = true},
    {.name = "RepeatedShortHelp", .args = {"-hh"}, .help = true},
    {.name = "HelpAfterCommand",
     .args = {"braintrust", "eval", "suite.py", "--help"},
     .help = true},
    {.name = "HelpTrue", .args = {"--help=YES"}, .help = true},
    {.name = "HelpFalseStillAsks", .args = {"--help=false"}, .help = true},
    {.name = "HelpZero", .args = {"--help=0"}, .help = true},
    {.name = "HelpBadValueLowerCased",
     .args = {"--help=MayBe"},
     .error = "--help: bool value must be true, 1, yes, false, 0 or no but got \"maybe\""},
    {.name = "HelpEmptyValue",
     .args = {"--help="},
     .error = "--help: bool value must be true, 1, yes, false, 0 or no but got \"\""},
    {.name = "ErrorWinsOverHelp", .args = {"--help", "--foo"}, .error = "unknown flag --foo"},
    {.name = "ErrorInClusterWinsOverHelp",
     .args = {"-hv"},
     .error = "unknown flag -v, did you mean \"-h\"?"},
    {.name = "MissingValueWinsOverHelp",
     .args = {"-h", "--result-location"},
     .error = "--result-location: expected string value but got \"EOL\" (<EOL>)"},
    {.name = "FlagAfterCommand",
     .args = {"braintrust", "eval", "suite.py", "--result-location", "out"},
     .location = "out",
     .cmd = {"braintrust", "eval", "suite.py"}},
    {.name = "FlagBeforeCommand",
     .args = {"--result-location", "out", "braintrust", "eval"},
     .location = "out",
     .cmd = {"braintrust", "eval"}},
    {.name = "UnknownFlagInCommand",
     .args = {"braintrust", "eval", "--jobs", "4", "suite.py"},
     .error = "unknown flag --jobs"},
    {.name = "DoubleDashCarriesDashedWords",
     .args = {"--", "braintrust", "eval", "--jobs", "4", "suite.py"},
     .cmd = {"braintrust", "eval", "--jobs", "4", "suite.py"}},
    {.name = "SecondDoubleDashIsAWord",
     .args = {"--", "a", "--", "--help", "b"},
     .cmd = {"a", "--", "--help", "b"}},
    {.name = "DoubleDashAfterCommandDoesNotExtendIt",
     .args = {"braintrust", "eval", "--", "--jobs"},
     .error = "unexpected argument --jobs"},
    {.name = "TrailingDoubleDash", .args = {"a", "b", "--"}, .cmd = {"a", "b"}},
    {.name = "FlagBetweenCommandWords",
     .args = {"braintrust", "--result-location", "out", "eval", "suite.py"},
     .error = "unexpected argument eval"},
    {.name = "LoneDashIsAWord", .args = {"-", "a", "-", "b"}, .cmd = {"-", "a", "-", "b"}},
    {.name = "LoneDashIsAValue",
     .args = {"--result-location", "-", "x"},
     .location = "-",
     .cmd = {"x"}},
    {.name = "EmptyAttachedValue",
     .args = {"--result-location=", "x"},
     .location = "",
     .cmd = {"x"}},
    {.name = "AttachedValueMayBeginWithDash",
     .args = {"--braintrust-experiment-name=-x", "c"},
     .experiment = "-x",
     .cmd = {"c"}},
    {.name = "AttachedValueSplitsAtFirstEquals",
     .args = {"--braintrust-api-key=a=b", "c"},
     .apiKey = "a=b",
     .cmd = {"c"}},
    {.name = "EmptyNextArgumentIsAValue",
     .args = {"--result-location", "", "c"},
     .location = "",
     .cmd = {"c"}},
    {.name = "ShortFlagAsValue",
     .args = {"--braintrust-experiment-name", "-x"},
     .error = "--braintrust-experiment-name: expected string value but got \"-x\" (short flag); "
              "perhaps try --braintrust-experiment-name=\"-x\"?"},
    {.name = "HelpAsValue",
     .args = {"c", "--result-location", "-h"},
     .error = "--result-location: expected string value but got \"-h\" (short flag); perhaps "
              "try --result-location=\"-h\"?"},
    {.name = "LongFlagAsValue",
     .args = {"--result-location", "--help"},
     .error = "--result-location: expected string value but got \"--help\" (long flag); perhaps "
              "try --result-location=\"--help\"?"},
    {.name = "SecretFlagDoesNotEchoTheArgument",
     .args = {"--braintrust-api-key", "-sk-live-123", "c"},
     .error = "--braintrust-api-key: expected string value but got \"<hidden>\" (short flag); "
              "perhaps try --braintrust-api-key=\"<hidden>\"?"},
    {.name = "DoubleDashAsValue",
     .args = {"--result-location", "--", "c"},
     .error = "--result-location: expected string value but got \"--\" (long flag); perhaps try "
              "--result-location=\"--\"?"},
    {.name = "ValueAtEnd",
     .args = {"c", "--braintrust-api-key"},
     .error = "--braintrust-api-key: expected string value but got \"EOL\" (<EOL>)"},
    {.name = "LastValueWins",
     .args = {"--result-location", "a", "c", "--result-location=b"},
     .location = "b",
     .cmd = {"c"}},
    {.name = "FlagBeatsEnvironment",
     .args = {"--result-location", "b", "c"},
     .env = {"EVALS_RESULT_LOCATION=a"},
     .location = "b",
     .cmd = {"c"}},
    {.name = "EnvironmentFillsFields",
     .args = {"c"},
     .env = {"BRAINTRUST_EXPERIMENT_NAME=exp", "EVALS_RESULT_LOCATION=loc",
             "BRAINTRUST_API_KEY=key"},
     .experiment = "exp",
     .location = "loc",
     .apiKey = "key",
     .cmd = {"c"}},
    {.name = "EmptyVariableLeavesFieldEmpty",
     .args = {"c"},
     .env = {"EVALS_RESULT_LOCATION="},
     .location = "",
     .cmd = {"c"}},
    {.name = "SingleEmptyArgument", .args = {""}, .cmd = {""}},
    {.name = "InvalidUTF8Repaired",
     .args = {"--result-location=a\xff", "b\xc3", "c"},
     .env = {"BRAINTRUST_API_KEY=\x80k"},
     .location = "a" + kReplacement,
     .apiKey = kReplacement + "k",
     .cmd = {"b" + kReplacement, "c"}},
    {.name = "UnknownWithoutEqualsPart", .args = {"--foo=bar"}, .error = "unknown flag --foo"},
    {.name = "SuggestsSeveralByPrefix",
     .args = {"--braintrust"},
     .error = "unknown flag --braintrust, did you mean one of \"--braintrust-experiment-name\", "
              "\"--braintrust-api-key\"?"},
    {.name = "SuggestsOneByDistance",
     .args = {"--result-locaton"},
     .error = "unknown flag --result-locaton, did you mean \"--result-location\"?"},
    {.name = "SuggestsShortHelp", .args = {"-v"}, .error = "unknown flag -v, did you mean \"-h\"?"},
    {.name = "SuggestsLongHelp",
     .args = {"--hlep"},
     .error = "unknown flag --hlep, did you mean \"--help\"?"},
    {.name = "SuggestionCountsCharactersNotBytes",
     .args = {"--h\xc3\xa9\xc3\xa9p"},
     .error = "unknown flag --h\xc3\xa9\xc3\xa9p, did you mean \"--help\"?"},
    {.name = "UnknownMultibyteShortFlag",
     .args = {"-\xc3\xa9"},
     .error = "unknown flag -\xc3\xa9, did you mean \"-h\"?"},
    {.name = "UnexpectedAfterValue",
     .args = {"a", "--result-location", "out", "b"},
     .error = "unexpected argument b"},
};

// Carries no state; it only ties the rows to the TEST_P below.
class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// Names the case in test listings instead of dumping the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs one row against a fresh record and checks one of three outcomes in turn: error, help or
// run. The arguments hold no program name, so NoArguments really passes an empty vector.
TEST_P(ParseTable, Scans) {
  const ParseCase& c = GetParam();
  Options record;
  const Result<Parsed> parsed = Parse(c.args, Environment{c.env}, &record);
  // An empty text means success is expected, so a row cannot ask for an error with an empty
  // message.
  if (!c.error.empty()) {
    // Must stop the test on failure, because error() may be read only when there is no value.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().Message(), c.error);
    return;
  }
  // The streamed text is evaluated only if the assertion fails, which is just when there is an
  // error to read.
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
  if (c.help) {
    EXPECT_EQ(*parsed, Parsed::Help);
    return;
  }
  EXPECT_EQ(*parsed, Parsed::Run);
  // All four fields are compared in each successful row, so a value that lands in the wrong field
  // is caught even where the row does not mention that field.
  EXPECT_EQ(record.BraintrustExperimentName, c.experiment);
  EXPECT_EQ(record.ResultLocation, c.location);
  EXPECT_EQ(record.BraintrustAPIKey, c.apiKey);
  EXPECT_EQ(record.CMD, c.cmd);
}

// The lambda replaces gtest's index suffix with the row's name, giving for example
// Cases/ParseTable.Scans/LongHelp, which can be used in a filter.
INSTANTIATE_TEST_SUITE_P(Cases, ParseTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Help must leave no partial result behind. The table cannot show this, since Scans returns before
// it looks at the record of a help row.
TEST(Parse, HelpLeavesRecordUntouched) {
  Options record;
  // --help comes last on purpose: by then a flag value and a command word have been scanned, and
  // the environment offers a key as well, yet none of them may reach the record.
  const std::vector<std::string> args = {"--result-location", "x", "cmd", "--help"};
  const Result<Parsed> parsed = Parse(args, Environment{{"BRAINTRUST_API_KEY=secret"}}, &record);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, Parsed::Help);
  EXPECT_EQ(record.ResultLocation, "");
  EXPECT_EQ(record.BraintrustAPIKey, "");
  EXPECT_TRUE(record.CMD.empty());
}

TEST(Parse, EmptyVariableCountsAsSet) {
  // A variable set to the empty text replaces whatever the field held.
  Options record;
  // Needs a value from before the call. On a fresh record, as in the EmptyVariableLeavesFieldEmpty
  // row, ignoring the variable would look the same as applying it.
  record.ResultLocation = "stale";
  const std::vector<std::string> args = {"c"};
  ASSERT_TRUE(Parse(args, Environment{{"EVALS_RESULT_LOCATION="}}, &record).has_value());
  EXPECT_EQ(record.ResultLocation, "");
}

// A run of capitals counts as one word, and its last capital starts the next word if a lower-case
// letter follows: BraintrustAPIKey splits into Braintrust, API and Key. At the end of a name the
// run stays whole, so UserID gives user-id and not user-i-d.
TEST(FlagName, DerivesFromFieldName) {
  const struct {
    const char* field;
    const char* want;
  } cases[] = {
      {"BraintrustExperimentName", "braintrust-experiment-name"},
      {"ResultLocation", "result-location"},
      {"BraintrustAPIKey", "braintrust-api-key"},
      {"CMD", "cmd"},
      {"HTTPServer", "http-server"},
      {"UserID", "user-id"},
      {"A", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(FlagName(c.field), c.want) << c.field;
}

// Ties the table to the public flag names: renaming a field there would change the flag users
// type, and this test would fail.
TEST(FlagName, TableGivesTheDocumentedFlags) {
  std::vector<std::string> names;
  for (const FlagSpec& flag : Flags()) names.push_back(FlagName(flag.field));
  // The order counts as well; it is the order of the flags on the help page. --help is not in the
  // table, although Parse accepts it, and neither is the positional CMD.
  EXPECT_EQ(names, (std::vector<std::string>{"braintrust-experiment-name", "result-location",
                                             "braintrust-api-key"}));
}

}  // namespace
}  // namespace tallyvane::cli
