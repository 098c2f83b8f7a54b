// The case comparison's requests against the strict events stand-in: the page walk, the
// lookup within a project, and their failures.
#include "braintrust/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cases/cases.h"
#include "standins/braintrust_cases.h"
#include "standins/standin.h"

namespace tallyvane::braintrust {
namespace {

using testing::BraintrustCases;
using testing::EventRow;
using testing::StandIn;
using testing::StoredExperiment;

// Runs FetchExperimentEvents and FindExperimentInProject against a store of experiments served
// over loopback. Start fills the store, installs its routes and begins serving, so each test calls
// it before sending anything. Read walks an experiment's pages and feeds each one to a
// cases::EventReader, whose Finish then shows what the rows add up to. The tests look at the
// requests sent, at how the walk ended and at the error text.
constexpr const char* kKey = "sk-test-0123456789";

class Events : public ::testing::Test {
 protected:
  void Start(std::size_t pageRows) {
    store_ = std::make_unique<BraintrustCases>(pageRows);
    StoredExperiment e{"exp-1", "run", "proj-1", "2026-12-20T09:41:07Z", "{}", {}};
    for (int i = 0; i < 5; ++i) {
      // Yields c0 to c4 with versions 100 to 104 and traces t0 to t4, each a root with its own
      // input and S at 0.5.
      const std::string id = "c" + std::to_string(i);
      e.rows.push_back(EventRow(
          id, 100 + i, "t" + std::to_string(i),
          R"("is_root":true,"input":{"n":)" + std::to_string(i) + R"(},"scores":{"S":0.5})"));
    }
    // An older version of c4, newest-first order puts it on a later page than c4 itself.
    e.rows.push_back(EventRow("c4", 7, "t4", R"("is_root":true,"input":{"n":4},"scores":{"S":0})"));
    // A scorer span of c0, on its own page.
    e.rows.push_back(EventRow("s0", 5, "t0", R"("span_parents":["t0"],"scores":{"T":1})"));
    store_->Add(std::move(e));
    // Two experiments named "base" in different projects, so that a lookup by name alone would be
    // ambiguous.
    store_->Add({"exp-2", "base", "proj-1", "", "{}", {}});
    store_->Add({"exp-3", "base", "proj-2", "", "{}", {}});
    store_->Install(standIn_.server());
    standIn_.Start();
  }

  Result<EventsEnd> Read(const std::string& id, std::size_t maxPages, cases::EventReader& reader) {
    return FetchExperimentEvents(client_, standIn_.url(), kKey, id, maxPages,
                                 [&](const json::Value& events) -> Result<bool> {
                                   // A page the reader cannot decode ends the walk with the
                                   // reader's own error; returning true asks for the next page.
                                   if (auto added = reader.Add(events); !added) {
                                     return Fail(added.error());
                                   }
                                   return true;
                                 });
  }

  StandIn standIn_;
  // Null until Start has run, as the page size is not known before.
  std::unique_ptr<BraintrustCases> store_;
  http::Client client_{Environment{}};
};

TEST_F(Events, PagesFollowTheCursorAndTheNewestVersionStands) {
  Start(2);
  cases::EventReader reader(false);
  auto end = Read("exp-1", 100, reader);
  ASSERT_TRUE(end.has_value()) << end.error().Message();
  EXPECT_EQ(*end, EventsEnd::Complete);
  EXPECT_TRUE(store_->Refusals().empty());
  // 7 rows in pages of 2, then the empty page that carries no cursor.
  const auto requests = standIn_.requests();
  ASSERT_EQ(requests.size(), 5u);
  // The limit asked for is 1000 though pages hold 2 rows: a page shorter than the limit must not
  // be taken for the last one.
  EXPECT_EQ(requests[0].body, R"({"limit":1000})");
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_TRUE(requests[i].body.starts_with(R"({"limit":1000,"cursor":"c)")) << requests[i].body;
  }
  EXPECT_EQ(requests[0].Header("Authorization"), std::string("Bearer ") + kKey);
  const cases::Cases cases = reader.Finish();
  // Seven rows make five cases, since the old c4 row and the scorer span join cases that are
  // already there.
  ASSERT_EQ(cases.size(), 5u);
  EXPECT_EQ(cases.at(R"({"n":4})").scores.at("S"), 0.5);  // not the older 0
  EXPECT_EQ(cases.at(R"({"n":0})").scores.at("T"), 1);    // from its scorer span
}

// Seven rows at one a page would take more than three fetches. Hitting the bound is an ordinary
// result, not an error, and no fourth page is requested.
TEST_F(Events, PagesBeyondTheBoundStopTheReading) {
  Start(1);
  cases::EventReader reader(false);
  auto end = Read("exp-1", 3, reader);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, EventsEnd::TooManyPages);
  EXPECT_EQ(store_->Fetches("exp-1"), 3u);
}

TEST_F(Events, AFailedRequestNamesMethodURLStatusAndBody) {
  Start(2);
  cases::EventReader reader(false);
  auto end = Read("gone", 100, reader);
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().Message(),
            "POST " + standIn_.url() + "/v1/experiment/gone/fetch: 404 no experiment gone");
}

TEST_F(Events, TheStandInRefusesWhatTheDescriptionDoesNotAllow) {
  Start(2);
  httplib::Client raw("127.0.0.1", standIn_.port());
  const httplib::Headers auth = {{"Authorization", "Bearer k"}};
  struct Case {
    const char* body;
    int status;
  };
  for (const Case& c :
       {Case{R"({"limit":1000,"page":2})", 400}, Case{R"({"limit":-1})", 400},
        Case{R"({"cursor":"made-up"})", 400}, Case{R"({"limit":null})", 200}, Case{"{}", 200}}) {
    auto res = raw.Post("/v1/experiment/exp-1/fetch", auth, c.body, "application/json");
    // The result is null when no response arrived, so it is checked before the status is read.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.body;
  }
}

TEST_F(Events, LookupWithinTheProject) {
  Start(2);
  // exp-2 has this name too and was stored first, so only the project can lead to exp-3.
  auto found = FindExperimentInProject(client_, standIn_.url(), kKey, "base", "proj-2");
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->id, "exp-3");
  EXPECT_EQ((*found)->projectID, "proj-2");
  EXPECT_EQ(standIn_.requests().back().target,
            "/v1/experiment?experiment_name=base&project_id=proj-2");
  auto run = FindExperimentInProject(client_, standIn_.url(), kKey, "run", "proj-1");
  EXPECT_EQ((*run)->created, "2026-12-20T09:41:07Z");
  // The name exists, but in proj-1. That is a success holding an empty optional, where
  // FindExperiment reports an error for a name it cannot find.
  auto none = FindExperimentInProject(client_, standIn_.url(), kKey, "run", "proj-2");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace tallyvane::braintrust
