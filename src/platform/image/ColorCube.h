#pragma once

#include "platform/image/FloatImage.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

// A 3D colour look-up table as the kernel reads it: dimension N (2 ... kMaxColorCubeDimension)
// and N * N * N colours of four floats each (red, green, blue, alpha; alpha is not used), red
// changing fastest, then green, then blue. The table maps sRGB-encoded colours 0..1 to
// sRGB-encoded colours. The data is borrowed: it must outlive the call that uses it.
struct ColorCube {
  int dimension = 0;
  const float *data = nullptr;
};

constexpr int kMinColorCubeDimension = 2;
constexpr int kMaxColorCubeDimension = 64;

// Whether a table of this dimension and this number of floats can be used by applyColorCube.
bool isUsableColorCube(int dimension, long long floatCount);

// The colour look in one fused parallel pass. For every pixel of source (linear light,
// premultiplied):
//   1. the colour is un-premultiplied and encoded with the sRGB tone curve,
//   2. looked up in the cube with trilinear interpolation (inputs clamped to 0..1),
//   3. decoded back to linear light with the sRGB curve and premultiplied again,
//   4. mixed with the source colour by amount (0 keeps the source, 1 is the full look; values
//      outside 0..1 extrapolate, like any linear mix; NaN is the full look). Alpha is kept.
// The result goes to destination, which must have source's size; it may be source itself.
// The cube must be usable (isUsableColorCube): anything else is a programming error.
void applyColorCube(const FloatImage &source, FloatImage &destination, const ColorCube &cube, float amount);

struct SrgbCube;  // the fixed-point form of a cube that the 8-bit pass reads

// A cube kept ready for the 8-bit pass: its fixed-point form is made by the first picture or
// frame that uses it and reused by every later one, from any number of threads at once. It
// borrows the cube's data like ColorCube: the data must outlive this object.
class PreparedColorCube {
 public:
  explicit PreparedColorCube(const ColorCube &cube);
  ~PreparedColorCube();
  PreparedColorCube(const PreparedColorCube &) = delete;
  PreparedColorCube &operator=(const PreparedColorCube &) = delete;

  const ColorCube &cube() const { return cube_; }
  // The fixed-point form, made on first use. Null when memory ran out (tried again next time)
  // or when the table holds values the form cannot take (then outOfRange is set, and the
  // pictures go through the float path).
  const SrgbCube *srgbCube(bool *outOfRange) const;
  // How many times the fixed-point form has been made: once for a table in range.
  int preparations() const;

 private:
  ColorCube cube_;
  mutable std::mutex mutex_;
  mutable std::unique_ptr<SrgbCube> srgb_;
  mutable bool outOfRange_ = false;
  mutable int preparations_ = 0;
};

// The same look on 8-bit sRGB pixels in one pass, with no float picture in between: the cube
// reads the 8-bit colours directly (they are the sRGB-encoded values it expects) and the mix with
// the source happens in linear light through one table per amount. For amounts up to 1 the result
// equals the float path (toLinear, applyColorCube, fromLinear) within one code value per channel
// (amounts above 1 magnify the rounding of both); translucent pixels keep their alpha and fully
// transparent ones become 0, as there.
//
// The picture version turns the picture upright and returns it with orientation Up and scale 1,
// Format_RGB32 when every pixel is opaque and Format_ARGB32 otherwise; it is null only when
// memory runs out. The cube must be usable: anything else is a programming error.
Image applyColorCube(const Image &source, const ColorCube &cube, float amount);
// For frames: source (Format_RGB32 or Format_ARGB32, upright) into target (the same size, either
// format; it may be source itself). Returns false, with target unchanged, when memory runs out.
bool applyColorCube(const QImage &source, QImage &target, const ColorCube &cube, float amount);
// The same two with a prepared cube: what every render of a loaded table uses, so that nothing is
// made again per picture or per frame. The tables of the mix for the last few amounts are kept
// too, for all cubes alike.
Image applyColorCube(const Image &source, const PreparedColorCube &cube, float amount);
bool applyColorCube(const QImage &source, QImage &target, const PreparedColorCube &cube, float amount);

}  // namespace platform
