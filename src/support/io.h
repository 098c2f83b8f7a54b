// Writing whole buffers to file descriptors. No state; safe from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tallyvane {

// Writes all of `data` to `fd`, continuing after partial writes and EINTR. Returns 0, or the
// errno of the failing write (EIO when the system accepted nothing without saying why).
int WriteAll(int fd, std::string_view data);

// open(2) of `path`, tried again while a signal interrupts it. Returns the descriptor, or -1
// with errno set.
int OpenFile(const std::string& path, int flags, mode_t mode = 0);

}  // namespace tallyvane
