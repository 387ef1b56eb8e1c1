#include "platform/media/WideColour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include <immintrin.h>

#include "platform/image/VectorWidth.h"
#include "platform/media/FFmpeg.h"

namespace platform::media {

bool isWideColour(int colorspace, int primaries, int transfer) {
  return colorspace == AVCOL_SPC_BT2020_NCL || colorspace == AVCOL_SPC_BT2020_CL || primaries == AVCOL_PRI_BT2020 ||
         transfer == AVCOL_TRC_ARIB_STD_B67 || transfer == AVCOL_TRC_SMPTE2084;
}

bool isWideColour(const AVFrame *frame) {
  return frame && isWideColour(frame->colorspace, frame->color_primaries, frame->color_trc);
}

bool usesBt2020Matrix(const AVFrame *frame) {
  return frame->colorspace == AVCOL_SPC_BT2020_NCL || frame->colorspace == AVCOL_SPC_BT2020_CL;
}

WideColours wideColoursOf(const AVFrame *frame) {
  WideColours colours;
  colours.bt2020Primaries = frame->color_primaries == AVCOL_PRI_BT2020 ||
                            (frame->color_primaries == AVCOL_PRI_UNSPECIFIED && usesBt2020Matrix(frame));
  colours.transfer = frame->color_trc == AVCOL_TRC_ARIB_STD_B67 ? WideTransfer::Hlg
                     : frame->color_trc == AVCOL_TRC_SMPTE2084  ? WideTransfer::Pq
                                                                : WideTransfer::Standard;
  return colours;
}

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix multiply(const Matrix &a, const Matrix &b) {
  Matrix m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
  return m;
}

Matrix inverse(const Matrix &m) {
  const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
               h = m[2][1], i = m[2][2];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return {{{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
           {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
           {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

// Linear RGB of the primaries (x, y of red, green, blue) to XYZ, with the D65 white at Y = 1.
Matrix rgbToXyz(const double (&xy)[3][2]) {
  Matrix p{};
  for (int c = 0; c < 3; ++c) {
    const double x = xy[c][0], y = xy[c][1];
    p[0][c] = x / y;
    p[1][c] = 1;
    p[2][c] = (1 - x - y) / y;
  }
  const double wx = 0.3127, wy = 0.3290;
  const double white[3] = {wx / wy, 1, (1 - wx - wy) / wy};
  const Matrix pi = inverse(p);
  double s[3];
  for (int i = 0; i < 3; ++i) s[i] = pi[i][0] * white[0] + pi[i][1] * white[1] + pi[i][2] * white[2];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) p[r][c] *= s[c];
  return p;
}

// Linear BT.2020 RGB to linear BT.709 RGB.
const Matrix &bt2020ToBt709() {
  static const Matrix m = [] {
    const double bt709[3][2] = {{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}};
    const double bt2020[3][2] = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};
    return multiply(inverse(rgbToXyz(bt709)), rgbToXyz(bt2020));
  }();
  return m;
}

// HLG's reference white and the display its OOTF is taken for, in cd/m2.
constexpr double kReferenceWhite = 203.0;
constexpr double kHlgDisplayPeak = 1000.0;
constexpr double kHlgSystemGamma = 1.2;
// Where the highlights' shoulder starts, relative to reference white.
constexpr double kKnee = 0.8;

// Scene light (0 ... 1) of an HLG signal.
double hlgToScene(double v) {
  constexpr double a = 0.17883277, b = 1 - 4 * a, c = 0.55991073;
  return v <= 0.5 ? v * v / 3 : (std::exp((v - c) / a) + b) / 12;
}

// Display light in cd/m2 of a PQ signal.
double pqToNits(double v) {
  constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                   c3 = 2392.0 / 4096 * 32;
  const double p = std::pow(v, 1 / m2);
  return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// The highlights' shoulder: the identity up to the knee, then a curve with the same slope there
// that rises ever slower towards 1.
double shoulder(double m) {
  if (m <= kKnee) return m;
  const double t = (m - kKnee) / (1 - kKnee);
  return kKnee + (1 - kKnee) * t / (1 + t);
}

}  // namespace

void wideToPicture(WideColours colours, const double in[3], double out[3]) {
  // Signals within 0 ... 1; a signal that is not a number is taken as 0.
  double signal[3];
  for (int c = 0; c < 3; ++c) signal[c] = in[c] >= 0 ? std::min(in[c], 1.0) : 0.0;
  double light[3];
  switch (colours.transfer) {
    case WideTransfer::Standard:
      for (int c = 0; c < 3; ++c) light[c] = std::pow(signal[c], 2.4);
      break;
    case WideTransfer::Hlg: {
      double scene[3];
      for (int c = 0; c < 3; ++c) scene[c] = hlgToScene(signal[c]);
      const double luminance = colours.bt2020Primaries
                                   ? 0.2627 * scene[0] + 0.6780 * scene[1] + 0.0593 * scene[2]
                                   : 0.2126 * scene[0] + 0.7152 * scene[1] + 0.0722 * scene[2];
      const double gain = kHlgDisplayPeak / kReferenceWhite * std::pow(luminance, kHlgSystemGamma - 1);
      for (int c = 0; c < 3; ++c) light[c] = gain * scene[c];
      break;
    }
    case WideTransfer::Pq:
      for (int c = 0; c < 3; ++c) light[c] = pqToNits(signal[c]) / kReferenceWhite;
      break;
  }
  if (colours.bt2020Primaries) {
    const Matrix &m = bt2020ToBt709();
    const double r = light[0], g = light[1], b = light[2];
    for (int c = 0; c < 3; ++c) light[c] = m[c][0] * r + m[c][1] * g + m[c][2] * b;
  }
  for (double &v : light) v = std::max(v, 0.0);
  if (colours.transfer == WideTransfer::Standard) {
    for (double &v : light) v = std::min(v, 1.0);
  } else {
    const double largest = std::max({light[0], light[1], light[2]});
    if (largest > kKnee) {
      const double scale = shoulder(largest) / largest;
      for (double &v : light) v *= scale;
    }
  }
  for (int c = 0; c < 3; ++c) out[c] = std::pow(light[c], 1 / 2.4);
}

WideColourTable::WideColourTable(WideColours colours) : colours_(colours) {
  toLight_.resize(65536);
  for (int v = 0; v < 65536; ++v) {
    const double signal = v / 65535.0;
    switch (colours.transfer) {
      case WideTransfer::Standard: toLight_[size_t(v)] = float(std::pow(signal, 2.4)); break;
      case WideTransfer::Hlg: toLight_[size_t(v)] = float(hlgToScene(signal)); break;
      case WideTransfer::Pq: toLight_[size_t(v)] = float(pqToNits(signal) / kReferenceWhite); break;
    }
  }
  if (colours.transfer == WideTransfer::Hlg) {
    hlgGain_.resize(kRootSteps + 1);
    for (int i = 0; i <= kRootSteps; ++i) {
      const double luminance = std::pow(double(i) / kRootSteps, 2);
      hlgGain_[size_t(i)] = float(kHlgDisplayPeak / kReferenceWhite * std::pow(luminance, kHlgSystemGamma - 1));
    }
    const double bt2020[3] = {0.2627, 0.6780, 0.0593}, bt709[3] = {0.2126, 0.7152, 0.0722};
    for (int c = 0; c < 3; ++c) luminance_[c] = float(colours.bt2020Primaries ? bt2020[c] : bt709[c]);
  }
  if (colours.bt2020Primaries) {
    const Matrix &m = bt2020ToBt709();
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) matrix_[3 * r + c] = float(m[r][c]);
  }
  // Each step of the encoding's table spans the floats whose bits agree down to the tenth bit of
  // the mantissa, a 1/1024 part of the light; its code is the one of the step's middle.
  toCode_.resize(kCodeSteps + 1);
  for (int i = 0; i <= kCodeSteps; ++i) {
    const std::uint32_t bits = kSmallestLightBits + (std::uint32_t(i) << kCodeShift) + (1u << (kCodeShift - 1));
    float light;
    std::memcpy(&light, &bits, sizeof light);
    toCode_[size_t(i)] = std::uint32_t(std::lround(255 * std::pow(std::min(double(light), 1.0), 1 / 2.4)));
  }
}

const WideColourTable &WideColourTable::forColours(WideColours colours) {
  static std::mutex mutex;
  static std::unique_ptr<WideColourTable> tables[2][3];
  std::lock_guard lock(mutex);
  std::unique_ptr<WideColourTable> &table = tables[colours.bt2020Primaries ? 1 : 0][int(colours.transfer)];
  if (!table) table.reset(new WideColourTable(colours));
  return *table;
}

// What the row loop reads, gathered so that the loop's variants share one body.
struct WideColourTable::Tables {
  const float *toLight, *hlgGain;
  const std::uint32_t *toCode;
  float m[9], lum[3];
};

namespace {

// The index of a value's square root in a table of kRootSteps steps over 0 ... 1.
__attribute__((always_inline)) inline int rootIndex(float v) {
  constexpr float steps = WideColourTable::kRootSteps;
  return int(std::sqrt(std::min(v, 1.0f)) * steps + 0.5f);
}

// The index of light (0 ... 1, clamped) in the encoding's table: the high bits of the float.
__attribute__((always_inline)) inline int codeIndex(float v) {
  float smallest;
  std::memcpy(&smallest, &WideColourTable::kSmallestLightBits, sizeof smallest);
  const float clamped = std::min(1.0f, std::max(smallest, v));  // in this order, a NaN is the smallest
  std::uint32_t bits;
  std::memcpy(&bits, &clamped, sizeof bits);
  return int((bits - WideColourTable::kSmallestLightBits) >> WideColourTable::kCodeShift);
}

// The pixels of a row, one at a time.
template <WideTransfer transfer, bool convert>
__attribute__((always_inline)) inline void mapPixels(const WideColourTable::Tables &t, const std::uint16_t *in,
                                                     int width, std::uint32_t *out) {
  for (int x = 0; x < width; ++x) {
    float r = t.toLight[in[4 * x + 2]], g = t.toLight[in[4 * x + 1]], b = t.toLight[in[4 * x]];
    if constexpr (transfer == WideTransfer::Hlg) {
      const float gain = t.hlgGain[rootIndex(t.lum[0] * r + t.lum[1] * g + t.lum[2] * b)];
      r *= gain;
      g *= gain;
      b *= gain;
    }
    if constexpr (convert) {
      // Each row of the matrix adds up to 1 (white stays white), so each result is its own
      // channel plus the others' differences from it: exactly the same for a grey.
      const float r0 = r, g0 = g, b0 = b;
      r = r0 + t.m[1] * (g0 - r0) + t.m[2] * (b0 - r0);
      g = g0 + t.m[3] * (r0 - g0) + t.m[5] * (b0 - g0);
      b = b0 + t.m[6] * (r0 - b0) + t.m[7] * (g0 - b0);
    }
    r = std::max(r, 0.0f);
    g = std::max(g, 0.0f);
    b = std::max(b, 0.0f);
    if constexpr (transfer != WideTransfer::Standard) {
      // The shoulder over the largest of the three, as in shoulder(): below the knee the scale
      // is knee / knee, exactly 1.
      constexpr float knee = float(kKnee);
      const float largest = std::max(r, std::max(g, b));
      const float over = std::max(largest - knee, 0.0f) * (1 / (1 - knee));
      const float rolled = knee + (1 - knee) * over / (1 + over);
      const float scale = rolled / std::max(largest, knee);
      r *= scale;
      g *= scale;
      b *= scale;
    }
    out[x] = 0xff000000u | t.toCode[codeIndex(r)] << 16 | t.toCode[codeIndex(g)] << 8 | t.toCode[codeIndex(b)];
  }
}

template <WideTransfer transfer, bool convert>
void mapPixelsBaseline(const WideColourTable::Tables &t, const std::uint16_t *in, int width, std::uint32_t *out) {
  mapPixels<transfer, convert>(t, in, width, out);
}

// rootIndex of eight values.
__attribute__((target("avx2"), always_inline)) inline __m256i rootIndex8(__m256 v) {
  const __m256 steps = _mm256_set1_ps(float(WideColourTable::kRootSteps));
  return _mm256_cvttps_epi32(
      _mm256_add_ps(_mm256_mul_ps(_mm256_sqrt_ps(_mm256_min_ps(v, _mm256_set1_ps(1))), steps), _mm256_set1_ps(0.5f)));
}

// m times the difference of other from own, for eight values.
__attribute__((target("avx2"), always_inline)) inline __m256 term(float m, __m256 other, __m256 own) {
  return _mm256_mul_ps(_mm256_set1_ps(m), _mm256_sub_ps(other, own));
}

// codeIndex of eight values.
__attribute__((target("avx2"), always_inline)) inline __m256i codeIndex8(__m256 v) {
  const __m256i smallestBits = _mm256_set1_epi32(int(WideColourTable::kSmallestLightBits));
  // max_ps gives its second operand for a NaN.
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_castsi256_ps(smallestBits)), _mm256_set1_ps(1));
  return _mm256_srli_epi32(_mm256_sub_epi32(_mm256_castps_si256(clamped), smallestBits), WideColourTable::kCodeShift);
}

// The same arithmetic in the same order, eight pixels at a time, so that the results are the same
// to the bit; the pixels past the last eight go through the plain loop.
template <WideTransfer transfer, bool convert>
__attribute__((target("avx2"))) void mapPixelsAvx2(const WideColourTable::Tables &t, const std::uint16_t *in,
                                                   int width, std::uint32_t *out) {
  // Within each half: the two pixels' blues, greens, reds and alphas side by side.
  const __m256i byChannel = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                             10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  // The lanes below hold pixels 0, 1, 4, 5, 2, 3, 6, 7; this puts them back in order.
  const __m256i inOrder = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i p0 = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 4 * x)), byChannel);
    const __m256i p1 =
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 4 * x + 16)), byChannel);
    const __m256i blueGreen = _mm256_permute4x64_epi64(_mm256_unpacklo_epi32(p0, p1), 0xd8);
    const __m256i redAlpha = _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(p0, p1), 0xd8);
    __m256 b = _mm256_i32gather_ps(t.toLight, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(blueGreen)), 4);
    __m256 g = _mm256_i32gather_ps(t.toLight, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(blueGreen, 1)), 4);
    __m256 r = _mm256_i32gather_ps(t.toLight, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(redAlpha)), 4);
    if constexpr (transfer == WideTransfer::Hlg) {
      const __m256 luminance = _mm256_add_ps(
          _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(t.lum[0]), r), _mm256_mul_ps(_mm256_set1_ps(t.lum[1]), g)),
          _mm256_mul_ps(_mm256_set1_ps(t.lum[2]), b));
      const __m256 gain = _mm256_i32gather_ps(t.hlgGain, rootIndex8(luminance), 4);
      r = _mm256_mul_ps(r, gain);
      g = _mm256_mul_ps(g, gain);
      b = _mm256_mul_ps(b, gain);
    }
    if constexpr (convert) {
      const __m256 r0 = r, g0 = g, b0 = b;
      r = _mm256_add_ps(_mm256_add_ps(r0, term(t.m[1], g0, r0)), term(t.m[2], b0, r0));
      g = _mm256_add_ps(_mm256_add_ps(g0, term(t.m[3], r0, g0)), term(t.m[5], b0, g0));
      b = _mm256_add_ps(_mm256_add_ps(b0, term(t.m[6], r0, b0)), term(t.m[7], g0, b0));
    }
    r = _mm256_max_ps(r, zero);
    g = _mm256_max_ps(g, zero);
    b = _mm256_max_ps(b, zero);
    if constexpr (transfer != WideTransfer::Standard) {
      const __m256 knee = _mm256_set1_ps(float(kKnee)), rest = _mm256_set1_ps(1 - float(kKnee));
      const __m256 largest = _mm256_max_ps(r, _mm256_max_ps(g, b));
      const __m256 over = _mm256_mul_ps(_mm256_max_ps(_mm256_sub_ps(largest, knee), zero),
                                        _mm256_set1_ps(1 / (1 - float(kKnee))));
      const __m256 rolled =
          _mm256_add_ps(knee, _mm256_div_ps(_mm256_mul_ps(rest, over), _mm256_add_ps(one, over)));
      const __m256 scale = _mm256_div_ps(rolled, _mm256_max_ps(largest, knee));
      r = _mm256_mul_ps(r, scale);
      g = _mm256_mul_ps(g, scale);
      b = _mm256_mul_ps(b, scale);
    }
    const __m256i red = _mm256_i32gather_epi32(reinterpret_cast<const int *>(t.toCode), codeIndex8(r), 4);
    const __m256i green = _mm256_i32gather_epi32(reinterpret_cast<const int *>(t.toCode), codeIndex8(g), 4);
    const __m256i blue = _mm256_i32gather_epi32(reinterpret_cast<const int *>(t.toCode), codeIndex8(b), 4);
    const __m256i pixels = _mm256_or_si256(
        _mm256_or_si256(_mm256_set1_epi32(int(0xff000000u)), _mm256_slli_epi32(red, 16)),
        _mm256_or_si256(_mm256_slli_epi32(green, 8), blue));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), _mm256_permutevar8x32_epi32(pixels, inOrder));
  }
  if (x < width) mapPixelsBaseline<transfer, convert>(t, in + 4 * x, width - x, out + x);
}

