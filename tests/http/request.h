// Requests for the client's tests, with every field spelled out at the call.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/http.h"

namespace tallyvane::testing {

inline http::Request Req(std::string method, std::string url,
                         std::vector<http::Header> headers = {}, std::string body = "") {
  return http::Request{std::move(method), std::move(url), std::move(headers), std::move(body)};
}

}  // namespace tallyvane::testing
