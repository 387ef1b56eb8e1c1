#include "effects/ParvolensFilter.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/image/VariableBlur.h"
#include "platform/image/VectorWidth.h"

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include <immintrin.h>

using platform::FloatImage;
using platform::LinearGradient;
using platform::RadialGradient;
using platform::Rgba;

std::optional<ParvolensType> parvolensTypeFromRawValue(int rawValue) {
  switch (rawValue) {
    case 0: return ParvolensType::rectangular;
    case 1: return ParvolensType::angular;
    default: return std::nullopt;
  }
}

// ---- the mask ----

namespace {

// The mask colours: opaque green and clear green (premultiplied, so clear green is all zero).
constexpr Rgba kOpaqueGreen{0.0f, 1.0f, 0.0f, 1.0f};
constexpr Rgba kClearGreen{0.0f, 0.0f, 0.0f, 0.0f};

inline float greenAt(const Rgba &c0, const Rgba &c1, float t) { return c0[1] + t * (c1[1] - c0[1]); }

}  // namespace

ParvolensMask ParvolensMask::linear(const LinearGradient &first, const LinearGradient &second) {
  ParvolensMask m;
  m.linear_ = true;
  m.first_ = first;
  m.second_ = second;
  m.firstRamp_ = first.ramp();
  m.secondRamp_ = second.ramp();
  return m;
}

ParvolensMask ParvolensMask::radial(const RadialGradient &gradient) {
  ParvolensMask m;
  m.linear_ = false;
  m.radial_ = gradient;
  return m;
}

namespace {

// The mask rows below run eight pixels per step on processors with 256-bit vectors. Each lane
// does the very operations of the one-pixel loop, in the same order (and without fused
// multiply-add, which would round differently), so both give the same floats; the maximum and
// minimum instructions take the zero (or the one) for NaN, as the comparisons do.
#define PARVO_MASK_WIDE __attribute__((target("avx2")))

bool hasWideVectors() { return platform::vectorBits() >= 256; }

// The green of a linear gradient at the positions base + i x step along a row, clamped to the
// gradient, written or added to out[i] for i in [begin, count).
template <bool Add>
void linearGreenSteps(float base, float step, float g0, float dg, int begin, int count, float *out) {
  for (int i = begin; i < count; ++i) {
    float t = base + float(i) * step;
    t = t > 0.0f ? t : 0.0f;
    t = t < 1.0f ? t : 1.0f;
    const float v = g0 + t * dg;
    out[i] = Add ? out[i] + v : v;
  }
}

template <bool Add>
PARVO_MASK_WIDE void linearGreenStepsWide(float base, float step, float g0, float dg, int count, float *out) {
  const __m256 vbase = _mm256_set1_ps(base), vstep = _mm256_set1_ps(step);
  const __m256 vg0 = _mm256_set1_ps(g0), vdg = _mm256_set1_ps(dg);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 fi = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), lanes));
    __m256 t = _mm256_add_ps(vbase, _mm256_mul_ps(fi, vstep));
    t = _mm256_min_ps(_mm256_max_ps(t, zero), one);
    __m256 v = _mm256_add_ps(vg0, _mm256_mul_ps(t, vdg));
    if (Add) v = _mm256_add_ps(_mm256_loadu_ps(out + i), v);
    _mm256_storeu_ps(out + i, v);
  }
  linearGreenSteps<Add>(base, step, g0, dg, i, count, out);
}

// Where a linear gradient's position along a row starts and how it grows from pixel to pixel.
// The row's start is in double precision; the steps along it are small enough for floats.
struct RowSteps {
  float base, step;
};
RowSteps rowSteps(const LinearGradient::Ramp &r, int y, int x0) {
  return {float(r.t0 + (y + 0.5) * r.dy + (x0 + 0.5) * r.dx), float(r.dx)};
}

// The green of a linear gradient along a row, written or added to out. The position along the
// gradient grows by the same step from pixel to pixel, so the loop is plain arithmetic.
template <bool Add>
void linearGreenRow(const LinearGradient &g, const LinearGradient::Ramp &r, int y, int x0, int count, float *out) {
  const float g0 = g.color0[1], dg = g.color1[1] - g0;
  if (r.degenerate) {
    for (int i = 0; i < count; ++i) out[i] = Add ? out[i] + g0 : g0;
    return;
  }
  const RowSteps s = rowSteps(r, y, x0);
  if (hasWideVectors())
    linearGreenStepsWide<Add>(s.base, s.step, g0, dg, count, out);
  else
    linearGreenSteps<Add>(s.base, s.step, g0, dg, 0, count, out);
}

