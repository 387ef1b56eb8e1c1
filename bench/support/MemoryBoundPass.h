#pragma once
// The floors whole-picture passes are measured against, on every core the process may use:
//   - copyFloor: a copy of the same bytes (memcpy), the least any read-and-write pass can cost;
//   - memoryBoundPass: a read-and-write pass that also multiplies every float. It costs several
//     times the copy, so ratios against it flatter a pass; it stays for comparison with older
//     figures.

#include "platform/dispatch/Dispatch.h"
#include "platform/image/FloatImage.h"

#include <QImage>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace bench_support {

// Copies bytes from in to out in parallel chunks of 1 MB.
inline void copyBytes(const void *in, void *out, std::size_t bytes) {
  constexpr std::size_t kChunk = std::size_t(1) << 20;
  const int chunks = int((bytes + kChunk - 1) / kChunk);
  platform::dispatch::parallelFor(
      0, chunks,
      [&](int begin, int end) {
        const std::size_t from = std::size_t(begin) * kChunk, to = std::min(bytes, std::size_t(end) * kChunk);
        std::memcpy(static_cast<char *>(out) + from, static_cast<const char *>(in) + from, to - from);
      },
      1);
}

// The copy floor of a float RGBA picture (both the same size).
inline void copyFloor(const platform::FloatImage &in, platform::FloatImage &out) {
  copyBytes(in.data(), out.data(), std::size_t(in.width()) * std::size_t(in.height()) * 4 * sizeof(float));
}

// The copy floor of an 8-bit picture (both the same size and format, rows packed).
inline void copyFloor(const QImage &in, QImage &out) { copyBytes(in.constBits(), out.bits(), std::size_t(in.sizeInBytes())); }

// Writes half of every value of in into out (both the same size).
inline void memoryBoundPass(const platform::FloatImage &in, platform::FloatImage &out) {
  const int width = in.width();
  platform::dispatch::parallelFor(
      0, in.height(),
      [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
          const float *s = in.row(y);
          float *d = out.row(y);
          for (int i = 0; i < width * 4; ++i) d[i] = s[i] * 0.5f;
        }
      },
      4);
}

}  // namespace bench_support
