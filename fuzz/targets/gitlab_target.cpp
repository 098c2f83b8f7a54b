// The merge-request note's fuzz target: how one GitLab response is read (the failure text, the
// page link, the note list) and the pure pieces around it. Shared by the libFuzzer harness and
// the replay test of the kept inputs. Returns the first broken invariant, or the empty text.
#include "targets/gitlab_target.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gitlab/gitlab.h"
#include "gitlab/gitlab_internal.h"
#include "http/http.h"
#include "http/link.h"
#include "support/json.h"
#include "support/text.h"
#include "targets/answer.h"

namespace tallyvane::fuzz {
namespace gitlabfuzz {
namespace {

namespace detail = gitlab::detail;

const forge::Marker kMarker(forge::kDefaultMarker, gitlab::kMarkerLine);

constexpr std::string_view kURL = "https://gitlab.example.com/api/v4/projects/1/merge_requests/2";

// A failure names the request, then the status, unless GitLab's message starts with it.
std::string checkFailure(std::string_view method, const http::Response& response) {
  if (response.status >= 200 && response.status <= 299) return {};
  const std::string text = detail::failureText(method, kURL, response);
  const std::string head = std::string(method) + " " + std::string(kURL) + ": ";
  const std::string status = std::to_string(response.status);
  if (!text.starts_with(head + status)) return "failure head: " + text;
  const std::string_view rest = std::string_view(text).substr(head.size() + status.size());
  if (!rest.empty() && !rest.starts_with(' ')) return "no blank after the status: " + text;
  if (rest == " ") return "a blank and no message: " + text;
  return {};
}

std::optional<std::int64_t> whole(const json::Value* v) {
  if (v == nullptr || !v->IsNumber()) return std::nullopt;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(v->text.data(), v->text.data() + v->text.size(), n);
  if (ec != std::errc() || end != v->text.data() + v->text.size()) return std::nullopt;
  return n;
}

// The note found is one of the list's, not a system note, the user's own and marked.
std::string checkOwnNote(std::string_view body, std::int64_t user) {
  const auto found = detail::lastOwnNote(body, user, kMarker);
  if (!found || !*found) return {};
  const Result<json::Value> list = json::Parse(body);
  if (!list || !list->IsArray()) return "note found in no list";
  for (const json::Value& item : list->items) {
    if (whole(item.Find("id")) != *found) continue;
    const json::Value* system = item.Find("system");
    const json::Value* author = item.Find("author");
    const json::Value* text = item.Find("body");
    if (system == nullptr || system->kind != json::Value::Kind::Bool || system->boolean) continue;
    if (author == nullptr || whole(author->Find("id")) != user) continue;
    if (text == nullptr || !text->IsString() ||
        text->text.find(forge::kDefaultMarker) == std::string::npos) {
      continue;
    }
    return {};
  }
  return "the note found is not an own marked note of the list";
}

// Compact JSON reads back as itself; a note record reads back as its text, repaired.
std::string checkWriters(std::string_view body) {
  if (const Result<json::Value> parsed = json::Parse(body); parsed) {
    const std::string compact = json::WriteCompact(*parsed);
    const Result<json::Value> again = json::Parse(compact);
    if (!again) return "compact JSON does not parse: " + compact;
    if (json::WriteCompact(*again) != compact) return "compact JSON is not stable";
  }
  const Result<json::Value> record = json::Parse(detail::noteBody(body));
  if (!record || !record->IsObject() || record->members.size() != 1 ||
      record->members[0].first != "body" || record->members[0].second.text != RepairUTF8(body)) {
    return "note record is not {\"body\":...}";
  }
  if (kMarker.Ends(body) && body.find(forge::kDefaultMarker) == std::string_view::npos) {
    return "marker line without the marker";
  }
  return {};
}

}  // namespace
}  // namespace gitlabfuzz

std::string CheckGitLabResponse(std::string_view input) {
  namespace gf = gitlabfuzz;
  std::string_view first;
  http::Response response = ReadAnswerInput(input, &first);
  std::string_view method = "GET";
  if (first.find("POST") != std::string_view::npos) method = "POST";
  if (first.find("PUT") != std::string_view::npos) method = "PUT";
  std::int64_t user = 4242;
  if (const auto u = response.HeaderValue("X-User"))
    std::from_chars(u->data(), u->data() + u->size(), user);

  for (std::string p : {gf::checkFailure(method, response), CheckNextPage(response),
                        gf::checkOwnNote(response.body, user), gf::checkWriters(response.body)}) {
    if (!p.empty()) return p;
  }
  return {};
}

}  // namespace tallyvane::fuzz
