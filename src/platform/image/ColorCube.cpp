#include "platform/image/ColorCube.h"

#include "platform/dispatch/Dispatch.h"

#include <QtGlobal>

#include <immintrin.h>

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

// For processors with AVX2 and FMA: eight pixels at a time, their channels side by side, the
// table reads as gathers; the pixels left at the end of a row go through the plain body.
__attribute__((target("avx2,fma"))) void cubeRowAvx2(const float *in, float *out, int width, const ColorCube &cube,
                                                     float amount, const ToneTables &tones) {
  const int n = cube.dimension;
  const float *data = cube.data;
  const float *encode = tones.encode.data(), *decode = tones.decode.data();
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
  const __m256 encodeSteps = _mm256_set1_ps(float(kEncodeSteps)), decodeSteps = _mm256_set1_ps(float(kDecodeSteps));
  const __m256 scale = _mm256_set1_ps(float(n - 1));
  const __m256i lastCell = _mm256_set1_epi32(n - 2), dimension = _mm256_set1_epi32(n);
  const __m256 share = _mm256_set1_ps(amount), keep = _mm256_set1_ps(1.0f - amount);
  const int stepG = 4 * n, stepB = 4 * n * n;

  int x = 0;
  for (; x + 8 <= width; x += 8, in += 32, out += 32) {
    // Eight RGBA pixels to one register per channel (pixel order 0 2 4 6 1 3 5 7, undone below).
    const __m256 a0 = _mm256_loadu_ps(in), a1 = _mm256_loadu_ps(in + 8);
    const __m256 a2 = _mm256_loadu_ps(in + 16), a3 = _mm256_loadu_ps(in + 24);
    const __m256 t0 = _mm256_unpacklo_ps(a0, a1), t1 = _mm256_unpackhi_ps(a0, a1);
    const __m256 t2 = _mm256_unpacklo_ps(a2, a3), t3 = _mm256_unpackhi_ps(a2, a3);
    const __m256 source[3] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xEE),
                              _mm256_shuffle_ps(t1, t3, 0x44)};
    const __m256 alpha = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 unpremultiply = _mm256_and_ps(_mm256_div_ps(one, alpha), _mm256_cmp_ps(alpha, zero, _CMP_GT_OQ));

    // Cell of the cube and place inside it, per channel (NaN counts as 0: max takes the zero).
    __m256i cell[3];
    __m256 f[3];
    for (int c = 0; c < 3; ++c) {
      __m256 s = _mm256_fmadd_ps(_mm256_mul_ps(source[c], unpremultiply), encodeSteps, half);
      s = _mm256_min_ps(_mm256_max_ps(s, zero), encodeSteps);
      const __m256 position = _mm256_mul_ps(_mm256_i32gather_ps(encode, _mm256_cvttps_epi32(s), 4), scale);
      cell[c] = _mm256_min_epi32(_mm256_cvttps_epi32(position), lastCell);
      f[c] = _mm256_sub_ps(position, _mm256_cvtepi32_ps(cell[c]));
    }
    const __m256i base = _mm256_slli_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cell[2], dimension), cell[1]), dimension),
                         cell[0]),
        2);
    alignas(32) int corner[8];
    alignas(32) float fr[8], fg[8], fb[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(corner), base);
    _mm256_store_ps(fr, f[0]);
    _mm256_store_ps(fg, f[1]);
    _mm256_store_ps(fb, f[2]);

    // Trilinear interpolation per pixel. The two corners along red lie side by side in the table,
    // so each of the four loads brings a pair: green and blue are interpolated on both at once,
    // red last between the two halves.
    // Stored at each pixel's own place, so that the same shuffles as for the sources give the
    // channels back in register order.
    static constexpr int kPixelOfLane[8] = {0, 2, 4, 6, 1, 3, 5, 7};
    alignas(32) float looked[32];
    for (int i = 0; i < 8; ++i) {
      const float *c = data + corner[i];
      const __m256 v00 = _mm256_loadu_ps(c), v10 = _mm256_loadu_ps(c + stepG);
      const __m256 v01 = _mm256_loadu_ps(c + stepB), v11 = _mm256_loadu_ps(c + stepB + stepG);
      const __m256 g = _mm256_set1_ps(fg[i]), b = _mm256_set1_ps(fb[i]);
      const __m256 y0 = _mm256_fmadd_ps(_mm256_sub_ps(v10, v00), g, v00);
      const __m256 y1 = _mm256_fmadd_ps(_mm256_sub_ps(v11, v01), g, v01);
      const __m256 z = _mm256_fmadd_ps(_mm256_sub_ps(y1, y0), b, y0);
      const __m128 low = _mm256_castps256_ps128(z), high = _mm256_extractf128_ps(z, 1);
      _mm_store_ps(looked + 4 * kPixelOfLane[i], _mm_fmadd_ps(_mm_sub_ps(high, low), _mm_set1_ps(fr[i]), low));
    }

    // Back to one register per channel (the same pixel order as the sources), then to linear
    // light, premultiplied, mixed with the source.
    const __m256 l0 = _mm256_load_ps(looked), l1 = _mm256_load_ps(looked + 8);
    const __m256 l2 = _mm256_load_ps(looked + 16), l3 = _mm256_load_ps(looked + 24);
    const __m256 k0 = _mm256_unpacklo_ps(l0, l1), k1 = _mm256_unpackhi_ps(l0, l1);
    const __m256 k2 = _mm256_unpacklo_ps(l2, l3), k3 = _mm256_unpackhi_ps(l2, l3);
    const __m256 lookedChannel[3] = {_mm256_shuffle_ps(k0, k2, 0x44), _mm256_shuffle_ps(k0, k2, 0xEE),
                                     _mm256_shuffle_ps(k1, k3, 0x44)};
    __m256 result[3];
    for (int c = 0; c < 3; ++c) {
      __m256 s = _mm256_fmadd_ps(lookedChannel[c], decodeSteps, half);
      s = _mm256_min_ps(_mm256_max_ps(s, zero), decodeSteps);
      const __m256 linear = _mm256_mul_ps(_mm256_i32gather_ps(decode, _mm256_cvttps_epi32(s), 4), alpha);
      result[c] = _mm256_fmadd_ps(source[c], keep, _mm256_mul_ps(linear, share));
    }

    // Back to RGBA pixels in their order; alpha unchanged.
    const __m256 u0 = _mm256_unpacklo_ps(result[0], result[1]), u1 = _mm256_unpacklo_ps(result[2], alpha);
    const __m256 u2 = _mm256_unpackhi_ps(result[0], result[1]), u3 = _mm256_unpackhi_ps(result[2], alpha);
    _mm256_storeu_ps(out, _mm256_shuffle_ps(u0, u1, 0x44));
    _mm256_storeu_ps(out + 8, _mm256_shuffle_ps(u0, u1, 0xEE));
    _mm256_storeu_ps(out + 16, _mm256_shuffle_ps(u2, u3, 0x44));
    _mm256_storeu_ps(out + 24, _mm256_shuffle_ps(u2, u3, 0xEE));
  }
  cubeRowBody(in, out, width - x, cube, amount, tones);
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
