#include "platform/image/ColorCube.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/image/PixelLanes.h"
#include "platform/image/VectorWidth.h"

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
// level 255 reads cell n - 1 with weight 0. Each entry holds blue, green, red and 0, the order of a
// pixel's bytes, so that looked-up colours line up with the source pixels without shuffling.
// Interpolation runs on four channels at once in 16-bit lanes with rounding multiplies.
//
// The full look is the fixed-point value scaled to 0..255. Any other amount is mixed with the
// source in linear light through one table per amount, indexed by the source level and the look's
// value (to 1/1024 for shares between 0 and 1, exactly for amounts that extrapolate, which magnify
// any step): each entry is the mix, worked out exactly and encoded to 8 bits. One read per channel
// replaces the two decodings, the sum and the encoding.

constexpr int kCubeOne = 8191;
// Cube values outside this range (in units of kCubeOne) would overflow the 16-bit differences;
// such tables go through the float path.
constexpr float kCubeLow = -1.0f, kCubeHigh = 2.0f;
constexpr int kLinearOne = 65536;

// The full look needs no trip through linear light: the fixed-point value scaled to 0..255 by a
// rounding multiply (255 / kCubeOne in 1/32768).
constexpr int kCubeTo8 = 1020;

// The mix table: one row per source level, one column per 2^shift steps of the look's fixed-point
// value (0, 2^shift, ...; the last column is kCubeOne itself). Three bytes of padding let the
// vector code read four bytes at the last entry.
constexpr int kShareColumnShift = 3;  // shares between 0 and 1
constexpr int mixColumns(int shift) { return (kCubeOne >> shift) + 1 + (shift > 0 ? 1 : 0); }

// Where a level falls between the grid points of a cube of dimension n: the cell below it and
// the upper corner's weight in 1/32768 (rounded). Exact integer steps that the vector code takes
// lane by lane: t / 255 is (t * 0x8081) >> 23 for every t below 65536.
struct GridPlace {
  int cell;
  int weight;
};

inline GridPlace gridPlace(int level, int n) {
  const unsigned t = unsigned(level * (n - 1));
  const unsigned cell = (t * 0x8081u) >> 23;
  const unsigned rest = (t - cell * 255u) * 128u;
  // rest * 32768 / 255 = rest * 128 + rest * 128 / 255, the second part rounded (never a tie).
  return {int(cell), int(rest + (((rest + 127u) * 0x8081u) >> 23))};
}

// 16-bit rounding multiply, as the vector instruction computes it.
inline int roundingProduct(int a, int w) { return (a * w + 0x4000) >> 15; }

// The largest cube whose blue layers are made (2.4 MB for dimension 33, 3.4 MB for 40).
constexpr int kMaxBlueLayersDimension = 40;

inline int lookColumn(int looked, int shift) { return (std::clamp(looked, 0, kCubeOne) + ((1 << shift) >> 1)) >> shift; }

}  // namespace

struct SrgbCube {
  int dimension = 0;
  int side = 0;                     // dimension + 1
  std::vector<std::int16_t> data;   // side^3 entries of four lanes (blue, green, red, 0)
  // The first step of the interpolation (along blue) done ahead for every blue level: 256 layers
  // of side^2 entries like data's, each entry the mix of data's two entries along blue for that
  // level, computed as the pass computes it. The vector pass then reads four corners per pixel in
  // place of eight. Empty for large cubes, whose layers would no longer fit in the caches.
  std::vector<std::int16_t> blueLayers;
  // Whether every entry lies within 0 ... kCubeOne: then so does every interpolation between
  // them (each step stays between its two ends), and the pass need not clamp.
  bool inRange = false;
};

