// The step's outputs as the runner reads them: one line for a one-line value, the delimiter
// form for a value of several lines, a delimiter no value holds.
#include "service/step_outputs.h"

#include <gtest/gtest.h>

#include <string>

namespace tallyvane::service {
namespace {

TEST(StepOutputs, OneLineOrTheDelimiterForm) {
  struct Case {
    StepOutputs outputs;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"verdict", "passed"}, {"page", "./results/summary.html"}},
       "verdict=passed\npage=./results/summary.html\n"},
      {{{"experiment-name", ""}}, "experiment-name=\n"},
      // "=" and "%" need nothing: the name ends at the first "=".
      {{{"experiment-name", "a=b%25"}}, "experiment-name=a=b%25\n"},
      {{{"experiment-name", "two\nlines"}},
       "experiment-name<<ghadelimiter_T\ntwo\nlines\nghadelimiter_T\n"},
      {{{"x", "cr\ronly"}, {"y", "z"}}, "x<<ghadelimiter_T\ncr\ronly\nghadelimiter_T\ny=z\n"},
      // A value holding the delimiter gets a longer one.
      {{{"x", "a\nghadelimiter_T\nb"}},
       "x<<ghadelimiter_TT\na\nghadelimiter_T\nb\nghadelimiter_TT\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatStepOutputs(c.outputs, "T"), c.want);
}

}  // namespace
}  // namespace tallyvane::service
