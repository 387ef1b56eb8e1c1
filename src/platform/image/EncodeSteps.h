#pragma once

// Exact encoding of linear values into 8-bit codes without square roots or divisions, for the
// vector loops of the encoders (movie frames, pictures) whose one-pixel loops define the bytes.
//
// For one alpha, the code an encoder's one-pixel loop gives a channel value never decreases as
// the value grows (un-premultiplying, clamping, the root and the table position all keep the
// order, and the tables rise), so it is a step function of the value clamped to 0 .. 1 with at
// most 255 steps; and floats from 0 to 1 are ordered as their bit patterns. Each step is found
// once, by bisection against the one-pixel loop itself, so codes read from the steps are that
// loop's to the bit. A value's top 16 bits pick a bucket; its entry holds the code at the
// bucket's start above bit 17, and below it 2^17 less the position in the bucket (the value's
// low 16 bits) of the one step inside it, if there is one: adding the value's low bits then
// carries one into the code just when the value has reached the step. Buckets are narrower than
// the gaps between steps from the first step on; every value below the first bucket's end gives 0.

#include <immintrin.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

class EncodeSteps {
 public:
  // The code of the one-pixel loop for the channel value of a pixel with this alpha.
  using Code = int (*)(float value, float alpha);
  static constexpr std::uint32_t kAlpha1 = 0x3f800000u;
  // Tables are kept for alphas up to this many rounding steps either side of 1 (a blurred opaque
  // picture has no others).
  static constexpr std::uint32_t kAlphaReach = 32;

  explicit EncodeSteps(Code code) : code_(code) {}
  EncodeSteps(const EncodeSteps &) = delete;
  EncodeSteps &operator=(const EncodeSteps &) = delete;

  // The table for a pixel whose alpha has these bits, made the first time it is asked for and
  // kept; null for alphas outside the reach, or if the steps did not fit the buckets (not
  // expected for those: the encoders' check in the benchmarks tries every value at all of them).
  const std::int32_t *forAlpha(std::uint32_t alphaBits);

  // The codes of eight values (already clamped to 0 .. 1, NaN made 0) from a table, in bits 16
  // to 23 of each lane (the others 0).
  __attribute__((target("avx2"), always_inline)) static inline __m256i codes(const std::int32_t *table, __m256 v) {
    const __m256i bits = _mm256_castps_si256(v);
    const __m256i bucket = _mm256_max_epi32(
        _mm256_sub_epi32(_mm256_srli_epi32(bits, kBucketShift), _mm256_set1_epi32(std::int32_t(kFirstBucket))),
        _mm256_setzero_si256());
    const __m256i entry = _mm256_i32gather_epi32(table, bucket, 4);
    const __m256i sum = _mm256_add_epi32(entry, _mm256_and_si256(bits, _mm256_set1_epi32(std::int32_t(kOffsetBits))));
    return _mm256_and_si256(_mm256_srli_epi32(sum, kCodeShift - 16), _mm256_set1_epi32(0xff0000));
  }

 private:
  static constexpr int kBucketShift = 16;
  static constexpr std::uint32_t kFirstBucket = 0x3900;  // 2^-13 and below
  static constexpr std::uint32_t kLastBucket = 0x3f80;   // 1 exactly
  static constexpr int kBuckets = int(kLastBucket - kFirstBucket) + 1;
  static constexpr std::uint32_t kOffsetBits = (1u << kBucketShift) - 1;
  static constexpr int kCodeShift = kBucketShift + 1;
  using Table = std::array<std::int32_t, kBuckets>;

  std::unique_ptr<Table> make(float alpha) const;

  struct Slot {
    std::atomic<bool> made{false};
    std::unique_ptr<Table> table;
  };
  Code code_;
  std::mutex mutex_;
  std::array<Slot, 2 * kAlphaReach> slots_;
};

}  // namespace platform
