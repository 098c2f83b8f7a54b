// A loopback GitLab (API v4) for merge-request notes, as strict as GitLab's own: tokens tied to
// users, projects by id or URL-encoded path, notes listed in pages with GitLab's headers,
// created and edited with GitLab's refusals. Shared by the tests and the demo's stand-in.
// Thread-safe: the server's workers share one store under a lock.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tallyvane::testing {

class GitLab {
 public:
  struct User {
    std::int64_t id = 0;
    std::string username;
    std::string name;
    bool bot = false;
  };
  struct MergeRequest {
    std::int64_t id = 0;  // instance-wide id, the notes' noteable_id
    std::int64_t projectID = 0;
    std::int64_t iid = 0;
    std::string title;
    std::int64_t authorID = 0;
  };
  struct Note {
    std::int64_t id = 0;
    std::int64_t projectID = 0;
    std::int64_t mergeRequestIID = 0;
    std::int64_t authorID = 0;
    std::string body;
    bool system = false;
    std::string createdAt;  // "2024-05-01T13:00:01.000Z"; each note one second after the last
    std::string updatedAt;
  };
  // One request as it arrived and the status it was answered with. Credentials (the values
  // of PRIVATE-TOKEN, Authorization and JOB-TOKEN) read "<redacted>".
  struct Logged {
    std::string method;
    std::string target;  // raw path and query, as on the request line
    httplib::Headers headers;
    std::string body;
    int status = 0;
    std::string Header(const std::string& name) const;
  };

  // GitLab's limit on a note, in characters (Unicode code points).
  static constexpr std::size_t kMaxBody = 1000000;
  static constexpr char kUnauthorized[] = R"({"message":"401 Unauthorized"})";
  static constexpr char kForbidden[] = R"({"message":"403 Forbidden"})";
  static constexpr char kNotFound[] = R"({"message":"404 Not found"})";
  static constexpr char kProjectNotFound[] = R"({"message":"404 Project Not Found"})";
  static constexpr char kRouteNotFound[] = R"({"error":"404 Not Found"})";
  static constexpr char kTooLong[] =
      R"json({"message":{"note":["is too long (maximum is 1000000 characters)"]}})json";
  static constexpr char kBlank[] = R"({"message":{"note":["can't be blank"]}})";
  static constexpr char kBodyMissing[] = R"({"error":"body is missing"})";

  // Sets the API's base address as CI_API_V4_URL holds it ("http://127.0.0.1:PORT/api/v4", no
  // trailing slash), read for page links and web URLs at each request; and who is told of
  // every note body stored by a request.
  void Configure(std::function<std::string()> base,
                 std::function<void(const Note&)> saved = nullptr);

  // Serves, below `prefix` (such as "/api/v4"): GET /user, GET /projects/:id/merge_requests/:iid,
  // GET and POST .../notes, PUT .../notes/:note_id, and GitLab's 404 for any other path there.
  // Add no routes below `prefix` after this: these catch everything there.
  void Install(httplib::Server& server, const std::string& prefix);

  void AddUser(User user);
  // Requests carrying `token` (PRIVATE-TOKEN, or Authorization: Bearer) act as user `userID`.
  void AddToken(std::string token, std::int64_t userID);
  // Any non-empty token acts as `userID` (for the demo, whose token is made up).
  void AcceptAnyToken(std::int64_t userID);
  // A project found by `id` or by `path` ("group/project", URL-encoded in request paths).
  void AddProject(std::int64_t id, std::string path);
  // Merge request `iid` of `project`, opened by `authorID`; returns its instance-wide id.
  std::int64_t AddMergeRequest(std::int64_t project, std::int64_t iid, std::string title,
                               std::int64_t authorID);

  // Puts a note on merge request `iid` of `project` as if `authorID` had written it (or GitLab
  // had, for a system note); returns its id.
  std::int64_t Seed(std::int64_t project, std::int64_t iid, std::int64_t authorID, std::string body,
                    bool system = false);
  // Caps per_page (GitLab's own cap is 100), so a test sees several pages of few notes.
  void SetPageLimit(int perPage);

  // The notes of merge request `iid` of `project`, in creation order.
  std::vector<Note> On(std::int64_t project, std::int64_t iid) const;
  std::vector<Logged> Log() const;

 private:
  struct Answer {
    Answer(int s = 200, std::string b = "") : status(s), body(std::move(b)) {}
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<Note> saved;  // told to the saved callback once the lock is released
  };
  // The parts of a merge-request path, still encoded as the request line held them.
  struct Route {
    std::string project;
    std::string iid;
    bool notes = false;
    std::string noteID;  // empty unless one note is addressed
  };

  void serve(const httplib::Request& req, httplib::Response& res);
  Answer route(const httplib::Request& req, const std::string& path);
  Answer onMergeRequest(const httplib::Request& req, const Route& r, std::int64_t user);
  std::optional<std::int64_t> userOf(const httplib::Request& req) const;
  const MergeRequest* findMergeRequest(const std::string& project, std::int64_t iid,
                                       bool* projectFound) const;
  std::optional<Answer> checkListParams(const httplib::Request& req) const;
  Answer list(const httplib::Request& req, const MergeRequest& mr, const std::string& rawProject,
              const std::string& project);
  Answer store(const MergeRequest& mr, std::optional<std::int64_t> noteID, std::string text,
               std::int64_t user);
  std::string userJSON(std::int64_t userID, bool full) const;
  std::string noteJSON(const Note& note) const;
  std::string mergeRequestJSON(const MergeRequest& mr) const;
  std::string webBase() const;
  std::string tick();
  void log(const httplib::Request& req, int status);

  mutable std::mutex mu_;
  std::string prefix_;
  std::function<std::string()> base_ = [] {
    return std::string("https://gitlab.example.com/api/v4");
  };
  std::function<void(const Note&)> saved_;
  std::map<std::int64_t, User> users_;
  std::map<std::string, std::int64_t> tokens_;
  std::optional<std::int64_t> anyToken_;
  std::map<std::int64_t, std::string> projects_;
  std::vector<MergeRequest> mergeRequests_;
  std::vector<Note> notes_;
  std::vector<Logged> log_;
  std::int64_t nextNoteID_ = 3000001;
  std::int64_t nextMergeRequestID_ = 90001;
  std::int64_t clock_ = 0;  // seconds after the first note's time
  int pageLimit_ = 100;
};

}  // namespace tallyvane::testing