namespace {

// False when the table holds values the fixed-point form cannot take.
bool fillSrgbCube(const ColorCube &cube, SrgbCube &out) {
  const int n = cube.dimension, side = n + 1;
  out.dimension = n;
  out.side = side;
  out.data.resize(std::size_t(side) * side * side * 4);
  for (int b = 0; b < side; ++b)
    for (int g = 0; g < side; ++g)
      for (int r = 0; r < side; ++r) {
        const float *c = cube.data + 4 * ((std::ptrdiff_t(std::min(b, n - 1)) * n + std::min(g, n - 1)) * n + std::min(r, n - 1));
        std::int16_t *d = out.data.data() + 4 * ((std::ptrdiff_t(b) * side + g) * side + r);
        for (int k = 0; k < 3; ++k) {
          if (!(c[k] >= kCubeLow && c[k] <= kCubeHigh)) return false;
          d[2 - k] = std::int16_t(std::lround(double(c[k]) * kCubeOne));
        }
        d[3] = 0;
      }
  out.inRange = std::all_of(out.data.begin(), out.data.end(), [](std::int16_t v) { return v >= 0 && v <= kCubeOne; });
  if (n <= kMaxBlueLayersDimension) {
    const std::ptrdiff_t layer = std::ptrdiff_t(4) * side * side;
    out.blueLayers.resize(std::size_t(256 * layer));
    for (int level = 0; level < 256; ++level) {
      const GridPlace pb = gridPlace(level, n);
      const std::int16_t *low = out.data.data() + pb.cell * layer, *high = low + layer;
      std::int16_t *d = out.blueLayers.data() + level * layer;
      for (std::ptrdiff_t i = 0; i < layer; ++i) d[i] = std::int16_t(low[i] + roundingProduct(high[i] - low[i], pb.weight));
    }
  }
  return true;
}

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

// The mix with the source for one amount; no table for the full look.
struct SrgbMix {
  bool full = true;
  int shift = 0;
  int columns = 0;
  std::vector<std::uint8_t> table;  // 256 rows of columns, and the padding
};

std::shared_ptr<const SrgbMix> makeSrgbMix(float amount) {
  auto mix = std::make_shared<SrgbMix>();
  mix->full = false;
  mix->shift = amount >= 0.0f && amount <= 1.0f ? kShareColumnShift : 0;
  const int columns = mix->columns = mixColumns(mix->shift);
  mix->table.resize(std::size_t(256) * columns + 3);
  // Far outside 0..1 the sums would lose precision; such amounts saturate anyway.
  const double share = std::clamp(double(amount), -1000.0, 1000.0), kept = std::clamp(1.0 - double(amount), -1000.0, 1000.0);
  std::vector<double> look(std::size_t(columns), 0.0);
  for (int j = 0; j < columns; ++j)
    look[std::size_t(j)] = share * double(srgbToLinear(float(double(std::min(j << mix->shift, kCubeOne)) / kCubeOne)));
  const std::uint8_t *encode = linearTo8().data();
  // In parallel: a slider dragged through many amounts makes one table per step.
  dispatch::parallelFor(
      0, 256,
      [&](int begin, int end) {
        for (int v = begin; v < end; ++v) {
          const double source = kept * double(srgbToLinear(float(v) / 255.0f));
          std::uint8_t *row = mix->table.data() + std::size_t(v) * columns;
          for (int j = 0; j < columns; ++j) {
            const double sum = std::clamp(source + look[std::size_t(j)], 0.0, 1.0);
            row[j] = encode[int(sum * kLinearOne + 0.5)];
          }
        }
      },
      16);
  return mix;
}

// The mix for an amount: the full look for 1 and NaN (no share at all, as the filters default);
// otherwise a table, kept for the last few amounts (a slider moved back and forth, a player and
// an exporter with different amounts). Null when memory runs out.
std::shared_ptr<const SrgbMix> srgbMix(float amount) {
  static const auto full = std::make_shared<const SrgbMix>();
  if (std::isnan(amount) || amount == 1.0f) return full;
  struct Kept {
    float amount;
    std::shared_ptr<const SrgbMix> mix;
  };
  constexpr std::size_t kKept = 8;
  // Never destroyed: rendering threads may still ask while the process exits.
  static std::mutex &mutex = *new std::mutex;
  static std::vector<Kept> &kept = *new std::vector<Kept>;
  {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < kept.size(); ++i)
      if (kept[i].amount == amount) {
        std::rotate(kept.begin(), kept.begin() + std::ptrdiff_t(i), kept.begin() + std::ptrdiff_t(i) + 1);
        return kept.front().mix;
      }
  }
  std::shared_ptr<const SrgbMix> mix;
  try {
    mix = makeSrgbMix(amount);
    std::lock_guard lock(mutex);
    kept.insert(kept.begin(), Kept{amount, mix});
    if (kept.size() > kKept) kept.pop_back();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  return mix;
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

// Returns whether any pixel is translucent. A fully transparent pixel is written as 0.
template <bool Full>
__attribute__((always_inline)) inline bool srgbRowPlain(const SrgbRowArgs &a) {
  const SrgbCube &cube = *a.cube;
  const int n = cube.dimension, side = cube.side;
  const std::int16_t *data = cube.data.data();
  const std::ptrdiff_t stepG = std::ptrdiff_t(4) * side, stepB = stepG * side;
  const std::uint8_t *table = a.mix->table.data();
  const int columns = a.mix->columns, shift = a.mix->shift;
  bool translucent = false;
  const std::uint32_t *s = a.source;
  for (int x = 0; x < a.width; ++x, s += a.step) {
    const std::uint32_t p = *s;
    const std::uint32_t alpha = a.opaque ? 255u : p >> 24;
    translucent = translucent || alpha != 255u;
    if (alpha == 0) {
      a.out[x] = 0;
      continue;
    }
    // Blue, green, red: the order of the pixel's bytes and of the cube's lanes.
    const int level[3] = {int(p & 0xff), int((p >> 8) & 0xff), int((p >> 16) & 0xff)};
    const GridPlace pb = gridPlace(level[0], n), pg = gridPlace(level[1], n), pr = gridPlace(level[2], n);
    const std::int16_t *c = data + 4 * ((std::ptrdiff_t(pb.cell) * side + pg.cell) * side + pr.cell);
    std::uint32_t out = alpha << 24;
    for (int k = 0; k < 3; ++k) {
      // Along blue, then green, then red, as the vector version does.
      int m[2][2];
      for (int dr = 0; dr < 2; ++dr)
        for (int dg = 0; dg < 2; ++dg) {
          const int v0 = c[4 * dr + dg * stepG + k], v1 = c[4 * dr + dg * stepG + stepB + k];
          m[dr][dg] = std::int16_t(v0 + roundingProduct(v1 - v0, pb.weight));
        }
      const int n0 = std::int16_t(m[0][0] + roundingProduct(m[0][1] - m[0][0], pg.weight));
      const int n1 = std::int16_t(m[1][0] + roundingProduct(m[1][1] - m[1][0], pg.weight));
      const int looked = std::int16_t(n0 + roundingProduct(n1 - n0, pr.weight));
      const std::uint32_t value = Full ? std::uint32_t(roundingProduct(std::clamp(looked, 0, kCubeOne), kCubeTo8))
                                       : table[level[k] * columns + lookColumn(looked, shift)];
      out |= value << (8 * k);
    }
    a.out[x] = out;
  }
  return translucent;
}

// Eight lanes at p in the low half, eight at q in the high half.
__attribute__((target("avx2"), always_inline)) inline __m256i loadPair(const std::int16_t *p, const std::int16_t *q) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)), 1);
}

