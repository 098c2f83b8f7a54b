// The deepest summary the reader admits, through the real binary: its whole page would take
// 400 MB, so it stops at the page's size limit, written piece by piece within an address space
// no larger than that limit; the comment then says the page holds the summary's first part.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/loopback_run.h"
#include "standins/standin.h"
#include "support/json.h"

namespace tallyvane::testing {
namespace {

constexpr int kLevels = 10000;

constexpr std::uint64_t kPageLimit = std::uint64_t{256} << 20;

// FNV-1a, 64 bits: enough to tell a page from another without holding either.
struct Hash {
  bool sizeOnly = false;
  std::uint64_t value = 0xcbf29ce484222325ULL;
  std::uint64_t bytes = 0;
  void add(std::string_view s) {
    if (!sizeOnly) {
      for (unsigned char c : s) value = (value ^ c) * 0x100000001b3ULL;
    }
    bytes += s.size();
  }
};

// The page of {"a":{"a":...{}}} with kLevels objects cut after `lists` lists, written out from
// the layout rules: list i sits at depth 2i, its one item's head on the next line, the last
// list open there empty; they close again, and the root list ends with the note that counts
// the items left out.
Hash expectedPage(std::string_view name, int lists, bool sizeOnly = false) {
  Hash h{sizeOnly};
  const std::string title = "Braintrust Experiment Results: " + std::string(name);
  h.add("<html>\n<head>\n<title>" + title +
        "</title>\n<style>\n\t#tvx-eval-root {\n\t\tfont-family: Roboto, \"Helvetica Neue\", "
        "Helvetica, Arial, sans-serif;\n\t\tcolor: #161616 /* n900 */\n\t}\n\t.key {\n\t\t"
        "font-weight: bold;\n\t\t\n\t}\n</style>\n</head>\n<body>\n<div id=\"tvx-eval-root\">\n"
        "<h1>" +
        title + "</h1>\n");
  const std::string_view head =
      "\t<li class=\"entry\" id=\"a\"><span class=\"key\"><strong>a:</strong></span>\n";
  for (int i = 0; i < lists; ++i) {
    const std::string indent(2 * i, '\t');
    h.add(indent + "<ul>\n");
    if (i + 1 < lists) h.add(indent + std::string(head));
  }
  for (int i = lists - 1; i >= 0; --i) {
    const std::string indent(2 * i, '\t');
    if (i == 0 && lists < kLevels) {
      h.add("\t<li>\u2026 " + std::to_string(kLevels - lists) +
            " more entries: the page stops at its size limit of 256 MiB</li>\n");
    }
    h.add(indent + "</ul>");
    if (i > 0) h.add("\n" + indent.substr(2) + "\t</li>\n");
  }
  h.add("\n</div>\n</body>\n</html>\n");
  return h;
}

Hash fileHash(const std::string& path, std::string* tail) {
  Hash h;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return h;
  std::vector<char> buf(1 << 20);
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
    h.add(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    *tail = (*tail + std::string(buf.data(), static_cast<std::size_t>(n)));
    if (tail->size() > 4096) tail->erase(0, tail->size() - 4096);
  }
  ::close(fd);
  return h;
}

using DeepPage = LoopbackRun;

TEST_F(DeepPage, TenThousandLevelsStopAtThePageLimitWithinAFixedAddressSpace) {
  std::string chain;
  for (int i = 1; i < kLevels; ++i) chain += R"({"a":)";
  chain += "{}";
  chain.append(kLevels - 1, '}');

  braintrust_.server().Get("/v1/experiment", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"objects":[{"id":"exp-1","base_exp_id":"","name":"deep"}]})",
                    "application/json");
  });
  braintrust_.server().Get(R"(/v1/experiment/[^/]*/summarize)",
                           [&chain](const httplib::Request&, httplib::Response& res) {
                             res.set_content(chain, "application/json");
                           });
  github_.server().Get(R"(/repos/acme/bot/pulls/7)",
                       [](const httplib::Request&, httplib::Response& res) {
                         res.set_content(R"({"number":7})", "application/json");
                       });
  StartStandIns();

  TempDir& dir = dir_;
  std::vector<std::string> argv = {
      TALLYVANE_BIN, "--braintrust-experiment-name", "deep", "--result-location", dir / "out", "--",
      "/bin/true"};
#if !defined(__SANITIZE_ADDRESS__)
  // 256 MiB of address space for everything: a page held whole would need 400 MB on its
  // own. (AddressSanitizer reserves terabytes of shadow up front, so it runs unlimited.)
  argv.insert(argv.begin(), {"/usr/bin/prlimit", "--as=268435456", "--"});
#endif
  const ProcessResult run =
      RunProcess(argv, WithStandIns({"PATH=/usr/bin:/bin", "BRAINTRUST_API_KEY=k",
                                     "TORVEL_PROJECT_USERNAME=acme", "TORVEL_PROJECT_REPONAME=bot",
                                     "TORVEL_PULL_REQUEST=https://github.com/acme/bot/pull/7",
                                     "GITHUB_TOKEN=gh-token"}));
  ASSERT_EQ(run.exitStatus, 0) << run.err;

  std::string tail;
  const Hash got = fileHash(dir / "out/summary.html", &tail);
  // The note's count tells where the page was cut; the page is then the one the layout
  // rules give for that cut, within the limit, and one list more would not have fitted.
  const std::string_view note = "\t<li>\u2026 ";
  const std::size_t at = tail.rfind(note);
  ASSERT_NE(at, std::string::npos) << tail;
  const int left = std::stoi(tail.substr(at + note.size()));
  ASSERT_GT(left, 0);
  ASSERT_LT(left, kLevels);
  const Hash want = expectedPage("deep", kLevels - left);
  EXPECT_EQ(got.bytes, want.bytes);
  EXPECT_EQ(got.value, want.value);
  EXPECT_LE(got.bytes, kPageLimit);
  EXPECT_GT(expectedPage("deep", kLevels - left + 1, true).bytes, kPageLimit);

  // The comment, shortened too, says what the page holds (its Markdown is read at TearDown).
  std::string body = "(none)";
  for (const auto& r : github_.requests()) {
    if (r.method != "POST") continue;
    const auto record = json::Parse(r.body);
    ASSERT_TRUE(record && record->Find("body") != nullptr) << r.body;
    body = record->Find("body")->text;
  }
  const std::size_t commentNote = body.rfind(note);
  ASSERT_NE(commentNote, std::string::npos) << body.substr(0, 400);
  const std::string_view rest = std::string_view(body).substr(commentNote + note.size());
  const std::size_t digits = rest.find_first_not_of("0123456789");
  ASSERT_GT(digits, 0u) << rest;
  EXPECT_TRUE(rest.substr(digits).starts_with(
      " more entries: the first part of the summary is in summary.html, which stops at its "
      "size limit of 256 MiB</li>\n"))
      << rest.substr(0, 200);
  EXPECT_GT(std::stoi(std::string(rest.substr(0, digits))), left);
}

}  // namespace
}  // namespace tallyvane::testing
