// A Braintrust stand-in for the case comparison, as strict as the OpenAPI description: the
// experiment list by name (and project), the summary, and the events fetch (POST form) with a
// request body of FetchEventsRequest's members only, an opaque cursor, pages newest _xact_id
// first over every stored version of a row (so a later page repeats a row's older versions).
#pragma once

#include <httplib.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tallyvane::testing {

struct StoredExperiment {
  std::string id;
  std::string name;
  std::string projectID;
  std::string created;            // RFC 3339
  std::string summary;            // the summarize answer
  std::vector<std::string> rows;  // event objects as JSON texts, each version of a row its own
};

class BraintrustCases {
 public:
  // Rows a page holds at most (the service may answer fewer than the limit asks for).
  explicit BraintrustCases(std::size_t pageRows = 1000) : pageRows_(pageRows) {}

  void Add(StoredExperiment experiment);
  // GET /v1/experiment, GET /v1/experiment/{id}/summarize, POST /v1/experiment/{id}/fetch.
  void Install(httplib::Server& server);

  // How many fetch requests each experiment id got, and every refused request's reason.
  std::size_t Fetches(const std::string& id) const;
  std::vector<std::string> Refusals() const;

 private:
  void list(const httplib::Request& req, httplib::Response& res);
  void summarize(const httplib::Request& req, httplib::Response& res);
  void fetch(const httplib::Request& req, httplib::Response& res);
  void refuse(httplib::Response& res, int status, const std::string& why);

  std::size_t pageRows_;
  mutable std::mutex mu_;
  std::vector<StoredExperiment> experiments_;
  std::map<std::string, std::pair<std::string, std::size_t>> cursors_;  // token: id, offset
  std::map<std::string, std::size_t> fetches_;
  std::vector<std::string> refusals_;
};

// One event row as JSON: `extra` holds further members ("\"input\":…,\"scores\":{…}"), written
// as given after the required ones.
std::string EventRow(const std::string& id, unsigned long long xact, const std::string& trace,
                     const std::string& extra);

}  // namespace tallyvane::testing
