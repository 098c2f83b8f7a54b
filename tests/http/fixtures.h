// Real third parties for the HTTP client's tests: a tinyproxy process on a free loopback
// port, HTTPS servers (httplib, and nghttpd for HTTP/2) with a self-signed certificate made
// at test time by openssl.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "standins/standin.h"

namespace tallyvane::testing {

inline constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";
inline constexpr const char* kOpenSSL = "/usr/bin/openssl";

inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline bool CanConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A server program on a free loopback port, ended with `stopSignal` and reaped when it goes.
class ServerProcess {
 public:
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Ends the process and reaps it, so that its log is complete and nothing is left running.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, stopSignal_);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int port() const { return port_; }
  std::string log() const { return ReadFile(log_); }

 protected:
  ServerProcess(std::string log, int stopSignal)
      : port_(FreeLoopbackPort()), log_(std::move(log)), stopSignal_(stopSignal) {}
  ~ServerProcess() { Stop(); }

  // Starts `args` (the program's path first) with an empty environment, standard input from
  // /dev/null and both output streams into `output`; false when it cannot be started.
  bool Spawn(std::vector<std::string> args, const std::string& output) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
  }

  int port_;
  std::string log_;
  int stopSignal_;
  pid_t pid_ = -1;
};

// tinyproxy in the foreground, logging every request it forwards to log().
class Tinyproxy : public ServerProcess {
 public:
  explicit Tinyproxy(const TempDir& dir) : ServerProcess(dir / "tinyproxy.log", SIGTERM) {
    const std::string conf = dir / "tinyproxy.conf";
    WriteFile(conf, "Port " + std::to_string(port_) +
                        "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                        "LogLevel Info\nLogFile \"" +
                        log_ + "\"\n");
    if (!Spawn({kTinyproxy, "-d", "-c", conf}, "/dev/null")) {
      throw std::runtime_error("cannot start tinyproxy");
    }
    for (int i = 0; i < 500 && !CanConnect(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
};

// A certificate and key made by the openssl command for the given subjectAltName.
struct SelfSignedCert {
  std::string certFile;
  std::string keyFile;

  SelfSignedCert(const TempDir& dir, const std::string& name, const std::string& altNames)
      : certFile(dir / (name + ".crt")), keyFile(dir / (name + ".key")) {
    const ProcessResult r =
        RunProcess({kOpenSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=" + name,
                    "-addext", "subjectAltName=" + altNames, "-keyout", keyFile, "-out", certFile},
                   {"PATH=/usr/bin:/bin"});
    if (r.exitStatus != 0) throw std::runtime_error("openssl failed: " + r.err);
  }
};

// Where nghttpd is installed (Debian 12 puts it in /usr/sbin; /usr/bin is checked too), or
// nullptr when it is not installed.
inline const char* NghttpdPath() {
  for (const char* p : {"/usr/sbin/nghttpd", "/usr/bin/nghttpd"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return nullptr;
}

// nghttpd, an HTTP/2-only server, on a free loopback port serving `docRoot` over TLS.
// With -v it logs every frame and header it receives to log().
class Nghttpd : public ServerProcess {
 public:
  Nghttpd(const TempDir& dir, const SelfSignedCert& cert, const std::string& docRoot)
      : ServerProcess(dir / "nghttpd.log", SIGKILL) {
    const char* path = NghttpdPath();
    if (path == nullptr) throw std::runtime_error("nghttpd is not installed");
    if (!Spawn({path, "-v", "-a", "127.0.0.1", "-d", docRoot, std::to_string(port_), cert.keyFile,
                cert.certFile},
               log_)) {
      throw std::runtime_error("cannot start nghttpd");
    }
    for (int i = 0; i < 500 && !CanConnect(port_); ++i) {
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("nghttpd exited early: " + log());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!CanConnect(port_)) {
      Stop();
      throw std::runtime_error("nghttpd did not listen: " + log());
    }
  }
};

// An httplib HTTPS server on 127.0.0.1 that answers "/" and remembers the protocol version
// of the requests it saw.
class TLSServer {
 public:
  explicit TLSServer(const SelfSignedCert& cert)
      : server_(cert.certFile.c_str(), cert.keyFile.c_str()) {
    server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      versions_.push_back(req.version);
      res.set_content("secure", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TLSServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::vector<std::string> versions() const {
    std::lock_guard lock(mu_);
    return versions_;
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> versions_;
};

}  // namespace tallyvane::testing
