#pragma once
// A plain read-and-write pass over a float RGBA picture on every core: the memory bound that
// whole-picture passes such as the colour looks are measured against.

#include "platform/dispatch/Dispatch.h"
#include "platform/image/FloatImage.h"

namespace bench_support {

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
