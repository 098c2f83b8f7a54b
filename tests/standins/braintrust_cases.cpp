/*
 * Answers experiment requests from a store in memory, so tests can run a client against a local
 * httplib server. Add puts an experiment's rows in order, and Install ties the three routes to
 * handlers that read the store. The handlers run on the server's threads and hold one mutex for
 * their whole run, and the counters and refusals that tests read are guarded by it too. Paging
 * state lives in the cursors handed out by fetch, which a later fetch looks up. The routes keep a
 * pointer to the object, so it must outlive the server's use of them.
 */
#include "standins/braintrust_cases.h"

#include <algorithm>
#include <set>

#include "support/json.h"

namespace tallyvane::testing {

namespace {

// A transaction id's number, for the newest-first order of every stored version.
unsigned long long xactOf(const std::string& row) {
  // A row that does not parse, or whose id is missing or not a string, counts as 0 and sorts last.
  // The string must begin with a decimal number, as std::stoull throws otherwise.
  auto doc = json::Parse(row);
  const json::Value* x = doc ? doc->Find("_xact_id") : nullptr;
  return x != nullptr && x->IsString() ? std::stoull(x->text) : 0;
}

}  // namespace

// The arguments are pasted in without escaping, so they must already be fit for JSON text. The id
// also forms the span: "r1" gives "span-r1". `extra` comes without a leading comma, which is added
// here.
std::string EventRow(const std::string& id, unsigned long long xact, const std::string& trace,
                     const std::string& extra) {
  std::string row = R"({"id":")" + id + R"(","_xact_id":")" + std::to_string(xact) +
                    R"(","created":"2026-12-20T09:41:12.004Z","project_id":"proj-1",)" +
                    R"("experiment_id":"x","span_id":"span-)" + id + R"(","root_span_id":")" +
                    trace + "\"";
  if (!extra.empty()) row += "," + extra;
  return row + "}";
}

void BraintrustCases::Add(StoredExperiment experiment) {
  // The sort is stable, so rows with equal transaction ids stay in the order given. It works on
  // the caller's copy, before the lock is needed.
  std::stable_sort(
      experiment.rows.begin(), experiment.rows.end(),
      [](const std::string& a, const std::string& b) { return xactOf(a) > xactOf(b); });
  std::lock_guard lock(mu_);
  experiments_.push_back(std::move(experiment));
}

void BraintrustCases::Install(httplib::Server& server) {
  server.Get("/v1/experiment",
             [this](const httplib::Request& req, httplib::Response& res) { list(req, res); });
  // The group takes one path segment, and the handlers read it back as matches[1], the experiment
  // id.
  server.Get(R"(/v1/experiment/([^/]+)/summarize)",
             [this](const httplib::Request& req, httplib::Response& res) { summarize(req, res); });
  server.Post(R"(/v1/experiment/([^/]+)/fetch)",
              [this](const httplib::Request& req, httplib::Response& res) { fetch(req, res); });
}

std::size_t BraintrustCases::Fetches(const std::string& id) const {
  std::lock_guard lock(mu_);
  // find, not operator[], which would insert an entry and does not work in a const method.
  auto it = fetches_.find(id);
  return it == fetches_.end() ? 0 : it->second;
}

std::vector<std::string> BraintrustCases::Refusals() const {
  std::lock_guard lock(mu_);
  return refusals_;
}

// The caller must already hold mu_: this appends to refusals_ without locking, and std::mutex
// cannot be locked twice by one thread.
void BraintrustCases::refuse(httplib::Response& res, int status, const std::string& why) {
  refusals_.push_back(why);
  res.status = status;
  res.set_content(why, "text/plain");
}

