// What the logger's tests and benchmarks reach inside it: the layout of one record, without
// a descriptor to write it to. Pure; safe from any thread.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

#include "support/log.h"

namespace tallyvane::log::detail {

// The record's line, "\n" included: time (RFC 3339), level, msg, then `attrs` in the order
// given, as one compact JSON object.
std::string Format(Level level, std::string_view msg, std::initializer_list<Attr> attrs,
                   std::chrono::system_clock::time_point time);

}  // namespace tallyvane::log::detail
