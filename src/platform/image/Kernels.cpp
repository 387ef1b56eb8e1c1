/*
 * Implements the FloatImage kernels: border-clamped extension and cropping, orientation turns,
 * additive compositing and gradient rendering. Each splits its output rows among workers with
 * dispatch::parallelFor, kRowGrain rows per chunk, so every output row is written by exactly one
 * worker and no locking is needed. Rows count from the bottom, as the header's convention says, so
 * code that reasons from the top, like oriented, flips the row index on both sides.
 */
#include "platform/image/Kernels.h"

#include "platform/dispatch/Dispatch.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr int kRowGrain = 8;

inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Shared by both gradients: ramp maps a pixel centre in picture coordinates (rect's origin plus
// the offset, plus 0.5) to a position in 0..1, and each channel is mixed linearly between the
// premultiplied colours.
template <typename Ramp>
FloatImage renderGradient(const QRect &rect, const Rgba &c0, const Rgba &c1, Ramp ramp) {
  FloatImage out(rect.width(), rect.height());
  if (out.isNull()) return out;
  dispatch::parallelFor(
      0, rect.height(),
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          float *p = out.row(y);
          const double py = rect.y() + y + 0.5;
          for (int x = 0; x < rect.width(); ++x, p += 4) {
            const float t = ramp(rect.x() + x + 0.5, py);
            for (int c = 0; c < 4; ++c) p[c] = c0[c] + t * (c1[c] - c0[c]);
          }
        }
      },
      kRowGrain);
  return out;
}

}  // namespace

// Each pixel is 16 bytes (four floats). Example: width 10, x0 = -3, count 20 gives inside0 = 3 and
// inside1 = 13, so out columns 0..2 repeat pixel 0, columns 3..12 copy pixels 0..9, and columns
// 13..19 repeat pixel 9. The row needs at least one pixel.
void copyClampedRow(const float *row, int width, int x0, int count, float *out) {
  // Columns left of, inside and right of the row.
  const int inside0 = clampInt(-x0, 0, count);
  // Clamped from below to inside0, so a row lying wholly left of x0 leaves the middle copy empty
  // instead of negative.
  const int inside1 = clampInt(width - x0, inside0, count);
  for (int x = 0; x < inside0; ++x) std::memcpy(out + 4 * x, row, 16);
  if (inside1 > inside0)
    std::memcpy(out + 4 * inside0, row + 4 * std::ptrdiff_t(x0 + inside0), std::size_t(inside1 - inside0) * 16);
  for (int x = inside1; x < count; ++x) std::memcpy(out + 4 * x, row + 4 * (width - 1), 16);
}

FloatImage clampedExtent(const FloatImage &source, const QRect &rect) {
  FloatImage out(rect.width(), rect.height());
  // Null when either picture is, since clamping into an empty source has no border pixel to
  // repeat.
  if (out.isNull() || source.isNull()) return {};
  const int h = source.height();
  dispatch::parallelFor(
      0, rect.height(),
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          copyClampedRow(source.row(clampInt(rect.y() + y, 0, h - 1)), source.width(), rect.x(), rect.width(),
                         out.row(y));
        }
      },
      kRowGrain);
  return out;
}

FloatImage crop(const FloatImage &source, const QRect &rect) {
  // Clipping first means clampedExtent never has to repeat a border here; it only copies.
  const QRect r = rect.intersected(bounds(source));
  if (r.isEmpty()) return {};
  return clampedExtent(source, r);
}

FloatImage oriented(const FloatImage &source, ImageOrientation orientation) {
  if (source.isNull()) return {};
  const int sw = source.width(), sh = source.height();
  const bool swaps = orientationSwapsSides(orientation);
  // Orientations that turn a quarter swap width and height.
  const int w = swaps ? sh : sw, h = swaps ? sw : sh;
  // Both pictures addressed from the top-left, as orientations are defined: the stored pixel of
  // the upright pixel (ux, uy) is (sx0 + ux * sxu + uy * sxv, sy0 + ux * syu + uy * syv).
  int sx0 = 0, sxu = 1, sxv = 0, sy0 = 0, syu = 0, syv = 1;
  switch (orientation) {
    case ImageOrientation::Up: break;
    case ImageOrientation::Down: sx0 = sw - 1; sxu = -1; sy0 = sh - 1; syv = -1; break;
    case ImageOrientation::UpMirrored: sx0 = sw - 1; sxu = -1; break;
    case ImageOrientation::DownMirrored: sy0 = sh - 1; syv = -1; break;
    // Example: upright (ux, uy) reads stored (uy, sh - 1 - ux), so the upright picture's top row
    // is the stored picture's left column read from the bottom up.
    case ImageOrientation::Right: sx0 = 0; sxu = 0; sxv = 1; sy0 = sh - 1; syu = -1; syv = 0; break;
    case ImageOrientation::Left: sx0 = sw - 1; sxu = 0; sxv = -1; sy0 = 0; syu = 1; syv = 0; break;
    case ImageOrientation::LeftMirrored: sxu = 0; sxv = 1; syu = 1; syv = 0; break;
    case ImageOrientation::RightMirrored:
      sx0 = sw - 1; sxu = 0; sxv = -1; sy0 = sh - 1; syu = -1; syv = 0; break;
  }
  FloatImage out(w, h);
  if (out.isNull()) return out;
  dispatch::parallelFor(
      0, h,
      [&](int y0, int y1) {
        for (int uy = y0; uy < y1; ++uy) {
          // uy counts from the top while FloatImage rows count from the bottom, hence h - 1 - uy
          // here and sh - 1 - sy for the source.
          float *d = out.row(h - 1 - uy);
          for (int ux = 0; ux < w; ++ux) {
            const int sx = sx0 + ux * sxu + uy * sxv;
            const int sy = sy0 + ux * syu + uy * syv;
            std::memcpy(d + 4 * ux, source.row(sh - 1 - sy) + 4 * sx, 16);
          }
        }
      },
      kRowGrain);
  return out;
}

void addInto(FloatImage &destination, const FloatImage &source) {
  // Only the overlapping area is summed; destination pixels outside it are left unchanged.
  const int w = std::min(destination.width(), source.width());
  const int h = std::min(destination.height(), source.height());
  dispatch::parallelFor(
      0, h,
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          float *d = destination.row(y);
          const float *s = source.row(y);
          for (int i = 0; i < 4 * w; ++i) d[i] += s[i];
        }
      },
      kRowGrain);
}

LinearGradient::Ramp LinearGradient::ramp() const {
  Ramp r;
  const double ddx = point1.x() - point0.x(), ddy = point1.y() - point0.y();
  const double len2 = ddx * ddx + ddy * ddy;
  // Not-greater-than also catches NaN lengths, which leaves the ramp degenerate, so every pixel
  // takes colour0.
  if (!(len2 > 0)) return r;
  r.degenerate = false;
  // t is the projection onto point1 - point0 divided by its squared length. Example: point0 (0,
  // 0), point1 (10, 0) gives dx = 0.1 and t0 = 0, so the pixel centre 5.5 maps to t = 0.55.
  r.dx = ddx / len2;
  r.dy = ddy / len2;
  r.t0 = -(point0.x() * r.dx + point0.y() * r.dy);
  return r;
}

FloatImage LinearGradient::render(const QRect &rect) const {
  const Ramp r = ramp();
  return renderGradient(rect, color0, color1, [&](double x, double y) { return linearRampAt(r, x, y); });
}

FloatImage RadialGradient::render(const QRect &rect) const {
  return renderGradient(rect, color0, color1, [&](double x, double y) { return radialRampAt(*this, x, y); });
}

}  // namespace platform
