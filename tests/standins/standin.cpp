/*
 * Runs a recording HTTP server for tests, and child programs whose output is captured. Start binds
 * the port before it launches the listening thread; Stop ends the loop and joins that thread.
 * Server threads and the test share arrived_ and requests_ under mu_: one hook counts a request
 * before routing, another stores it after the answer, and requests() waits for the two to match.
 * RunProcess spawns the child, drains both pipes to their end and only then reaps it.
 */
#include "standins/standin.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tallyvane::testing {

// An absent header and an empty one both give an empty string; HasHeader tells them apart.
std::string Recorded::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool Recorded::HasHeader(const std::string& name) const {
  return headers.count(name) > 0;
}

StandIn::StandIn(int port) : port_(port) {
  // A request counts as arrived before it is routed, and is recorded (body and all) after it
  // has been answered; requests() waits for the ones in between, since the client may hold
  // its answer before the recording has run.
  server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    std::lock_guard lock(mu_);
    ++arrived_;
    // Unhandled lets httplib go on to the routes the test added.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
    // Copied before the lock is taken, so a large body does not hold up other threads.
    Recorded r{req.method, req.target, req.path, req.headers, req.body, req.remote_port};
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(r));
    recorded_.notify_all();
  });
  // Idle kept-alive connections would otherwise hold Stop() for the default 5 seconds.
  server_.set_keep_alive_timeout(1);
  // Without SO_REUSEPORT (httplib's default sets it), a second server on a fixed port fails to
  // bind instead of silently sharing the connections.
  server_.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

// A std::thread still joinable when destroyed would terminate the test program.
StandIn::~StandIn() {
  Stop();
}

void StandIn::Start() {
  if (port_ == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else if (!server_.bind_to_port("127.0.0.1", port_)) {
    throw std::runtime_error("stand-in cannot bind port " + std::to_string(port_));
  }
  // Catches the negative result bind_to_any_port gives on failure.
  if (port_ <= 0) throw std::runtime_error("stand-in cannot bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // The socket is bound and listening already; wait only until the accept loop runs.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void StandIn::Stop() {
  // Not joinable before Start or after an earlier Stop, so a repeated call does nothing.
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

std::string StandIn::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<Recorded> StandIn::requests() const {
  std::unique_lock lock(mu_);
  // With three arrived and two recorded, this waits for the third, but after ten seconds returns
  // what is there, so a stuck handler cannot hang the test.
  recorded_.wait_for(lock, std::chrono::seconds(10),
                     [this] { return requests_.size() >= arrived_; });
  return requests_;
}

// Tells connections apart by client port: three requests over one kept-alive connection count as
// 1.
int StandIn::connections() const {
  std::set<int> ports;
  for (const auto& r : requests()) ports.insert(r.remotePort);
  return static_cast<int>(ports.size());
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tallyvane-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore search permission first so a test that locked a directory can still be cleaned.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a directory only on the next increment, so permission restored here lets
    // the walk descend into it.
    if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Reads both pipes together, because a child blocked on a full stderr pipe would never finish the
// stdout one.
void drain(int outFd, int errFd, std::string* out, std::string* err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream is left out while the other goes
        // on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& cwd) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps other children from inheriting these write ends and delaying end of file;
  // the copies dup2 makes on 1 and 2 stay open.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  pid_t pid;
  const int rc = ::posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  // The parent's write ends are closed next, or drain would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ProcessResult result;
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::runtime_error("posix_spawn " + argv[0] + " failed");
  }
  drain(outPipe[0], errPipe[0], &result.out, &result.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit code 3 gives exitStatus 3 and signal 0; death by signal 9 leaves exitStatus at -1 and
  // sets signal to 9.
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string Gzip(const std::string& plain) {
  std::string out;
  httplib::detail::gzip_compressor compressor;
  // The true argument marks the last chunk, so the gzip stream is finished.
  compressor.compress(plain.data(), plain.size(), true, [&](const char* data, std::size_t n) {
    out.append(data, n);
    return true;
  });
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Setting the mode with chmod after the stream has closed keeps the umask from cutting it down.
void WriteFile(const std::string& path, const std::string& content, int mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

}  // namespace tallyvane::testing
