#pragma once

// Filter kernels on FloatImage (linear light, premultiplied RGBA, origin at the bottom-left).
// Rectangles are in pixels of the picture they refer to, with the same origin: QRect::x() is
// the left column and QRect::y() the BOTTOM row. A kernel that renders "into a rectangle" gives
// a FloatImage of the rectangle's size whose row 0 is the rectangle's bottom row.

#include "platform/image/FloatImage.h"

#include <QPointF>
#include <QRect>

#include <array>
#include <functional>

namespace platform {

// A premultiplied colour (red, green, blue, alpha), linear light.
using Rgba = std::array<float, 4>;

inline QRect bounds(const FloatImage &image) { return QRect(0, 0, image.width(), image.height()); }

// The picture extended without end by repeating its border pixels, rendered into rect (which may
// reach beyond the picture).
FloatImage clampedExtent(const FloatImage &source, const QRect &rect);
// One row of that extension: count pixels from column x0 (which may lie outside the row) of a
// row width pixels wide, written to out.
void copyClampedRow(const float *row, int width, int x0, int count, float *out);

// The part of the picture inside rect (clipped to the picture). A rect outside the picture
// gives a null image.
FloatImage crop(const FloatImage &source, const QRect &rect);

// The picture turned upright for an orientation, as Image::uprightPixels turns stored pixels.
FloatImage oriented(const FloatImage &source, ImageOrientation orientation);

// Addition compositing: destination += source, pixel by pixel, over the overlap of the two
// (both with their origin at the same point).
void addInto(FloatImage &destination, const FloatImage &source);

// A linear gradient: colour0 at point0 and before it, colour1 at point1 and beyond, linear in
// between along the line from point0 to point1. When the two points coincide every point is
// "before point0" and takes colour0.
struct LinearGradient {
  QPointF point0, point1;
  Rgba color0{}, color1{};

  // Position along the gradient (0 at point0, 1 at point1, not clamped) as t0 + x * dx + y * dy
  // for the point (x, y).
  struct Ramp {
    double t0 = 0, dx = 0, dy = 0;
    bool degenerate = true;
  };
  Ramp ramp() const;
  FloatImage render(const QRect &rect) const;
};

// A radial gradient around center: colour0 inside radius0, colour1 beyond radius1, linear in the
// distance in between. When the radii are equal, points closer than the radius take colour0 and
// the others colour1.
struct RadialGradient {
  QPointF center;
  float radius0 = 0, radius1 = 0;
  Rgba color0{}, color1{};

  FloatImage render(const QRect &rect) const;
};

// Position of a gradient at a pixel centre: pixel (x, y) is the point (x + 0.5, y + 0.5).
inline float linearRampAt(const LinearGradient::Ramp &r, double px, double py) {
  if (r.degenerate) return 0.0f;
  const double t = r.t0 + px * r.dx + py * r.dy;
  return float(t < 0 ? 0 : (t > 1 ? 1 : t));
}
inline float radialRampAt(const RadialGradient &g, double px, double py) {
  const double d = std::hypot(px - g.center.x(), py - g.center.y());
  if (g.radius1 == g.radius0) return d < g.radius0 ? 0.0f : 1.0f;
  const double t = (d - g.radius0) / (double(g.radius1) - g.radius0);
  return float(t < 0 ? 0 : (t > 1 ? 1 : t));
}

}  // namespace platform
