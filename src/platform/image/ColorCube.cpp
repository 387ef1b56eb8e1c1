#include "platform/image/ColorCube.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/image/PixelLanes.h"

#include <QtGlobal>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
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
    __m256 source[4];
    splitChannels8(in, source);
    const __m256 alpha = source[3];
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


// ---- The 8-bit pass ----
//
// The cube is turned into 16-bit fixed point (sRGB 0..1 as 0..kCubeOne), with one more entry on
// every axis that repeats the last, so that the corner above a cell always exists and the top
// level 255 reads cell n - 1 with weight 0. Interpolation runs on four channels at once in 16-bit
// lanes with rounding multiplies. The result is mixed in linear light as integers scaled by
// kLinearOne: the source's share comes from a 256-entry table, the look's from a table over the
// fixed-point values, and the sum is encoded by a table over linear values.

constexpr int kCubeOne = 8191;
// Cube values outside this range (in units of kCubeOne) would overflow the 16-bit differences;
// such tables go through the float path.
constexpr float kCubeLow = -1.0f, kCubeHigh = 2.0f;
constexpr int kLinearOne = 65536;

struct SrgbCube {
  int side = 0;                     // dimension + 1
  std::vector<std::int16_t> data;   // side^3 entries of four lanes (red, green, blue, 0)
  std::int32_t offset[3][256];      // where each level's cell starts, per channel, in int16s
  alignas(16) std::int16_t weight[256][8];  // the upper corner's weight per level, in 1/32768
};

// False when the table holds values the fixed-point form cannot take.
bool prepareSrgbCube(const ColorCube &cube, SrgbCube &out) {
  const int n = cube.dimension, side = n + 1;
  out.side = side;
  out.data.resize(std::size_t(side) * side * side * 4);
  for (int b = 0; b < side; ++b)
    for (int g = 0; g < side; ++g)
      for (int r = 0; r < side; ++r) {
        const float *c = cube.data + 4 * ((std::ptrdiff_t(std::min(b, n - 1)) * n + std::min(g, n - 1)) * n + std::min(r, n - 1));
        std::int16_t *d = out.data.data() + 4 * ((std::ptrdiff_t(b) * side + g) * side + r);
        for (int k = 0; k < 3; ++k) {
          if (!(c[k] >= kCubeLow && c[k] <= kCubeHigh)) return false;
          d[k] = std::int16_t(std::lround(double(c[k]) * kCubeOne));
        }
        d[3] = 0;
      }
  for (int v = 0; v < 256; ++v) {
    const double position = double(v) * (n - 1) / 255.0;
    const int cell = std::min(int(position), n - 1);
    const int w = std::min(int(std::lround((position - cell) * 32768.0)), 32767);
    out.offset[0][v] = 4 * cell;
    out.offset[1][v] = 4 * cell * side;
    out.offset[2][v] = 4 * cell * side * side;
    for (int k = 0; k < 8; ++k) out.weight[v][k] = std::int16_t(w);
  }
  return true;
}

// Interpolated values stay within the table's range give or take one rounding step, so tables
// indexed by them cover kLookedLow ... kLookedHigh and need no clamp.
constexpr int kLookedLow = -kCubeOne - 1, kLookedHigh = 2 * kCubeOne + 1;
constexpr int kLookedCount = kLookedHigh - kLookedLow + 1;

// The full look needs no trip through linear light: the fixed-point value scaled to 0..255 by a
// rounding multiply (255 / kCubeOne in 1/32768).
constexpr int kCubeTo8 = 1020;

// How the look is mixed with the source: the full look, a share between 0 and 1 (sums stay in
// 0 ... kLinearOne + 1), or an extrapolating amount (sums clamped).
enum class MixMode { Full, Share, Extrapolate };

// The mix tables for one amount.
struct SrgbMix {
  MixMode mode = MixMode::Full;
  std::int32_t source[256];               // decoded level * (1 - amount)
  std::int32_t look[kLookedCount];        // decoded fixed-point cube value (clamped to 0..1) * amount
  const std::uint8_t *encode = nullptr;   // linear 0 ... kLinearOne + 1 to 8-bit sRGB
};

// Linear light (0 ... kLinearOne, one entry more for rounding) to 8-bit sRGB.
const std::vector<std::uint8_t> &linearTo8() {
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> t(kLinearOne + 2);
    for (int i = 0; i <= kLinearOne + 1; ++i) {
      const float linear = float(std::min(1.0, double(i) / kLinearOne));
      t[std::size_t(i)] = std::uint8_t(std::clamp(int(std::lround(linearToSrgb(linear) * 255.0)), 0, 255));
    }
    return t;
  }();
  return table;
}

