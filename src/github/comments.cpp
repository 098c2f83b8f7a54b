// The comment itself: the token's account, the comment of an earlier run found page by page,
// and the comment posted or edited.
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "forge/forge.h"
#include "forge/pages.h"
#include "github/github.h"
#include "github/github_internal.h"
#include "support/json.h"
#include "support/log.h"
#include "support/text.h"

namespace tallyvane::github {
namespace {

using std::chrono::system_clock;

// Who the token is, asked once before the list is read.
Result<detail::CommentOwner> tokenOwner(detail::APIClient& github, std::string_view baseURL) {
  // Installation tokens may not read /user; their comments are made by the app's account.
  const auto me =
      github.send("GET", "user", detail::kCommentAccept, "",
                  {.followRedirects = true, .keepMethod = false, .statuses = {401, 403, 404}});
  // The 401, 403 and 404 listed above come back as answers for commentOwner to judge, so this
  // branch sees only other statuses, transport failures and a refusal by the rate-limit record.
  if (!me) return Fail(me.error());
  return detail::commentOwner(*me, std::string(baseURL) + "user");
}

// The id of the newest comment of ours on the issue at `issuePath`. Walks the list page by
// page as GitHub links them, never to an address outside `baseURL` (the token goes with every
// request) or back to a page already read, and at most kMaxCommentPages pages.
Result<std::optional<std::int64_t>> findMarkedComment(detail::APIClient& github,
                                                      std::string_view baseURL,
                                                      const std::string& issuePath,
                                                      const detail::CommentOwner& owner,
                                                      const forge::Marker& marker) {
  forge::PageWalk walk(std::string(baseURL) + issuePath + "/comments?per_page=100",
                       std::string(baseURL), std::string(baseURL), kMaxCommentPages,
                       forge::FinderOf(forge::kGitHub.nextPage));
  const forge::ListReader reader{
      .fetch =
          [&](const std::string& url) {
            return github.sendTo("GET", url, detail::kCommentAccept, "");
          },
      .pick = [&](std::string_view body) { return detail::lastMarkedComment(body, marker, owner); },
      .mask = [&](std::string text) { return github.Mask(std::move(text)); },
  };
  return forge::NewestOwnItem(walk, reader,
                              "comment list longer than 100 pages; posting a new comment");
}

}  // namespace

Status commentOnGithubPR(http::Client& client, const ci::ChangeRequest& change,
                         std::string_view baseURL, std::string_view summaryHTML, Clock now,
                         CommentMode mode, std::string_view markerText, forge::Posted* posted) {
  if (change.token.empty()) {
    constexpr std::string_view kNoToken = "no github token provided, skipping comment on PR";
    log::Info(kNoToken);
    if (posted != nullptr) posted->skipped = kNoToken;
    return {};
  }
  const auto prNumber =
      detail::pullRequestToFetch(change, posted != nullptr ? &posted->skipped : nullptr);
  if (!prNumber) return Fail(prNumber.error());
  if (!*prNumber) return {};

  if (!now) now = [] { return system_clock::now(); };
  detail::APIClient github(client, baseURL, change.token, std::move(now));
  const std::string repoPath =
      "repos/" + PercentEncode(change.owner) + "/" + PercentEncode(change.repo);

  const auto pull = github.send("GET", repoPath + "/pulls/" + std::to_string(**prNumber),
                                detail::kPullAccept, "");
  if (!pull) return Fail(pull.error());
  const auto number = detail::pullRequestNumber(pull->body);
  if (!number) return Fail(number.error());

  const std::string issuePath = repoPath + "/issues/" + std::to_string(*number);
  std::string body(summaryHTML);
  std::optional<std::int64_t> marked;
  std::function<bool()> beforeRepeat;
  std::optional<std::int64_t> appeared;  // our comment, found by a list before a repeated post
  const forge::Marker marker(markerText, kMarkerLine);
  if (mode == CommentMode::Update) {
    body = marker.Mark(body);
    const auto owner = tokenOwner(github, baseURL);
    if (!owner) return Fail(owner.error());
    const auto found = findMarkedComment(github, baseURL, issuePath, *owner, marker);
    if (!found) return Fail(found.error());
    marked = *found;
    // A post is repeated only when the server said it did not act; should it have acted all
    // the same, the list shows our comment, which is then edited rather than posted twice.
    beforeRepeat = [&, user = *owner] {
      const auto again = findMarkedComment(github, baseURL, issuePath, user, marker);
      if (again && *again) appeared = *again;
      return !appeared;
    };
  }
  const auto patch = [&](std::int64_t id) {
    return github.send("PATCH", repoPath + "/issues/comments/" + std::to_string(id),
                       detail::kCommentAccept, detail::commentBody(body),
                       {.followRedirects = false, .keepMethod = false, .statuses = {}});
  };
  auto comment = marked ? patch(*marked)
                        : github.send("POST", issuePath + "/comments", detail::kCommentAccept,
                                      detail::commentBody(body),
                                      {.followRedirects = true,
                                       .keepMethod = true,
                                       .statuses = {},
                                       .beforeRepeat = beforeRepeat});
  if (!comment && appeared) comment = patch(*appeared);
  if (!comment) return Fail(comment.error());
  // GitHub has created the comment by now; a garbled answer is still reported.
  const auto record = detail::decodeRecord(comment->body, "comment");
  if (!record) return Fail(record.error());
  // What the step's outputs name: the comment's id and its address on the pull request.
  if (posted != nullptr && *record) {
    const json::Value* id = (*record)->Find("id");
    const json::Value* url = (*record)->Find("html_url");
    if (id != nullptr && id->IsNumber()) posted->id = id->text;
    if (url != nullptr && url->IsString()) posted->url = url->text;
  }
  return {};
}

namespace detail {

std::string commentBody(std::string_view summaryHTML) {
  return forge::BodyRecord(summaryHTML) + "\n";
}

namespace {

// Whether the comment's "user" record is `owner`.
bool isOwner(const json::Value* user, const CommentOwner& owner) {
  if (user == nullptr || !user->IsObject()) return false;
  // With a known login the names must be equal, case included. Without one, any account of type
  // "Bot" matches.
  const json::Value* v = user->Find(owner.login ? "login" : "type");
  if (v == nullptr || !v->IsString()) return false;
  return v->text == (owner.login ? std::string_view(*owner.login) : std::string_view("Bot"));
}

}  // namespace

Result<std::optional<std::int64_t>> lastMarkedComment(std::string_view body,
                                                      const forge::Marker& marker,
                                                      const CommentOwner& owner) {
  if (isJSONBlank(body)) return std::nullopt;
  const auto list = json::Parse(body);
  if (!list) return Fail(list.error());
  if (list->IsNull()) return std::nullopt;
  if (!list->IsArray()) {
    return Fail("json: cannot unmarshal " + json::KindName(list->kind) + " into the comment list");
  }
  std::optional<std::int64_t> newest;
  for (const json::Value& item : list->items) {
    if (item.IsNull()) continue;
    if (!item.IsObject()) {
      return Fail("json: cannot unmarshal " + json::KindName(item.kind) +
                  " into the comment record");
    }
    const json::Value* text = item.Find("body");
    if (text != nullptr && !text->IsNull() && !text->IsString()) {
      return Fail("json: cannot unmarshal " + json::KindName(text->kind) +
                  " into the comment field \"body\" of type string");
    }
    if (text == nullptr || !text->IsString() || !marker.Ends(text->text) ||
        !isOwner(item.Find("user"), owner)) {
      continue;
    }
    const json::Value* id = item.Find("id");
    const auto value = wholeNumber(id);
    if (!value) {
      return Fail("json: cannot unmarshal " + unmarshalled(id) +
                  " into the comment field \"id\" of type int64");
    }
    // The id goes into the address of the edit.
    if (*value <= 0) {
      return Fail("json: cannot unmarshal " + unmarshalled(id) +
                  " into the comment field \"id\": not a positive whole number");
    }
    newest = *value;
  }
  return newest;
}

Result<CommentOwner> commentOwner(const http::Response& response, std::string_view url) {
  const int status = response.status;
  // An owner without a login makes isOwner fall back to the account type.
  if (status == 401 || status == 403 || status == 404) return CommentOwner{};
  // sendTo has already turned statuses outside 200 to 299 into errors, so this catches other
  // successes, such as 204.
  if (status != 200) {
    return Fail("GET " + std::string(url) + ": " + std::to_string(status) +
                " is no answer naming the token's account");
  }
  const auto record = decodeRecord(response.body, "user");
  if (!record) return Fail(record.error());
  // An empty record is treated like a missing login, and both are reported as "nothing".
  const json::Value* login = *record ? (*record)->Find("login") : nullptr;
  if (login == nullptr || !login->IsString()) {
    return Fail("json: cannot unmarshal " +
                (login == nullptr ? "nothing" : json::KindName(login->kind)) +
                " into the user field \"login\" of type string");
  }
  return CommentOwner{login->text};
}

}  // namespace detail
}  // namespace tallyvane::github