// The green of a gradient across the rows (no step along them) at a row: one value, since
// base + i x 0 is base + 0 for every i.
float linearGreenAcross(const LinearGradient &g, const LinearGradient::Ramp &r, int y, int x0) {
  const float g0 = g.color0[1], dg = g.color1[1] - g0;
  if (r.degenerate) return g0;
  float v;
  linearGreenSteps<false>(rowSteps(r, y, x0).base, 0.0f, g0, dg, 0, 1, &v);
  return v;
}

bool isAcrossRows(const LinearGradient::Ramp &r) { return r.degenerate || float(r.dx) == 0.0f; }

// out[0 .. count) = v, eight at a time where the processor allows.
PARVO_MASK_WIDE void fillWide(float *out, int count, float v) {
  const __m256 vv = _mm256_set1_ps(v);
  int i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, vv);
  std::fill(out + i, out + count, v);
}

void fill(float *out, int count, float v) {
  if (hasWideVectors())
    fillWide(out, count, v);
  else
    std::fill(out, out + count, v);
}

// The green of a radial gradient along a row, from the distances to the centre (dx0 + i, dy),
// for i in [begin, count).
void radialGreenSteps(float dx0, float dy2, float r0, float inv, float g0, float dg, int begin, int count,
                      float *out) {
  for (int i = begin; i < count; ++i) {
    const float dx = dx0 + float(i);
    float t = (std::sqrt(dx * dx + dy2) - r0) * inv;
    t = t > 0.0f ? t : 0.0f;
    t = t < 1.0f ? t : 1.0f;
    out[i] = g0 + t * dg;
  }
}

PARVO_MASK_WIDE void radialGreenRowWide(float dx0, float dy2, float r0, float inv, float g0, float dg, int count,
                                        float *out) {
  const __m256 vdx0 = _mm256_set1_ps(dx0), vdy2 = _mm256_set1_ps(dy2), vr0 = _mm256_set1_ps(r0);
  const __m256 vinv = _mm256_set1_ps(inv), vg0 = _mm256_set1_ps(g0), vdg = _mm256_set1_ps(dg);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 dx = _mm256_add_ps(vdx0, _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), lanes)));
    __m256 t = _mm256_mul_ps(_mm256_sub_ps(_mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), vdy2)), vr0), vinv);
    t = _mm256_min_ps(_mm256_max_ps(t, zero), one);
    _mm256_storeu_ps(out + i, _mm256_add_ps(vg0, _mm256_mul_ps(t, vdg)));
  }
  radialGreenSteps(dx0, dy2, r0, inv, g0, dg, i, count, out);
}

}  // namespace

void ParvolensMask::values(int y, int x0, int count, float *out) const {
  if (linear_) {
    if (hasUniformRows()) {
      // The band at no angle: every pixel of the row has the same value.
      fill(out, count, linearGreenAcross(first_, firstRamp_, y, x0) + linearGreenAcross(second_, secondRamp_, y, x0));
      return;
    }
    linearGreenRow<false>(first_, firstRamp_, y, x0, count, out);
    linearGreenRow<true>(second_, secondRamp_, y, x0, count, out);
  } else if (radial_.radius0 == radial_.radius1) {
    const double py = y + 0.5;
    for (int i = 0; i < count; ++i)
      out[i] = greenAt(radial_.color0, radial_.color1, platform::radialRampAt(radial_, x0 + i + 0.5, py));
  } else {
    // The distance from the centre, in floats (relative to the centre, so they stay small).
    const float dy = float(y + 0.5 - radial_.center.y());
    const float dy2 = dy * dy;
    const float dx0 = float(x0 + 0.5 - radial_.center.x());
    const float r0 = radial_.radius0, inv = 1.0f / (radial_.radius1 - radial_.radius0);
    const float g0 = radial_.color0[1], dg = radial_.color1[1] - g0;
    if (hasWideVectors())
      radialGreenRowWide(dx0, dy2, r0, inv, g0, dg, count, out);
    else
      radialGreenSteps(dx0, dy2, r0, inv, g0, dg, 0, count, out);
  }
}

