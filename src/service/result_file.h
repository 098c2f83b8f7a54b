// The result file written whole or not at all: the page goes into a new unnamed file in the
// result directory (a named temporary file where the file system has none), which replaces
// "summary.html" only once every byte is on disk. So a full disk or a crash leaves the
// previous page as it was and no file beside it, and a "summary.html" that is a symbolic link
// is replaced, never followed. Single-threaded; one writer per page.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace tallyvane::report {
class PageSink;
}  // namespace tallyvane::report

namespace tallyvane::service {

// Stores a file named `name` in `directory` (ending in "/", as RunPlan::resultDirectory does;
// used exactly as written), creating the directory and its missing parents, `render` getting
// the file as its sink, so the file never has to be held whole. It replaces the old one only
// once `render` has succeeded and every byte is stored. Returns the failing step's
// "mkdir ...", "open ...", "write ..." or "rename ..." error, or `render`'s own error,
// unchanged; the previous file then stays as it was.
Status SaveInDirectory(const std::string& directory, std::string_view name,
                       const std::function<Status(report::PageSink&)>& render);

// A result file at `path` (relative to the working directory) rather than in the result
// directory: its missing parent directories created, `render` writing into it, committed as
// SaveInDirectory commits a file, with the same errors.
Status SaveResultFile(const std::string& path,
                      const std::function<Status(report::PageSink&)>& render);

class ResultFileWriter {
 public:
  // Creates the temporary file beside `path` (whose directory must exist) with the bits 0644
  // less the file-creation mask, or the permission bits (0777) of the regular file `path`
  // names already.
  // Fails with "open PATH: ..." (PATH being `path`), "is a directory" when `path` is one,
  // "not a regular file" when it is a pipe, a device or a socket (a symbolic link is replaced).
  static Result<ResultFileWriter> Open(std::string path);

  ResultFileWriter(ResultFileWriter&& other) noexcept;
  ResultFileWriter& operator=(ResultFileWriter&& other) noexcept;
  ResultFileWriter(const ResultFileWriter&) = delete;
  ResultFileWriter& operator=(const ResultFileWriter&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~ResultFileWriter();

  // Appends `bytes` to the page. Fails with "write PATH: ...".
  Status Append(std::string_view bytes);

  // Puts the page on disk and renames it over `path`. Fails with "write PATH: ..." when the
  // bytes cannot be stored, "rename PATH: ..." when the file cannot take its place; the
  // temporary file is gone either way.
  Status Commit();

 private:
  ResultFileWriter(std::string path, std::string temp, int fd);
  void discard();
  // Names the finished unnamed file beside the page; 0 or the errno.
  int linkUnnamed();

  std::string path_;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace tallyvane::service
