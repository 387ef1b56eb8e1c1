#include "effects/ParvolensFilter.h"

#include "platform/media/FloatFrame.h"
#include "platform/media/FramePool.h"

#include <cstdint>

QImage ParvolensFilter::filterVideoFrame(const platform::media::VideoFrameRequest &request) const {
  const ParvolensParameters p = parameters();  // one consistent set for the whole frame
  if (request.sourceImage.isNull() || !(p.blurRadius > 0.0f)) return request.sourceImage;
  // Straight from the decoded frame into the filter's linear picture, and from the blur's last
  // pass into the frame: no float result in between; all buffers pooled.
  const platform::FloatImage linear = platform::media::frameToLinear(request.sourceImage);
  if (linear.isNull()) return request.sourceImage;
  const int w = linear.width(), h = linear.height();
  QImage frame = platform::media::pooledImage(QSize(w, h), QImage::Format_RGB32);
  if (frame.isNull()) return request.sourceImage;
  uchar *bits = frame.bits();  // taken once: the rows are written from several threads
  const qsizetype line = frame.bytesPerLine();
  const bool done = apply(p, linear, QRect(), [&](int y, const float *row) {
    platform::media::encodeFrameRow(row, w, reinterpret_cast<std::uint32_t *>(bits + qsizetype(h - 1 - y) * line));
  });
  // Nothing to blur (a picture too small for any): the frame as it came.
  return done ? frame : request.sourceImage;
}

std::shared_ptr<platform::media::VideoComposition> ParvolensFilter::filterVideo(
    std::shared_ptr<const ParvolensFilter> filter, const platform::media::AssetPtr &asset) {
  return platform::media::VideoComposition::withAsset(
      asset, [filter = std::move(filter)](const platform::media::VideoFrameRequest &request) {
        return filter->filterVideoFrame(request);
      });
}
