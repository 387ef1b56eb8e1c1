#include "effects/ColorLookupFilter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/media/FramePool.h"

// Movie frames arrive as 8-bit sRGB pictures. Between the two tone curves the table sees exactly
// those sRGB values, so the look is taken straight from the 8-bit colours: the cube lookup (the
// same trilinear interpolation as on photos), then the mix with the untouched colour in linear
// light, then 8-bit sRGB again. One fused parallel pass, no float picture in between: the same
// look as the photo path at a fraction of the cost, which movie export and playback need.

namespace {

typedef float Float4 __attribute__((vector_size(16)));

inline Float4 load4(const float *p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr int kEncodeSteps = 65535;  // linear 0..1 to 8-bit sRGB, fine enough near black
constexpr int kDecodeSteps = 4096;   // sRGB 0..1 to linear, read with interpolation

struct Tables {
  std::array<float, 256> decode8{};             // 8-bit sRGB to linear
  std::vector<float> decode = std::vector<float>(kDecodeSteps + 2);
  std::vector<uint8_t> encode = std::vector<uint8_t>(kEncodeSteps + 1);
};

const Tables &tables() {
  static const Tables t = [] {
    Tables t;
    for (int i = 0; i < 256; ++i) t.decode8[size_t(i)] = platform::srgbToLinear(float(i) / 255.0f);
    for (int i = 0; i <= kDecodeSteps; ++i) t.decode[size_t(i)] = platform::srgbToLinear(float(i) / kDecodeSteps);
    t.decode[kDecodeSteps + 1] = t.decode[kDecodeSteps];
    for (int i = 0; i <= kEncodeSteps; ++i)
      t.encode[size_t(i)] = uint8_t(std::clamp(int(std::lround(platform::linearToSrgb(float(i) / kEncodeSteps) * 255.0f)), 0, 255));
    return t;
  }();
  return t;
}

inline float decodeCurve(const float *table, float x) {
  float s = x * float(kDecodeSteps);
  s = s > 0.0f ? (s < float(kDecodeSteps) ? s : float(kDecodeSteps)) : 0.0f;
  const int i = int(s);
  const float f = s - float(i);
  return table[i] + f * (table[i + 1] - table[i]);
}

inline uint8_t encodeLinear(const uint8_t *table, float v) {
  const float s = std::clamp(v, 0.0f, 1.0f) * float(kEncodeSteps) + 0.5f;
  return table[int(s)];
}

inline uint8_t to8(float v) {
  const float s = std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f;
  return uint8_t(int(s));
}

// The look on 8-bit pictures (Format_RGB32 layout: B, G, R, A bytes), from source into target.
void lookFrame(const QImage &source, QImage &target, const ColorLookupFilter::Cube &cube, float amount) {
  const int n = cube.dimension;
  const int last = n - 2;
  // Where each 8-bit value falls in the cube: its cell and the weight of the upper corner.
  int cell[256];
  float weight[256];
  for (int v = 0; v < 256; ++v) {
    const float p = float(v) / 255.0f * float(n - 1);
    cell[v] = std::min(int(p), last);
    weight[v] = p - float(cell[v]);
  }
  const Tables &t = tables();
  const float *data = cube.data.data();
  const std::ptrdiff_t stepG = std::ptrdiff_t(4) * n, stepB = std::ptrdiff_t(4) * n * n;
  const bool full = amount == 1.0f;
  const int width = source.width();
  const uchar *srcBits = source.constBits();
  uchar *dstBits = target.bits();
  const qsizetype srcStride = source.bytesPerLine(), dstStride = target.bytesPerLine();
  platform::dispatch::parallelFor(
      0, source.height(),
      [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
          const auto *in = reinterpret_cast<const uint32_t *>(srcBits + y * srcStride);
          auto *out = reinterpret_cast<uint32_t *>(dstBits + y * dstStride);
          for (int x = 0; x < width; ++x) {
            const uint32_t p = in[x];
            const int r8 = (p >> 16) & 0xff, g8 = (p >> 8) & 0xff, b8 = p & 0xff;
            const float fr = weight[r8], fg = weight[g8], fb = weight[b8];
            const float *c = data + (std::ptrdiff_t(cell[b8]) * n * n + std::ptrdiff_t(cell[g8]) * n + cell[r8]) * 4;
            const Float4 c000 = load4(c), c100 = load4(c + 4);
            const Float4 c010 = load4(c + stepG), c110 = load4(c + stepG + 4);
            const Float4 c001 = load4(c + stepB), c101 = load4(c + stepB + 4);
            const Float4 c011 = load4(c + stepB + stepG), c111 = load4(c + stepB + stepG + 4);
            const Float4 x00 = c000 + (c100 - c000) * fr, x10 = c010 + (c110 - c010) * fr;
            const Float4 x01 = c001 + (c101 - c001) * fr, x11 = c011 + (c111 - c011) * fr;
            const Float4 y0 = x00 + (x10 - x00) * fg, y1 = x01 + (x11 - x01) * fg;
            const Float4 looked = y0 + (y1 - y0) * fb;
            uint32_t r, g, b;
            if (full) {
              r = to8(looked[0]);
              g = to8(looked[1]);
              b = to8(looked[2]);
            } else {
              const float keep = 1.0f - amount;
              r = encodeLinear(t.encode.data(), t.decode8[r8] * keep + decodeCurve(t.decode.data(), looked[0]) * amount);
              g = encodeLinear(t.encode.data(), t.decode8[g8] * keep + decodeCurve(t.decode.data(), looked[1]) * amount);
              b = encodeLinear(t.encode.data(), t.decode8[b8] * keep + decodeCurve(t.decode.data(), looked[2]) * amount);
            }
            out[x] = 0xff000000u | (r << 16) | (g << 8) | b;
          }
        }
      },
      std::max(1, 16384 / std::max(1, width)));
}

}  // namespace

QImage ColorLookupFilter::filterVideoFrame(const platform::media::VideoFrameRequest &request) const {
  const Parameters p = parameters();  // one consistent set for the whole frame
  if (p.currentFilterIndex <= 0 || request.sourceImage.isNull()) return request.sourceImage;
  const CubePtr cube = fetchCube(cubeNames().at(p.currentFilterIndex));
  if (!cube || cube->dimension < 2 ||
      cube->data.size() != size_t(cube->dimension) * cube->dimension * cube->dimension * 4)
    return request.sourceImage;
  QImage source = request.sourceImage;
  if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32 &&
      source.format() != QImage::Format_ARGB32_Premultiplied)
    source = source.convertToFormat(QImage::Format_RGB32);
  QImage target = platform::media::pooledImage(source.size(), QImage::Format_RGB32);
  if (target.isNull()) return request.sourceImage;
  lookFrame(source, target, *cube, float(p.intensity));
  return target;
}

std::shared_ptr<platform::media::VideoComposition> ColorLookupFilter::filterVideo(
    std::shared_ptr<const ColorLookupFilter> filter, const platform::media::AssetPtr &asset) {
  return platform::media::VideoComposition::withAsset(
      asset, [filter = std::move(filter)](const platform::media::VideoFrameRequest &request) {
        return filter->filterVideoFrame(request);
      });
}