// The decoded (linear) values the mix tables scale, the same for every amount: 8-bit levels
// first, then the fixed-point cube values kLookedLow ... kLookedHigh (clamped to 0..1).
const std::vector<double> &mixDecoded() {
  static const std::vector<double> table = [] {
    std::vector<double> t(256 + kLookedCount);
    for (int v = 0; v < 256; ++v) t[size_t(v)] = double(srgbToLinear(float(v) / 255.0f));
    for (int i = 0; i < kLookedCount; ++i)
      t[size_t(256 + i)] = double(srgbToLinear(float(double(std::clamp(i + kLookedLow, 0, kCubeOne)) / kCubeOne)));
    return t;
  }();
  return table;
}

void prepareSrgbMix(float amount, SrgbMix &mix) {
  if (std::isnan(amount)) amount = 1.0f;  // no share at all: the full look, as the filters default
  mix.encode = linearTo8().data();
  mix.mode = amount == 1.0f ? MixMode::Full : amount >= 0.0f && amount <= 1.0f ? MixMode::Share : MixMode::Extrapolate;
  if (mix.mode == MixMode::Full) return;  // the full look reads no table
  // Far outside 0..1 the sums would overflow; such amounts saturate anyway.
  const double share = std::clamp(double(amount), -1000.0, 1000.0), kept = std::clamp(1.0 - double(amount), -1000.0, 1000.0);
  const double *decoded = mixDecoded().data();
  for (int v = 0; v < 256; ++v) mix.source[v] = std::int32_t(std::lround(decoded[v] * kept * kLinearOne));
  for (int i = 0; i < kLookedCount; ++i) mix.look[i] = std::int32_t(std::lround(decoded[256 + i] * share * kLinearOne));
}

// 16-bit rounding multiply, as the vector instruction computes it.
inline int roundingProduct(int a, int w) { return (a * w + 0x4000) >> 15; }

template <MixMode Mode>
inline std::uint32_t mixChannel(const SrgbMix &mix, int level, int looked) {
  const int i = looked - kLookedLow;
  if constexpr (Mode == MixMode::Full) {
    return std::uint32_t(roundingProduct(std::clamp(looked, 0, kCubeOne), kCubeTo8));
  } else if constexpr (Mode == MixMode::Share) {
    return mix.encode[mix.source[level] + mix.look[i]];
  } else {
    long long sum = (long long)mix.source[level] + mix.look[i];
    sum = sum < 0 ? 0 : (sum > kLinearOne ? kLinearOne : sum);
    return mix.encode[sum];
  }
}

struct SrgbRowArgs {
  const std::uint32_t *source;
  std::ptrdiff_t step;  // pixels from one source pixel to the next
  int width;
  std::uint32_t *out;
  bool opaque;
  const SrgbCube *cube;
  const SrgbMix *mix;
};

// The alpha of a source pixel, noting whether it is translucent; a fully transparent pixel is
// written as 0 at once.
inline std::uint32_t pixelAlpha(std::uint32_t p, bool opaque, std::uint32_t &out, bool &translucent) {
  const std::uint32_t alpha = opaque ? 255u : p >> 24;
  if (alpha == 0) out = 0;
  translucent = translucent || alpha != 255u;
  return alpha;
}

// Returns whether any pixel is translucent.
template <MixMode Mode>
__attribute__((always_inline)) inline bool srgbRowPlain(const SrgbRowArgs &a) {
  const SrgbCube &cube = *a.cube;
  const SrgbMix &mix = *a.mix;
  const std::int16_t *data = cube.data.data();
  const std::ptrdiff_t stepG = std::ptrdiff_t(4) * cube.side, stepB = stepG * cube.side;
  bool translucent = false;
  const std::uint32_t *s = a.source;
  for (int x = 0; x < a.width; ++x, s += a.step) {
    const std::uint32_t p = *s;
    const std::uint32_t alpha = pixelAlpha(p, a.opaque, a.out[x], translucent);
    if (alpha == 0) continue;
    const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    const std::int16_t *c = data + cube.offset[0][r] + cube.offset[1][g] + cube.offset[2][b];
    const int wr = cube.weight[r][0], wg = cube.weight[g][0], wb = cube.weight[b][0];
    int looked[3];
    for (int k = 0; k < 3; ++k) {
      // Blue, then green, then red, as the vector version does.
      int m[2][2];
      for (int dr = 0; dr < 2; ++dr)
        for (int dg = 0; dg < 2; ++dg) {
          const int v0 = c[4 * dr + dg * stepG + k], v1 = c[4 * dr + dg * stepG + stepB + k];
          m[dr][dg] = std::int16_t(v0 + roundingProduct(v1 - v0, wb));
        }
      const int n0 = std::int16_t(m[0][0] + roundingProduct(m[0][1] - m[0][0], wg));
      const int n1 = std::int16_t(m[1][0] + roundingProduct(m[1][1] - m[1][0], wg));
      looked[k] = std::int16_t(n0 + roundingProduct(n1 - n0, wr));
    }
    a.out[x] = alpha << 24 | mixChannel<Mode>(mix, r, looked[0]) << 16 | mixChannel<Mode>(mix, g, looked[1]) << 8 |
               mixChannel<Mode>(mix, b, looked[2]);
  }
  return translucent;
}

