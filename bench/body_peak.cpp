// The memory a refused endless body costs: one request with the client's default limits to a
// loopback server that streams a chunked body without end, and the process's peak resident
// set (VmHWM in /proc/self/status) before and after. Prints one line of figures, in KiB.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "http/http.h"

namespace {

long statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Accepts one connection and sends chunks of 64 KiB until the client hangs up.
void serveEndless(int listener) {
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  char head[4096];
  (void)!::read(fd, head, sizeof head);
  const std::string start = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunk = "10000\r\n" + std::string(1 << 16, 'z') + "\r\n";
  bool open = ::send(fd, start.data(), start.size(), MSG_NOSIGNAL) > 0;
  while (open) open = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0;
  ::close(fd);
}

}  // namespace

int main() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("listen");
    return 1;
  }
  std::thread server(serveEndless, listener);
  const long before = statusKiB("VmHWM");
  long refused = 0;
  {
    tallyvane::http::Client client(tallyvane::Environment{});
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    const auto res = client.Do(tallyvane::http::Request{"GET", url, {}, ""});
    refused = res ? 0 : 1;
    if (!res) std::fprintf(stderr, "%s\n", res.error().Message().c_str());
  }
  server.join();
  ::close(listener);
  const long after = statusKiB("VmHWM");
  std::printf("refused=%ld peak_rss_before_kib=%ld peak_rss_after_kib=%ld growth_kib=%ld\n",
              refused, before, after, after - before);
  return refused == 1 ? 0 : 1;
}
