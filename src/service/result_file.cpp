// The result file: "summary.html" in the result directory, the directory made on demand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "service/cli.h"

namespace tallyvane {
namespace {

constexpr std::string_view kResultFileName = "summary.html";

// Creates `path` and its missing parents with the bits 0755; an existing directory is left
// alone.
Status mkdirAll(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Error::System("mkdir", path, ENOTDIR));
  }
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (Status made = mkdirAll(path.substr(0, slash)); !made) return made;
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    const int err = errno;
    // Someone else may have made it meanwhile; that is as good as making it ourselves.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(Error::System("mkdir", path, err));
  }
  return {};
}

Status writeAll(int fd, std::string_view text, const std::string& path) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::System("write", path, errno));
    }
    if (n == 0) return Fail(Error("write " + path + ": unexpected EOF"));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string EnsureTrailingSlash(std::string_view path) {
  std::string slashed(path);
  if (slashed.empty() || slashed.back() != '/') slashed += '/';
  return slashed;
}

Status CLI::saveResults(std::string_view page) {
  ResultLocation = EnsureTrailingSlash(ResultLocation);
  if (Status made = mkdirAll(ResultLocation); !made) return made;

  // Plain concatenation: the location is used exactly as the user wrote it.
  const std::string file = ResultLocation + std::string(kResultFileName);
  int fd;
  do {
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(Error::System("open", file, errno));
  const Status written = writeAll(fd, page, file);
  ::close(fd);  // the bytes are with the system already; a failing close changes nothing
  return written;
}

}  // namespace tallyvane