void BraintrustCases::list(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  static const std::set<std::string> kKnown = {"limit",      "starting_after",  "ending_before",
                                               "ids",        "experiment_name", "project_name",
                                               "project_id", "org_name"};
  for (const auto& [name, value] : req.params) {
    if (!kKnown.contains(name)) return refuse(res, 400, "unknown query parameter " + name);
  }
  // rfind with position 0 tests for the prefix alone.
  if (req.get_header_value("Authorization").rfind("Bearer ", 0) != 0) {
    return refuse(res, 401, "no bearer key");
  }
  const std::string name = req.get_param_value("experiment_name");
  const bool inProject = req.has_param("project_id");
  std::string objects;
  for (const StoredExperiment& e : experiments_) {
    // Without project_id the name alone decides, so equal names in two projects give two entries.
    // No match is an empty list with status 200, not a refusal.
    if (e.name != name || (inProject && e.projectID != req.get_param_value("project_id"))) continue;
    if (!objects.empty()) objects += ",";
    std::string entry = R"({"id":")" + e.id + R"(","name":")" + e.name + R"(","project_id":")" +
                        e.projectID + "\",\"created\":";
    entry += e.created.empty() ? "null" : "\"" + e.created + "\"";
    objects += entry + R"(,"base_exp_id":null,"public":false})";
  }
  res.set_content(R"({"objects":[)" + objects + "]}", "application/json");
}

void BraintrustCases::summarize(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  for (const StoredExperiment& e : experiments_) {
    if (e.id == req.matches[1].str()) return res.set_content(e.summary, "application/json");
  }
  refuse(res, 404, "no experiment " + req.matches[1].str());
}

void BraintrustCases::fetch(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const std::string id = req.matches[1].str();
  // Counted before the checks, so refused requests and unknown ids count as well.
  ++fetches_[id];
  if (req.get_header_value("Authorization").rfind("Bearer ", 0) != 0) {
    return refuse(res, 401, "no bearer key");
  }
  if (req.get_header_value("Content-Type") != "application/json") {
    return refuse(res, 400, "the body is no application/json");
  }
  // Points into experiments_, which stays valid because the lock is held to the end.
  const StoredExperiment* experiment = nullptr;
  for (const StoredExperiment& e : experiments_) {
    if (e.id == id) experiment = &e;
  }
  if (experiment == nullptr) return refuse(res, 404, "no experiment " + id);

  auto body = json::Parse(req.body);
  if (!body || !body->IsObject()) return refuse(res, 400, "the body is no JSON object");
  static const std::set<std::string> kMembers = {"limit", "cursor", "max_xact_id",
                                                 "max_root_span_id", "version"};
  std::size_t limit = 1000;
  std::size_t offset = 0;
  for (const auto& [name, value] : body->members) {
    if (!kMembers.contains(name)) return refuse(res, 400, "unknown body member " + name);
    if (name == "limit" && !value.IsNull()) {
      // The number's text is checked too, so 5.0 and 1e2 are refused though their values are
      // whole. A null limit keeps the default of 1000.
      if (!value.IsNumber() || value.number < 0 ||
          value.text.find_first_of(".eE") != std::string::npos) {
        return refuse(res, 400, "limit is no integer of at least 0");
      }
      limit = static_cast<std::size_t>(value.number);
    }
    if (name == "cursor" && !value.IsNull()) {
      // A cursor that is not a string is treated like an unknown one, and one issued for another
      // experiment is refused as well.
      auto it = value.IsString() ? cursors_.find(value.text) : cursors_.end();
      if (it == cursors_.end() || it->second.first != id) {
        return refuse(res, 400, "cursor not issued for this experiment");
      }
      offset = it->second.second;
    }
  }
  // With 5 rows, pages of 2 and the default limit, the ends are 2, 4 and 5. A fourth fetch starts
  // at 5 and is empty.
  const std::size_t end = std::min({experiment->rows.size(), offset + limit, offset + pageRows_});
  std::string out = R"({"events":[)";
  for (std::size_t i = offset; i < end; ++i) {
    if (i > offset) out += ",";
    out += experiment->rows[i];
  }
  out += "]";
  // A non-empty page carries a cursor even when it is the last, so a client following cursors sees
  // the end as an empty page without one.
  if (end > offset) {
    // Opaque: nothing of the offset or the experiment can be read from it.
    const std::string token =
        "c" + std::to_string(std::hash<std::string>{}(id + "#" + std::to_string(end) + "#" +
                                                      std::to_string(cursors_.size())));
    // The token leads to the experiment and the next row. Entries are not removed, so an earlier
    // cursor can be used again.
    cursors_[token] = {id, end};
    out += R"(,"cursor":")" + token + "\"";
  }
  res.set_content(out + "}", "application/json");
}

}  // namespace tallyvane::testing