// Blue and green steps of the interpolation for two pixels side by side (one per half): each
// load brings the two corners along red, which stay side by side for the red step.
__attribute__((target("avx2"), always_inline)) inline __m256i blueGreen(const std::int16_t *p, const std::int16_t *q,
                                                                         std::ptrdiff_t stepG, std::ptrdiff_t stepB,
                                                                         __m256i wb, __m256i wg) {
  const __m256i l00 = loadPair(p, q), l01 = loadPair(p + stepB, q + stepB);
  const __m256i l10 = loadPair(p + stepG, q + stepG), l11 = loadPair(p + stepG + stepB, q + stepG + stepB);
  const __m256i m0 = _mm256_add_epi16(l00, _mm256_mulhrs_epi16(_mm256_sub_epi16(l01, l00), wb));
  const __m256i m1 = _mm256_add_epi16(l10, _mm256_mulhrs_epi16(_mm256_sub_epi16(l11, l10), wb));
  return _mm256_add_epi16(m0, _mm256_mulhrs_epi16(_mm256_sub_epi16(m1, m0), wg));
}

// The green step for two pixels side by side (one per half) on the blue layers: each load brings
// the two corners along red, which stay side by side for the red step.
__attribute__((target("avx2"), always_inline)) inline __m256i green(const std::int16_t *p, const std::int16_t *q,
                                                                     std::ptrdiff_t stepG, __m256i wg) {
  const __m256i m0 = loadPair(p, q), m1 = loadPair(p + stepG, q + stepG);
  return _mm256_add_epi16(m0, _mm256_mulhrs_epi16(_mm256_sub_epi16(m1, m0), wg));
}

// Cells (the grid point below) and weights of the grid point above for sixteen levels, exactly
// as gridPlace works them out.
__attribute__((target("avx2"), always_inline)) inline __m256i gridCells(__m256i level, __m256i scale, __m256i *weight) {
  const __m256i divide255 = _mm256_set1_epi16(short(0x8081));
  const __m256i t = _mm256_mullo_epi16(level, scale);
  const __m256i cell = _mm256_srli_epi16(_mm256_mulhi_epu16(t, divide255), 7);
  const __m256i rest = _mm256_slli_epi16(_mm256_sub_epi16(t, _mm256_mullo_epi16(cell, _mm256_set1_epi16(255))), 7);
  *weight = _mm256_add_epi16(
      rest, _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(rest, _mm256_set1_epi16(127)), divide255), 7));
  return cell;
}

// Four pixels' looked colours (clamped) mixed with their source levels through the amount's
// table, as words 0 ... 255; alpha lanes read nothing and give 0.
__attribute__((target("avx2"), always_inline)) inline __m256i mixedWords(__m256i looked, __m256i level,
                                                                          const SrgbMix &mix) {
  const __m256i half = _mm256_set1_epi16(short((1 << mix.shift) >> 1)), rowStep = _mm256_set1_epi32(1 | mix.columns << 16);
  const __m256i colourLanes = _mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0), lowByte = _mm256_set1_epi32(0xff);
  // Table index per channel: source level * columns + look column.
  const __m256i column = _mm256_srl_epi16(_mm256_add_epi16(looked, half), _mm_cvtsi32_si128(mix.shift));
  const __m256i indexA = _mm256_madd_epi16(_mm256_unpacklo_epi16(column, level), rowStep);
  const __m256i indexB = _mm256_madd_epi16(_mm256_unpackhi_epi16(column, level), rowStep);
  const int *table = reinterpret_cast<const int *>(mix.table.data());
  const __m256i zero = _mm256_setzero_si256();
  const __m256i mixedA = _mm256_mask_i32gather_epi32(zero, table, indexA, colourLanes, 1);
  const __m256i mixedB = _mm256_mask_i32gather_epi32(zero, table, indexB, colourLanes, 1);
  return _mm256_packus_epi32(_mm256_and_si256(mixedA, lowByte), _mm256_and_si256(mixedB, lowByte));
}

