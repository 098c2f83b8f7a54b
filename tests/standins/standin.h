// Test helpers: a loopback HTTP stand-in that records what it receives, a temporary
// directory, and a runner for real child processes.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tallyvane::testing {

struct Recorded {
  std::string method;
  std::string target;  // path and query as they arrived on the request line
  std::string path;
  httplib::Headers headers;
  std::string body;
  int remotePort = 0;

  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// An httplib server on 127.0.0.1. Add routes through server() before Start(); every
// request is recorded once it has been answered; requests() waits for those under way.
class StandIn {
 public:
  explicit StandIn(int port = 0);  // 0 picks a free port
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  httplib::Server& server() { return server_; }
  void Start();
  void Stop();

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:PORT"
  std::vector<Recorded> requests() const;
  // How many distinct TCP connections the requests came in on.
  int connections() const;

 private:
  httplib::Server server_;
  int port_;
  std::thread thread_;
  mutable std::mutex mu_;
  mutable std::condition_variable recorded_;
  std::size_t arrived_ = 0;
  std::vector<Recorded> requests_;
};

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct ProcessResult {
  int exitStatus = -1;  // exit code, or -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs `argv` with exactly `env` as its environment (no shell), in `cwd` when non-empty,
// stdin on /dev/null, and collects both output streams.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& cwd = "");

// `plain` gzip-compressed, for stand-ins that answer with Content-Encoding: gzip.
std::string Gzip(const std::string& plain);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content, int mode = 0644);

}  // namespace tallyvane::testing
