// The records the loopback GitLab answers with: users, notes and merge requests with the
// fields GitLab's API v4 writes, the web addresses below the API base's host. Called under
// the store's lock.
#include <algorithm>
#include <string_view>

#include "standins/gitlab.h"
#include "support/json.h"

namespace tallyvane::testing {
namespace {

std::string jsonText(std::string_view s) {
  std::string out;
  json::AppendString(out, s);
  return out;
}

}  // namespace

std::string GitLab::webBase() const {
  std::string base = base_();
  if (base.ends_with("/api/v4")) base.resize(base.size() - 7);
  return base;
}

// A user no test added (a token tied to an id alone) is still written as GitLab would.
std::string GitLab::userJSON(std::int64_t userID, bool full) const {
  const auto found = users_.find(userID);
  const User user = found != users_.end()
                        ? found->second
                        : User{userID, "user" + std::to_string(userID), "User", false};
  const std::string id = std::to_string(user.id);
  std::string out = "{\"id\":" + id + ",\"username\":" + jsonText(user.username) +
                    ",\"name\":" + jsonText(user.name) +
                    R"(,"state":"active","locked":false,"avatar_url":)" +
                    jsonText(webBase() + "/uploads/-/system/user/avatar/" + id + "/avatar.png") +
                    ",\"web_url\":" + jsonText(webBase() + "/" + user.username);
  if (full) {
    out += R"(,"created_at":"2024-01-15T09:30:00.000Z","bio":"","public_email":null,"bot":)";
    out += user.bot ? "true" : "false";
  }
  return out + "}";
}

std::string GitLab::noteJSON(const Note& note) const {
  const auto mr = std::find_if(mergeRequests_.begin(), mergeRequests_.end(), [&](const auto& m) {
    return m.projectID == note.projectID && m.iid == note.mergeRequestIID;
  });
  return "{\"id\":" + std::to_string(note.id) + R"(,"type":null,"body":)" + jsonText(note.body) +
         R"(,"attachment":null,"author":)" + userJSON(note.authorID, false) +
         ",\"created_at\":" + jsonText(note.createdAt) +
         ",\"updated_at\":" + jsonText(note.updatedAt) +
         ",\"system\":" + (note.system ? "true" : "false") +
         ",\"noteable_id\":" + std::to_string(mr != mergeRequests_.end() ? mr->id : 0) +
         R"(,"noteable_type":"MergeRequest","project_id":)" + std::to_string(note.projectID) +
         R"(,"resolvable":false,"confidential":false,"internal":false,"imported":false,)" +
         R"("imported_from":"none","noteable_iid":)" + std::to_string(note.mergeRequestIID) + "}";
}

std::string GitLab::mergeRequestJSON(const MergeRequest& mr) const {
  const std::string path = projects_.at(mr.projectID), iid = std::to_string(mr.iid);
  const auto userNotes = std::count_if(notes_.begin(), notes_.end(), [&](const Note& n) {
    return n.projectID == mr.projectID && n.mergeRequestIID == mr.iid && !n.system;
  });
  return "{\"id\":" + std::to_string(mr.id) + ",\"iid\":" + iid +
         ",\"project_id\":" + std::to_string(mr.projectID) + ",\"title\":" + jsonText(mr.title) +
         R"(,"description":"","state":"opened","created_at":"2024-05-01T12:00:00.000Z",)" +
         R"("updated_at":"2024-05-01T12:30:00.000Z","merged_by":null,"merged_at":null,)" +
         R"("closed_by":null,"closed_at":null,"target_branch":"main",)" +
         R"("source_branch":"rerank-passages","user_notes_count":)" + std::to_string(userNotes) +
         R"(,"upvotes":0,"downvotes":0,)" + "\"author\":" + userJSON(mr.authorID, false) +
         ",\"source_project_id\":" + std::to_string(mr.projectID) +
         ",\"target_project_id\":" + std::to_string(mr.projectID) +
         R"(,"labels":[],"draft":false,"work_in_progress":false,)" +
         R"("merge_when_pipeline_succeeds":false,"merge_status":"can_be_merged",)" +
         R"("detailed_merge_status":"mergeable",)" +
         R"("sha":"9a3f1c07d2b64e8f5a0c1b2d3e4f5a6b7c8d9e0f","references":{"short":"!)" + iid +
         R"(","relative":"!)" + iid + "\",\"full\":" + jsonText(path + "!" + iid) +
         "},\"web_url\":" + jsonText(webBase() + "/" + path + "/-/merge_requests/" + iid) + "}";
}

}  // namespace tallyvane::testing
