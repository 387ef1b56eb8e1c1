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
  static constexpr int kBucketShift = 16;
  static constexpr std::uint32_t kFirstBucket = 0x3900;  // 2^-13 and below
  static constexpr std::uint32_t kLastBucket = 0x3f80;   // 1 exactly
  static constexpr int kBuckets = int(kLastBucket - kFirstBucket) + 1;
  static constexpr std::uint32_t kOffsetBits = (1u << kBucketShift) - 1;
  static constexpr int kCodeShift = kBucketShift + 1;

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

  // The same for sixteen values, with the code in bits 16 to 23 and the other bits holding no
  // meaning.
  __attribute__((target("avx512f"), always_inline)) static inline __m512i codes(const std::int32_t *table, __m512 v) {
    const __m512i bits = _mm512_castps_si512(v);
    const __m512i bucket = _mm512_max_epi32(
        _mm512_sub_epi32(_mm512_srli_epi32(bits, kBucketShift), _mm512_set1_epi32(std::int32_t(kFirstBucket))),
        _mm512_setzero_si512());
    const __m512i entry = _mm512_i32gather_epi32(bucket, table, 4);
    const __m512i sum = _mm512_add_epi32(entry, _mm512_and_si512(bits, _mm512_set1_epi32(std::int32_t(kOffsetBits))));
    return _mm512_srli_epi32(sum, kCodeShift - 16);
  }

  // The table again, an octave of values (one exponent, 128 buckets) at a time, as the code at
  // each bucket's start and the position of its step less one (0xffff when it has none, which no
  // value's low bits exceed): small enough for the 512-bit loops to read with byte and word
  // permutes from registers, where the sixteen values at hand share their exponent.
  static constexpr std::uint32_t kFirstExponent = kFirstBucket >> 7;
  static constexpr int kOctaves = int(kLastBucket - kFirstBucket) / 128;  // 1 itself left out
  struct Octaves {
    alignas(64) std::uint8_t code[kOctaves][128];
    alignas(64) std::uint16_t position[kOctaves][128];
  };
  // The octaves of forAlpha's table; null where that is null.
  const Octaves *octavesForAlpha(std::uint32_t alphaBits);

  // The codes of sixteen values (clamped to 0 .. 1, NaN made 0) that all have the exponent of
  // octave o of the table, as codes() gives them.
  __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) static inline __m512i octaveCodes(
      const Octaves &table, int o, __m512 v) {
    const __m512i bits = _mm512_castps_si512(v);
    // Bits 16 to 22 are the bucket in the octave, and byte 2 and word 1 of each lane hold them:
    // the code at the bucket's start is read into byte 2, its step's position into word 1 (from
    // the first 64 buckets or the last; the permutes ignore the bits above).
    const __m512i start = _mm512_permutex2var_epi8(_mm512_load_si512(table.code[o]), bits,
                                                   _mm512_load_si512(table.code[o] + 64));
    const std::uint16_t *position = table.position[o];
    const __m512i low = _mm512_permutex2var_epi16(_mm512_load_si512(position), bits, _mm512_load_si512(position + 32));
    const __m512i high =
        _mm512_permutex2var_epi16(_mm512_load_si512(position + 64), bits, _mm512_load_si512(position + 96));
    const __m512i step = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(bits, _mm512_set1_epi32(64 << 16)), low, high);
    // Past the step when the value's low bits exceed the position less one (word 0 of the step
    // lane is left over from the permute but cannot tip the comparison).
    const __mmask16 past = _mm512_cmpgt_epu32_mask(_mm512_slli_epi32(bits, 16), step);
    return _mm512_mask_add_epi32(start, past, start, _mm512_set1_epi32(1 << 16));
  }

 private:
  using Table = std::array<std::int32_t, kBuckets>;

  std::unique_ptr<Table> make(float alpha) const;

  struct Slot {
    std::atomic<bool> made{false};
    std::unique_ptr<Table> table;
    std::unique_ptr<Octaves> octaves;
  };
  Slot *slot(std::uint32_t alphaBits);
  Code code_;
  std::mutex mutex_;
  std::array<Slot, 2 * kAlphaReach> slots_;
};

}  // namespace platform
