// Expected outputs shared by unit and end-to-end tests: the 80-column help page and the
// page and fragment of the small worked-example summary under the experiment name "e1".
#pragma once

#include <string>
#include <string_view>

namespace tallyvane::testing {

// Fixes, as literal text, what the program is expected to print. ExamplePage and ExampleFragment
// each wrap the same inner body, so a change to its markup moves both expectations together. Only
// the page gets the head with its style block; the fragment folds the body into a details element.
// The help text stands apart and, being a raw string, carries its line breaks and column spacing
// as typed.
inline constexpr char kHelpPage80[] = R"(Usage: tallyvane <cmd> ... [flags]

Arguments:
  <cmd> ...    command to run eval. eg: braintrust eval <path_to_eval_file.py>

Flags:
  -h, --help                      Show context-sensitive help.
      --braintrust-experiment-name=STRING
                                  ($BRAINTRUST_EXPERIMENT_NAME)
      --result-location=STRING    ($EVALS_RESULT_LOCATION)
      --braintrust-api-key=STRING
                                  ($BRAINTRUST_API_KEY)
)";

// Here scores precede project_name, but the expected body lists project_name first, while score
// stays ahead of diff; the order is neither the input's nor alphabetical throughout.
inline constexpr std::string_view kExampleSummary =
    R"({"scores":{"acc":{"score":0.5,"diff":-0.1}},"project_name":"demo"})";

// What page and fragment share: the root element with heading and list.
inline constexpr char kExampleInnerBody[] =
    "<div id=\"tvx-eval-root\">\n"
    "<h1>Braintrust Experiment Results: e1</h1>\n"
    "<ul>\n"
    "\t<li class=\"entry\" id=\"project_name\"><span class=\"key\"><strong>project_name:</strong>"
    "</span> demo</li>\n"
    "\t<li class=\"entry\" id=\"scores\"><span class=\"key\"><strong>scores:</strong></span>\n"
    "\t\t<ul>\n"
    "\t\t\t<li class=\"entry\" id=\"acc\"><span class=\"key\"><strong>acc:</strong></span>\n"
    "\t\t\t\t<ul>\n"
    "\t\t\t\t\t<li class=\"entry\" id=\"score\"><span class=\"key\"><strong>score:</strong>"
    "</span> 0.5</li>\n"
    "\t\t\t\t\t<li class=\"entry\" id=\"diff\"><span class=\"key\"><strong>diff:</strong>"
    "</span> -0.1</li>\n"
    "\t\t\t\t</ul>\n"
    "\t\t\t</li>\n"
    "\t\t</ul>\n"
    "\t</li>\n"
    "</ul>\n"
    "</div>";

// The line of two tabs inside the .key rule is expected output too, so trimming it would break
// comparisons.
inline constexpr char kExamplePageHead[] =
    "<html>\n"
    "<head>\n"
    "<title>Braintrust Experiment Results: e1</title>\n"
    "<style>\n"
    "\t#tvx-eval-root {\n"
    "\t\tfont-family: Roboto, \"Helvetica Neue\", Helvetica, Arial, sans-serif;\n"
    "\t\tcolor: #161616 /* n900 */\n"
    "\t}\n"
    "\t.key {\n"
    "\t\tfont-weight: bold;\n"
    "\t\t\n"
    "\t}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n";

inline std::string ExamplePage() {
  return std::string(kExamplePageHead) + kExampleInnerBody + "\n</body>\n</html>\n";
}

// Ends without a newline, unlike the page.
inline std::string ExampleFragment() {
  return std::string("<details>\n<summary>Braintrust Experiment Results: e1</summary>\n") +
         kExampleInnerBody + "\n</details>";
}

}  // namespace tallyvane::testing
