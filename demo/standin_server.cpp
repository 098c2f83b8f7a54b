// tallyvane-demo-standin: loopback stand-ins for the Braintrust, GitHub and GitLab REST APIs,
// so the demo runs the real tool end to end without network or accounts. Each service listens
// on its own thread pool; the request record and the comment file are written under one lock.
#include <httplib.h>
#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "standins/github_comments.h"
#include "standins/gitlab.h"
#include "support/digits.h"
#include "support/json.h"

namespace {

using tallyvane::json::AppendString;

constexpr char kUsage[] =
    "usage: tallyvane-demo-standin --braintrust-port PORT --github-port PORT --data DIR\n"
    "                              --record FILE [--comment-out FILE] [--tcp-nodelay on|off]\n"
    "                              [--gitlab-port PORT]\n"
    "Serves DIR/experiment-list.json and DIR/summary.json as Braintrust, keeps pull-request\n"
    "comments as GitHub (the last one stored also in the comment file), and writes every\n"
    "request as a JSON line to FILE (started afresh).\n"
    "With --gitlab-port, also keeps the notes of merge request !1432 of project 4711\n"
    "(acme/support-bot) as GitLab under /api/v4, for any token.\n"
    "A port of 0 picks a free one. Answers go out without Nagle's delay unless\n"
    "--tcp-nodelay off. Once all listen on 127.0.0.1, prints each service's API address\n"
    "(\"braintrust http://127.0.0.1:PORT\", \"github ...\", \"gitlab ...\"), then \"ready\";\n"
    "stops on SIGINT or SIGTERM.\n";

struct Options {
  int braintrustPort = -1;  // -1: not given; 0: a free port
  int githubPort = -1;
  int gitlabPort = -1;  // -1: no GitLab
  std::string data;
  std::string record;
  std::string commentOut;
  // httplib writes an answer's headers and body separately. With Nagle's algorithm on, the
  // body of a second answer on a kept-alive connection waits for the client's delayed ACK
  // (40 ms on Linux), which would dwarf everything a benchmark of the tool measures.
  bool tcpNoDelay = true;
};

// A port number, 0 to 65535; -1 for anything else.
int parsePort(std::string_view value) {
  const std::optional<std::int64_t> port = tallyvane::ParseDecimal(value);
  return port && *port <= 65535 ? static_cast<int>(*port) : -1;
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--braintrust-port" && parsePort(value) >= 0) {
      o.braintrustPort = parsePort(value);
    } else if (flag == "--github-port" && parsePort(value) >= 0) {
      o.githubPort = parsePort(value);
    } else if (flag == "--gitlab-port" && parsePort(value) >= 0) {
      o.gitlabPort = parsePort(value);
    } else if (flag == "--data") {
      o.data = value;
    } else if (flag == "--record") {
      o.record = value;
    } else if (flag == "--comment-out") {
      o.commentOut = value;
    } else if (flag == "--tcp-nodelay" && (value == "on" || value == "off")) {
      o.tcpNoDelay = value == "on";
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || o.braintrustPort < 0 || o.githubPort < 0 || o.data.empty() ||
      o.record.empty()) {
    return std::nullopt;
  }
  return o;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string jsonString(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

// httplib files the connection's addresses among the headers; the client sent none of them
// (the client's port goes into the record line on its own).
bool isConnectionDetail(const std::string& name) {
  return name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" ||
         name == "REMOTE_PORT";
}

bool isCredential(const std::string& name) {
  return ::strcasecmp(name.c_str(), "Authorization") == 0 ||
         ::strcasecmp(name.c_str(), "PRIVATE-TOKEN") == 0 ||
         ::strcasecmp(name.c_str(), "JOB-TOKEN") == 0;
}

// Appends one line per request to the record file. The credential never reaches the file:
// the demo's record is meant to be shown and shared.
class Recorder {
 public:
  explicit Recorder(std::string path) : path_(std::move(path)) {}

  bool Truncate() {
    std::lock_guard lock(mu_);
    return static_cast<bool>(std::ofstream(path_, std::ios::trunc));
  }

  void Append(std::string_view service, const httplib::Request& req, const httplib::Response& res) {
    // The client's port tells connections apart: requests that share one came over a
    // kept-alive connection.
    std::string line = "{\"service\":" + jsonString(service) +
                       ",\"remote_port\":" + std::to_string(req.remote_port) +
                       ",\"method\":" + jsonString(req.method) +
                       ",\"target\":" + jsonString(req.target) + ",\"headers\":{";
    bool first = true;
    for (const auto& [name, value] : req.headers) {
      if (isConnectionDetail(name)) continue;
      if (!first) line += ',';
      first = false;
      AppendString(line, name);
      line += ':';
      AppendString(line,
                   isCredential(name) ? std::string_view("<redacted>") : std::string_view(value));
    }
    line +=
        "},\"body\":" + jsonString(req.body) + ",\"status\":" + std::to_string(res.status) + "}\n";
    std::lock_guard lock(mu_);
    std::ofstream(path_, std::ios::app | std::ios::binary) << line;
  }

  // Overwrites `path` with `text`: the last comment posted is the one to look at.
  void Save(const std::string& path, const std::string& text) {
    std::lock_guard lock(mu_);
    std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
  }

 private:
  std::string path_;
  std::mutex mu_;
};

// Both services accept any bearer token but refuse a request without one, as the real ones do.
bool hasBearerToken(const httplib::Request& req) {
  const std::string value = req.get_header_value("Authorization");
  return value.size() > 7 && value.compare(0, 7, "Bearer ") == 0;
}

void answerJSON(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json; charset=utf-8");
}

// Gives an error answer without a body (an unknown route, for one) the service's JSON body.
httplib::Server::HandlerWithResponse fillEmptyError(std::string body) {
  return [body](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    answerJSON(res, res.status, body);
    return httplib::Server::HandlerResponse::Handled;
  };
}

// The experiment list answers for whatever name was asked: its entries take that name.
std::string experimentListFor(const std::string& list, const std::string& name) {
  static const std::regex kName(R"re("name"\s*:\s*"(?:[^"\\]|\\.)*")re");
  return std::regex_replace(list, kName, "\"name\": " + jsonString(name));
}

void setUpBraintrust(httplib::Server& server, Recorder& recorder, const std::string& list,
                     const std::string& summary) {
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (hasBearerToken(req)) return httplib::Server::HandlerResponse::Unhandled;
    answerJSON(res, 401, R"({"error":"Missing or invalid API key"})");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Get("/v1/experiment", [list](const httplib::Request& req, httplib::Response& res) {
    answerJSON(res, 200,
               req.has_param("experiment_name")
                   ? experimentListFor(list, req.get_param_value("experiment_name"))
                   : list);
  });
  server.Get(R"(/v1/experiment/([^/]*)/summarize)",
             [summary](const httplib::Request&, httplib::Response& res) {
               answerJSON(res, 200, summary);
             });
  server.set_error_handler(fillEmptyError(R"({"error":"Not found"})"));
  server.set_logger([&recorder](const httplib::Request& req, const httplib::Response& res) {
    recorder.Append("braintrust", req, res);
  });
}

constexpr char kNotFound[] =
    R"({"message":"Not Found","documentation_url":"https://docs.github.com/rest"})";

// `githubPort` is the port it listens on, known once it is bound.
void setUpGitHub(httplib::Server& server, tallyvane::testing::GitHubComments& comments,
                 Recorder& recorder, const std::string& commentOut, const int& githubPort) {
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (hasBearerToken(req)) return httplib::Server::HandlerResponse::Unhandled;
    answerJSON(
        res, 401,
        R"({"message":"Bad credentials","documentation_url":"https://docs.github.com/rest"})");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Get(R"(/repos/([^/]+)/([^/]+)/pulls/(\d+))", [](const httplib::Request& req,
                                                         httplib::Response& res) {
    const auto number = tallyvane::ParseDecimal(req.matches[3].str());
    if (!number) return answerJSON(res, 404, kNotFound);
    const std::string url = "https://github.com/" + std::string(req.matches[1]) + "/" +
                            std::string(req.matches[2]) + "/pull/" + std::to_string(*number);
    answerJSON(res, 200,
               "{\"number\":" + std::to_string(*number) +
                   ",\"state\":\"open\",\"title\":\"Rerank retrieved passages before "
                   "answering\",\"html_url\":" +
                   jsonString(url) + ",\"user\":{\"login\":\"demo-dev\"}}");
  });
  // Comments are kept with their authors, listed in pages, edited and refused (a body over
  // 65,536 characters among others) as GitHub does; the last one stored is the one to look at.
  comments.Configure(
      [&githubPort] { return "http://127.0.0.1:" + std::to_string(githubPort) + "/"; },
      [&recorder, commentOut](const tallyvane::testing::GitHubComments::Comment& c) {
        if (!commentOut.empty()) recorder.Save(commentOut, c.body);
      });
  // The demo's token is a personal one: /user names its account, the author of what it posts,
  // so the second run finds the first one's comment.
  comments.SetViewer({"acme-eval-bot", 4242, "User"}, true);
  comments.Install(server, "");
  server.set_error_handler(fillEmptyError(kNotFound));
  // A generous rate limit, so the tool's rate-limit handling sees real headers but never stops.
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    static std::atomic<int> remaining{5000};
    res.set_header("X-RateLimit-Limit", "5000");
    res.set_header("X-RateLimit-Remaining", std::to_string(std::max(0, --remaining)));
    res.set_header("X-RateLimit-Reset", std::to_string(std::time(nullptr) + 3600));
  });
  server.set_logger([&recorder](const httplib::Request& req, const httplib::Response& res) {
    recorder.Append("github", req, res);
  });
}

// GitLab's notes are kept, listed in pages, edited and refused (a note over 1,000,000
// characters, another author's or a system note among them) as GitLab does. The merge request
// holds a reviewer's note and a system note already; the token's user is the project's bot.
// `gitlabPort` is the port it listens on, known once it is bound.
void setUpGitLab(httplib::Server& server, tallyvane::testing::GitLab& gitlab, Recorder& recorder,
                 const std::string& commentOut, const int& gitlabPort) {
  using tallyvane::testing::GitLab;
  constexpr std::int64_t kBot = 4242, kReviewer = 17, kProject = 4711, kIID = 1432;
  gitlab.Configure(
      [&gitlabPort] { return "http://127.0.0.1:" + std::to_string(gitlabPort) + "/api/v4"; },
      [&recorder, commentOut](const GitLab::Note& n) {
        if (!commentOut.empty()) recorder.Save(commentOut, n.body);
      });
  gitlab.AddUser({kBot, "project_4711_bot_5e1f", "support-bot evals", true});
  gitlab.AddUser({kReviewer, "dana", "Dana Whitfield", false});
  gitlab.AcceptAnyToken(kBot);
  gitlab.AddProject(kProject, "acme/support-bot");
  gitlab.AddMergeRequest(kProject, kIID, "Rerank retrieved passages before answering", kReviewer);
  gitlab.Seed(kProject, kIID, kReviewer, "Could we see the eval scores before merging?");
  gitlab.Seed(kProject, kIID, kReviewer, "added 2 commits", /*system=*/true);
  gitlab.Install(server, "/api/v4");
  server.set_error_handler(fillEmptyError(GitLab::kRouteNotFound));
  server.set_logger([&recorder](const httplib::Request& req, const httplib::Response& res) {
    recorder.Append("gitlab", req, res);
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  const auto list = readFile(options->data + "/experiment-list.json");
  const auto summary = readFile(options->data + "/summary.json");
  if (!list || !summary) {
    std::cerr << "tallyvane-demo-standin: cannot read experiment-list.json and summary.json in "
              << options->data << "\n";
    return 1;
  }
  Recorder recorder(options->record);
  if (!recorder.Truncate()) {
    std::cerr << "tallyvane-demo-standin: cannot write " << options->record << "\n";
    return 1;
  }

  // The listener threads inherit this mask, so the signals reach only sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  httplib::Server braintrust, github;
  setUpBraintrust(braintrust, recorder, *list, *summary);
  tallyvane::testing::GitHubComments comments;
  setUpGitHub(github, comments, recorder, options->commentOut, options->githubPort);
  httplib::Server gitlabServer;
  tallyvane::testing::GitLab gitlab;
  // Each service, its port (0 until bound) and the path of its API below the server's root.
  struct Served {
    const char* name;
    httplib::Server* server;
    int* port;
    const char* apiPath;
  };
  std::vector<Served> servers = {{"braintrust", &braintrust, &options->braintrustPort, ""},
                                 {"github", &github, &options->githubPort, "/"}};
  if (options->gitlabPort >= 0) {
    setUpGitLab(gitlabServer, gitlab, recorder, options->commentOut, options->gitlabPort);
    servers.push_back({"gitlab", &gitlabServer, &options->gitlabPort, "/api/v4"});
  }
  for (const Served& s : servers) {
    s.server->set_tcp_nodelay(options->tcpNoDelay);
    const int wanted = *s.port;
    *s.port = wanted == 0 ? s.server->bind_to_any_port("127.0.0.1")
                          : (s.server->bind_to_port("127.0.0.1", wanted) ? wanted : -1);
    if (*s.port <= 0) {
      std::cerr << "tallyvane-demo-standin: cannot listen on 127.0.0.1:" << wanted << "\n";
      return 1;
    }
  }
  std::vector<std::thread> threads;
  for (const Served& s : servers) threads.emplace_back([&s] { s.server->listen_after_bind(); });
  for (const Served& s : servers) {
    while (!s.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (const Served& s : servers) {
    std::cout << s.name << " http://127.0.0.1:" << *s.port << s.apiPath << "\n";
  }
  std::cout << "ready" << std::endl;

  int signal = 0;
  sigwait(&stopSignals, &signal);
  for (const Served& s : servers) s.server->stop();
  for (std::thread& t : threads) t.join();
  return 0;
}
