#include "platform/image/EncodeSteps.h"

#include <cstring>

namespace platform {

namespace {

float bitsFloat(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

}  // namespace

std::unique_ptr<EncodeSteps::Table> EncodeSteps::make(float alpha) const {
  // Values are clamped to 0 .. 1 before the table: right if 0 gives 0 and 1 already gives 255
  // (then so does every value past it, which un-premultiplying brings no lower than 1 / alpha).
  if (code_(0.0f, alpha) != 0 || code_(1.0f, alpha) != 255) return nullptr;
  // step[k]: the bits of the smallest value (0 .. 1) whose code is k or more.
  std::array<std::uint32_t, 256> step{};
  for (int k = 1; k < 256; ++k) {
    std::uint32_t below = 0, atLeast = kAlpha1;  // code(below) < k <= code(atLeast)
    while (atLeast - below > 1) {
      const std::uint32_t mid = below + (atLeast - below) / 2;
      (code_(bitsFloat(mid), alpha) >= k ? atLeast : below) = mid;
    }
    step[size_t(k)] = atLeast;
    if (k > 1 && step[size_t(k)] < step[size_t(k) - 1]) return nullptr;  // codes that fall somewhere
  }
  auto table = std::make_unique<Table>();
  int k = 1;  // the first step after the current bucket's start
  for (int i = 0; i < kBuckets; ++i) {
    const std::uint32_t begin = i == 0 ? 0 : (kFirstBucket + std::uint32_t(i)) << kBucketShift;
    const std::uint32_t end = (kFirstBucket + std::uint32_t(i) + 1) << kBucketShift;
    while (k < 256 && step[size_t(k)] <= begin) ++k;
    std::uint32_t position = kOffsetBits + 1;  // no step: beyond every value's low bits
    if (k < 256 && step[size_t(k)] < end) {
      // The first bucket takes every value below its end, whose low bits tell nothing.
      if (i == 0) return nullptr;
      position = step[size_t(k)] - begin;
      if (k + 1 < 256 && step[size_t(k) + 1] < end) return nullptr;  // two steps in one bucket
    }
    (*table)[size_t(i)] = std::int32_t(std::uint32_t(k - 1) << kCodeShift | ((1u << kCodeShift) - position));
  }
  return table;
}

EncodeSteps::Slot *EncodeSteps::slot(std::uint32_t alphaBits) {
  const std::uint32_t index = alphaBits - (kAlpha1 - kAlphaReach);
  if (index >= slots_.size()) return nullptr;
  Slot &s = slots_[index];
  if (!s.made.load(std::memory_order_acquire)) {
    std::lock_guard lock(mutex_);
    if (!s.made.load(std::memory_order_relaxed)) {
      s.table = make(bitsFloat(alphaBits));
      if (s.table) {
        s.octaves = std::make_unique<Octaves>();
        for (int o = 0; o < kOctaves; ++o)
          for (int j = 0; j < 128; ++j) {
            const std::uint32_t entry = std::uint32_t((*s.table)[size_t(128 * o + j)]);
            const std::uint32_t position = (1u << kCodeShift) - (entry & ((1u << kCodeShift) - 1));  // 1 .. 2^16
            s.octaves->code[o][j] = std::uint8_t(entry >> kCodeShift);
            s.octaves->position[o][j] = std::uint16_t(position - 1);
          }
      }
      s.made.store(true, std::memory_order_release);
    }
  }
  return &s;
}

const std::int32_t *EncodeSteps::forAlpha(std::uint32_t alphaBits) {
  const Slot *s = slot(alphaBits);
  return s && s->table ? s->table->data() : nullptr;
}

const EncodeSteps::Octaves *EncodeSteps::octavesForAlpha(std::uint32_t alphaBits) {
  const Slot *s = slot(alphaBits);
  return s ? s->octaves.get() : nullptr;
}

}  // namespace platform