// Four pixels per step, the same arithmetic as the plain version lane by lane; the pixels left at
// the end of a row go through the plain version. With Layers, the table is the cube's blue
// layers, entered at the pixel's blue level instead of its blue cell: the blue step is done.
template <bool Full, bool Opaque, bool Layers>
__attribute__((target("avx2"))) bool srgbRowAvx2(const SrgbRowArgs &a) {
  const SrgbCube &cube = *a.cube;
  const int n = cube.dimension, side = cube.side;
  const std::int16_t *data = Layers ? cube.blueLayers.data() : cube.data.data();
  const std::ptrdiff_t stepG = std::ptrdiff_t(4) * side, stepB = stepG * side;
  const __m256i scale = _mm256_set1_epi16(short(n - 1));
  const __m256i toOffset = _mm256_setr_epi16(short(4 * side * side), short(4 * side), 4, 0, short(4 * side * side),
                                             short(4 * side), 4, 0, short(4 * side * side), short(4 * side), 4, 0,
                                             short(4 * side * side), short(4 * side), 4, 0);
  // Weights spread over a pixel's lanes. The levels hold pixels 0 and 1 in the low half, 2 and 3
  // in the high half; pair A is pixels 0 and 2, pair B pixels 1 and 3.
  const __m256i blueA = _mm256_set1_epi16(0x0100), greenA = _mm256_set1_epi16(0x0302);
  const __m256i blueB = _mm256_set1_epi16(0x0908), greenB = _mm256_set1_epi16(0x0b0a);
  const __m256i red = _mm256_setr_epi8(4, 5, 4, 5, 4, 5, 4, 5, 12, 13, 12, 13, 12, 13, 12, 13, 4, 5, 4, 5, 4, 5, 4, 5,
                                       12, 13, 12, 13, 12, 13, 12, 13);
  const __m256i zero = _mm256_setzero_si256(), cubeOne = _mm256_set1_epi16(kCubeOne), to8 = _mm256_set1_epi16(kCubeTo8);
  const __m256i low32 = _mm256_set1_epi64x(0xffffffff);
  const __m128i alphaMask = _mm_set1_epi32(int(0xff000000u)), gatherSteps = _mm_setr_epi32(0, int(a.step), int(2 * a.step), int(3 * a.step));
  __m128i seenAlpha = _mm_setzero_si128();  // any bits set: some alpha is not 255
  // Locals, not the arguments: the stores below could otherwise change them for the compiler.
  const std::ptrdiff_t step = a.step;
  const int width = a.width;
  std::uint32_t *const target = a.out;
  const std::uint32_t *s = a.source;
  // In runs of up to kRun pixels: first every group's places in the table, then the reads and the
  // interpolation, so that the reads of many groups wait for the caches at once instead of each
  // behind its own arithmetic.
  constexpr int kRun = 64;
  alignas(32) std::int64_t offsetRun[kRun];
  alignas(32) __m256i weightRun[kRun / 4];
  int x = 0;
  while (x + 4 <= width) {
    const int groups = std::min(kRun, width - x) / 4;
    const std::uint32_t *const runStart = s;
    for (int g = 0; g < groups; ++g, s += 4 * step) {
      const __m128i pixels = step == 1 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(s))
                                       : _mm_i32gather_epi32(reinterpret_cast<const int *>(s), gatherSteps, 4);
      // Cell and weight per level, then each pixel's place in the cube.
      const __m256i level = _mm256_cvtepu8_epi16(pixels);
      const __m256i cell = gridCells(level, scale, &weightRun[g]);
      // Blue is lane 0 of each pixel: with layers, its level picks the layer.
      const __m256i parts = _mm256_madd_epi16(Layers ? _mm256_blend_epi16(cell, level, 0x11) : cell, toOffset);
      _mm256_store_si256(reinterpret_cast<__m256i *>(offsetRun + 4 * g),
                         _mm256_add_epi64(_mm256_and_si256(parts, low32), _mm256_srli_epi64(parts, 32)));
    }
    s = runStart;
    for (int g = 0; g < groups; ++g, x += 4, s += 4 * step) {
      const __m256i weight = weightRun[g];
      const std::int16_t *c0 = data + offsetRun[4 * g], *c1 = data + offsetRun[4 * g + 1];
      const std::int16_t *c2 = data + offsetRun[4 * g + 2], *c3 = data + offsetRun[4 * g + 3];
      __m256i pairA, pairB;
      if constexpr (Layers) {
        pairA = green(c0, c2, stepG, _mm256_shuffle_epi8(weight, greenA));
        pairB = green(c1, c3, stepG, _mm256_shuffle_epi8(weight, greenB));
      } else {
        pairA = blueGreen(c0, c2, stepG, stepB, _mm256_shuffle_epi8(weight, blueA), _mm256_shuffle_epi8(weight, greenA));
        pairB = blueGreen(c1, c3, stepG, stepB, _mm256_shuffle_epi8(weight, blueB), _mm256_shuffle_epi8(weight, greenB));
      }
      // Red step on all four pixels, which come out in their own order (0 1 | 2 3).
      const __m256i low = _mm256_unpacklo_epi64(pairA, pairB), high = _mm256_unpackhi_epi64(pairA, pairB);
      const __m256i looked =
          _mm256_add_epi16(low, _mm256_mulhrs_epi16(_mm256_sub_epi16(high, low), _mm256_shuffle_epi8(weight, red)));
      const __m256i clamped = _mm256_min_epi16(_mm256_max_epi16(looked, zero), cubeOne);

      // The source pixels again, for the mix and the alpha (from the cache).
      const __m128i pixels = step == 1 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(s))
                                       : _mm_i32gather_epi32(reinterpret_cast<const int *>(s), gatherSteps, 4);
      __m256i words;
      if constexpr (Full) {
        words = _mm256_mulhrs_epi16(clamped, to8);
      } else {
        words = mixedWords(clamped, _mm256_cvtepu8_epi16(pixels), *a.mix);
      }
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
      __m128i out = _mm_or_si128(_mm256_castsi256_si128(bytes), alphaMask);
      if constexpr (!Opaque) {
        const __m128i alpha = _mm_and_si128(pixels, alphaMask);
        seenAlpha = _mm_or_si128(seenAlpha, _mm_xor_si128(alpha, alphaMask));
        out = _mm_andnot_si128(_mm_cmpeq_epi32(alpha, _mm_setzero_si128()),
                               _mm_or_si128(_mm256_castsi256_si128(bytes), alpha));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i *>(target + x), out);
    }
  }
  const SrgbRowArgs rest{s, step, width - x, target + x, Opaque, a.cube, a.mix};
  return srgbRowPlain<Full>(rest) || !_mm_testz_si128(seenAlpha, seenAlpha);
}

