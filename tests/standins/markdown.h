// GitHub's Markdown renderer as a test oracle: whether a body that GitHub renders as Markdown
// (a comment, a job summary) still shows the elements and texts of its HTML. Runs
// markdown_check.js (cmark-gfm and Debian's parse5, both installed by scripts/bootstrap).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "standins/standin.h"

namespace tallyvane::testing {

// A Markdown text and the HTML whose element-and-text stream its rendering must have; an
// empty `html` means the text itself (a body that is all HTML).
struct MarkdownCase {
  std::string markdown;
  std::string html;
};

// One verdict per case, in order: "same", or the first difference in the streams.
inline std::vector<std::string> MarkdownVerdicts(const std::vector<MarkdownCase>& cases) {
  if (cases.empty()) return {};
  TempDir dir;
  std::vector<std::string> argv = {"/usr/bin/node",
                                   TALLYVANE_SOURCE_DIR "/tests/standins/markdown_check.js"};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    names.push_back(dir / ("body" + std::to_string(i) + ".md"));
    WriteFile(names.back(), cases[i].markdown);
    std::string arg = names.back();
    if (!cases[i].html.empty()) {
      WriteFile(names.back() + ".html", cases[i].html);
      arg += "=" + names.back() + ".html";
    }
    argv.push_back(arg);
  }
  const ProcessResult r = RunProcess(argv, {"PATH=/usr/bin:/bin", "NODE_PATH=/usr/share/nodejs"});
  std::vector<std::string> verdicts(
      cases.size(), "no verdict (exit " + std::to_string(r.exitStatus) + "): " + r.err);
  std::size_t at = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::size_t end = r.out.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = r.out.substr(at, end - at);
    at = end + 1;
    if (line.starts_with(names[i] + "\t")) verdicts[i] = line.substr(names[i].size() + 1);
  }
  return verdicts;
}

// The verdict of one body that is all HTML.
inline std::string MarkdownVerdict(const std::string& body) {
  return MarkdownVerdicts({{body, ""}}).front();
}

}  // namespace tallyvane::testing
