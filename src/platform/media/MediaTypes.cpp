#include "platform/media/MediaTypes.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

namespace platform::media {

int Time::compare(const Time &a, const Time &b) {
  const __int128 left = __int128(a.value) * b.timescale;
  const __int128 right = __int128(b.value) * a.timescale;
  return left < right ? -1 : (left > right ? 1 : 0);
}

namespace {
// A value held within the limit on both sides.
int64_t limited(__int128 v) {
  return v > Time::kLimit ? Time::kLimit : (v < -Time::kLimit ? -Time::kLimit : int64_t(v));
}
}  // namespace

Time Time::fromSeconds(double seconds, int32_t timescale) {
  const Time result(0, timescale);
  const double v = seconds * double(result.timescale);
  if (std::isnan(v)) return result;
  const double limit = double(kLimit);
  return Time(v >= limit ? kLimit : (v <= -limit ? -kLimit : int64_t(std::llround(v))), result.timescale);
}

Time Time::convertedTo(int32_t scale) const {
  if (scale <= 0) scale = 1;
  if (scale == timescale) return *this;
  const __int128 num = __int128(value) * scale;
  // Round to nearest, halves away from zero.
  const __int128 half = timescale / 2;
  const __int128 q = num >= 0 ? (num + half) / timescale : -((-num + half) / timescale);
  return Time(limited(q), scale);
}

namespace {
// A timescale both times can be expressed in exactly, when one fits; otherwise the larger one.
int32_t commonScale(int32_t x, int32_t y) {
  if (x == y) return x;
  const int64_t l = std::lcm(int64_t(x), int64_t(y));
  if (l <= 0x7fffffff) return int32_t(l);
  return std::max(x, y);
}
}  // namespace

Time operator+(const Time &a, const Time &b) {
  const int32_t s = commonScale(a.timescale, b.timescale);
  return Time(limited(__int128(a.convertedTo(s).value) + b.convertedTo(s).value), s);
}

Time operator-(const Time &a, const Time &b) {
  const int32_t s = commonScale(a.timescale, b.timescale);
  return Time(limited(__int128(a.convertedTo(s).value) - b.convertedTo(s).value), s);
}

Orientation Orientation::fromTransform(const Transform &t) {
  auto sign = [](double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
  Orientation o;
  // Upright = M * stored + offset with M = [[a, c], [b, d]]; for these orthogonal matrices the
  // inverse is the transpose, so stored x follows (a, b) and stored y follows (c, d).
  if (std::abs(t.a) >= std::abs(t.b)) {
    o.xx = sign(t.a) ? sign(t.a) : 1;
    o.xy = 0;
    o.yx = 0;
    o.yy = sign(t.d) ? sign(t.d) : 1;
  } else {
    o.xx = 0;
    o.xy = sign(t.b);
    o.yx = sign(t.c) ? sign(t.c) : -o.xy;
    o.yy = 0;
  }
  return o;
}

}  // namespace platform::media