template <MixMode Mode>
__attribute__((target("avx2"))) bool srgbRowAvx2(const SrgbRowArgs &a) {
  const SrgbCube &cube = *a.cube;
  const std::int16_t *data = cube.data.data();
  const std::ptrdiff_t stepG = std::ptrdiff_t(4) * cube.side, stepB = stepG * cube.side;
  const SrgbMix &mix = *a.mix;
  bool translucent = false;
  const std::uint32_t *s = a.source;
  for (int x = 0; x < a.width; ++x, s += a.step) {
    const std::uint32_t p = *s;
    const std::uint32_t alpha = pixelAlpha(p, a.opaque, a.out[x], translucent);
    if (alpha == 0) continue;
    const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    const std::int16_t *c = data + cube.offset[0][r] + cube.offset[1][g] + cube.offset[2][b];
    // Each load brings the two corners along red side by side.
    const __m128i l00 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c));
    const __m128i l10 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + stepG));
    const __m128i l01 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + stepB));
    const __m128i l11 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + stepB + stepG));
    const __m128i wb = _mm_load_si128(reinterpret_cast<const __m128i *>(cube.weight[b]));
    const __m128i wg = _mm_load_si128(reinterpret_cast<const __m128i *>(cube.weight[g]));
    const __m128i wr = _mm_load_si128(reinterpret_cast<const __m128i *>(cube.weight[r]));
    const __m128i m0 = _mm_add_epi16(l00, _mm_mulhrs_epi16(_mm_sub_epi16(l01, l00), wb));
    const __m128i m1 = _mm_add_epi16(l10, _mm_mulhrs_epi16(_mm_sub_epi16(l11, l10), wb));
    const __m128i n = _mm_add_epi16(m0, _mm_mulhrs_epi16(_mm_sub_epi16(m1, m0), wg));
    const __m128i high = _mm_srli_si128(n, 8);
    const __m128i looked = _mm_add_epi16(n, _mm_mulhrs_epi16(_mm_sub_epi16(high, n), wr));
    if constexpr (Mode == MixMode::Full) {
      // Clamped, scaled to 0..255 and gathered into blue, green, red bytes.
      const __m128i clamped = _mm_min_epi16(_mm_max_epi16(looked, _mm_setzero_si128()), _mm_set1_epi16(kCubeOne));
      const __m128i levels = _mm_mulhrs_epi16(clamped, _mm_set1_epi16(kCubeTo8));
      const __m128i bgr = _mm_shuffle_epi8(levels, _mm_setr_epi8(4, 2, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
      a.out[x] = alpha << 24 | std::uint32_t(_mm_cvtsi128_si32(bgr));
      continue;
    }
    const std::uint64_t q = std::uint64_t(_mm_cvtsi128_si64(looked));
    a.out[x] = alpha << 24 | mixChannel<Mode>(mix, r, std::int16_t(q)) << 16 |
               mixChannel<Mode>(mix, g, std::int16_t(q >> 16)) << 8 | mixChannel<Mode>(mix, b, std::int16_t(q >> 32));
  }
  return translucent;
}

template <MixMode Mode>
bool srgbRowBaseline(const SrgbRowArgs &a) {
  return srgbRowPlain<Mode>(a);
}

using SrgbRowFunction = bool (*)(const SrgbRowArgs &);

SrgbRowFunction srgbRow(MixMode mode) {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  switch (mode) {
    case MixMode::Full: return avx2 ? &srgbRowAvx2<MixMode::Full> : &srgbRowBaseline<MixMode::Full>;
    case MixMode::Share: return avx2 ? &srgbRowAvx2<MixMode::Share> : &srgbRowBaseline<MixMode::Share>;
    case MixMode::Extrapolate: break;
  }
  return avx2 ? &srgbRowAvx2<MixMode::Extrapolate> : &srgbRowBaseline<MixMode::Extrapolate>;
}

// Everything one 8-bit pass reads besides the pixels.
struct SrgbLook {
  SrgbCube cube;
  SrgbMix mix;
};

enum class Preparation { Ready, OutOfRange, NoMemory };

Preparation prepareSrgbLook(const ColorCube &cube, float amount, std::unique_ptr<SrgbLook> &look) {
  look.reset(new (std::nothrow) SrgbLook);
  if (!look) return Preparation::NoMemory;
  try {
    if (!prepareSrgbCube(cube, look->cube)) return Preparation::OutOfRange;
  } catch (const std::bad_alloc &) {
    return Preparation::NoMemory;
  }
  prepareSrgbMix(amount, look->mix);
  return Preparation::Ready;
}

