#include "platform/media/FloatFrame.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <immintrin.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/image/PixelLanes.h"
#include "platform/image/VectorWidth.h"
#include "platform/media/FramePool.h"

namespace platform::media {

namespace {

// Linear 0..1 to 8-bit sRGB through a small table indexed by the square root of the value: the
// root spreads the dark end (where the curve is steep) over many entries, so each entry spans far
// less than an 8-bit step everywhere, and the 4 KB table stays in the first-level cache.
constexpr int kEncodeSteps = 4095;

const std::array<float, 256> &decodeTable() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = srgbToLinear(float(i) / 255.0f);
    return t;
  }();
  return table;
}

const std::array<uint8_t, kEncodeSteps + 1> &encodeTable() {
  static const std::array<uint8_t, kEncodeSteps + 1> table = [] {
    std::array<uint8_t, kEncodeSteps + 1> t{};
    for (int i = 0; i <= kEncodeSteps; ++i) {
      const double root = double(i) / kEncodeSteps;
      const float s = linearToSrgb(float(root * root));
      t[size_t(i)] = uint8_t(std::clamp(int(std::lround(s * 255.0f)), 0, 255));
    }
    return t;
  }();
  return table;
}

}  // namespace

FloatImage frameToLinear(const QImage &frame) {
  if (frame.isNull()) return {};
  const QImage source = (frame.format() == QImage::Format_RGB32 || frame.format() == QImage::Format_ARGB32 ||
                         frame.format() == QImage::Format_ARGB32_Premultiplied)
                            ? frame
                            : frame.convertToFormat(QImage::Format_RGB32);
  const int w = source.width(), h = source.height();
  FloatImage out(w, h);
  const float *lut = decodeTable().data();
  const uchar *bits = source.constBits();
  const qsizetype stride = source.bytesPerLine();
  dispatch::parallelFor(
      0, h,
      [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
          const auto *src = reinterpret_cast<const uint32_t *>(bits + qsizetype(h - 1 - y) * stride);
          float *dst = out.row(y);
          for (int x = 0; x < w; ++x) {
            const uint32_t p = src[x];
            dst[4 * x + 0] = lut[(p >> 16) & 0xff];
            dst[4 * x + 1] = lut[(p >> 8) & 0xff];
            dst[4 * x + 2] = lut[p & 0xff];
            dst[4 * x + 3] = 1.0f;
          }
        }
      },
      8);
  return out;
}

namespace {

void encodeFrameRowPlain(const float *in, int width, uint32_t *out) {
  const uint8_t *table = encodeTable().data();
  // One pixel (four floats) per vector: un-premultiply, clamp, root, table position.
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 steps = _mm_set1_ps(float(kEncodeSteps)), half = _mm_set1_ps(0.5f);
  auto positions = [&](const float *p) {
    __m128 v = _mm_loadu_ps(p);
    const float a = p[3];
    if (a != 1.0f) v = a > 0.0f ? _mm_div_ps(v, _mm_set1_ps(a)) : zero;
    v = _mm_min_ps(_mm_max_ps(v, zero), one);
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_sqrt_ps(v), steps), half));
  };
  // Two pixels per step, their table positions (at most 4095) packed into 16-bit lanes and read
  // straight from the register.
  int x = 0;
  for (; x + 1 < width; x += 2) {
    const __m128i i = _mm_packs_epi32(positions(in + 4 * x), positions(in + 4 * x + 4));
    out[x] = 0xff000000u | (uint32_t(table[_mm_extract_epi16(i, 0)]) << 16) |
             (uint32_t(table[_mm_extract_epi16(i, 1)]) << 8) | uint32_t(table[_mm_extract_epi16(i, 2)]);
    out[x + 1] = 0xff000000u | (uint32_t(table[_mm_extract_epi16(i, 4)]) << 16) |
                 (uint32_t(table[_mm_extract_epi16(i, 5)]) << 8) | uint32_t(table[_mm_extract_epi16(i, 6)]);
  }
  if (x < width) {
    const __m128i i = _mm_packs_epi32(positions(in + 4 * x), _mm_setzero_si128());
    out[x] = 0xff000000u | (uint32_t(table[_mm_extract_epi16(i, 0)]) << 16) |
             (uint32_t(table[_mm_extract_epi16(i, 1)]) << 8) | uint32_t(table[_mm_extract_epi16(i, 2)]);
  }
}