bool ParvolensMask::hasUniformRows() const {
  return linear_ && isAcrossRows(firstRamp_) && isAcrossRows(secondRamp_);
}

platform::MaskRows ParvolensMask::rows() const {
  return {[this](int y, int x0, int count, float *out) { values(y, x0, count, out); }, hasUniformRows()};
}

FloatImage ParvolensMask::outputImage(const QRect &rect) const {
  if (!linear_) return radial_.render(rect);
  FloatImage image = first_.render(rect);
  if (!image.isNull()) platform::addInto(image, second_.render(rect));
  return image;
}

platform::Image ParvolensMask::previewImage(const QSize &size) const {
  if (size.isEmpty()) return {};
  QImage pixels(size, QImage::Format_ARGB32);
  if (pixels.isNull()) return {};
  const int w = size.width(), h = size.height();
  platform::dispatch::parallelFor(
      0, h,
      [&](int y0, int y1) {
        std::vector<float> row(static_cast<size_t>(w));
        for (int y = y0; y < y1; ++y) {
          values(h - 1 - y, 0, w, row.data());  // QImage rows run top-down
          auto *out = reinterpret_cast<std::uint32_t *>(pixels.scanLine(y));
          for (int x = 0; x < w; ++x) {
            const float v = row[size_t(x)];
            const std::uint32_t alpha = v > 0.0f ? (v < 1.0f ? std::uint32_t(v * 255.0f + 0.5f) : 255u) : 0u;
            out[x] = alpha << 24 | 0x0000ff00u;
          }
        }
      },
      16);
  return platform::Image(std::move(pixels));
}

// ---- the fields ----

namespace {

float finiteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }
double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

ParvolensParameters ParvolensFilter::sanitized(const ParvolensParameters &p) {
  const ParvolensParameters defaults;
  ParvolensParameters s = p;
  s.blurRadius = finiteOr(p.blurRadius, defaults.blurRadius);
  s.center = QPointF(finiteOr(p.center.x(), defaults.center.x()), finiteOr(p.center.y(), defaults.center.y()));
  s.width = finiteOr(p.width, defaults.width);
  s.angle = finiteOr(p.angle, defaults.angle);
  return s;
}

ParvolensType ParvolensFilter::type() const { return parameters().type; }
float ParvolensFilter::blurRadius() const { return parameters().blurRadius; }
QPointF ParvolensFilter::center() const { return parameters().center; }
float ParvolensFilter::width() const { return parameters().width; }
float ParvolensFilter::angle() const { return parameters().angle; }

void ParvolensFilter::setType(ParvolensType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  parameters_.type = type;
}
void ParvolensFilter::setBlurRadius(float blurRadius) {
  std::lock_guard<std::mutex> lock(mutex_);
  parameters_.blurRadius = blurRadius;
  parameters_ = sanitized(parameters_);
}
void ParvolensFilter::setCenter(const QPointF &center) {
  std::lock_guard<std::mutex> lock(mutex_);
  parameters_.center = center;
  parameters_ = sanitized(parameters_);
}
void ParvolensFilter::setWidth(float width) {
  std::lock_guard<std::mutex> lock(mutex_);
  parameters_.width = width;
  parameters_ = sanitized(parameters_);
}
void ParvolensFilter::setAngle(float angle) {
  std::lock_guard<std::mutex> lock(mutex_);
  parameters_.angle = angle;
  parameters_ = sanitized(parameters_);
}

ParvolensParameters ParvolensFilter::parameters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parameters_;
}

void ParvolensFilter::setParameters(const ParvolensParameters &parameters) {
  std::lock_guard<std::mutex> lock(mutex_);
  parameters_ = sanitized(parameters);
}

// ---- the operations ----

QTransform ParvolensFilter::maskTransform(const ParvolensParameters &given, const QSizeF &size) {
  const ParvolensParameters p = sanitized(given);
  const double w = size.width(), h = size.height();
  const double c = std::cos(double(p.angle)), s = std::sin(double(p.angle));
  // Qt composes left to right: a * b applies a first, then b.
  QTransform t;
  t = t * QTransform::fromTranslate(-w / 2, -h / 2);
  t = t * QTransform(c, s, -s, c, 0, 0);  // counter-clockwise with y upward
  t = t * QTransform::fromTranslate(w / 2, h / 2);
  t = t * QTransform::fromTranslate(w * (p.center.x() - 0.5), h * (p.center.y() - 0.5));
  return t;
}