void checkCube(const ColorCube &cube) {
  if (!cube.data || cube.dimension < kMinColorCubeDimension || cube.dimension > kMaxColorCubeDimension)
    qFatal("applyColorCube: the cube is not usable (dimension %d)", cube.dimension);
}

// Runs the 8-bit pass over an upright walk of source into the rows of target; whether any pixel
// is translucent.
bool srgbPass(const std::uint32_t *source, const UprightWalk &walk, bool opaque, uchar *target,
              std::ptrdiff_t targetLine, const SrgbLook &look) {
  const SrgbRowFunction row = srgbRow(look.mix.mode);
  std::atomic<bool> translucent{false};
  dispatch::parallelFor(
      0, walk.height,
      [&](int begin, int end) {
        bool seen = false;
        for (int y = begin; y < end; ++y) {
          const SrgbRowArgs args{source + walk.origin + std::ptrdiff_t(y) * walk.dy, walk.dx, walk.width,
                                 reinterpret_cast<std::uint32_t *>(target + std::ptrdiff_t(y) * targetLine), opaque,
                                 &look.cube, &look.mix};
          seen = row(args) || seen;
        }
        if (seen) translucent.store(true, std::memory_order_relaxed);
      },
      std::max(1, 16384 / std::max(1, walk.width)));
  return translucent.load();
}

}  // namespace

bool isUsableColorCube(int dimension, long long floatCount) {
  if (dimension < kMinColorCubeDimension || dimension > kMaxColorCubeDimension) return false;
  const long long n = dimension;
  return floatCount == n * n * n * 4;
}

void applyColorCube(const FloatImage &source, FloatImage &destination, const ColorCube &cube, float amount) {
  checkCube(cube);
  if (destination.width() != source.width() || destination.height() != source.height())
    qFatal("applyColorCube: destination %dx%d for a source of %dx%d", destination.width(), destination.height(),
           source.width(), source.height());
  if (source.isNull()) return;
  if (std::isnan(amount)) amount = 1.0f;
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

bool applyColorCube(const QImage &source, QImage &target, const ColorCube &cube, float amount) {
  checkCube(cube);
  if (target.size() != source.size())
    qFatal("applyColorCube: target %dx%d for a source of %dx%d", target.width(), target.height(), source.width(),
           source.height());
  if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32)
    qFatal("applyColorCube: frames must be RGB32 or ARGB32");
  if (source.isNull()) return true;
  std::unique_ptr<SrgbLook> look;
  switch (prepareSrgbLook(cube, amount, look)) {
    case Preparation::NoMemory: return false;
    case Preparation::OutOfRange: {
      const Image looked = applyColorCube(Image(source), cube, amount);
      if (looked.isNull()) return false;
      const QImage pixels = looked.pixels();
      for (int y = 0; y < source.height(); ++y)
        std::memcpy(target.scanLine(y), pixels.constScanLine(y), std::size_t(source.width()) * 4);
      return true;
    }
    case Preparation::Ready: break;
  }
  // Read before writing: target may be source itself, and bits() must not detach it first.
  const auto *bits = reinterpret_cast<const std::uint32_t *>(source.constBits());
  srgbPass(bits, uprightWalk(source, ImageOrientation::Up), source.format() == QImage::Format_RGB32, target.bits(),
           target.bytesPerLine(), *look);
  return true;
}

Image applyColorCube(const Image &source, const ColorCube &cube, float amount) {
  checkCube(cube);
  if (source.isNull()) return {};
  std::unique_ptr<SrgbLook> look;
  switch (prepareSrgbLook(cube, amount, look)) {
    case Preparation::NoMemory: return {};
    case Preparation::OutOfRange: {
      FloatImage linear = toLinear(source);
      if (linear.isNull()) return {};
      applyColorCube(linear, linear, cube, amount);
      return fromLinear(linear);
    }
    case Preparation::Ready: break;
  }
  QImage pixels = source.pixels();
  if (pixels.format() != QImage::Format_RGB32 && pixels.format() != QImage::Format_ARGB32)
    pixels = pixels.convertToFormat(QImage::Format_ARGB32);
  if (pixels.isNull()) return {};
  const UprightWalk walk = uprightWalk(pixels, source.orientation());
  QImage out = pooledArgb32(walk.width, walk.height);
  if (out.isNull()) return {};
  const bool translucent = srgbPass(reinterpret_cast<const std::uint32_t *>(pixels.constBits()), walk,
                                    pixels.format() == QImage::Format_RGB32, out.bits(), out.bytesPerLine(), *look);
  if (!translucent) out.reinterpretAsFormat(QImage::Format_RGB32);
  return Image(std::move(out));
}

}  // namespace platform
