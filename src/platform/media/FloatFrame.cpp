#include "platform/media/FloatFrame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <immintrin.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/image/EncodeSteps.h"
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

// The code of the plain row for one channel value of a pixel with this alpha.
int plainCode(float value, float alpha) {
  const float pixel[4] = {value, value, value, alpha};
  std::uint32_t out = 0;
  encodeFrameRowPlain(pixel, 1, &out);
  return int((out >> 16) & 0xff);
}

platform::EncodeSteps &frameSteps() {
  static auto *steps = new platform::EncodeSteps(&plainCode);  // lives until exit, as its tables
  return *steps;
}

// Eight pixels per step, one register per channel, giving the plain row's bytes: a pixel whose
// alpha is not 1 is divided by it (or is black when the alpha is not above 0), then clamped (NaN
// to 0) and encoded. Where the eight pixels share an alpha near 1 (almost everywhere in a
// blurred opaque frame) the step table of that alpha (see EncodeSteps) takes the undivided
// values, which spares the division; others are divided and read from alpha 1's table. The last
// few pixels go through the plain row.
__attribute__((target("avx2"))) void encodeFrameRowWide(const float *in, int width, uint32_t *out) {
  platform::EncodeSteps &steps = frameSteps();
  const int32_t *unit = steps.forAlpha(platform::EncodeSteps::kAlpha1);
  if (!unit) return encodeFrameRowPlain(in, width, out);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  // The channels come out in pixel order 0 2 4 6 1 3 5 7; this puts them back.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i opaque = _mm256_set1_epi32(int32_t(0xff000000u));
  std::uint32_t lastAlpha = platform::EncodeSteps::kAlpha1;  // the alpha of the table last looked up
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
        lastTable = steps.forAlpha(first);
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
      const __m256i code = platform::EncodeSteps::codes(table, v);
      pixel = _mm256_or_si256(pixel, c == 0 ? code : _mm256_srli_epi32(code, 8 * c));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), _mm256_permutevar8x32_epi32(pixel, order));
  }
  encodeFrameRowPlain(in + 4 * x, width - x, out + x);
}

// GCC's 512-bit intrinsics start some results from an undefined vector, which its warnings take
// for an uninitialised variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// Sixteen pixels per step, as encodeFrameRowWide, but reading the codes of a channel's sixteen
// values from the steps of their octave by permutes where they share one, which costs far less
// than gathering them. The last few pixels go through encodeFrameRowWide.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void encodeFrameRowWidest(const float *in, int width,
                                                                                 uint32_t *out) {
  using platform::EncodeSteps;
  EncodeSteps &steps = frameSteps();
  const int32_t *unit = steps.forAlpha(EncodeSteps::kAlpha1);
  const EncodeSteps::Octaves *unitOctaves = steps.octavesForAlpha(EncodeSteps::kAlpha1);
  if (!unit || !unitOctaves) return encodeFrameRowWide(in, width, out);
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
  // Channel c of pixels 0 to 7 of two registers of four pixels each, in the first half; channel
  // c + 1 in the second.
  const __m512i pairs[2] = {_mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29),
                            _mm512_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31)};
  const __m512i opaque = _mm512_set1_epi32(int32_t(0xff000000u));
  const __m512i red = _mm512_set1_epi32(0xff0000), green = _mm512_set1_epi32(0xff00), blue = _mm512_set1_epi32(0xff);
  std::uint32_t lastAlpha = EncodeSteps::kAlpha1;  // the alpha of the table last looked up
  const int32_t *lastTable = unit;
  const EncodeSteps::Octaves *lastOctaves = unitOctaves;
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const float *p = in + 4 * x;
    const __m512 a0 = _mm512_loadu_ps(p), a1 = _mm512_loadu_ps(p + 16);
    const __m512 a2 = _mm512_loadu_ps(p + 32), a3 = _mm512_loadu_ps(p + 48);
    __m512 channel[4];
    for (int c = 0; c < 2; ++c) {
      const __m512 first = _mm512_permutex2var_ps(a0, pairs[c], a1), second = _mm512_permutex2var_ps(a2, pairs[c], a3);
      channel[2 * c] = _mm512_shuffle_f32x4(first, second, 0x44);
      channel[2 * c + 1] = _mm512_shuffle_f32x4(first, second, 0xee);
    }
    const __m512 alpha = channel[3];
    const __m512i alphaBits = _mm512_castps_si512(alpha);
    const std::uint32_t firstAlpha = std::uint32_t(_mm_cvtsi128_si32(_mm512_castsi512_si128(alphaBits)));
    const int32_t *table = nullptr;
    const EncodeSteps::Octaves *octaves = nullptr;
    if (_mm512_cmpneq_epi32_mask(alphaBits, _mm512_set1_epi32(int32_t(firstAlpha))) == 0) {
      if (firstAlpha != lastAlpha) {
        lastAlpha = firstAlpha;
        lastTable = steps.forAlpha(firstAlpha);
        lastOctaves = steps.octavesForAlpha(firstAlpha);
      }
      table = lastTable;
      octaves = lastOctaves;
    }
    if (!table) {
      const __mmask16 divided = _mm512_cmp_ps_mask(alpha, one, _CMP_NEQ_UQ);  // alpha != 1, NaN included
      const __mmask16 visible = _mm512_cmp_ps_mask(alpha, zero, _CMP_GT_OQ);
      for (int c = 0; c < 3; ++c)
        channel[c] = _mm512_mask_mov_ps(channel[c], divided, _mm512_maskz_div_ps(visible, channel[c], alpha));
      table = unit;
      octaves = unitOctaves;
    }
    __m512i code[3];
    for (int c = 0; c < 3; ++c) {
      const __m512 v = _mm512_min_ps(_mm512_max_ps(channel[c], zero), one);
      // Sixteen values of one octave (as in the smooth parts of a picture) are read with
      // permutes; others, and 1 itself, with a gather.
      const __m512i exponent = _mm512_srli_epi32(_mm512_castps_si512(v), 23);
      const std::uint32_t first = std::uint32_t(_mm_cvtsi128_si32(_mm512_castsi512_si128(exponent)));
      const std::uint32_t octave = first - EncodeSteps::kFirstExponent;
      if (octave < std::uint32_t(EncodeSteps::kOctaves) &&
          _mm512_cmpneq_epi32_mask(exponent, _mm512_set1_epi32(int32_t(first))) == 0)
        code[c] = EncodeSteps::octaveCodes(*octaves, int(octave), v);
      else
        code[c] = EncodeSteps::codes(table, v);
    }
    // opaque | (code & mask), the codes shifted from bits 16 to 23 to their bytes.
    __m512i pixel = _mm512_ternarylogic_epi32(opaque, code[0], red, 0xf8);
    pixel = _mm512_ternarylogic_epi32(pixel, _mm512_srli_epi32(code[1], 8), green, 0xf8);
    pixel = _mm512_ternarylogic_epi32(pixel, _mm512_srli_epi32(code[2], 16), blue, 0xf8);
    _mm512_storeu_si512(out + x, pixel);
  }
  encodeFrameRowWide(in + 4 * x, width - x, out + x);
}

#pragma GCC diagnostic pop

}  // namespace

void encodeFrameRow(const float *in, int width, uint32_t *out) {
  static const bool permutes = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  const int bits = platform::vectorBits();
  if (bits >= 512 && permutes)
    encodeFrameRowWidest(in, width, out);
  else if (bits >= 256)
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