// On the blue layers, eight pixels per step. Only green and red need a cell and a weight (blue's
// level picks the layer), so those are worked out for eight pixels at once, two lanes each; the
// four pairs of pixels read from the layers are 0 | 4, 1 | 5, 2 | 6 and 3 | 7 (one per half),
// which the red step and the packing bring back in order without crossing the halves. The
// arithmetic is the version above's, lane for lane; the pixels left at the end of a row go
// through it. InRange: the table needs no clamping.
template <bool Full, bool Opaque, bool InRange>
__attribute__((target("avx2"))) bool srgbRowLayersAvx2(const SrgbRowArgs &a) {
  const SrgbCube &cube = *a.cube;
  const int n = cube.dimension, side = cube.side;
  const std::int16_t *data = cube.blueLayers.data();
  const std::ptrdiff_t stepG = std::ptrdiff_t(4) * side;
  const __m256i scale = _mm256_set1_epi16(short(n - 1));
  const __m256i lowByte = _mm256_set1_epi32(0xff);
  const __m256i greenRed = _mm256_setr_epi8(1, -1, 2, -1, 5, -1, 6, -1, 9, -1, 10, -1, 13, -1, 14, -1, 1, -1, 2, -1, 5, -1,
                                            6, -1, 9, -1, 10, -1, 13, -1, 14, -1);
  // Table steps: green's cell and red's cell (the words of each pixel's lane), blue's level.
  const __m256i greenRedStep = _mm256_set1_epi32(int(std::uint32_t(4) << 16 | std::uint32_t(4 * side)));
  const __m256i blueStep = _mm256_set1_epi32(4 * side * side);  // below 32768 for cubes with layers
  // The weights are green and red per pixel, pixels 0-3 in the low half and 4-7 in the high one:
  // pixel k's green weight spread over eight lanes, and two pixels' red weights over four each.
  const __m256i greenOf[4] = {_mm256_set1_epi16(0x0100), _mm256_set1_epi16(0x0504), _mm256_set1_epi16(0x0908),
                              _mm256_set1_epi16(0x0d0c)};
  const __m256i redOf01 = _mm256_setr_epi8(2, 3, 2, 3, 2, 3, 2, 3, 6, 7, 6, 7, 6, 7, 6, 7, 2, 3, 2, 3, 2, 3, 2, 3, 6, 7,
                                           6, 7, 6, 7, 6, 7);
  const __m256i redOf23 = _mm256_setr_epi8(10, 11, 10, 11, 10, 11, 10, 11, 14, 15, 14, 15, 14, 15, 14, 15, 10, 11, 10,
                                           11, 10, 11, 10, 11, 14, 15, 14, 15, 14, 15, 14, 15);
  const __m256i zero = _mm256_setzero_si256(), cubeOne = _mm256_set1_epi16(kCubeOne), to8 = _mm256_set1_epi16(kCubeTo8);
  const __m256i alphaMask = _mm256_set1_epi32(int(0xff000000u));
  const __m256i gatherSteps = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(int(a.step)));
  __m256i seenAlpha = _mm256_setzero_si256();  // any bits set: some alpha is not 255
  const std::ptrdiff_t step = a.step;
  const int width = a.width;
  std::uint32_t *const target = a.out;
  const std::uint32_t *s = a.source;
  // In runs, as above: first the places and weights of every group, then the reads.
  constexpr int kRun = 64;
  alignas(32) std::int32_t offsetRun[kRun];
  alignas(32) __m256i weightRun[kRun / 8];
  int x = 0;
  while (x + 8 <= width) {
    const int groups = std::min(kRun, width - x) / 8;
    const std::uint32_t *const runStart = s;
    for (int g = 0; g < groups; ++g, s += 8 * step) {
      const __m256i pixels = step == 1 ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s))
                                       : _mm256_i32gather_epi32(reinterpret_cast<const int *>(s), gatherSteps, 4);
      // Green and red levels, two words per pixel; cell and weight of each.
      const __m256i cell = gridCells(_mm256_shuffle_epi8(pixels, greenRed), scale, &weightRun[g]);
      const __m256i offset = _mm256_add_epi32(_mm256_madd_epi16(cell, greenRedStep),
                                              _mm256_madd_epi16(_mm256_and_si256(pixels, lowByte), blueStep));
      _mm256_store_si256(reinterpret_cast<__m256i *>(offsetRun + 8 * g), offset);
    }
    s = runStart;
    for (int g = 0; g < groups; ++g, x += 8, s += 8 * step) {
      const __m256i weight = weightRun[g];
      const std::int32_t *o = offsetRun + 8 * g;
      __m256i pair[4];  // pixels k | k + 4, the two corners along red of each
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k)
        pair[k] = green(data + o[k], data + o[k + 4], stepG, _mm256_shuffle_epi8(weight, greenOf[k]));
      // Red step: pixels 0, 1 | 4, 5 and 2, 3 | 6, 7.
      __m256i looked[2];
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        const __m256i low = _mm256_unpacklo_epi64(pair[2 * h], pair[2 * h + 1]);
        const __m256i high = _mm256_unpackhi_epi64(pair[2 * h], pair[2 * h + 1]);
        const __m256i w = _mm256_shuffle_epi8(weight, h == 0 ? redOf01 : redOf23);
        looked[h] = _mm256_add_epi16(low, _mm256_mulhrs_epi16(_mm256_sub_epi16(high, low), w));
        if constexpr (!InRange) looked[h] = _mm256_min_epi16(_mm256_max_epi16(looked[h], zero), cubeOne);
      }
      const __m256i pixels = Full && Opaque ? zero
                             : step == 1    ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s))
                                            : _mm256_i32gather_epi32(reinterpret_cast<const int *>(s), gatherSteps, 4);
      __m256i words[2];
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        if constexpr (Full) {
          words[h] = _mm256_mulhrs_epi16(looked[h], to8);
        } else {
          // The source levels in the same order as the looked colours.
          const __m256i source = h == 0 ? _mm256_unpacklo_epi8(pixels, zero) : _mm256_unpackhi_epi8(pixels, zero);
          words[h] = mixedWords(looked[h], source, *a.mix);
        }
      }
      const __m256i bytes = _mm256_packus_epi16(words[0], words[1]);  // pixels 0-3 | 4-7
      __m256i out = _mm256_or_si256(bytes, alphaMask);
      if constexpr (!Opaque) {
        const __m256i alpha = _mm256_and_si256(pixels, alphaMask);
        seenAlpha = _mm256_or_si256(seenAlpha, _mm256_xor_si256(alpha, alphaMask));
        out = _mm256_andnot_si256(_mm256_cmpeq_epi32(alpha, zero), _mm256_or_si256(bytes, alpha));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(target + x), out);
    }
  }
  const SrgbRowArgs rest{s, step, width - x, target + x, Opaque, a.cube, a.mix};
  return srgbRowAvx2<Full, Opaque, true>(rest) || !_mm256_testz_si256(seenAlpha, seenAlpha);
}

