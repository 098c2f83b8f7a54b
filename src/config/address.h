// The rule every API address taken from the environment must meet before any credential is
// sent to it: https, or plain http only to this machine. Pure.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace tallyvane::config {

// Checks `value`, the setting of `variable`, as an API base address: an absolute URL with the
// scheme https (or http when the host is a loopback one: 127.0.0.0/8, ::1, localhost; the
// scheme's letter case ignored), a host, an optional port and path, and no user information,
// query or fragment. On failure the error names the variable and what is wrong:
// 'VAR must start with https:// (or http:// for a loopback host), not "X"' for the scheme.
Status CheckAPIAddress(std::string_view variable, std::string_view value);

// `value` (which passed CheckAPIAddress) with its scheme and host in lower case, as servers
// write them in the next-page links that must stay below it.
std::string LowerSchemeAndHost(std::string_view value);

// Whether `host` (as written in a URL, IPv6 in brackets) is this machine's loopback.
bool IsLoopbackHost(std::string_view host);

}  // namespace tallyvane::config