ParvolensMask ParvolensFilter::linearMask(const ParvolensParameters &given, const QSizeF &size) {
  const ParvolensParameters p = sanitized(given);
  const double w = size.width(), h = size.height();
  const float hw = p.width * 0.5f;
  const QTransform t = maskTransform(p, size);
  const QPointF a = t.map(QPointF(0.5 * w, double(0.5f + hw) * h));
  const QPointF b = t.map(QPointF(0.5 * w, 0.5 * h));
  const QPointF c = t.map(QPointF(0.5 * w, double(0.5f - hw) * h));
  LinearGradient first;
  first.point0 = a;
  first.color0 = kOpaqueGreen;
  first.point1 = b;
  first.color1 = kClearGreen;
  LinearGradient second;
  second.point0 = c;
  second.color0 = kOpaqueGreen;
  second.point1 = b;
  second.color1 = kClearGreen;
  return ParvolensMask::linear(first, second);
}

ParvolensMask ParvolensFilter::radialMask(const ParvolensParameters &given, const QSizeF &size) {
  const ParvolensParameters p = sanitized(given);
  const double w = size.width(), h = size.height();
  const float hw = p.width * 0.5f;
  const double s = w + h;
  RadialGradient g;
  g.center = QPointF(p.center.x() * w, p.center.y() * h);
  g.radius0 = float(0.1 * s) * hw * 1.4142135f;
  g.radius1 = float(0.4 * s) * hw * 1.4142135f;
  g.color0 = kClearGreen;
  g.color1 = kOpaqueGreen;
  return ParvolensMask::radial(g);
}

ParvolensMask ParvolensFilter::mask(const ParvolensParameters &p, const QSizeF &size) {
  return p.type == ParvolensType::rectangular ? linearMask(p, size) : radialMask(p, size);
}

float ParvolensFilter::blurSigma(const ParvolensParameters &p, const QSizeF &size) {
  const float sigma = float(std::min(size.width(), size.height())) * sanitized(p).blurRadius / 1000.0f;
  // Never wider than the picture's longer side: beyond it a stronger blur shows nothing more.
  const float largest = float(std::max(size.width(), size.height()));
  return std::isfinite(sigma) ? std::min(sigma, largest) : largest;
}

FloatImage ParvolensFilter::apply(const ParvolensParameters &p, const FloatImage &image, const QRect &rect) {
  if (image.isNull()) return {};
  const QSizeF size(image.width(), image.height());
  const ParvolensMask m = mask(p, size);
  return platform::maskedVariableBlur(
      image, m.rows(),
      blurSigma(p, size), rect.isEmpty() ? platform::bounds(image) : rect);
}

platform::Image ParvolensFilter::generateGradientImage(const QSizeF &size) const {
  const QSize pixels(int(std::lround(size.width())), int(std::lround(size.height())));
  return mask(parameters(), size).previewImage(pixels);
}

bool ParvolensFilter::apply(const ParvolensParameters &p, const FloatImage &image, const QRect &rect,
                            const platform::RowSink &sink) {
  if (image.isNull()) return false;
  const QSizeF size(image.width(), image.height());
  const ParvolensMask m = mask(p, size);
  return platform::maskedVariableBlur(
      image, m.rows(),
      blurSigma(p, size), rect.isEmpty() ? platform::bounds(image) : rect, sink);
}

