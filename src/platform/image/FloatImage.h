#pragma once

#include "platform/image/Image.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// The working picture of the filter kernels: linear-light, premultiplied RGBA, four floats per
// pixel. Row 0 is the BOTTOM row (origin at the bottom-left, y upward); rows are contiguous, so
// row(y) + 4 * width() == row(y + 1).
//
// Storage comes from a process-wide pool of reused buffers: touching fresh memory is slow, so a
// picture released by one render is handed to the next one of the same size. A new FloatImage's
// pixels are NOT cleared. Moving is cheap; copying is explicit (copy()).
class FloatImage {
 public:
  FloatImage() = default;
  FloatImage(int width, int height);  // pixels uninitialised
  ~FloatImage();
  FloatImage(FloatImage &&other) noexcept;
  FloatImage &operator=(FloatImage &&other) noexcept;
  FloatImage(const FloatImage &) = delete;
  FloatImage &operator=(const FloatImage &) = delete;

  bool isNull() const { return data_ == nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Floats per row (4 * width).
  std::ptrdiff_t stride() const { return std::ptrdiff_t(width_) * 4; }

  float *row(int y) { return data_ + std::ptrdiff_t(y) * stride(); }
  const float *row(int y) const { return data_ + std::ptrdiff_t(y) * stride(); }
  float *data() { return data_; }
  const float *data() const { return data_; }

  // A new picture with the same pixels (parallel copy).
  FloatImage copy() const;
  // Sets every pixel to the given premultiplied value (parallel).
  void fill(float r, float g, float b, float a);

 private:
  float *data_ = nullptr;
  std::size_t capacity_ = 0;  // bytes of the pooled buffer, at least 16 * width * height
  int width_ = 0;
  int height_ = 0;
};

// Bytes currently held idle by the buffer pool, and a way to give them back to the system
// (for tests and for low-memory moments).
std::size_t floatImagePoolIdleBytes();
void floatImagePoolTrim();
// The most the pool keeps idle: a quarter of physical memory. Buffers unused for five minutes,
// and all idle ones when the system runs short of memory, are given back.
std::size_t floatImagePoolIdleLimit();
// Puts buffers of these sizes (in bytes) into the pool ahead of a render, each one touched page by
// page in parallel, so that the render that takes them meets no fresh page faults. Buffers that
// already lie idle in the pool serve; only the missing ones are made. Meant for a worker thread
// when a picture is opened. Returns false when memory ran out (what was made stays in the pool).
bool prewarmPoolBuffers(const std::vector<std::size_t> &bytes);

// The exact sRGB curves, on values 0..1 (values outside follow the same formulas; negative
// values stay on the linear segment).
inline float srgbToLinear(float c) {
  return c <= 0.04045f ? c * (1.0f / 12.92f) : std::pow((c + 0.055f) * (1.0f / 1.055f), 2.4f);
}
inline float linearToSrgb(float c) {
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// Where the upright pixels of a stored picture lie, counted from the top-left in both: the
// stored pixel of the upright pixel (ux, uy) is origin + ux * dx + uy * dy (in pixels of the
// stored picture, whose rows are bytesPerLine / 4 pixels apart). width and height are the
// upright size.
struct UprightWalk {
  int width = 0, height = 0;
  std::ptrdiff_t origin = 0, dx = 1, dy = 0;
};
UprightWalk uprightWalk(const QImage &pixels, ImageOrientation orientation);

// The 256 linear values of the 8-bit sRGB codes, as every conversion to linear light uses them.
const float *srgbToLinearTable();

// An 8-bit sRGB picture to linear premultiplied float: the orientation is applied (the result
// is upright), the rows are flipped so that row 0 is the bottom, colours are decoded through a
// table and premultiplied by alpha. A null image gives a null FloatImage. Parallel.
FloatImage toLinear(const Image &image);

// Back to an 8-bit sRGB picture (orientation Up, scale 1): un-premultiplied, encoded through a
// table, rows flipped back to top-down. The QImage is Format_RGB32 when every pixel is opaque,
// otherwise Format_ARGB32. Parallel.
Image fromLinear(const FloatImage &image);

// For kernels that write 8-bit pictures straight from their last pass:
// an ARGB32 picture whose pixels come from the buffer pool (uninitialised) and go back to it
// when the last copy of the QImage is gone;
QImage pooledArgb32(int width, int height);
// one row of linear premultiplied pixels encoded as fromLinear does (ARGB32, un-premultiplied);
// returns whether any pixel is translucent.
bool encodeSrgbRow(const float *in, int width, std::uint32_t *out);

}  // namespace platform
