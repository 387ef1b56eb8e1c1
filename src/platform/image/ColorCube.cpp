#include "platform/image/ColorCube.h"

#include "platform/dispatch/Dispatch.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Four floats processed together: one RGBA colour of the cube.
typedef float Float4 __attribute__((vector_size(16)));

inline Float4 load4(const float *p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store4(float *p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// The two sRGB tone curves as tables read with linear interpolation: a few loads in place of a
// power function per channel. The linear-to-sRGB table is finer, since that curve is steep near
// black; both stay far below an 8-bit step from the exact curves. One extra entry at the end
// repeats the last, so that 1.0 needs no special case.
constexpr int kEncodeSteps = 4096;
constexpr int kDecodeSteps = 1024;

struct ToneTables {
  float encode[kEncodeSteps + 2];  // linear 0..1 -> sRGB-encoded 0..1
  float decode[kDecodeSteps + 2];  // sRGB-encoded 0..1 -> linear 0..1
};

const ToneTables &toneTables() {
  static const ToneTables tables = [] {
    ToneTables t{};
    for (int i = 0; i <= kEncodeSteps; ++i) t.encode[i] = linearToSrgb(float(double(i) / kEncodeSteps));
    t.encode[kEncodeSteps + 1] = t.encode[kEncodeSteps];
    for (int i = 0; i <= kDecodeSteps; ++i) t.decode[i] = srgbToLinear(float(double(i) / kDecodeSteps));
    t.decode[kDecodeSteps + 1] = t.decode[kDecodeSteps];
    return t;
  }();
  return tables;
}

// Reads a tone table at x, clamped to 0..1 (NaN counts as 0).
template <int Steps>
inline float curve(const float *table, float x) {
  float s = x * float(Steps);
  s = s > 0.0f ? (s < float(Steps) ? s : float(Steps)) : 0.0f;
  const int i = int(s);
  const float f = s - float(i);
  return table[i] + f * (table[i + 1] - table[i]);
}

void cubeRow(const float *in, float *out, int width, const ColorCube &cube, float amount, const ToneTables &tones) {
  const int n = cube.dimension;
  const float scale = float(n - 1);
  const int last = n - 2;  // the highest cell start, so that cell + 1 stays inside the table
  const std::ptrdiff_t stepG = std::ptrdiff_t(4) * n, stepB = std::ptrdiff_t(4) * n * n;
  for (int x = 0; x < width; ++x, in += 4, out += 4) {
    const Float4 source = load4(in);
    const float alpha = source[3];
    const float unpremultiply = alpha > 0.0f ? 1.0f / alpha : 0.0f;

    // Position in the cube, from the sRGB-encoded colour.
    const float r = curve<kEncodeSteps>(tones.encode, source[0] * unpremultiply) * scale;
    const float g = curve<kEncodeSteps>(tones.encode, source[1] * unpremultiply) * scale;
    const float b = curve<kEncodeSteps>(tones.encode, source[2] * unpremultiply) * scale;
    const int ir = std::min(int(r), last), ig = std::min(int(g), last), ib = std::min(int(b), last);
    const float fr = r - float(ir), fg = g - float(ig), fb = b - float(ib);

    // Trilinear interpolation between the eight corners of the cell, all four channels at once.
    const float *c = cube.data + (std::ptrdiff_t(ib) * n * n + std::ptrdiff_t(ig) * n + ir) * 4;
    const Float4 c000 = load4(c), c100 = load4(c + 4);
    const Float4 c010 = load4(c + stepG), c110 = load4(c + stepG + 4);
    const Float4 c001 = load4(c + stepB), c101 = load4(c + stepB + 4);
    const Float4 c011 = load4(c + stepB + stepG), c111 = load4(c + stepB + stepG + 4);
    const Float4 x00 = c000 + (c100 - c000) * fr, x10 = c010 + (c110 - c010) * fr;
    const Float4 x01 = c001 + (c101 - c001) * fr, x11 = c011 + (c111 - c011) * fr;
    const Float4 y0 = x00 + (x10 - x00) * fg, y1 = x01 + (x11 - x01) * fg;
    const Float4 looked = y0 + (y1 - y0) * fb;

    // Back to linear light, premultiplied, and mixed with the source.
    Float4 result;
    result[0] = curve<kDecodeSteps>(tones.decode, looked[0]) * alpha;
    result[1] = curve<kDecodeSteps>(tones.decode, looked[1]) * alpha;
    result[2] = curve<kDecodeSteps>(tones.decode, looked[2]) * alpha;
    result[3] = alpha;
    // Written as two products so that amount 0 keeps the source and 1 gives the look exactly,
    // whatever the magnitude of the source values.
    Float4 mixed = source * (1.0f - amount) + result * amount;
    mixed[3] = alpha;
    store4(out, mixed);
  }
}

}  // namespace

bool isUsableColorCube(int dimension, long long floatCount) {
  if (dimension < kMinColorCubeDimension || dimension > kMaxColorCubeDimension) return false;
  const long long n = dimension;
  return floatCount == n * n * n * 4;
}

void applyColorCube(const FloatImage &source, FloatImage &destination, const ColorCube &cube, float amount) {
  if (!cube.data || cube.dimension < kMinColorCubeDimension || cube.dimension > kMaxColorCubeDimension)
    qFatal("applyColorCube: the cube is not usable (dimension %d)", cube.dimension);
  if (destination.width() != source.width() || destination.height() != source.height())
    qFatal("applyColorCube: destination %dx%d for a source of %dx%d", destination.width(), destination.height(),
           source.width(), source.height());
  if (source.isNull()) return;
  const ToneTables &tones = toneTables();
  const int width = source.width();
  // Chunks of at least about 16 000 pixels: enough work per task on thumbnails and full photos.
  const int grain = std::max(1, 16384 / width);
  dispatch::parallelFor(
      0, source.height(),
      [&](int begin, int end) {
        for (int y = begin; y < end; ++y) cubeRow(source.row(y), destination.row(y), width, cube, amount, tones);
      },
      grain);
}

}  // namespace platform
