// The result file: "summary.html" in the result directory, the directory made on demand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "report/report.h"
#include "service/cli.h"
#include "support/io.h"

namespace tallyvane {
namespace {

constexpr std::string_view kResultFileName = "summary.html";

// Creates `path` and its missing parents with the bits 0755; an existing directory is left
// alone. Walks up to the first existing ancestor, then creates downwards, in a loop rather
// than by recursion, so a location of any depth cannot exhaust the stack.
Status mkdirAll(const std::string& path) {
  // The first `len` bytes of the location as a C string: a NUL is put in place of byte
  // `len` of one copy (and the previous cut restored), so no level copies the path.
  std::string buffer = path;
  std::size_t cut = path.size();
  const auto prefix = [&](std::size_t len) {
    if (cut < path.size()) buffer[cut] = path[cut];
    cut = len;
    if (cut < path.size()) buffer[cut] = '\0';
    return buffer.c_str();
  };
  std::vector<std::size_t> missing;  // prefix lengths to create, longest first
  for (std::size_t len = path.size();;) {
    struct stat st;
    if (::stat(prefix(len), &st) == 0) {
      if (S_ISDIR(st.st_mode)) break;
      return Fail(Error::System("mkdir", path.substr(0, len), ENOTDIR));
    }
    missing.push_back(len);
    std::size_t end = len;
    while (end > 0 && path[end - 1] == '/') --end;
    const std::size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
    if (slash == std::string::npos || slash == 0) break;
    len = slash;
  }
  for (auto len = missing.rbegin(); len != missing.rend(); ++len) {
    if (::mkdir(prefix(*len), 0755) != 0) {
      const int err = errno;
      // Someone else may have made it meanwhile; that is as good as making it ourselves.
      struct stat st;
      if (::lstat(buffer.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return Fail(Error::System("mkdir", path.substr(0, *len), err));
    }
  }
  return {};
}

// The open result file as the page's sink.
class FileSink : public report::PageSink {
 public:
  FileSink(int fd, const std::string& path) : fd_(fd), path_(path) {}

  Status Write(std::string_view bytes) override {
    if (const int err = WriteAll(fd_, bytes); err != 0) {
      return Fail(Error::System("write", path_, err));
    }
    return {};
  }

 private:
  int fd_;
  const std::string& path_;
};

}  // namespace

std::string EnsureTrailingSlash(std::string_view path) {
  std::string slashed(path);
  if (slashed.empty() || slashed.back() != '/') slashed += '/';
  return slashed;
}

Status CLI::saveResults(std::string_view page) {
  return savePage([page](report::PageSink& sink) { return sink.Write(page); });
}

Status CLI::savePage(const std::function<Status(report::PageSink&)>& render) {
  ResultLocation = EnsureTrailingSlash(ResultLocation);
  if (Status made = mkdirAll(ResultLocation); !made) return made;

  // Plain concatenation: the location is used exactly as the user wrote it.
  const std::string file = ResultLocation + std::string(kResultFileName);
  int fd;
  do {
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(Error::System("open", file, errno));
  FileSink sink(fd, file);
  Status written = render(sink);
  ::close(fd);  // the bytes are with the system already; a failing close changes nothing
  return written;
}

}  // namespace tallyvane
