// libcurl's transfer callbacks: sockets noted as they open, the stall and deadline limits
// and stop signals watched, header blocks and the body collected. Run on the thread of the
// transfer, one transfer at a time.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "http/transfer_internal.h"
#include "support/digits.h"
#include "support/signals.h"
#include "support/text.h"

namespace tallyvane::http::detail {

namespace {

tcp_info infoOf(curl_socket_t sock) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return tcp_info{};
  return info;
}

}  // namespace

std::uint64_t Sockets::WireBytes() const {
  std::uint64_t total = 0;
  for (const curl_socket_t sock : open) {
    const tcp_info info = infoOf(sock);
    total += info.tcpi_bytes_received + info.tcpi_bytes_acked;
  }
  return total;
}

std::uint64_t Sockets::ReceivedBytes() const {
  std::uint64_t total = closedReceived;
  for (const curl_socket_t sock : open) total += infoOf(sock).tcpi_bytes_received;
  return total;
}

curl_socket_t onOpenSocket(void* userp, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t sock =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (sock == CURL_SOCKET_BAD) return sock;
  try {
    static_cast<Sockets*>(userp)->open.push_back(sock);
  } catch (const std::bad_alloc&) {
    ::close(sock);
    return CURL_SOCKET_BAD;
  }
  return sock;
}

int onCloseSocket(void* userp, curl_socket_t sock) {
  auto* sockets = static_cast<Sockets*>(userp);
  sockets->closedReceived += infoOf(sock).tcpi_bytes_received;
  std::erase(sockets->open, sock);
  return ::close(sock);
}

namespace {

// Any callback with data means bytes arrived, headers included (which the progress counts
// leave out).
void noteActivity(Transfer* t) {
  t->lastActivity = SteadyClock::now();
}

}  // namespace

// Called by libcurl often while data moves and about once a second while nothing does, so
// both time limits and a stop signal take effect within about a second.
int onProgress(void* userp, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(userp);
  const auto now = SteadyClock::now();
  const std::uint64_t wire = t->sockets->WireBytes();
  if (signals::Received() != 0) {
    t->abort = Abort::Signal;
  } else if (now >= t->runDeadline) {
    t->abort = Abort::RunDeadline;
  } else if (now >= t->deadline) {
    t->abort = Abort::Deadline;
  } else if (down != t->lastDown || up != t->lastUp || wire != t->lastWire) {
    t->lastDown = down;
    t->lastUp = up;
    t->lastWire = wire;
    t->lastActivity = now;
  } else if (now - t->lastActivity >= t->limits->stall) {
    t->abort = Abort::Stall;
  }
  return t->abort == Abort::None ? 0 : 1;
}

namespace {

void readHeaderLine(Transfer* t, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::vector<Header>& headers = t->response.headers;
  if (line.starts_with("HTTP/")) {
    // A new header block (after 1xx interim responses) replaces what came before.
    headers.clear();
    t->blockStatus = 0;
    if (const auto sp = line.find(' '); sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && IsDigit(line[i]); ++i) {
        t->blockStatus = t->blockStatus * 10 + (line[i] - '0');
      }
    }
  } else if (line.empty()) {
    if (t->blockStatus >= 200) {
      t->headersDone = true;
      t->response.status = t->blockStatus;
    }
  } else if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    // An obsolete folded line continues the previous header's value.
    headers.back().value += ' ';
    headers.back().value += TrimBlanks(line);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.push_back(
        {std::string(line.substr(0, colon)), std::string(TrimBlanks(line.substr(colon + 1)))});
  }
}

}  // namespace

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const std::size_t len = size * count;
  noteActivity(t);
  if (t->headersDone) return len;  // trailers after the body are not response headers
  t->headerBytes += len;
  // No exception may cross libcurl; a failed allocation ends the transfer and is rethrown.
  try {
    readHeaderLine(t, std::string_view(data, len));
  } catch (const std::bad_alloc&) {
    t->abort = Abort::OutOfMemory;
    return 0;
  }
  return len;
}

namespace {

constexpr std::size_t kFirstBody = 16 * 1024;

// The body's size as the headers announce it, when its bytes arrive as sent (no content
// encoding to undo) and it is within `limit`; 0 when unknown.
std::size_t announcedBody(const std::vector<Header>& headers, std::size_t limit) {
  std::size_t length = 0;
  for (const Header& header : headers) {
    if (EqualFoldASCII(header.name, "content-encoding") &&
        !EqualFoldASCII(header.value, "identity")) {
      return 0;
    }
    if (!EqualFoldASCII(header.name, "content-length")) continue;
    std::size_t value = 0;
    for (const char c : header.value) {
      if (!IsDigit(c) || value > limit) return 0;
      value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    length = value;
  }
  return length <= limit ? length : 0;
}

// Makes room in `body` for `more` bytes, which the caller has checked fit within `limit`. The
// room grows to limit/2^k, the least of these that holds them, so it never outgrows the limit
// and the last growth copies at most half of it: a string's own doubling would reserve twice
// the limit and copy nearly all of it, holding both copies at once.
void makeRoom(std::string& body, std::size_t more, std::size_t limit) {
  const std::size_t need = body.size() + more;
  if (need <= body.capacity()) return;
  std::size_t room = limit;
  while (room / 2 >= need && room / 2 >= kFirstBody) room /= 2;
  std::string grown;
  grown.reserve(room);  // exact: a new string has nothing to double
  grown += body;
  body = std::move(grown);
}

}  // namespace

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const std::size_t len = size * count;
  noteActivity(t);
  // libcurl hands over decoded bytes, so a small compressed body cannot grow past the limit.
  if (len > t->limits->maxBody - t->response.body.size()) {
    t->abort = Abort::TooLarge;
    return 0;
  }
  try {
    // Sized once from the headers, so a body of megabytes is neither copied nor grown.
    if (t->response.body.capacity() < kFirstBody && t->response.body.empty()) {
      t->response.body.reserve(
          std::max(announcedBody(t->response.headers, t->limits->maxBody), len));
    }
    makeRoom(t->response.body, len, t->limits->maxBody);
    t->response.body.append(data, len);
  } catch (const std::bad_alloc&) {
    t->abort = Abort::OutOfMemory;
    return 0;
  }
  return len;
}

std::size_t onUpload(char* buffer, std::size_t size, std::size_t count, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const std::size_t len = std::min(size * count, t->upload.size() - t->uploaded);
  std::memcpy(buffer, t->upload.data() + t->uploaded, len);
  t->uploaded += len;
  return len;
}

}  // namespace tallyvane::http::detail
