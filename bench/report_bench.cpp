// Rendering throughput of the summary document: a realistic summary and the deepest tree
// the JSON reader admits. Reports bytes of HTML written per second.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "report/report.h"
#include "report/testing.h"

namespace {

using tallyvane::report::ConvertJSONToHTML;

// A summary shaped like the Braintrust answer: names and URLs, 50 scores, 20 metrics.
std::string realisticSummary() {
  std::string s =
      R"({"project_name":"support-bot",)"
      R"("project_url":"https://www.braintrust.dev/app/acme/p/support-bot",)"
      R"("experiment_name":"pr-1432-3f9c2e1",)"
      R"("experiment_url":"https://www.braintrust.dev/app/acme/p/support-bot/experiments/pr-1432-3f9c2e1",)"
      R"("comparison_experiment_name":"main-9d8e7f6","scores":{)";
  // With i from 0 to 49 the scores run from 0.8125 to 0.8174 and the diffs from -0.025 to -0.074.
  // The comma goes before each entry but the first, which keeps the JSON valid.
  for (int i = 0; i < 50; ++i) {
    const std::string name = "Score" + std::to_string(i);
    if (i > 0) s += ',';
    s += '"' + name + R"(":{"name":")" + name + R"(","score":0.)" + std::to_string(8125 + i) +
         R"(,"diff":-0.0)" + std::to_string(25 + i) + R"(,"improvements":)" +
         std::to_string(i % 11) + R"(,"regressions":)" + std::to_string(i % 5) + '}';
  }
  s += R"(},"metrics":{)";
  // Units alternate between "tok" and "s". The diffs cover both signs, from -10.5 at i = 0 through
  // 0.5 at i = 10 to 9.5 at i = 19.
  for (int i = 0; i < 20; ++i) {
    const std::string name = "metric_" + std::to_string(i);
    if (i > 0) s += ',';
    s += '"' + name + R"(":{"name":")" + name + R"(","metric":)" + std::to_string(1843 + i) +
         R"(.25,"unit":")" + (i % 2 ? "s" : "tok") + R"(","diff":)" + std::to_string(i - 10) +
         R"(.5,"improvements":9,"regressions":3})";
  }
  s += "}}";
  return s;
}

// {"a":{"a":...{}}}: 10000 objects open at once, the reader's limit.
std::string deepChain() {
  std::string s;
  // The loop starts at 1, so it opens 9999 objects; the "{}" after it is the 10000th and
  // innermost. The 9999 braces appended last close the outer ones, and the two counts must change
  // together.
  for (int i = 1; i < 10000; ++i) s += R"({"a":)";
  s += "{}";
  s.append(9999, '}');
  return s;
}

// Times the whole conversion, decoding included, with `github` choosing between the page and the
// fragment. The output's size is taken from the last iteration, which stands for all of them
// because the input never changes.
void render(benchmark::State& state, const std::string& summary, bool github) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto html = ConvertJSONToHTML(summary, "pr-1432-3f9c2e1", github);
    if (!html) {
      // SkipWithError only marks the run as failed; the return is what leaves the timing loop.
      state.SkipWithError(html.error().Message().c_str());
      return;
    }
    bytes = html->size();
    // Makes the result count as used, so the optimizer cannot discard the work being timed.
    benchmark::DoNotOptimize(html->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

void BM_RealisticSummaryPage(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count. Being
  // static, the input is built once, and outside the timed loop.
  static const std::string summary = realisticSummary();
  render(state, summary, false);
}
BENCHMARK(BM_RealisticSummaryPage);

void BM_RealisticSummaryFragment(benchmark::State& state) {
  static const std::string summary = realisticSummary();
  render(state, summary, true);
}
BENCHMARK(BM_RealisticSummaryFragment);

// 3000 scores: far more than one comment holds, so the fragment is cut near 65,536 code points.
std::string manyScores() {
  std::string s = R"({"project_name":"support-bot","scores":{)";
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "Score" + std::to_string(i);
    if (i > 0) s += ',';
    // Scores run from 0.5000 to 0.7999. The moduli 97, 11 and 5 vary the other figures from entry
    // to entry.
    s += '"' + name + R"(":{"name":")" + name + R"(","score":0.)" + std::to_string(5000 + i) +
         R"(,"diff":-0.0)" + std::to_string(i % 97) + R"(,"improvements":)" +
         std::to_string(i % 11) + R"(,"regressions":)" + std::to_string(i % 5) +
         R"(,"trace":"https://www.braintrust.dev/app/acme/trace/)" + std::to_string(i) + "\"}";
  }
  // Closes the "scores" object, then the document.
  return s + "}}";
}

// Decoding and fitting, as a run's comment stage sees it after the page.
void BM_FittedFragment3000Scores(benchmark::State& state) {
  static const std::string summary = manyScores();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto html =
        ConvertJSONToHTML(summary, "pr-1432-3f9c2e1", tallyvane::report::FragmentBudget{65536});
    bytes = html->size();
    benchmark::DoNotOptimize(html->data());
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
  state.counters["input_bytes"] = static_cast<double>(summary.size());
}
BENCHMARK(BM_FittedFragment3000Scores)->Unit(benchmark::kMicrosecond);

// The fitting alone, on a tree decoded once.
void BM_FitOnly3000Scores(benchmark::State& state) {
  static const std::string summary = manyScores();
  // The decoded tree is shared by all iterations, so decoding stays out of the measured time; the
  // difference from BM_FittedFragment3000Scores is roughly its cost.
  static const auto tree = tallyvane::report::DecodeSummary(summary, "");
  for (auto _ : state) {
    std::string html = tallyvane::report::FitFragment(*tree, "pr-1432-3f9c2e1",
                                                      tallyvane::report::FragmentBudget{65536});
    benchmark::DoNotOptimize(html.data());
  }
}
BENCHMARK(BM_FitOnly3000Scores)->Unit(benchmark::kMicrosecond);

void BM_DeepChainFragment(benchmark::State& state) {
  static const std::string summary = deepChain();
  render(state, summary, true);
}
BENCHMARK(BM_DeepChainFragment)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
