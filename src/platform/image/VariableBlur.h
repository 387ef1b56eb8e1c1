#pragma once

#include "platform/image/FloatImage.h"

#include <QImage>
#include <QRect>

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

// Fills values[0 .. count) with the mask at the pixels (x0 + i, y) of the source, i.e. at the
// points (x0 + i + 0.5, y + 0.5). Called once per output row, from worker threads at once, so it
// must only read shared state.
using MaskRowFunction = std::function<void(int y, int x0, int count, float *values)>;

// A mask given row by row, and whether each of its rows holds one value throughout (a mask that
// changes only from row to row, such as a band along the rows): the blur then asks for the
// first value of each row only. Made from a MaskRowFunction (or any function like it) alone for
// a mask of any shape.
struct MaskRows {
  template <class F>
    requires std::is_constructible_v<MaskRowFunction, F>
  MaskRows(F &&function, bool uniform = false) : values(std::forward<F>(function)), uniformRows(uniform) {}
  MaskRowFunction values;
  bool uniformRows = false;
};

// Masked variable blur of the source extended by its border pixels (edge clamp): each pixel of
// rect is the source blurred by a Gaussian whose standard deviation is mask x radius pixels,
// the mask clamped to 0..1. Where the mask is 0 the pixel is the source pixel, bit for bit; a
// radius of 0 (or NaN) gives the source unchanged. A radius above largestBlurRadius is taken as
// that largest radius: a Gaussian wider than the whole picture changes nothing one could still
// see, and would only cost time and memory. The result is rect's size (row 0 = rect's bottom row);
// it is null when memory runs out.
//
// How: a few pre-blurred levels of the picture at sigmas that double in variance (the coarse ones
// computed on downsampled copies), and per pixel an interpolation between the two levels whose
// sigmas bracket mask x radius, weighted so that the variance matches. Parallel.
FloatImage maskedVariableBlur(const FloatImage &source, const MaskRows &mask, float radius,
                              const QRect &rect);

// The sizes in bytes of the working pictures maskedVariableBlur takes from the buffer pool for a
// source of this size and radius, rendered whole on the threads at hand (for prewarmPoolBuffers):
// none when it makes its levels row by row in small rings, as on one or two threads.
std::vector<std::size_t> maskedVariableBlurBufferBytes(int width, int height, float radius);

// Whether the blur of an opaque 8-bit picture of this size and radius takes the whole picture
// into linear light first (a float picture of its size from the buffer pool), as it does when the
// blur is fine enough to start at full size. On any number of threads.
bool maskedVariableBlurConvertsWhole(int width, int height, float radius);

// The largest blur radius that still means something for this picture: its longer side.
float largestBlurRadius(const FloatImage &source);

// Receives finished rows: row y of rect (0 = rect's bottom row), 4 * rect.width() floats, valid
// only during the call. Called from worker threads at once, one call per row.
using RowSink = std::function<void(int y, const float *pixels)>;

// The same, handing each finished row to sink instead of keeping a picture: for a last pass
// that writes somewhere else (an 8-bit picture, a video frame) without a float picture between.
// Returns false, having called sink for no row, when there is nothing to blur (a null picture or
// an empty rect); throws std::bad_alloc when memory runs out, so that a caller can never take a
// blur that could not be made for a picture with nothing to blur. Rows already given then stand
// for nothing.
bool maskedVariableBlur(const FloatImage &source, const MaskRows &mask, float radius, const QRect &rect,
                        const RowSink &sink);

// The same on an opaque 8-bit picture (a 32-bit QImage, top row first as Qt keeps it; alpha is
// taken as opaque): its rows are taken into linear light as toLinear does, as the blur reads
// them, so no float copy of the whole picture is made, and sink receives the same rows as from
// the converted picture. False, with no row given, when there is nothing to blur (a null
// picture, an empty rect, a radius of 0 or NaN); std::bad_alloc when memory runs out.
bool maskedVariableBlur(const QImage &opaque, const MaskRows &mask, float radius, const QRect &rect,
                        const RowSink &sink);

// Hands each row of an opaque 8-bit picture (as above) to sink in linear light, as the blur reads
// them: the picture passed on unblurred with no float copy of it. Rows come from worker threads.
void opaqueRowsInLinearLight(const QImage &opaque, const RowSink &sink);

// The same with the mask given as a picture in the source's coordinates: its green channel is
// the mask; outside the mask picture the mask is 0.
FloatImage maskedVariableBlur(const FloatImage &source, const FloatImage &mask, float radius,
                              const QRect &rect);

// For tests only, never set by the program: while set, every working picture the blur asks for
// (its levels, halved copies, an 8-bit picture taken into linear light) comes back as when memory
// has run out.
void setBlurWorkingPicturesFailForTesting(bool fail);

}  // namespace platform