// GCC's 512-bit intrinsics start some results from an undefined vector, which its warnings take
// for an uninitialised variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// Cells and weights as gridCells, for thirty-two levels.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i gridCells512(__m512i level, __m512i scale,
                                                                                      __m512i *weight) {
  const __m512i divide255 = _mm512_set1_epi16(short(0x8081));
  const __m512i t = _mm512_mullo_epi16(level, scale);
  const __m512i cell = _mm512_srli_epi16(_mm512_mulhi_epu16(t, divide255), 7);
  const __m512i rest = _mm512_slli_epi16(_mm512_sub_epi16(t, _mm512_mullo_epi16(cell, _mm512_set1_epi16(255))), 7);
  *weight = _mm512_add_epi16(
      rest, _mm512_srli_epi16(_mm512_mulhi_epu16(_mm512_add_epi16(rest, _mm512_set1_epi16(127)), divide255), 7));
  return cell;
}

// The same sixteen bytes in each quarter.
template <typename... Bytes>
__attribute__((target("avx512f"), always_inline)) inline __m512i everyQuarter(Bytes... bytes) {
  static_assert(sizeof...(Bytes) == 16);
  const std::uint8_t b[16] = {std::uint8_t(bytes)...};
  int words[4];
  std::memcpy(words, b, sizeof words);
  return _mm512_setr4_epi32(words[0], words[1], words[2], words[3]);
}

// Sixteen lanes at each of p[0] ... p[3], in the four quarters.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i loadQuad(const std::int16_t *const p[4],
                                                                                  std::ptrdiff_t offset) {
  const auto at = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p[i] + offset)); };
  const __m512i low = _mm512_inserti32x4(_mm512_zextsi128_si512(at(0)), at(1), 1);
  return _mm512_inserti32x4(_mm512_inserti32x4(low, at(2), 2), at(3), 3);
}

// mixedWords for eight pixels, four per pair of quarters as there.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i mixedWords512(__m512i looked, __m512i level,
                                                                                       const SrgbMix &mix) {
  const __m512i half = _mm512_set1_epi16(short((1 << mix.shift) >> 1)), rowStep = _mm512_set1_epi32(1 | mix.columns << 16);
  const __m512i lowByte = _mm512_set1_epi32(0xff);
  constexpr __mmask16 colourLanes = 0x7777;
  const __m512i column = _mm512_srl_epi16(_mm512_add_epi16(looked, half), _mm_cvtsi32_si128(mix.shift));
  const __m512i indexA = _mm512_madd_epi16(_mm512_unpacklo_epi16(column, level), rowStep);
  const __m512i indexB = _mm512_madd_epi16(_mm512_unpackhi_epi16(column, level), rowStep);
  const int *table = reinterpret_cast<const int *>(mix.table.data());
  const __m512i zero = _mm512_setzero_si512();
  const __m512i mixedA = _mm512_mask_i32gather_epi32(zero, colourLanes, indexA, table, 1);
  const __m512i mixedB = _mm512_mask_i32gather_epi32(zero, colourLanes, indexB, table, 1);
  return _mm512_packus_epi32(_mm512_and_si512(mixedA, lowByte), _mm512_and_si512(mixedB, lowByte));
}