namespace {

// The pixels in the 32-bit format the conversion to linear light reads them in (other formats
// are converted to ARGB32 as it would convert them), still as stored.
QImage thirtyTwoBitPixels(const QImage &pixels) {
  const QImage::Format f = pixels.format();
  if (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied)
    return pixels;
  return pixels.convertToFormat(QImage::Format_ARGB32);
}

QSize uprightSize(const platform::Image &image) {
  const QSize stored = image.pixelSize();
  return platform::orientationSwapsSides(image.orientation()) ? stored.transposed() : stored;
}

// A picture of this size whose rows come, bottom row first, to the sink given to render (from
// worker threads), encoded into 8 bits as they come; null when render returns false.
template <class Render>
platform::Image encodedRows(int w, int h, const Render &render) {
  QImage pixels = platform::pooledArgb32(w, h);
  if (pixels.isNull()) return {};
  uchar *bits = pixels.bits();  // taken once: the rows are written from several threads
  const qsizetype line = pixels.bytesPerLine();
  std::atomic<bool> translucent{false};
  const bool done = render([&](int y, const float *row) {
    auto *out = reinterpret_cast<std::uint32_t *>(bits + qsizetype(h - 1 - y) * line);
    if (platform::encodeSrgbRow(row, w, out)) translucent.store(true, std::memory_order_relaxed);
  });
  if (!done) return {};
  if (!translucent.load()) pixels.reinterpretAsFormat(QImage::Format_RGB32);
  return platform::Image(std::move(pixels));
}

}  // namespace

bool ParvolensFilter::prewarm(const ParvolensParameters &p, const platform::Image &image) {
  const QSize size = uprightSize(image);
  if (size.isEmpty()) return true;
  try {
    const std::size_t pixels = std::size_t(size.width()) * std::size_t(size.height());
    const std::size_t linear = pixels * 4 * sizeof(float);
    std::vector<std::size_t> bytes{pixels * 4};  // the 8-bit result
    const float sigma = blurSigma(p, QSizeF(size));
    const std::vector<std::size_t> levels = platform::maskedVariableBlurBufferBytes(size.width(), size.height(), sigma);
    // A picture with transparency is taken into linear light whole. An opaque one is read row by
    // row, unless the blur is fine enough to start at full size: then the blur converts it whole.
    if (!platform::isOpaque(thirtyTwoBitPixels(image.pixels())) ||
        platform::maskedVariableBlurConvertsWhole(size.width(), size.height(), sigma))
      bytes.push_back(linear);
    bytes.insert(bytes.end(), levels.begin(), levels.end());
    return platform::prewarmPoolBuffers(bytes);
  } catch (const std::bad_alloc &) {
    return false;
  }
}

platform::Image ParvolensFilter::filterImage(const ParvolensParameters &p, const platform::Image &image) {
  // The render's small allocations (rows of the workers) throw when memory runs out; its large
  // buffers come back null. Either way there is no picture.
  try {
    const platform::Image result = renderImage(p, image);
    // The result keeps the photo's colour profile: its pixel values are meant the same way.
    if (result.isNull()) return result;
    return platform::Image(result.pixels(), platform::ImageOrientation::Up, 1.0, image.colorProfile());
  } catch (const std::bad_alloc &) {
    return {};
  }
}

platform::Image ParvolensFilter::renderImage(const ParvolensParameters &p, const platform::Image &image) {
  if (image.isNull()) return {};
  QImage stored = thirtyTwoBitPixels(image.pixels());
  if (stored.isNull()) return {};
  if (!platform::isOpaque(stored)) {
    const FloatImage linear = platform::toLinear(platform::Image(stored, image.orientation()));
    if (linear.isNull()) return {};
    // The blur's last pass writes the 8-bit picture directly, with no float result between.
    return encodedRows(linear.width(), linear.height(), [&](const platform::RowSink &sink) {
      return apply(p, linear, QRect(), sink);
    });
  }
  // Opaque: the blur reads the 8-bit rows into linear light only as it needs them.
  const QImage pixels = platform::applyOrientation(stored, image.orientation());
  stored = QImage();  // a turned picture is a copy: the stored one is not needed any more
  if (pixels.isNull()) return {};
  const int w = pixels.width(), h = pixels.height();
  const QSizeF size(w, h);
  const float sigma = blurSigma(p, size);
  if (!(sigma > 0)) {
    // Nothing to blur: each row through linear light and back, as the float path passes it on.
    return encodedRows(w, h, [&](const platform::RowSink &sink) {
      platform::opaqueRowsInLinearLight(pixels, sink);
      return true;
    });
  }
  const ParvolensMask m = mask(p, size);
  return encodedRows(w, h, [&](const platform::RowSink &sink) {
    return platform::maskedVariableBlur(
        pixels, m.rows(), sigma,
        QRect(0, 0, w, h), sink);
  });
}
