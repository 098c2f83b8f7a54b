// The note itself: the merge request looked up, the note of an earlier run found page by page
// among the token user's own, and the note posted or edited; and the GitLab forge.
#include <utility>

#include "forge/forge.h"
#include "forge/pages.h"
#include "gitlab/gitlab.h"
#include "gitlab/gitlab_internal.h"
#include "support/digits.h"
#include "support/log.h"

namespace tallyvane::gitlab {
namespace {

using CommentMode = forge::CommentMode;

constexpr std::string_view kNoToken = "no gitlab token provided, skipping comment on merge request";
constexpr std::string_view kNoDetails =
    "gitlab merge request details not provided, skipping comment on merge request";

// A positive whole number as CI variables write one, else nullopt.
std::optional<std::int64_t> positive(std::string_view text) {
  const auto n = ParseDecimal(text);
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

// The API address (without a trailing "/") and the merge request's address below it.
struct Addresses {
  // findOwnNote appends "/" to this to get the prefix that page links must stay under, and the
  // user lookup appends "/user", so a slash left at its end would be doubled.
  std::string base;
  std::string mergeRequest;
};

// The addresses of the merge request of `change`, or nullopt when the build names none.
std::optional<Addresses> mergeRequestAddresses(const ci::ChangeRequest& change) {
  const auto project = positive(change.repo);
  // A requested number above zero wins and the iid text is then not parsed at all: requested 7
  // with iid "12" gives 7, requested 0 with iid "12" gives 12.
  const std::optional<std::int64_t> iid =
      change.number.requested > 0 ? change.number.requested : positive(change.number.iid);
  if (change.apiBase.empty() || !project || !iid) return std::nullopt;
  Addresses out{change.apiBase, {}};
  while (out.base.ends_with('/')) out.base.pop_back();
  // Both numbers are printed from the parsed integers, not copied from the CI text. A base ending
  // in "/api/v4//" with project 42 and merge request 7 gives one ending in
  // "/api/v4/projects/42/merge_requests/7".
  out.mergeRequest = out.base + "/projects/" + std::to_string(*project) + "/merge_requests/" +
                     std::to_string(*iid);
  return out;
}

// The id of the last note of ours on the merge request at `mrURL`. Walks the list page by page
// as GitLab links them, never to an address outside `base` (the token goes with every
// request) or back to a page already read, and at most kMaxNotePages pages.
Result<std::optional<std::int64_t>> findOwnNote(detail::APIClient& gitlab, std::string_view base,
                                                const std::string& mrURL, std::int64_t user,
                                                const forge::Marker& marker) {
  // The ascending order matters: lastOwnNote keeps the last match of a page, which is the newest
  // only while older notes come first. At 100 notes a page, the page limit covers 10,000 notes.
  forge::PageWalk walk(mrURL + "/notes?per_page=100&sort=asc&order_by=created_at",
                       std::string(base) + "/", std::string(base), kMaxNotePages,
                       forge::FinderOf(forge::kGitLab.nextPage));
  const forge::ListReader reader{
      .fetch = [&](const std::string& url) { return gitlab.send("GET", url, ""); },
      .pick = [&](std::string_view body) { return detail::lastOwnNote(body, user, marker); },
      .mask = [&](std::string text) { return gitlab.Mask(std::move(text)); },
  };
  // The text spells out the value of kMaxNotePages, so the two must change together.
  return forge::NewestOwnItem(walk, reader, "note list longer than 100 pages; posting a new note");
}

// The steps run from checks without traffic, through reads, to a single write at the end. A
// failure in any earlier step returns before a note is posted or edited.
Status commentOnMergeRequest(http::Client& client, const ci::ChangeRequest& change,
                             std::string_view text, CommentMode mode, const forge::Marker& marker) {
  if (change.token.empty()) {
    log::Info(kNoToken);
    return {};
  }
  const std::optional<Addresses> at = mergeRequestAddresses(change);
  if (!at) {
    log::Info(kNoDetails);
    return {};
  }
  // Both names refer into `at`, which therefore has to stay alive until the last request.
  const std::string& base = at->base;
  const std::string* mrURL = &at->mergeRequest;
  detail::APIClient gitlab(client, change.token);
  // Nothing is taken from this record; the request makes a wrong project, number or token fail
  // before anything is written.
  const auto mr = gitlab.send("GET", *mrURL, "");
  if (!mr) return Fail(mr.error());
  if (Status ok = detail::checkRecord(mr->body, "merge-request"); !ok) return ok;

  std::string body(text);
  std::optional<std::int64_t> own;
  // In any other mode `own` stays empty, so the text goes out without a marker and as a new note.
  if (mode == CommentMode::Update) {
    // A later run finds the note through this line: lastOwnNote passes over a body that does not
    // end with it.
    body = marker.Mark(body);
    const auto user = gitlab.send("GET", base + "/user", "");
    if (!user) return Fail(user.error());
    const auto id = detail::userID(user->body);
    if (!id) return Fail(id.error());
    const auto found = findOwnNote(gitlab, base, *mrURL, *id, marker);
    if (!found) return Fail(found.error());
    own = *found;
  }
  // http::Client may repeat a PUT after a dropped connection, since editing twice leaves the same
  // note; a repeated POST could leave two.
  const auto note =
      own ? gitlab.send("PUT", *mrURL + "/notes/" + std::to_string(*own), detail::noteBody(body))
          : gitlab.send("POST", *mrURL + "/notes", detail::noteBody(body));
  if (!note) return Fail(note.error());
  // GitLab has stored the note by now; a garbled answer is still reported.
  return detail::checkRecord(note->body, "note");
}

class GitLabForge final : public forge::Forge {
 public:
  GitLabForge(http::Client& client, ci::ChangeRequest change, std::string_view marker)
      : client_(client), change_(std::move(change)), marker_(marker, kMarkerLine) {}

  std::size_t Limit() const override { return kMaxNoteLength; }

  // The caller must ask with the mode it later gives to Comment, which adds the marker line in
  // update mode and does not shorten the text itself.
  std::size_t Budget(CommentMode mode) const override {
    return marker_.Budget(kMaxNoteLength, mode);
  }

  Status Comment(std::string_view body, CommentMode mode) override {
    return commentOnMergeRequest(client_, change_, body, mode, marker_);
  }

 private:
  http::Client& client_;
  ci::ChangeRequest change_;
  forge::Marker marker_;
};

}  // namespace

std::unique_ptr<forge::Forge> OpenForge(http::Client& client, ci::ChangeRequest change,
                                        std::string_view marker) {
  // Nothing is sent here; a missing token or merge request shows up when Comment is called.
  return std::make_unique<GitLabForge>(client, std::move(change), marker);
}

namespace detail {

std::string noteBody(std::string_view text) {
  return forge::BodyRecord(text);
}

Status checkRecord(std::string_view body, std::string_view what) {
  const auto value = json::Parse(body);
  if (!value) return Fail(value.error());
  if (!value->IsObject()) {
    return Fail("json: cannot unmarshal " + json::KindName(value->kind) + " into the " +
                std::string(what) + " record");
  }
  return {};
}

Result<std::int64_t> userID(std::string_view body) {
  if (Status ok = checkRecord(body, "user"); !ok) return Fail(ok.error());
  // Used below without a check of its own, because checkRecord has just parsed the same text and
  // found an object.
  const auto value = json::Parse(body);
  const json::Value* id = value->Find("id");
  const auto n = id != nullptr && id->IsNumber() ? ParseDecimal(id->text) : std::nullopt;
  if (!n) return Fail("json: the user record has no whole \"id\"");
  return *n;
}

Result<std::optional<std::int64_t>> lastOwnNote(std::string_view body, std::int64_t userID,
                                                const forge::Marker& marker) {
  const auto list = json::Parse(body);
  if (!list) return Fail(list.error());
  if (!list->IsArray()) {
    return Fail("json: cannot unmarshal " + json::KindName(list->kind) + " into the note list");
  }
  std::optional<std::int64_t> last;
  for (const json::Value& item : list->items) {
    if (!item.IsObject()) {
      return Fail("json: cannot unmarshal " + json::KindName(item.kind) + " into the note record");
    }
    const json::Value* text = item.Find("body");
    // A missing or null body passes here and the note is skipped below, while a number or an
    // object as body fails the whole list, whoever wrote the note.
    if (text != nullptr && !text->IsNull() && !text->IsString()) {
      return Fail("json: cannot unmarshal " + json::KindName(text->kind) +
                  " into the note field \"body\" of type string");
    }
    const json::Value* system = item.Find("system");
    const json::Value* author = item.Find("author");
    const json::Value* authorID = author != nullptr ? author->Find("id") : nullptr;
    // An unreadable author id parses to nullopt, which never equals the filled optional, so the
    // note counts as someone else's.
    const bool mine = authorID != nullptr && authorID->IsNumber() &&
                      ParseDecimal(authorID->text) == std::optional<std::int64_t>(userID);
    // Only an explicit false makes a note an ordinary one; with the field missing or of another
    // type the note is left alone.
    const bool isSystem =
        system == nullptr || system->kind != json::Value::Kind::Bool || system->boolean;
    if (isSystem || !mine || text == nullptr || !text->IsString() || !marker.Ends(text->text)) {
      continue;
    }
    const json::Value* id = item.Find("id");
    const auto n = id != nullptr && id->IsNumber() ? ParseDecimal(id->text) : std::nullopt;
    // Checked after the ownership test, so an odd id on a foreign note does no harm. The id
    // becomes part of the PUT address, hence zero and below are refused too.
    if (!n || *n <= 0) return Fail("json: a note of ours has no whole \"id\"");
    // Later matches overwrite earlier ones: own notes 5 and 9 with a foreign 8 between them give
    // 9.
    last = *n;
  }
  return last;
}

}  // namespace detail
}  // namespace tallyvane::gitlab
