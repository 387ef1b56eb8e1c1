#pragma once

#include <QSize>
#include <QSizeF>
#include <QPointF>

#include <cmath>
#include <cstdint>

namespace platform::media {

// A point in time as a rational number: value / timescale seconds. Like the times of the movie
// files themselves, so that frame times stay exact (1/30 s, 1001/30000 s).
struct Time {
  int64_t value = 0;
  int32_t timescale = 600;

  constexpr Time() = default;
  constexpr Time(int64_t v, int32_t scale) : value(v), timescale(scale > 0 ? scale : 1) {}

  // The largest value a time takes: far beyond any movie (over 15 million years at the finest
  // usual timescale), and far enough from the 64-bit limit that sums and conversions of times
  // within it can be computed exactly. Arithmetic saturates there instead of wrapping around.
  static constexpr int64_t kLimit = int64_t(1) << 62;

  double seconds() const { return double(value) / double(timescale); }
  // The nearest time of the given timescale; seconds beyond the limit give the limit, NaN gives 0.
  static Time fromSeconds(double seconds, int32_t timescale = 600);
  static constexpr Time zero() { return Time(0, 600); }

  // The same instant in another timescale (rounded to nearest, within the limit).
  Time convertedTo(int32_t scale) const;

  friend bool operator==(const Time &a, const Time &b) { return compare(a, b) == 0; }
  friend bool operator!=(const Time &a, const Time &b) { return compare(a, b) != 0; }
  friend bool operator<(const Time &a, const Time &b) { return compare(a, b) < 0; }
  friend bool operator<=(const Time &a, const Time &b) { return compare(a, b) <= 0; }
  friend bool operator>(const Time &a, const Time &b) { return compare(a, b) > 0; }
  friend bool operator>=(const Time &a, const Time &b) { return compare(a, b) >= 0; }
  friend Time operator+(const Time &a, const Time &b);
  friend Time operator-(const Time &a, const Time &b);

  // Exact comparison of two rationals (-1, 0, 1).
  static int compare(const Time &a, const Time &b);
};

struct TimeRange {
  Time start;
  Time duration;
  Time end() const { return start + duration; }
  bool contains(const Time &t) const { return t >= start && t < end(); }
};

// A 2D affine transform in the convention of movie files' display matrices:
// x' = a*x + c*y + tx, y' = b*x + d*y + ty, in pixel coordinates with y downward.
// (0, 1, -1, 0) turns a stored frame a quarter to the right (a portrait phone movie).
struct Transform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static Transform identity() { return {}; }
  bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
  QPointF map(QPointF p) const { return {a * p.x() + c * p.y() + tx, b * p.x() + d * p.y() + ty}; }
  // The size transformed (signs kept: a turned size can have negative components).
  QSizeF mapSize(QSizeF s) const { return {a * s.width() + c * s.height(), b * s.width() + d * s.height()}; }
  friend bool operator==(const Transform &x, const Transform &y) {
    return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.tx == y.tx && x.ty == y.ty;
  }
};

// How the stored pixels of a frame map onto the upright picture: one of the eight quarter-turn
// and mirror cases, taken from the rotation-and-mirror part of a transform.
struct Orientation {
  // Upright pixel (x, y) shows stored pixel (sx, sy) with
  //   sx = xx * x + xy * y + x0,   sy = yx * x + yy * y + y0   (each coefficient -1, 0 or 1).
  int xx = 1, xy = 0, yx = 0, yy = 1;
  bool swapsSides() const { return xx == 0; }
  bool isIdentity() const { return xx == 1 && xy == 0 && yx == 0 && yy == 1; }
  // The nearest of the eight cases for a transform (exact for the usual matrices).
  static Orientation fromTransform(const Transform &t);
  QSize uprightSize(QSize stored) const { return swapsSides() ? stored.transposed() : stored; }
};

enum class MediaType { Video, Audio };

}  // namespace platform::media
