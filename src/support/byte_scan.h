// Finding the next byte that needs attention in a long run of ordinary ones, sixteen bytes at
// a time where the processor has SSE2 (every x86-64 does), one at a time elsewhere. The
// answers are the same either way; only the speed differs.
#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallyvane {

// The index of the first byte of `s` at or after `from` that is one of `wanted` (at most
// eight bytes, the terminating zero not counted), or s.size() when there is none. `table`
// holds a nonzero entry for exactly those bytes; it answers for the last few bytes.
template <std::size_t N, typename Table>
inline __attribute__((always_inline)) std::size_t FindAnyOf(std::string_view s, std::size_t from,
                                                            const char (&wanted)[N],
                                                            const Table& table) {
  static_assert(N >= 2 && N <= 9, "one to eight bytes and the terminating zero");
  std::size_t i = from;
#if defined(__SSE2__)
  if (s.size() >= 16 && i < s.size()) {
    const auto hits = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
      __m128i hit = _mm_cmpeq_epi8(v, _mm_set1_epi8(wanted[0]));
      for (std::size_t k = 1; k + 1 < N; ++k) {
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(wanted[k])));
      }
      return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    for (; i + 16 <= s.size(); i += 16) {
      if (const unsigned mask = hits(i); mask != 0) {
        return i + static_cast<std::size_t>(__builtin_ctz(mask));
      }
    }
    if (i == s.size()) return i;
    // The last sixteen bytes, those before `i` masked off.
    const std::size_t last = s.size() - 16;
    const unsigned mask = hits(last) >> (i - last);
    return mask != 0 ? i + static_cast<std::size_t>(__builtin_ctz(mask)) : s.size();
  }
#else
  (void)wanted;
#endif
  for (; i < s.size(); ++i) {
    if (table[static_cast<unsigned char>(s[i])] != 0) return i;
  }
  return s.size();
}

// The index of the first byte of `s` at or after `from` that is a quote, a backslash, below
// 0x20 or from 0x80 up (what a JSON string reader must look at), or s.size().
inline std::size_t FindJSONStringStop(std::string_view s, std::size_t from) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Signed bytes: those from 0x80 up are negative, so one comparison finds them and the
    // control bytes.
    const __m128i hit =
        _mm_or_si128(_mm_cmplt_epi8(v, space),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) return i;
  }
  return s.size();
}

}  // namespace tallyvane