// The version above on 512-bit vectors, sixteen pixels per step: each quarter of a vector does
// what a half does there, for pixels 4j ... 4j + 3 of the step (j the quarter), so the arithmetic
// is the same lane by lane. The pixels left at the end of a row go through the version above.
template <bool Full, bool Opaque, bool InRange>
__attribute__((target("avx512f,avx512bw"))) bool srgbRowLayersAvx512(const SrgbRowArgs &a) {
  const SrgbCube &cube = *a.cube;
  const int n = cube.dimension, side = cube.side;
  const std::int16_t *data = cube.blueLayers.data();
  const std::ptrdiff_t stepG = std::ptrdiff_t(4) * side;
  const __m512i scale = _mm512_set1_epi16(short(n - 1));
  const __m512i lowByte = _mm512_set1_epi32(0xff);
  const __m512i greenRed = everyQuarter(1, -1, 2, -1, 5, -1, 6, -1, 9, -1, 10, -1, 13, -1, 14, -1);
  const __m512i greenRedStep = _mm512_set1_epi32(int(std::uint32_t(4) << 16 | std::uint32_t(4 * side)));
  const __m512i blueStep = _mm512_set1_epi32(4 * side * side);
  const __m512i greenOf[4] = {_mm512_set1_epi16(0x0100), _mm512_set1_epi16(0x0504), _mm512_set1_epi16(0x0908),
                              _mm512_set1_epi16(0x0d0c)};
  const __m512i redOf01 = everyQuarter(2, 3, 2, 3, 2, 3, 2, 3, 6, 7, 6, 7, 6, 7, 6, 7);
  const __m512i redOf23 = everyQuarter(10, 11, 10, 11, 10, 11, 10, 11, 14, 15, 14, 15, 14, 15, 14, 15);
  const __m512i zero = _mm512_setzero_si512(), cubeOne = _mm512_set1_epi16(kCubeOne), to8 = _mm512_set1_epi16(kCubeTo8);
  const __m512i alphaMask = _mm512_set1_epi32(int(0xff000000u));
  const __m512i gatherSteps = _mm512_mullo_epi32(
      _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), _mm512_set1_epi32(int(a.step)));
  __m512i seenAlpha = _mm512_setzero_si512();  // any bits set: some alpha is not 255
  const std::ptrdiff_t step = a.step;
  const int width = a.width;
  std::uint32_t *const target = a.out;
  const std::uint32_t *s = a.source;
  constexpr int kRun = 64;
  alignas(64) std::int32_t offsetRun[kRun];
  alignas(64) __m512i weightRun[kRun / 16];
  int x = 0;
  while (x + 16 <= width) {
    const int groups = std::min(kRun, width - x) / 16;
    const std::uint32_t *const runStart = s;
    for (int g = 0; g < groups; ++g, s += 16 * step) {
      const __m512i pixels = step == 1 ? _mm512_loadu_si512(s) : _mm512_i32gather_epi32(gatherSteps, s, 4);
      const __m512i cell = gridCells512(_mm512_shuffle_epi8(pixels, greenRed), scale, &weightRun[g]);
      const __m512i offset = _mm512_add_epi32(_mm512_madd_epi16(cell, greenRedStep),
                                              _mm512_madd_epi16(_mm512_and_si512(pixels, lowByte), blueStep));
      _mm512_store_si512(offsetRun + 16 * g, offset);
    }
    s = runStart;
    for (int g = 0; g < groups; ++g, x += 16, s += 16 * step) {
      const __m512i weight = weightRun[g];
      const std::int32_t *o = offsetRun + 16 * g;
      __m512i quad[4];  // pixels k, k + 4, k + 8 and k + 12, the two corners along red of each
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        const std::int16_t *const p[4] = {data + o[k], data + o[k + 4], data + o[k + 8], data + o[k + 12]};
        const __m512i m0 = loadQuad(p, 0), m1 = loadQuad(p, stepG);
        quad[k] = _mm512_add_epi16(m0, _mm512_mulhrs_epi16(_mm512_sub_epi16(m1, m0), _mm512_shuffle_epi8(weight, greenOf[k])));
      }
      __m512i looked[2];
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        const __m512i low = _mm512_unpacklo_epi64(quad[2 * h], quad[2 * h + 1]);
        const __m512i high = _mm512_unpackhi_epi64(quad[2 * h], quad[2 * h + 1]);
        const __m512i w = _mm512_shuffle_epi8(weight, h == 0 ? redOf01 : redOf23);
        looked[h] = _mm512_add_epi16(low, _mm512_mulhrs_epi16(_mm512_sub_epi16(high, low), w));
        if constexpr (!InRange) looked[h] = _mm512_min_epi16(_mm512_max_epi16(looked[h], zero), cubeOne);
      }
      const __m512i pixels = Full && Opaque ? zero
                             : step == 1    ? _mm512_loadu_si512(s)
                                            : _mm512_i32gather_epi32(gatherSteps, s, 4);
      __m512i words[2];
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        if constexpr (Full) {
          words[h] = _mm512_mulhrs_epi16(looked[h], to8);
        } else {
          const __m512i source = h == 0 ? _mm512_unpacklo_epi8(pixels, zero) : _mm512_unpackhi_epi8(pixels, zero);
          words[h] = mixedWords512(looked[h], source, *a.mix);
        }
      }
      const __m512i bytes = _mm512_packus_epi16(words[0], words[1]);  // pixels 4j ... 4j + 3 in quarter j
      __m512i out = _mm512_or_si512(bytes, alphaMask);
      if constexpr (!Opaque) {
        const __m512i alpha = _mm512_and_si512(pixels, alphaMask);
        seenAlpha = _mm512_or_si512(seenAlpha, _mm512_xor_si512(alpha, alphaMask));
        out = _mm512_maskz_mov_epi32(_mm512_test_epi32_mask(alpha, alpha), _mm512_or_si512(bytes, alpha));
      }
      _mm512_storeu_si512(target + x, out);
    }
  }
  const SrgbRowArgs rest{s, step, width - x, target + x, Opaque, a.cube, a.mix};
  return srgbRowLayersAvx2<Full, Opaque, InRange>(rest) || _mm512_test_epi32_mask(seenAlpha, seenAlpha) != 0;
}

#pragma GCC diagnostic pop

template <bool Full>
bool srgbRowBaseline(const SrgbRowArgs &a) {
  return srgbRowPlain<Full>(a);
}

using SrgbRowFunction = bool (*)(const SrgbRowArgs &);

SrgbRowFunction srgbRow(bool full, bool opaque, bool layers, bool inRange) {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  const int bits = vectorBits();
  if (!avx2 || bits < 256) return full ? &srgbRowBaseline<true> : &srgbRowBaseline<false>;
  if (layers && avx512 && bits >= 512) {
    if (inRange) {
      if (full) return opaque ? &srgbRowLayersAvx512<true, true, true> : &srgbRowLayersAvx512<true, false, true>;
      return opaque ? &srgbRowLayersAvx512<false, true, true> : &srgbRowLayersAvx512<false, false, true>;
    }
    if (full) return opaque ? &srgbRowLayersAvx512<true, true, false> : &srgbRowLayersAvx512<true, false, false>;
    return opaque ? &srgbRowLayersAvx512<false, true, false> : &srgbRowLayersAvx512<false, false, false>;
  }
  if (layers) {
    if (inRange) {
      if (full) return opaque ? &srgbRowLayersAvx2<true, true, true> : &srgbRowLayersAvx2<true, false, true>;
      return opaque ? &srgbRowLayersAvx2<false, true, true> : &srgbRowLayersAvx2<false, false, true>;
    }
    if (full) return opaque ? &srgbRowLayersAvx2<true, true, false> : &srgbRowLayersAvx2<true, false, false>;
    return opaque ? &srgbRowLayersAvx2<false, true, false> : &srgbRowLayersAvx2<false, false, false>;
  }
  if (full) return opaque ? &srgbRowAvx2<true, true, false> : &srgbRowAvx2<true, false, false>;
  return opaque ? &srgbRowAvx2<false, true, false> : &srgbRowAvx2<false, false, false>;
}