using MapFn = void (*)(const WideColourTable::Tables &, const std::uint16_t *, int, std::uint32_t *);

template <WideTransfer transfer, bool convert>
MapFn mapFor() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && platform::vectorBits() >= 256 ? &mapPixelsAvx2<transfer, convert>
                                               : &mapPixelsBaseline<transfer, convert>;
}

}  // namespace

void WideColourTable::mapRow(const std::uint16_t *bgra64, int width, std::uint32_t *out) const {
  Tables t{toLight_.data(), hlgGain_.data(), toCode_.data(), {}, {}};
  std::copy(matrix_, matrix_ + 9, t.m);
  std::copy(luminance_, luminance_ + 3, t.lum);
  MapFn map = nullptr;
  switch (colours_.transfer) {
    case WideTransfer::Standard:
      map = colours_.bt2020Primaries ? mapFor<WideTransfer::Standard, true>() : mapFor<WideTransfer::Standard, false>();
      break;
    case WideTransfer::Hlg:
      map = colours_.bt2020Primaries ? mapFor<WideTransfer::Hlg, true>() : mapFor<WideTransfer::Hlg, false>();
      break;
    case WideTransfer::Pq:
      map = colours_.bt2020Primaries ? mapFor<WideTransfer::Pq, true>() : mapFor<WideTransfer::Pq, false>();
      break;
  }
  map(t, bgra64, width, out);
}

}  // namespace platform::media
