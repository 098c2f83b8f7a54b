// The C++ runtime linked into the executable refers to arc4random (glibc 2.36) from
// std::random_device, which seeds the retry back-off and calls it where the processor offers
// neither RDSEED nor RDRAND; the release binary must run on glibc 2.35.
// Hidden, so it serves only that reference and no shared library binds to it.
#include <sys/random.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" __attribute__((visibility("hidden"))) std::uint32_t arc4random(void) noexcept;

extern "C" std::uint32_t arc4random(void) noexcept {
  std::uint32_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t have = 0;
  while (have < sizeof value) {
    const ssize_t got = ::getrandom(bytes + have, sizeof value - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    have += static_cast<std::size_t>(got);
  }
  return value;
}
