// The GitHub Actions sources of the pull-request number: what the event payload and the ref
// say about the pull request, and the reading of the payload file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "github/actions_internal.h"
#include "support/digits.h"
#include "support/io.h"
#include "support/text.h"

namespace tallyvane::github {
namespace {

// A JSON number literal that is a whole number from 1 up to the int64 maximum.
std::optional<std::int64_t> positiveWhole(const json::Value* v) {
  if (v == nullptr || !v->IsNumber()) return std::nullopt;
  const std::string& literal = v->text;
  const auto n = ParseDecimal(literal);
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

const json::Value* path(const json::Value& root, std::initializer_list<std::string_view> keys) {
  const json::Value* v = &root;
  for (std::string_view key : keys) {
    v = v->Find(key);
    if (v == nullptr) return nullptr;
  }
  return v;
}

std::optional<std::string> fullName(const json::Value& pull, std::string_view side) {
  const json::Value* name = path(pull, {side, "repo", "full_name"});
  if (name == nullptr || !name->IsString()) return std::nullopt;
  return name->text;
}

}  // namespace

namespace actions {

EventFacts ReadEvent(const json::Value& payload, std::string_view eventName) {
  EventFacts facts;
  const json::Value* pull = payload.Find("pull_request");
  if (pull != nullptr && pull->IsObject()) {
    facts.number = positiveWhole(pull->Find("number"));
    // Only these events run with the fork's read-only token; pull_request_target runs in the
    // base repository with a token that may write.
    if (eventName == "pull_request" || eventName == "pull_request_review" ||
        eventName == "pull_request_review_comment") {
      facts.fork = fullName(*pull, "head") != fullName(*pull, "base");
    }
  }
  if (!facts.number) {
    // An issue_comment event names a pull request as an issue that has a pull_request member.
    const json::Value* issue = payload.Find("issue");
    if (issue != nullptr && issue->IsObject()) {
      const json::Value* onPull = issue->Find("pull_request");
      if (onPull != nullptr && !onPull->IsNull())
        facts.number = positiveWhole(issue->Find("number"));
    }
  }
  return facts;
}

std::optional<std::int64_t> PullNumberFromRef(std::string_view ref) {
  constexpr std::string_view kPrefix = "refs/pull/";
  if (!ref.starts_with(kPrefix)) return std::nullopt;
  ref.remove_prefix(kPrefix.size());
  const std::size_t slash = ref.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view rest = ref.substr(slash);
  if (rest != "/merge" && rest != "/head") return std::nullopt;
  const auto n = ParseDecimal(ref.substr(0, slash));
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

Result<json::Value> ParseEvent(std::string_view text, std::string_view path) {
  Result<json::Value> payload = json::Parse(text);
  if (!payload) {
    return Fail(Error::Wrap("GitHub event payload " + std::string(path) + ": ",
                            std::move(payload.error())));
  }
  return payload;
}

Result<json::Value> ReadEventFile(const std::string& path) {
  constexpr std::string_view kWhat = "GitHub event payload: ";
  // Not blocking, so a pipe without a writer cannot hold the run up before it is refused.
  const int fd = OpenFile(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(Error::Wrap(kWhat, Error::System("open", path, errno)));
  // The runner writes the payload to a file; a pipe or a device could keep the read waiting.
  // A directory is left to the read, which names it.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    ::close(fd);
    return Fail(Error::Wrap(kWhat, Error("open " + path + ": not a regular file")));
  }
  std::string text;
  char buffer[65536];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // A runner never writes this much; a device or a runaway file must not eat the memory.
    if (text.size() > kMaxEventFileSize) {
      ::close(fd);
      return Fail("GitHub event payload " + path + ": larger than " +
                  std::to_string(kMaxEventFileSize >> 20) + " MiB");
    }
  }
  ::close(fd);
  if (err != 0) return Fail(Error::Wrap(kWhat, Error::System("read", path, err)));
  return ParseEvent(text, path);
}

}  // namespace actions
}  // namespace tallyvane::github
