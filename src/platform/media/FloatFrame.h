#pragma once

#include <QImage>

#include <cstdint>
#include <functional>

#include "platform/image/FloatImage.h"
#include "platform/media/VideoComposition.h"

namespace platform::media {

// Movie frames to and from the filters' working picture (linear light, premultiplied, row 0 at
// the bottom). Both directions run in parallel through tables, and take their buffers from the
// pools, so filtering a frame allocates nothing once the pools are warm.

// An upright Format_RGB32 frame (as decoders and handlers see it) to linear light.
FloatImage frameToLinear(const QImage &frame);
// Back to an opaque Format_RGB32 picture from the frame pool (colours clamped to 0..1).
QImage linearToFrame(const FloatImage &image);
// One row of linear pixels to an opaque frame row, encoded exactly as linearToFrame does: for a
// filter's last pass that writes the frame itself.
void encodeFrameRow(const float *in, int width, std::uint32_t *out);

// A per-frame handler that converts the source frame, runs filter on it in place and converts
// the result back. filter may return false to say it left the picture unchanged; the source
// frame is then passed on as it is, without the round trip.
VideoComposition::Handler linearFrameHandler(std::function<bool(FloatImage &)> filter);

}  // namespace platform::media
