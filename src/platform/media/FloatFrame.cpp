#include "platform/media/FloatFrame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <immintrin.h>

#include "platform/dispatch/Dispatch.h"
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

void encodeFrameRow(const float *in, int width, uint32_t *out) {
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