// Exact encoding without square roots. For one alpha, the code the plain row gives a channel
// value never decreases as the value grows (the division, the clamp, the root and the table
// position all keep the order, and the table rises), so it is a step function of the clamped
// value with at most 255 steps; and floats from 0 to 1 are ordered as their bit patterns. Each
// step is found once, by bisection against the plain row itself, so the codes read from the
// steps are the plain row's to the bit. A value's top 16 bits pick a bucket; its entry holds
// the code at the bucket's start above bit 17, and below it 2^17 less the position in the bucket
// (the value's low 16 bits) of the one step inside it, if there is one: adding the value's low
// bits then carries one into the code just when the value has reached the step. Buckets are
// narrower than the gaps between steps from the first step on; every value below the first
// bucket's end gives 0.
constexpr int kBucketShift = 16;
constexpr std::uint32_t kFirstBucket = 0x3900;  // 2^-13 and below
constexpr std::uint32_t kLastBucket = 0x3f80;   // 1 exactly
constexpr int kBuckets = int(kLastBucket - kFirstBucket) + 1;
constexpr std::uint32_t kOffsetBits = (1u << kBucketShift) - 1;
constexpr int kCodeShift = kBucketShift + 1;
constexpr std::uint32_t kCarry = 1u << kCodeShift;

using StepTable = std::array<int32_t, kBuckets>;

float bitsFloat(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// The code of the plain row for one channel value of a pixel with this alpha.
int plainCode(float value, float alpha) {
  const float pixel[4] = {value, value, value, alpha};
  std::uint32_t out = 0;
  encodeFrameRowPlain(pixel, 1, &out);
  return int((out >> 16) & 0xff);
}

// The steps for a pixel of this alpha in buckets; null if they do not fit them (not expected for
// the alphas asked for: checked once for all of them by the encoder check in the benchmarks).
std::unique_ptr<StepTable> makeStepTable(float alpha) {
  const auto &codes = encodeTable();
  for (size_t i = 1; i < codes.size(); ++i)
    if (codes[i] < codes[i - 1]) return nullptr;  // a table that falls: no steps
  // step[k]: the bits of the smallest value (0 .. 1) whose code is k or more.
  constexpr std::uint32_t kOne = 0x3f800000u;
  // Values are clamped to 0 .. 1 before the table: right if 0 gives 0 and 1 already gives 255
  // (then so does every value past it, which the division brings no lower than 1 / alpha).
  if (plainCode(0.0f, alpha) != 0 || plainCode(1.0f, alpha) != 255) return nullptr;
  std::array<std::uint32_t, 256> step{};
  for (int k = 1; k < 256; ++k) {
    std::uint32_t below = 0, atLeast = kOne;  // code(below) < k <= code(atLeast)
    while (atLeast - below > 1) {
      const std::uint32_t mid = below + (atLeast - below) / 2;
      (plainCode(bitsFloat(mid), alpha) >= k ? atLeast : below) = mid;
    }
    step[size_t(k)] = atLeast;
  }
  auto table = std::make_unique<StepTable>();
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
    (*table)[size_t(i)] = int32_t(std::uint32_t(k - 1) << kCodeShift | (kCarry - position));
  }
  return table;
}

// The step tables of alpha 1 and of the alphas a few rounding steps either side of it (a blurred
// opaque frame has no others), each made the first time a row asks for it and kept.
class StepTables {
 public:
  static constexpr std::uint32_t kFirstAlpha = 0x3f800000u - 32, kAlphas = 64;
  static StepTables &shared() {
    static StepTables *tables = new StepTables;  // lives until exit, as the tables it hands out
    return *tables;
  }
  // The table for a pixel of alpha with these bits; null outside the window (or if its steps
  // did not fit the buckets).
  const int32_t *forAlpha(std::uint32_t alphaBits) {
    const std::uint32_t slot = alphaBits - kFirstAlpha;
    if (slot >= kAlphas) return nullptr;
    const Slot &s = slots_[slot];
    if (s.made.load(std::memory_order_acquire)) return s.table ? s.table->data() : nullptr;
    std::lock_guard lock(mutex_);
    Slot &m = slots_[slot];
    if (!m.made.load(std::memory_order_relaxed)) {
      m.table = makeStepTable(bitsFloat(alphaBits));
      m.made.store(true, std::memory_order_release);
    }
    return m.table ? m.table->data() : nullptr;
  }

 private:
  struct Slot {
    std::atomic<bool> made{false};
    std::unique_ptr<StepTable> table;
  };
  std::mutex mutex_;
  std::array<Slot, kAlphas> slots_;
};

