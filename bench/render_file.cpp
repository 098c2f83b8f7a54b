// render_file: renders one summary file with the report renderer and writes the HTML to
// standard output, so a whole process can be timed and its peak memory read, side by side
// with other JSON tools run on the same file.
//
//   render_file FILE [EXPERIMENT_NAME] [--fragment]     (the fragment fitted to 65,536 code points)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "report/report.h"

namespace {

bool readAll(const char* path, std::string& out) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool writeAll(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct StdoutSink : tallyvane::report::PageSink {
  tallyvane::Status Write(std::string_view bytes) override {
    if (writeAll(bytes)) return {};
    return tallyvane::Fail("write failed");
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  std::string_view name = "bench";
  bool fragment = false;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--fragment") {
      fragment = true;
    } else if (positional == 0) {
      path = argv[i];
      ++positional;
    } else if (positional == 1) {
      name = arg;
      ++positional;
    } else {
      path = nullptr;
      break;
    }
  }
  if (path == nullptr) {
    std::fputs("usage: render_file FILE [EXPERIMENT_NAME] [--fragment]\n", stderr);
    return 2;
  }
  std::string input;
  if (!readAll(path, input)) {
    std::fprintf(stderr, "render_file: %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  // The page as a run writes it: decoded once, streamed out in pieces.
  const auto tree = tallyvane::report::DecodeSummary(input, "");
  if (!tree) {
    std::fprintf(stderr, "render_file: %s\n", tree.error().Message().c_str());
    return 1;
  }
  if (fragment) {
    if (!writeAll(tallyvane::report::FitFragment(*tree, name, {65536}))) {
      std::fprintf(stderr, "render_file: write: %s\n", std::strerror(errno));
      return 1;
    }
    return 0;
  }
  StdoutSink out;
  if (!tallyvane::report::WritePage(*tree, name, out)) {
    std::fprintf(stderr, "render_file: write: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
