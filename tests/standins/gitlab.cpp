// The loopback GitLab's routes and answers. Requests are routed on the raw request target,
// since GitLab tells a project path's encoded "/" (group%2Fproject) from a path separator.
// Every request is answered and logged under the store's one lock.
#include "standins/gitlab.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <regex>
#include <string_view>

#include "support/json.h"
#include "support/text.h"

namespace tallyvane::testing {
namespace {

// 2024-05-01 13:00:00 UTC, the time of the stand-in's first note.
constexpr std::time_t kFirstNoteTime = 1714568400;

// Takes the whole string or nothing: "12" gives 12, while "", "12a", " 12", "+12" and a value past
// 64 bits give nullopt. A leading minus is accepted, so "-3" is a number here and callers must
// handle the range themselves.
std::optional<std::int64_t> number(std::string_view digits) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return n;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Ruby's CGI.escape, which GitLab's page links are written with.
std::string escape(std::string_view s) {
  // Uppercase digits matter to tests that compare links as text: "/" is byte 0x2F, so c >> 4 picks
  // "2" and c & 15 picks "F", giving "%2F". A multi-byte UTF-8 character is escaped byte by byte.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// An empty string is blank too, since the search finds nothing in it.
bool isBlank(std::string_view s) {
  return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// `number` is the page asked for and may lie past `count`, the number of pages, which list() keeps
// at 1 or more. `size` is notes per page and `total` is notes on all pages.
struct Page {
  std::int64_t number, count, size, total;
};

// GitLab's page headers for `page` of the list at `url`, whose links carry `query` (encoded
// name=value pairs) with the page and its size, sorted by name as Rails writes a query.
std::vector<std::pair<std::string, std::string>> pageHeaders(const std::string& url,
                                                             std::vector<std::string> query,
                                                             const Page& page) {
  // Works on a copy of `query`, so each link gets its own page number and the sort of one link
  // can't disturb the next.
  const auto link = [&](std::int64_t to, const char* rel) {
    std::vector<std::string> all = query;
    all.push_back("page=" + std::to_string(to));
    all.push_back("per_page=" + std::to_string(page.size));
    std::sort(all.begin(), all.end());
    std::string joined;
    for (const std::string& q : all) joined += (joined.empty() ? "" : "&") + q;
    return "<" + url + "?" + joined + ">; rel=\"" + rel + "\"";
  };
  // A page past the end points back to the last real page: page 9 of 3 gives min(8, 3) = 3, not 8.
  const std::int64_t prev = std::min(page.number - 1, page.count);
  std::vector<std::string> links;
  if (page.number > 1) links.push_back(link(prev, "prev"));
  if (page.number < page.count) links.push_back(link(page.number + 1, "next"));
  // "first" and "last" are sent even for a single page; "prev" and "next" appear only when there
  // is such a page, and their X- headers are then empty, not absent.
  links.push_back(link(1, "first"));
  links.push_back(link(page.count, "last"));
  std::string joined;
  for (const std::string& l : links) joined += (joined.empty() ? "" : ", ") + l;
  return {
      {"Link", joined},
      {"X-Next-Page", page.number < page.count ? std::to_string(page.number + 1) : ""},
      {"X-Page", std::to_string(page.number)},
      {"X-Per-Page", std::to_string(page.size)},
      {"X-Prev-Page", page.number > 1 ? std::to_string(prev) : ""},
      {"X-Total", std::to_string(page.total)},
      {"X-Total-Pages", std::to_string(page.count)},
  };
}

// A parameter failing Grape's validation, as GitLab's API words it.
std::string invalid(std::string_view name) {
  return "{\"error\":\"" + std::string(name) + " is invalid\"}";
}

std::string notValidValue(std::string_view name) {
  return "{\"error\":\"" + std::string(name) + " does not have a valid value\"}";
}

// The note text of a create or edit request: from a JSON body, else from the query or a
// form-encoded or multipart body, as GitLab merges them. Empty when the request holds none;
// `*bad` is set when it holds one of a type GitLab cannot take as text.
std::optional<std::string> noteText(const httplib::Request& req, bool* bad) {
  *bad = false;
  // A JSON body that doesn't parse, isn't an object, or holds no "body" or a null one isn't
  // refused here; the search goes on with the parameters and the multipart parts below.
  if (req.get_header_value("Content-Type").starts_with("application/json")) {
    if (const auto parsed = json::Parse(req.body); parsed && parsed->IsObject()) {
      const json::Value* found = nullptr;
      // The loop runs to the end without a break, so the last of several "body" keys wins.
      for (const auto& [key, value] : parsed->members) {
        if (key == "body") found = &value;
      }
      if (found != nullptr && !found->IsNull()) {
        // A number is taken as the text the parser kept for it, and a boolean becomes "true" or
        // "false". What remains, an array or an object, sets `*bad`, which the caller answers with
        // 400.
        if (found->IsString() || found->IsNumber()) return found->text;
        if (found->kind == json::Value::Kind::Bool) return found->boolean ? "true" : "false";
        *bad = true;
        return std::nullopt;
      }
    }
  }
  if (req.has_param("body")) return req.get_param_value("body");
  if (req.has_file("body")) return req.get_file_value("body").content;
  return std::nullopt;
}

}  // namespace

// An absent header and one sent empty both read "", so a test that must tell them apart has to
// look in `headers`.
std::string GitLab::Logged::Header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// list() calls `base` while the lock is held, so it must not call back into this object: the mutex
// isn't recursive. `saved` runs after the lock is released and may, for example, call On().
void GitLab::Configure(std::function<std::string()> base, std::function<void(const Note&)> saved) {
  std::lock_guard lock(mu_);
  base_ = std::move(base);
  saved_ = std::move(saved);
}

void GitLab::Install(httplib::Server& server, const std::string& prefix) {
  {
    std::lock_guard lock(mu_);
    prefix_ = prefix;
  }
  // The handler keeps a bare `this`, so this object must outlive the server's use of its routes.
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    serve(req, res);
  };
  // Matches the prefix itself and all below it, but not a longer name: with "/api/v4",
  // "/api/v4/user" matches and "/api/v4x" doesn't. Telling the paths apart is left to route(),
  // which needs the undecoded target.
  const std::string all = prefix + "(?:/.*)?";
  server.Get(all, handler);
  server.Post(all, handler);
  server.Put(all, handler);
  server.Patch(all, handler);
  server.Delete(all, handler);
}

void GitLab::AddUser(User user) {
  std::lock_guard lock(mu_);
  users_[user.id] = std::move(user);
}

void GitLab::AddToken(std::string token, std::int64_t userID) {
  std::lock_guard lock(mu_);
  tokens_[std::move(token)] = userID;
}

void GitLab::AcceptAnyToken(std::int64_t userID) {
  std::lock_guard lock(mu_);
  // Only a fallback: userOf() looks in tokens_ first, so a token given to AddToken keeps its own
  // user.
  anyToken_ = userID;
}

void GitLab::AddProject(std::int64_t id, std::string path) {
  std::lock_guard lock(mu_);
  projects_[id] = std::move(path);
}

// The project isn't checked here. Until AddProject has registered it, requests for this merge
// request get the project's 404. If a project and iid are added twice, lookups find the first.
std::int64_t GitLab::AddMergeRequest(std::int64_t project, std::int64_t iid, std::string title,
                                     std::int64_t authorID) {
  std::lock_guard lock(mu_);
  mergeRequests_.push_back({nextMergeRequestID_++, project, iid, std::move(title), authorID});
  return mergeRequests_.back().id;
}

// Skips the checks of store() and doesn't call the saved callback, so a test can place system
// notes, or notes by other users, without being told of them.
std::int64_t GitLab::Seed(std::int64_t project, std::int64_t iid, std::int64_t authorID,
                          std::string body, bool system) {
  std::lock_guard lock(mu_);
  const std::string at = tick();
  notes_.push_back({nextNoteID_++, project, iid, authorID, std::move(body), system, at, at});
  return notes_.back().id;
}

void GitLab::SetPageLimit(int perPage) {
  std::lock_guard lock(mu_);
  // The lower bound of 1 also keeps list() from dividing by zero when it counts pages.
  pageLimit_ = std::clamp(perPage, 1, 100);
}

std::vector<GitLab::Note> GitLab::On(std::int64_t project, std::int64_t iid) const {
  std::lock_guard lock(mu_);
  std::vector<Note> out;
  for (const Note& n : notes_) {
    if (n.projectID == project && n.mergeRequestIID == iid) out.push_back(n);
  }
  return out;
}

std::vector<GitLab::Logged> GitLab::Log() const {
  std::lock_guard lock(mu_);
  return log_;
}

void GitLab::serve(const httplib::Request& req, httplib::Response& res) {
  // Without a "?" find() gives npos, and substr() then keeps the whole target.
  const std::string path = req.target.substr(0, req.target.find('?'));
  Answer answer;
  std::function<void(const Note&)> saved;
  {
    // Routing and logging share one hold of the lock, so the log's order is the order in which
    // requests changed the store.
    std::lock_guard lock(mu_);
    // The server matched its decoded path, but this looks at the raw one. A prefix written with
    // percent escapes therefore reaches this point and gets the 404.
    answer = path.starts_with(prefix_) ? route(req, path.substr(prefix_.size()))
                                       : Answer{404, kRouteNotFound};
    log(req, answer.status);
    // Copied under the lock because Configure() may replace the callback once it is released.
    saved = saved_;
  }
  // Called without the lock, so the callback can use the public methods without deadlock, and
  // before the response is filled in. By then another request may already have changed the note;
  // the callback gets the copy made when it was stored.
  if (answer.saved && saved) saved(*answer.saved);
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  res.set_content(answer.body, "application/json");
}

GitLab::Answer GitLab::route(const httplib::Request& req, const std::string& path) {
  if (path == "/user") {
    if (req.method != "GET") return {404, kRouteNotFound};
    const auto user = userOf(req);
    if (!user) return {401, kUnauthorized};
    return {200, userJSON(*user, true)};
  }
  // Each `[^/]+` is one raw path segment, so "group%2Fproject" fits as a project while
  // "group/project" doesn't. Group 3 is matched when the path goes on to the notes, group 4 when
  // it names one note. "/notes/" with nothing after the slash matches neither form and gets the
  // 404.
  static const std::regex kMergeRequest(
      R"(/projects/([^/]+)/merge_requests/([^/]+)(/notes(?:/([^/]+))?)?)");
  std::smatch m;
  if (!std::regex_match(path, m, kMergeRequest)) return {404, kRouteNotFound};
  const bool notes = m[3].matched, oneNote = m[4].matched;
  // One note can only be edited, the list can be read or added to, and the merge request itself
  // only read. This comes before the token check, so a wrong method gets 404 even without a token.
  const bool routed = oneNote ? req.method == "PUT"
                      : notes ? req.method == "GET" || req.method == "POST"
                              : req.method == "GET";
  if (!routed) return {404, kRouteNotFound};
  const auto user = userOf(req);
  if (!user) return {401, kUnauthorized};
  return onMergeRequest(req, {m[1].str(), m[2].str(), notes, m[4].str()}, *user);
}

GitLab::Answer GitLab::onMergeRequest(const httplib::Request& req, const Route& r,
                                      std::int64_t user) {
  // Grape checks the parameters before the endpoint looks anything up.
  const auto iid = number(r.iid);
  // The same path segment goes by two names: "abc" is reported as noteable_id below /notes and as
  // merge_request_iid otherwise.
  if (!iid) return {400, invalid(r.notes ? "noteable_id" : "merge_request_iid")};
  std::optional<std::int64_t> noteID;
  // The assignment inside the condition is intended: an empty part leaves `noteID` unset, and one
  // that isn't a number is refused.
  if (!r.noteID.empty() && !(noteID = number(r.noteID))) {
    return {400, invalid("note_id")};
  }
  std::optional<std::string> text;
  // route() lets through only POST and PUT besides GET, and both need a text. Past this block
  // `text` is set for them, which the dereference in the last line relies on.
  if (req.method != "GET") {
    bool bad = false;
    text = noteText(req, &bad);
    if (bad) return {400, invalid("body")};
    if (!text) return {400, kBodyMissing};
  } else if (r.notes) {
    if (auto refused = checkListParams(req)) return *refused;
  }
  // `false` leaves "+" as it is, since it means a space only in queries. The raw form is kept as
  // well, because list() repeats it in the link's path.
  const std::string project = httplib::detail::decode_url(r.project, false);
  bool projectFound = false;
  const MergeRequest* mr = findMergeRequest(project, *iid, &projectFound);
  if (!projectFound) return {404, kProjectNotFound};
  if (mr == nullptr) return {404, kNotFound};
  if (!r.notes) return {200, mergeRequestJSON(*mr)};
  if (req.method == "GET") return list(req, *mr, r.project, project);
  // For a POST `noteID` is unset, which tells store() to create rather than edit.
  return store(*mr, noteID, std::move(*text), user);
}

// PRIVATE-TOKEN decides whenever it is present: even if it is empty, Authorization isn't read and
// the request has no user. An unknown token gives anyToken_, which is unset until
// AcceptAnyToken().
std::optional<std::int64_t> GitLab::userOf(const httplib::Request& req) const {
  std::string token;
  if (req.has_header("PRIVATE-TOKEN")) {
    token = req.get_header_value("PRIVATE-TOKEN");
  } else if (const std::string auth = req.get_header_value("Authorization");
             auth.starts_with("Bearer ")) {
    // 7 is the length of "Bearer " with its space.
    token = auth.substr(7);
  }
  if (token.empty()) return std::nullopt;
  if (const auto it = tokens_.find(token); it != tokens_.end()) return it->second;
  return anyToken_;
}

// `*projectFound` separates the two ways to return null, which get different 404 bodies. The
// pointer leads into mergeRequests_, so it holds only under the lock and until a merge request is
// added.
const GitLab::MergeRequest* GitLab::findMergeRequest(const std::string& project, std::int64_t iid,
                                                     bool* projectFound) const {
  std::int64_t id = 0;
  // An id wins over a path. A numeric string that is no known id is still tried as a path.
  const auto numeric = number(project);
  *projectFound = numeric && projects_.contains(*numeric);
  if (*projectFound) id = *numeric;
  // Paths are found regardless of letter case, as GitLab finds them.
  for (const auto& [candidate, path] : projects_) {
    if (!*projectFound && lower(path) == lower(project)) {
      id = candidate;
      *projectFound = true;
    }
  }
  if (!*projectFound) return nullptr;
  for (const MergeRequest& mr : mergeRequests_) {
    if (mr.projectID == id && mr.iid == iid) return &mr;
  }
  return nullptr;
}

// Checks form, not range: per_page=abc is refused here, while per_page=0 and page=-1 pass and are
// brought into range by list(). The first failing parameter decides the answer.
std::optional<GitLab::Answer> GitLab::checkListParams(const httplib::Request& req) const {
  for (const char* name : {"page", "per_page"}) {
    if (req.has_param(name) && !number(req.get_param_value(name))) {
      return Answer{400, invalid(name)};
    }
  }
  if (req.has_param("sort")) {
    const std::string sort = req.get_param_value("sort");
    if (sort != "asc" && sort != "desc") return Answer{400, notValidValue("sort")};
  }
  if (req.has_param("order_by")) {
    const std::string order = req.get_param_value("order_by");
    if (order != "created_at" && order != "updated_at") {
      return Answer{400, notValidValue("order_by")};
    }
  }
  return std::nullopt;
}

// GitLab's offset pagination: per_page 20 unless given, capped at 100 (or the test's limit);
// newest first unless sort=asc; the page's neighbours and ends in Link and X-* headers.
GitLab::Answer GitLab::list(const httplib::Request& req, const MergeRequest& mr,
                            const std::string& rawProject, const std::string& project) {
  const auto param = [&](const char* name, std::string fallback) {
    return req.has_param(name) ? req.get_param_value(name) : fallback;
  };
  // With the default limit, per_page=0 becomes 20 and per_page=500 becomes 100. After
  // SetPageLimit(2) even the default of 20 becomes 2, and the links and X-Per-Page show the 2.
  std::int64_t perPage = number(param("per_page", "20")).value_or(20);
  if (perPage < 1) perPage = 20;
  perPage = std::min<std::int64_t>(perPage, pageLimit_);
  const std::int64_t page = std::max<std::int64_t>(1, number(param("page", "1")).value_or(1));
  const std::string sort = param("sort", "desc"), orderBy = param("order_by", "created_at");

  // Pointers into notes_ avoid copying the bodies; they stay valid because the lock is held and
  // nothing is added meanwhile.
  std::vector<const Note*> all;
  for (const Note& n : notes_) {
    if (n.projectID == mr.projectID && n.mergeRequestIID == mr.iid) all.push_back(&n);
  }
  // The times can be compared as strings because tick() writes them in one fixed-width form,
  // largest unit first. The id would settle equal times, in the same direction as the sort.
  std::stable_sort(all.begin(), all.end(), [&](const Note* a, const Note* b) {
    const std::string& ka = orderBy == "updated_at" ? a->updatedAt : a->createdAt;
    const std::string& kb = orderBy == "updated_at" ? b->updatedAt : b->createdAt;
    return sort == "asc" ? std::tie(ka, a->id) < std::tie(kb, b->id)
                         : std::tie(ka, a->id) > std::tie(kb, b->id);
  });
  const std::int64_t total = static_cast<std::int64_t>(all.size());
  // Rounds up: 45 notes at 20 a page give (45 + 19) / 20 = 3 pages, and no notes still count as
  // one page.
  const std::int64_t pages = std::max<std::int64_t>(1, (total + perPage - 1) / perPage);
  std::string body = "[";
  // Page 3 of those 45 covers indexes 40 to 44. Page 9 would start at 160, past the total, so the
  // loop doesn't run and the answer is an empty array with status 200.
  for (std::int64_t i = (page - 1) * perPage; i < std::min(total, page * perPage); ++i) {
    if (body.size() > 1) body += ',';
    body += noteJSON(*all[static_cast<std::size_t>(i)]);
  }
  body += "]";

  // The links repeat the request's parameters, the path's among them.
  std::vector<std::string> query;
  // The names skipped here are added below, or by pageHeaders(), with the values in effect;
  // copying them too would put them in the link twice.
  for (const auto& [name, value] : req.params) {
    if (name != "id" && name != "noteable_id" && name != "page" && name != "per_page" &&
        name != "sort" && name != "order_by") {
      query.push_back(escape(name) + "=" + escape(value));
    }
  }
  // Uses the decoded project and escapes it anew, so "group/project" gives id=group%2Fproject
  // however the request spelled its escapes.
  query.push_back("id=" + escape(project));
  query.push_back("noteable_id=" + std::to_string(mr.iid));
  query.push_back("order_by=" + escape(orderBy));
  query.push_back("sort=" + escape(sort));
  const std::string url =
      base_() + "/projects/" + rawProject + "/merge_requests/" + std::to_string(mr.iid) + "/notes";
  Answer answer{200, std::move(body)};
  answer.headers = pageHeaders(url, std::move(query), {page, pages, perPage, total});
  return answer;
}

// A new note on `mr`, or the new text of note `noteID` there, after GitLab's checks.
GitLab::Answer GitLab::store(const MergeRequest& mr, std::optional<std::int64_t> noteID,
                             std::string text, std::int64_t user) {
  Note* note = nullptr;
  if (noteID) {
    for (Note& n : notes_) {
      // The id alone isn't enough: a note of another merge request is answered as not found.
      if (n.id == *noteID && n.projectID == mr.projectID && n.mergeRequestIID == mr.iid) {
        note = &n;
      }
    }
    if (note == nullptr) return {404, kNotFound};
    // Only its author edits a note, and nobody a system note.
    if (note->system || note->authorID != user) return {403, kForbidden};
  }
  // Every check comes before the first change, so a refused request alters no note and uses up
  // neither an id nor a tick of the clock.
  if (isBlank(text)) return {400, kBlank};
  // Counts code points, not bytes: "é" is one, though it takes two bytes in UTF-8.
  if (CodePointCount(text) > kMaxBody) return {400, kTooLong};
  if (note != nullptr) {
    note->body = std::move(text);
    // createdAt stays, so an edit moves the note only in lists ordered by updated_at.
    note->updatedAt = tick();
  } else {
    const std::string at = tick();
    notes_.push_back({nextNoteID_++, mr.projectID, mr.iid, user, std::move(text), false, at, at});
    // Taken after push_back, which may move the vector's elements.
    note = &notes_.back();
  }
  Answer answer{noteID ? 200 : 201, noteJSON(*note)};
  // A copy, since serve() passes it on after the lock is released, when `note` may no longer point
  // at a valid element.
  answer.saved = *note;
  return answer;
}

// The caller must hold the lock. Each call moves the clock on a second, edits included: the first
// gives 13:00:00 and the second 13:00:01, so times don't depend on the real clock and are the same
// in each run.
std::string GitLab::tick() {
  const std::time_t at = kFirstNoteTime + clock_++;
  std::tm utc{};
  ::gmtime_r(&at, &utc);
  // The text takes 24 characters and its terminator, which fits in 32.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

void GitLab::log(const httplib::Request& req, int status) {
  Logged entry{req.method, req.target, {}, req.body, status};
  for (const auto& [name, value] : req.headers) {
    // httplib files the connection's addresses among the headers; the client sent none.
    if (name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" ||
        name == "REMOTE_PORT") {
      continue;
    }
    // Lowercased only for the comparison, as clients may write header names in any case; the entry
    // keeps the name as it was sent.
    const std::string key = lower(name);
    const bool secret = key == "private-token" || key == "authorization" || key == "job-token";
    // The value is replaced, not dropped, so a test can still see which credential header a
    // request used.
    entry.headers.emplace(name, secret ? "<redacted>" : value);
  }
  log_.push_back(std::move(entry));
}

}  // namespace tallyvane::testing
