// The job summary: appended, never rewritten, since the steps of a job share one file.
#include "service/job_summary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/io.h"

namespace tallyvane::service {

Status AppendJobSummary(const std::string& path, std::string_view text) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(Error::System("open", path, errno));
  const int err = WriteAll(fd, text);
  ::close(fd);
  if (err != 0) return Fail(Error::System("write", path, err));
  return {};
}

}  // namespace tallyvane::service
