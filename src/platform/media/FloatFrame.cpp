#include "platform/media/FloatFrame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/media/FramePool.h"

namespace platform::media {

namespace {

constexpr int kEncodeSteps = 65535;

const std::array<float, 256> &decodeTable() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = srgbToLinear(float(i) / 255.0f);
    return t;
  }();
  return table;
}

// Linear 0..1 in 65536 steps to 8-bit sRGB: fine enough that the darkest codes stay distinct.
const std::vector<uint8_t> &encodeTable() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(kEncodeSteps + 1);
    for (int i = 0; i <= kEncodeSteps; ++i) {
      const float s = linearToSrgb(float(i) / kEncodeSteps);
      t[size_t(i)] = uint8_t(std::clamp(int(std::lround(s * 255.0f)), 0, 255));
    }
    return t;
  }();
  return table;
}

inline uint8_t encode(const uint8_t *table, float v) {
  const float scaled = std::clamp(v, 0.0f, 1.0f) * float(kEncodeSteps) + 0.5f;
  return table[int(scaled)];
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

QImage linearToFrame(const FloatImage &image) {
  if (image.isNull()) return {};
  const int w = image.width(), h = image.height();
  QImage out = pooledImage(QSize(w, h), QImage::Format_RGB32);
  if (out.isNull()) return {};
  const uint8_t *table = encodeTable().data();
  uchar *bits = out.bits();
  const qsizetype stride = out.bytesPerLine();
  dispatch::parallelFor(
      0, h,
      [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
          const float *src = image.row(y);
          auto *dst = reinterpret_cast<uint32_t *>(bits + qsizetype(h - 1 - y) * stride);
          for (int x = 0; x < w; ++x) {
            float r = src[4 * x + 0], g = src[4 * x + 1], b = src[4 * x + 2];
            const float a = src[4 * x + 3];
            if (a > 0.0f && a < 1.0f) {
              const float inv = 1.0f / a;
              r *= inv;
              g *= inv;
              b *= inv;
            }
            dst[x] = 0xff000000u | (uint32_t(encode(table, r)) << 16) | (uint32_t(encode(table, g)) << 8) |
                     uint32_t(encode(table, b));
          }
        }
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
