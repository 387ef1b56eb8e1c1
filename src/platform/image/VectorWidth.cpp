/*
 * Reports the widest vector size the processor supports, detected once, capped by a limit any
 * thread may set; relaxed atomics suffice because only this one value is shared.
 */
#include "platform/image/VectorWidth.h"

#include <algorithm>
#include <atomic>

namespace platform {

namespace {

std::atomic<int> limit{0};

int processorBits() {
  static const int bits = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return 512;
    if (__builtin_cpu_supports("avx2")) return 256;
    return 128;
  }();
  return bits;
}

}  // namespace

int vectorBits() {
  const int most = limit.load(std::memory_order_relaxed);
  return most > 0 ? std::min(most, processorBits()) : processorBits();
}

void limitVectorBits(int bits) { limit.store(bits, std::memory_order_relaxed); }

}  // namespace platform
