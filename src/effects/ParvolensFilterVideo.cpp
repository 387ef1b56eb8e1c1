#include "effects/ParvolensFilter.h"

#include "platform/media/FloatFrame.h"
#include "platform/media/FramePool.h"

#include <cstdint>
#include <new>
#include <vector>

namespace {

// The frame as the blur reads it: 32-bit pixels, converted when it comes in another format.
QImage blurInput(const QImage &source) {
  return (source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32 ||
          source.format() == QImage::Format_ARGB32_Premultiplied)
             ? source
             : source.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

QImage ParvolensFilter::filterVideoFrame(const platform::media::VideoFrameRequest &request) const {
  const ParvolensParameters p = parameters();  // one consistent set for the whole frame
  const QImage &source = request.sourceImage;
  if (source.isNull() || !(p.blurRadius > 0.0f)) return source;
  // A frame that could not be blurred for want of memory is a frame not drawn (a null picture),
  // never the frame passed on as if it had been: an export then fails instead of writing a movie
  // without its effect.
  try {
    // The blur reads the 8-bit frame a row at a time as it needs it (no float copy of the
    // frame), and its last pass writes the frame itself: no float result in between; all
    // buffers pooled.
    const QImage input = blurInput(source);
    if (input.isNull()) return {};
    const int w = input.width(), h = input.height();
    QImage frame = platform::media::pooledImage(QSize(w, h), QImage::Format_RGB32);
    if (frame.isNull()) return {};
    uchar *bits = frame.bits();  // taken once: the rows are written from several threads
    const qsizetype line = frame.bytesPerLine();
    const QSizeF size(w, h);
    const ParvolensMask m = mask(p, size);
    const bool done = platform::maskedVariableBlur(
        input, m.rows(), blurSigma(p, size),
        QRect(0, 0, w, h), [&](int y, const float *row) {
          platform::media::encodeFrameRow(row, w, reinterpret_cast<std::uint32_t *>(bits + qsizetype(h - 1 - y) * line));
        });
    // Nothing to blur: the frame as it came.
    return done ? frame : source;
  } catch (const std::bad_alloc &) {
    return {};
  }
}

bool ParvolensFilter::filterVideoFrameRows(const platform::media::VideoFrameRequest &request,
                                           const platform::media::VideoComposition::RowSink &sink) const {
  const ParvolensParameters p = parameters();
  const QImage &source = request.sourceImage;
  if (source.isNull() || !(p.blurRadius > 0.0f)) return false;
  // Memory running out, here or in the blur, leaves as std::bad_alloc: a frame not drawn, never
  // the frame passed on unblurred.
  const QImage input = blurInput(source);
  if (input.isNull()) throw std::bad_alloc();
  const int w = input.width(), h = input.height();
  const QSizeF size(w, h);
  const ParvolensMask m = mask(p, size);
  return platform::maskedVariableBlur(input, m.rows(), blurSigma(p, size), QRect(0, 0, w, h),
                                      [&](int y, const float *row) {
                                        // Each thread encodes its rows into a row of its own.
                                        thread_local std::vector<std::uint32_t> encoded;
                                        encoded.resize(size_t(w));
                                        platform::media::encodeFrameRow(row, w, encoded.data());
                                        sink(h - 1 - y, encoded.data());
                                      });
}

std::shared_ptr<platform::media::VideoComposition> ParvolensFilter::filterVideo(
    std::shared_ptr<const ParvolensFilter> filter, const platform::media::AssetPtr &asset) {
  auto composition = platform::media::VideoComposition::withAsset(
      asset, [filter](const platform::media::VideoFrameRequest &request) { return filter->filterVideoFrame(request); });
  composition->rowHandler = [filter = std::move(filter)](const platform::media::VideoFrameRequest &request,
                                                         const platform::media::VideoComposition::RowSink &sink) {
    return filter->filterVideoFrameRows(request, sink);
  };
  return composition;
}
