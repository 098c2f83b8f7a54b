// Writing whole buffers to file descriptors. No state; safe from any thread.
#pragma once

#include <string_view>

namespace tallyvane {

// Writes all of `data` to `fd`, continuing after partial writes and EINTR. Returns 0, or the
// errno of the failing write (EIO when the system accepted nothing without saying why).
int WriteAll(int fd, std::string_view data);

}  // namespace tallyvane