void checkCube(const ColorCube &cube) {
  if (!cube.data || cube.dimension < kMinColorCubeDimension || cube.dimension > kMaxColorCubeDimension)
    qFatal("applyColorCube: the cube is not usable (dimension %d)", cube.dimension);
}

// Runs the 8-bit pass over an upright walk of source into the rows of target; whether any pixel
// is translucent.
bool srgbPass(const std::uint32_t *source, const UprightWalk &walk, bool opaque, uchar *target,
              std::ptrdiff_t targetLine, const SrgbCube &cube, const SrgbMix &mix) {
  const SrgbRowFunction row = srgbRow(mix.full, opaque, !cube.blueLayers.empty(), cube.inRange);
  std::atomic<bool> translucent{false};
  // Chunks of at least 65 536 pixels (about 0.1 ms): a band of a few rows, as the exporter hands
  // over, runs on its own thread, where waking other threads would cost more than it gives.
  dispatch::parallelFor(
      0, walk.height,
      [&](int begin, int end) {
        bool seen = false;
        for (int y = begin; y < end; ++y) {
          const SrgbRowArgs args{source + walk.origin + std::ptrdiff_t(y) * walk.dy, walk.dx, walk.width,
                                 reinterpret_cast<std::uint32_t *>(target + std::ptrdiff_t(y) * targetLine), opaque,
                                 &cube, &mix};
          seen = row(args) || seen;
        }
        if (seen) translucent.store(true, std::memory_order_relaxed);
      },
      std::max(1, 65536 / std::max(1, walk.width)));
  return translucent.load();
}

}  // namespace

PreparedColorCube::PreparedColorCube(const ColorCube &cube) : cube_(cube) { checkCube(cube); }

PreparedColorCube::~PreparedColorCube() = default;

const SrgbCube *PreparedColorCube::srgbCube(bool *outOfRange) const {
  std::lock_guard lock(mutex_);
  if (!srgb_ && !outOfRange_) {
    try {
      auto made = std::make_unique<SrgbCube>();
      if (fillSrgbCube(cube_, *made)) {
        srgb_ = std::move(made);
        ++preparations_;
      } else {
        outOfRange_ = true;
      }
    } catch (const std::bad_alloc &) {
      // Nothing kept: the next picture tries again.
    }
  }
  *outOfRange = outOfRange_;
  return srgb_.get();
}

int PreparedColorCube::preparations() const {
  std::lock_guard lock(mutex_);
  return preparations_;
}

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

bool applyColorCube(const QImage &source, QImage &target, const PreparedColorCube &prepared, float amount) {
  if (target.size() != source.size())
    qFatal("applyColorCube: target %dx%d for a source of %dx%d", target.width(), target.height(), source.width(),
           source.height());
  if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32)
    qFatal("applyColorCube: frames must be RGB32 or ARGB32");
  if (source.isNull()) return true;
  bool outOfRange = false;
  const SrgbCube *srgb = prepared.srgbCube(&outOfRange);
  if (outOfRange) {
    const Image looked = applyColorCube(Image(source), prepared, amount);
    if (looked.isNull()) return false;
    const QImage pixels = looked.pixels();
    for (int y = 0; y < source.height(); ++y)
      std::memcpy(target.scanLine(y), pixels.constScanLine(y), std::size_t(source.width()) * 4);
    return true;
  }
  const std::shared_ptr<const SrgbMix> mix = srgb ? srgbMix(amount) : nullptr;
  if (!mix) return false;
  // Read before writing: target may be source itself, and bits() must not detach it first.
  const auto *bits = reinterpret_cast<const std::uint32_t *>(source.constBits());
  srgbPass(bits, uprightWalk(source, ImageOrientation::Up), source.format() == QImage::Format_RGB32, target.bits(),
           target.bytesPerLine(), *srgb, *mix);
  return true;
}

Image applyColorCube(const Image &source, const PreparedColorCube &prepared, float amount) {
  const ColorCube &cube = prepared.cube();
  if (source.isNull()) return {};
  bool outOfRange = false;
  const SrgbCube *srgb = prepared.srgbCube(&outOfRange);
  if (outOfRange) {
    FloatImage linear = toLinear(source);
    if (linear.isNull()) return {};
    applyColorCube(linear, linear, cube, amount);
    const Image looked = fromLinear(linear);
    return Image(looked.pixels(), ImageOrientation::Up, 1.0, source.colorProfile());
  }
  const std::shared_ptr<const SrgbMix> mix = srgb ? srgbMix(amount) : nullptr;
  if (!mix) return {};
  QImage pixels = source.pixels();
  if (pixels.format() != QImage::Format_RGB32 && pixels.format() != QImage::Format_ARGB32)
    pixels = pixels.convertToFormat(QImage::Format_ARGB32);
  if (pixels.isNull()) return {};
  const UprightWalk walk = uprightWalk(pixels, source.orientation());
  QImage out = pooledArgb32(walk.width, walk.height);
  if (out.isNull()) return {};
  const bool translucent = srgbPass(reinterpret_cast<const std::uint32_t *>(pixels.constBits()), walk,
                                    pixels.format() == QImage::Format_RGB32, out.bits(), out.bytesPerLine(), *srgb, *mix);
  if (!translucent) out.reinterpretAsFormat(QImage::Format_RGB32);
  return Image(std::move(out), ImageOrientation::Up, 1.0, source.colorProfile());
}

bool applyColorCube(const QImage &source, QImage &target, const ColorCube &cube, float amount) {
  checkCube(cube);
  const PreparedColorCube prepared(cube);
  return applyColorCube(source, target, prepared, amount);
}

Image applyColorCube(const Image &source, const ColorCube &cube, float amount) {
  checkCube(cube);
  const PreparedColorCube prepared(cube);
  return applyColorCube(source, prepared, amount);
}

}  // namespace platform
