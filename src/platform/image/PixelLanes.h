#pragma once

// Vector helpers shared by the image kernels that take eight RGBA float pixels at a time.

#include <immintrin.h>

namespace platform {

// Eight RGBA float pixels to one register per channel (red, green, blue, alpha). The lanes hold
// the pixels in the order 0 2 4 6 1 3 5 7, which the caller undoes when it stores them.
__attribute__((target("avx2"), always_inline)) inline void splitChannels8(const float *in, __m256 (&channel)[4]) {
  const __m256 a0 = _mm256_loadu_ps(in), a1 = _mm256_loadu_ps(in + 8);
  const __m256 a2 = _mm256_loadu_ps(in + 16), a3 = _mm256_loadu_ps(in + 24);
  const __m256 t0 = _mm256_unpacklo_ps(a0, a1), t1 = _mm256_unpackhi_ps(a0, a1);
  const __m256 t2 = _mm256_unpacklo_ps(a2, a3), t3 = _mm256_unpackhi_ps(a2, a3);
  channel[0] = _mm256_shuffle_ps(t0, t2, 0x44);
  channel[1] = _mm256_shuffle_ps(t0, t2, 0xEE);
  channel[2] = _mm256_shuffle_ps(t1, t3, 0x44);
  channel[3] = _mm256_shuffle_ps(t1, t3, 0xEE);
}

}  // namespace platform
