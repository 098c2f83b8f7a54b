// The GitLab API client: one request at a time with the token header, the texts of a failed
// request and the compact JSON an error message may be.
#include <utility>

#include "forge/rows.h"
#include "gitlab/gitlab_internal.h"
#include "support/text.h"

namespace tallyvane::gitlab::detail {
namespace {

// The product token sent as "User-Agent" on every GitLab request.
constexpr std::string_view kUserAgent = "tallyvane-gitlab-client/" TALLYVANE_USER_AGENT_VERSION;

// What a GitLab error body says: "message" (a text, or the validation errors as an object),
// else "error". A body that is no JSON object says nothing, so the status stands alone.
std::string errorMessage(const http::Response& response) {
  if (response.bodyError) return {};
  const auto value = json::Parse(response.body);
  if (!value || !value->IsObject()) return {};
  if (const json::Value* message = value->Find("message"); message != nullptr) {
    if (message->IsString()) return message->text;
    if (message->IsObject() || message->IsArray()) return json::WriteCompact(*message);
  }
  const json::Value* error = value->Find("error");
  return error != nullptr && error->IsString() ? error->text : std::string();
}

bool startsWithStatus(std::string_view message, int status) {
  const std::string code = std::to_string(status);
  return message.starts_with(code) &&
         (message.size() == code.size() || message[code.size()] == ' ');
}

}  // namespace

APIClient::APIClient(http::Client& http, std::string_view token) : http_(http), token_(token) {}

std::string APIClient::Mask(std::string text) const {
  return RedactSecrets(std::move(text), {token_});
}

Result<http::Response> APIClient::send(std::string_view method, const std::string& url,
                                       std::string body) {
  http::Request request;
  request.method = std::string(method);
  request.url = url;
  request.headers = {{"Accept", "application/json"},
                     {std::string(forge::kGitLab.credentialHeader), token_},
                     {"User-Agent", std::string(kUserAgent)}};
  if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
  request.credentialHeaders = {std::string(forge::kGitLab.credentialHeader)};
  request.body = std::move(body);
  // A write that followed a 301, 302 or 303 would arrive as a GET whose answer reads as the
  // write's success; such a redirect of a write fails with its status instead.
  request.keepMethod = method != "GET";

  auto response = http_.Do(request);
  if (!response) return Fail(Mask(response.error().Message()));
  // After a redirect the answer is the last host's: the error names the URL that gave it.
  const std::string& answered = response->url.empty() ? url : response->url;
  if (response->status < 200 || response->status > 299) {
    return Fail(Mask(failureText(method, answered, *response, token_)));
  }
  if (response->bodyError) {
    return Fail(Mask(std::string(method) + " " + answered + ": " + response->bodyError->Message()));
  }
  return response;
}

std::string failureText(std::string_view method, std::string_view url,
                        const http::Response& response, std::string_view token) {
  const std::string message = QuoteBody(RedactSecrets(errorMessage(response), {token}));
  std::string out = std::string(method) + " " + std::string(url) + ": ";
  if (startsWithStatus(message, response.status)) {
    // A message of the code and blanks says no more than the status itself.
    if (TrimBlanks(message).size() == std::to_string(response.status).size()) {
      return out + std::to_string(response.status);
    }
    return out + message;
  }
  out += std::to_string(response.status);
  if (!message.empty()) out += " " + message;
  return out;
}

}  // namespace tallyvane::gitlab::detail
