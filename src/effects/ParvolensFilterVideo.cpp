#include "effects/ParvolensFilter.h"

#include "platform/media/FloatFrame.h"
#include "platform/media/FramePool.h"

#include <cstdint>

QImage ParvolensFilter::filterVideoFrame(const platform::media::VideoFrameRequest &request) const {
  const ParvolensParameters p = parameters();  // one consistent set for the whole frame
  const QImage &source = request.sourceImage;
  if (source.isNull() || !(p.blurRadius > 0.0f)) return source;
  // The blur reads the 8-bit frame a row at a time as it needs it (no float copy of the frame),
  // and its last pass writes the frame itself: no float result in between; all buffers pooled.
  const QImage input = (source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32 ||
                        source.format() == QImage::Format_ARGB32_Premultiplied)
                           ? source
                           : source.convertToFormat(QImage::Format_RGB32);
  const int w = input.width(), h = input.height();
  QImage frame = platform::media::pooledImage(QSize(w, h), QImage::Format_RGB32);
  if (frame.isNull()) return source;
  uchar *bits = frame.bits();  // taken once: the rows are written from several threads
  const qsizetype line = frame.bytesPerLine();
  const QSizeF size(w, h);
  const ParvolensMask m = mask(p, size);
  const bool done = platform::maskedVariableBlur(
      input, m.rows(), blurSigma(p, size),
      QRect(0, 0, w, h), [&](int y, const float *row) {
        platform::media::encodeFrameRow(row, w, reinterpret_cast<std::uint32_t *>(bits + qsizetype(h - 1 - y) * line));
      });
  // Nothing to blur (a picture too small for any): the frame as it came.
  return done ? frame : source;
}

std::shared_ptr<platform::media::VideoComposition> ParvolensFilter::filterVideo(
    std::shared_ptr<const ParvolensFilter> filter, const platform::media::AssetPtr &asset) {
  return platform::media::VideoComposition::withAsset(
      asset, [filter = std::move(filter)](const platform::media::VideoFrameRequest &request) {
        return filter->filterVideoFrame(request);
      });
}
