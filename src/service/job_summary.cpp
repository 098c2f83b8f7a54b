// The job summary: appended, never rewritten, since the steps of a job share one file.
#include "service/job_summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/io.h"

namespace tallyvane::service {

Status AppendJobSummary(const std::string& path, std::string_view text) {
  // A line feed first, so the block never joins a paragraph that an earlier step left open,
  // and a blank line after it, so what later steps append reads as Markdown again.
  std::string block;
  block.reserve(text.size() + 3);
  block += '\n';
  block += text;
  block += "\n\n";
  return AppendRunnerFile(path, block);
}

Status AppendRunnerFile(const std::string& path, std::string_view text) {
  // Decided before opening: opening a pipe for writing fails without a reader and, with one,
  // would hand the text to whoever reads.
  if (struct stat st;
      ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return Fail(Error("open " + path + ": not a regular file"));
  }
  // Not blocking: a pipe that nobody reads fails here instead of holding the run up.
  const int fd = OpenFile(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return Fail(Error::System("open", path, errno));
  // The runner makes a file; a pipe whose reader never reads, or a device, would hold the
  // write, past a stop signal, or swallow the text.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(Error("open " + path + ": not a regular file"));
  }
  // Once open, writes wait as usual, so the whole text is written.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const int err = WriteAll(fd, text);
  ::close(fd);
  if (err != 0) return Fail(Error::System("write", path, err));
  return {};
}

}  // namespace tallyvane::service