// The codes of eight values (already clamped to 0 .. 1) from a step table, in bits 16 to 23.
__attribute__((target("avx2"), always_inline)) inline __m256i stepCodes(const int32_t *table, __m256 v) {
  const __m256i bits = _mm256_castps_si256(v);
  const __m256i bucket = _mm256_max_epi32(
      _mm256_sub_epi32(_mm256_srli_epi32(bits, kBucketShift), _mm256_set1_epi32(int32_t(kFirstBucket))),
      _mm256_setzero_si256());
  const __m256i entry = _mm256_i32gather_epi32(table, bucket, 4);
  const __m256i sum = _mm256_add_epi32(entry, _mm256_and_si256(bits, _mm256_set1_epi32(int32_t(kOffsetBits))));
  return _mm256_and_si256(_mm256_srli_epi32(sum, kCodeShift - 16), _mm256_set1_epi32(0xff0000));
}

// Eight pixels per step, one register per channel, giving the plain row's bytes: a pixel whose
// alpha is not 1 is divided by it (or is black when the alpha is not above 0), then clamped (NaN
// to 0) and encoded. Where the eight pixels share an alpha near 1 (almost everywhere in a
// blurred opaque frame) the step table of that alpha takes the undivided values, which spares
// the division; others are divided and read from alpha 1's table. The last few pixels go
// through the plain row.
__attribute__((target("avx2"))) void encodeFrameRowWide(const float *in, int width, uint32_t *out) {
  StepTables &tables = StepTables::shared();
  const int32_t *unit = tables.forAlpha(0x3f800000u);
  if (!unit) return encodeFrameRowPlain(in, width, out);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  // The channels come out in pixel order 0 2 4 6 1 3 5 7; this puts them back.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i opaque = _mm256_set1_epi32(int32_t(0xff000000u));
  std::uint32_t lastAlpha = 0x3f800000u;  // the alpha of the table last looked up
  const int32_t *lastTable = unit;
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    __m256 channel[4];
    platform::splitChannels8(in + 4 * x, channel);
    const __m256 alpha = channel[3];
    const __m256i alphaBits = _mm256_castps_si256(alpha);
    const std::uint32_t first = std::uint32_t(_mm256_cvtsi256_si32(alphaBits));
    const bool shared =
        _mm256_movemask_epi8(_mm256_cmpeq_epi32(alphaBits, _mm256_set1_epi32(int32_t(first)))) == -1;
    const int32_t *table = nullptr;
    if (shared) {
      if (first != lastAlpha) {
        lastAlpha = first;
        lastTable = tables.forAlpha(first);
      }
      table = lastTable;
    }
    if (!table) {
      const __m256 divided = _mm256_cmp_ps(alpha, one, _CMP_NEQ_UQ);  // alpha != 1, NaN included
      const __m256 visible = _mm256_cmp_ps(alpha, zero, _CMP_GT_OQ);
      for (int c = 0; c < 3; ++c)
        channel[c] = _mm256_blendv_ps(channel[c], _mm256_and_ps(_mm256_div_ps(channel[c], alpha), visible), divided);
      table = unit;
    }
    __m256i pixel = opaque;
    for (int c = 0; c < 3; ++c) {
      const __m256 v = _mm256_min_ps(_mm256_max_ps(channel[c], zero), one);
      const __m256i code = stepCodes(table, v);
      pixel = _mm256_or_si256(pixel, c == 0 ? code : _mm256_srli_epi32(code, 8 * c));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), _mm256_permutevar8x32_epi32(pixel, order));
  }
  encodeFrameRowPlain(in + 4 * x, width - x, out + x);
}

}  // namespace

void encodeFrameRow(const float *in, int width, uint32_t *out) {
  if (platform::vectorBits() >= 256)
    encodeFrameRowWide(in, width, out);
  else
    encodeFrameRowPlain(in, width, out);
}

QImage linearToFrame(const FloatImage &image) {
  if (image.isNull()) return {};
  const int w = image.width(), h = image.height();
  QImage out = pooledImage(QSize(w, h), QImage::Format_RGB32);
  if (out.isNull()) return {};
  uchar *bits = out.bits();
  const qsizetype stride = out.bytesPerLine();
  dispatch::parallelFor(
      0, h,
      [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
          encodeFrameRow(image.row(y), w, reinterpret_cast<uint32_t *>(bits + qsizetype(h - 1 - y) * stride));
      },
      8);
  return out;
}

VideoComposition::Handler linearFrameHandler(std::function<bool(FloatImage &)> filter) {
  return [filter = std::move(filter)](const VideoFrameRequest &request) -> QImage {
    FloatImage linear = frameToLinear(request.sourceImage);
    if (linear.isNull()) return {};
    if (!filter(linear)) return request.sourceImage;
    return linearToFrame(linear);
  };
}

}  // namespace platform::media
