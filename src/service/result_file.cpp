// The result files: each named file in the result directory, the directory made on demand,
// the file written beside its place and renamed into it.
#include "service/result_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "report/report.h"
#include "support/digits.h"
#include "support/io.h"

namespace tallyvane::service {
namespace {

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

// The result file being written as the page's sink.
class FileSink : public report::PageSink {
 public:
  explicit FileSink(ResultFileWriter& file) : file_(file) {}

  Status Write(std::string_view bytes) override { return file_.Append(bytes); }

 private:
  ResultFileWriter& file_;
};

// Writes the file at `path`, whose directory exists.
Status writeResultFile(std::string path, const std::function<Status(report::PageSink&)>& render) {
  auto file = ResultFileWriter::Open(std::move(path));
  if (!file) return Fail(std::move(file.error()));
  FileSink sink(*file);
  // A page that fails half-way is dropped with its temporary file; the old page stays.
  if (Status written = render(sink); !written) return written;
  return file->Commit();
}

// A name no other writer picks: random, and created exclusively anyway.
std::string tempName(const std::string& path, int attempt) {
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    const auto seed = static_cast<unsigned long>(::getpid()) * 7919 + attempt;
    for (std::size_t i = 0; i < sizeof random; ++i)
      random[i] = static_cast<unsigned char>(seed >> (8 * i));
  }
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string name = path.substr(0, base) + "." + path.substr(base) + ".";
  for (const unsigned char b : random) AppendHex(name, b, 2);
  return name;
}

constexpr int kAttempts = 100;

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether an O_TMPFILE open failed because the file system (or the kernel) has no unnamed
// files, rather than for a reason a named file would share.
bool noUnnamedFiles(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

}  // namespace

Status SaveInDirectory(const std::string& directory, std::string_view name,
                       const std::function<Status(report::PageSink&)>& render) {
  if (Status made = mkdirAll(directory); !made) return made;
  // Plain concatenation: the location is used exactly as the user wrote it.
  return writeResultFile(directory + std::string(name), render);
}

Status SaveResultFile(const std::string& path,
                      const std::function<Status(report::PageSink&)>& render) {
  const std::string directory = directoryOf(path);
  if (Status made = mkdirAll(directory); !made) return made;
  return writeResultFile(path, render);
}

Result<ResultFileWriter> ResultFileWriter::Open(std::string path) {
  struct stat old;
  const bool exists = ::lstat(path.c_str(), &old) == 0;
  // Renaming over a directory would fail only at the end, after all the work.
  if (exists && S_ISDIR(old.st_mode)) return Fail(Error::System("open", path, EISDIR));
  // A pipe, a device or a socket is someone's channel, not a result: renaming over it would
  // destroy it (/dev/null in a root container).
  if (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
    return Fail(Error("open " + path + ": not a regular file"));
  }
  // An unnamed file first: a run killed while writing leaves nothing behind.
  int fd = OpenFile(directoryOf(path), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  std::string temp;
  if (fd < 0 && !noUnnamedFiles(errno)) return Fail(Error::System("open", path, errno));
  for (int attempt = 0; fd < 0 && attempt < kAttempts; ++attempt) {
    temp = tempName(path, attempt);
    fd = OpenFile(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return Fail(Error::System("open", path, errno));
  }
  if (fd < 0) return Fail(Error::System("open", path, EEXIST));
  ResultFileWriter writer(std::move(path), std::move(temp), fd);
  // An existing page keeps its permission bits, as it would when overwritten in place; not
  // set-user-id, set-group-id or sticky, which a page of ours must never carry.
  if (exists && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 0777) != 0) {
    return Fail(Error::System("open", writer.path_, errno));
  }
  return writer;
}

ResultFileWriter::ResultFileWriter(std::string path, std::string temp, int fd)
    : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}

ResultFileWriter::ResultFileWriter(ResultFileWriter&& other) noexcept
    : path_(std::move(other.path_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)) {
  other.temp_.clear();
}

ResultFileWriter& ResultFileWriter::operator=(ResultFileWriter&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    temp_ = std::move(other.temp_);
    fd_ = std::exchange(other.fd_, -1);
    other.temp_.clear();
  }
  return *this;
}

ResultFileWriter::~ResultFileWriter() {
  discard();
}

int ResultFileWriter::linkUnnamed() {
  // Through /proc any user may name the file; without /proc, the descriptor itself, which
  // needs the privilege to do so.
  const std::string byNumber = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string temp = tempName(path_, attempt);
    int linked = ::linkat(AT_FDCWD, byNumber.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) {
      linked = ::linkat(fd_, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH);
    }
    if (linked == 0) {
      temp_ = std::move(temp);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

void ResultFileWriter::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Status ResultFileWriter::Append(std::string_view bytes) {
  if (fd_ < 0) return Fail(Error::System("write", path_, EBADF));
  if (const int err = WriteAll(fd_, bytes); err != 0) {
    discard();
    return Fail(Error::System("write", path_, err));
  }
  return {};
}

Status ResultFileWriter::Commit() {
  if (fd_ < 0) return Fail(Error::System("write", path_, EBADF));
  // Some file systems report a full disk only when the data is flushed or the file closed.
  int err = ::fsync(fd_) == 0 ? 0 : errno;
  const char* step = "write";
  // An unnamed file gets a name beside the page only now that it is whole.
  if (err == 0 && temp_.empty()) {
    err = linkUnnamed();
    if (err != 0) step = "rename";
  }
  const int closed = ::close(fd_);
  fd_ = -1;
  if (err == 0 && closed != 0 && errno != EINTR) err = errno;
  if (err != 0) {
    discard();
    return Fail(Error::System(step, path_, err));
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    err = errno;
    discard();
    return Fail(Error::System("rename", path_, err));
  }
  temp_.clear();
  return {};
}

}  // namespace tallyvane::service
