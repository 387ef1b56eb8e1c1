#include "platform/image/ColorCube.h"

#include "platform/dispatch/Dispatch.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Four floats processed together: one RGBA colour of the cube.
typedef float Float4 __attribute__((vector_size(16)));
typedef int Int4 __attribute__((vector_size(16)));

inline Float4 load4(const float *p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store4(float *p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// The two sRGB tone curves as tables read at the nearest entry: one load in place of a power
// function per channel. The tables are fine enough that the error stays far below an 8-bit step
// (the steepest part, linear to sRGB near black, moves by 12.92 / 65535 per entry) and below a
// hundredth of a cell of a 64-wide cube.
constexpr int kEncodeSteps = 65535;  // linear 0..1 -> sRGB-encoded 0..1
constexpr int kDecodeSteps = 16383;  // sRGB-encoded 0..1 -> linear 0..1

struct ToneTables {
  std::vector<float> encode = std::vector<float>(kEncodeSteps + 1);
  std::vector<float> decode = std::vector<float>(kDecodeSteps + 1);
};

const ToneTables &toneTables() {
  static const ToneTables tables = [] {
    ToneTables t;
    for (int i = 0; i <= kEncodeSteps; ++i) t.encode[size_t(i)] = linearToSrgb(float(double(i) / kEncodeSteps));
    for (int i = 0; i <= kDecodeSteps; ++i) t.decode[size_t(i)] = srgbToLinear(float(double(i) / kDecodeSteps));
    return t;
  }();
  return tables;
}

// Reads a tone table at x, clamped to 0..1 (NaN counts as 0).
template <int Steps>
inline float curve(const float *table, float x) {
  float s = x * float(Steps) + 0.5f;
  s = s > 0.0f ? (s < float(Steps) ? s : float(Steps)) : 0.0f;
  return table[int(s)];
}

// One row of the pass. Inlined into two builds below, so the compiler can use the wider
// instructions where the processor has them.
__attribute__((always_inline)) inline void cubeRowBody(const float *in, float *out, int width, const ColorCube &cube,
                                                        float amount, const ToneTables &tones) {
  const int n = cube.dimension;
  const float *data = cube.data;
  const float *encode = tones.encode.data(), *decode = tones.decode.data();
  const std::ptrdiff_t stepG = std::ptrdiff_t(4) * n, stepB = std::ptrdiff_t(4) * n * n;
  const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Float4 encodeSteps = {float(kEncodeSteps), float(kEncodeSteps), float(kEncodeSteps), 0.0f};
  const Float4 decodeSteps = {float(kDecodeSteps), float(kDecodeSteps), float(kDecodeSteps), 0.0f};
  const float scale = float(n - 1);
  const Int4 lastCells = {n - 2, n - 2, n - 2, 0};  // the highest cell start: cell + 1 stays inside
  const Int4 colourLanes = {-1, -1, -1, 0};
  const float keep = 1.0f - amount;

  for (int x = 0; x < width; ++x, in += 4, out += 4) {
    const Float4 source = load4(in);
    const float alpha = source[3];
    // Most pictures are opaque: no division for them.
    const float unpremultiply = alpha == 1.0f ? 1.0f : alpha > 0.0f ? 1.0f / alpha : 0.0f;

    // sRGB-encoded colour from the nearest entry of the tone table (clamped; NaN counts as 0).
    Float4 s = source * unpremultiply * encodeSteps + 0.5f;
    s = s > zero ? s : zero;
    s = s < encodeSteps ? s : encodeSteps;
    const Int4 si = __builtin_convertvector(s, Int4);
    const Float4 position = Float4{encode[si[0]], encode[si[1]], encode[si[2]], 0.0f} * scale;

    // The cell of the cube and the position inside it.
    Int4 ci = __builtin_convertvector(position, Int4);
    ci = ci < lastCells ? ci : lastCells;
    const Float4 f = position - __builtin_convertvector(ci, Float4);

    // Trilinear interpolation between the eight corners of the cell, all four channels at once:
    // the corners weighted and summed as a tree, which keeps the chain of dependent steps short.
    const float *c = data + (std::ptrdiff_t(ci[2]) * n * n + std::ptrdiff_t(ci[1]) * n + ci[0]) * 4;
    const float fr = f[0], fg = f[1], fb = f[2], gr = 1.0f - fr, gg = 1.0f - fg, gb = 1.0f - fb;
    // Weights of the four corners of one blue layer: (r0 g0, r1 g0, r0 g1, r1 g1).
    const Float4 layer = Float4{gr, fr, gr, fr} * Float4{gg, gg, fg, fg};
    const Float4 w0 = layer * gb, w1 = layer * fb;
    const Float4 low = (load4(c) * w0[0] + load4(c + 4) * w0[1]) + (load4(c + stepG) * w0[2] + load4(c + stepG + 4) * w0[3]);
    const Float4 high = (load4(c + stepB) * w1[0] + load4(c + stepB + 4) * w1[1]) +
                        (load4(c + stepB + stepG) * w1[2] + load4(c + stepB + stepG + 4) * w1[3]);
    const Float4 looked = low + high;

    // Back to linear light through the other table, premultiplied.
    Float4 d = looked * decodeSteps + 0.5f;
    d = d > zero ? d : zero;
    d = d < decodeSteps ? d : decodeSteps;
    const Int4 di = __builtin_convertvector(d, Int4);
    const Float4 result = Float4{decode[di[0]], decode[di[1]], decode[di[2]], 0.0f} * alpha;

    // Mixed with the source, written as two products so that amount 0 keeps the source and 1
    // gives the look exactly, whatever the magnitude of the source values. Alpha is kept.
    const Float4 mixed = source * keep + result * amount;
    store4(out, colourLanes ? mixed : source);
  }
}

using RowFunction = void (*)(const float *, float *, int, const ColorCube &, float, const ToneTables &);

// For processors with AVX2 and FMA: blends, lane extraction and broadcasts in single instructions.
__attribute__((target("avx2,fma"))) void cubeRowAvx2(const float *in, float *out, int width, const ColorCube &cube,
                                                     float amount, const ToneTables &tones) {
  cubeRowBody(in, out, width, cube, amount, tones);
}

// For any x86-64 processor.
void cubeRowBaseline(const float *in, float *out, int width, const ColorCube &cube, float amount,
                     const ToneTables &tones) {
  cubeRowBody(in, out, width, cube, amount, tones);
}

// Chosen once, by what the processor offers. (A plain check rather than an ifunc, which would run
// before sanitizer run-times are ready.)
RowFunction cubeRow() {
  static const RowFunction row = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? &cubeRowAvx2 : &cubeRowBaseline;
  }();
  return row;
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
  const RowFunction row = cubeRow();
  dispatch::parallelFor(
      0, source.height(),
      [&](int begin, int end) {
        for (int y = begin; y < end; ++y) row(source.row(y), destination.row(y), width, cube, amount, tones);
      },
      grain);
}

}  // namespace platform
