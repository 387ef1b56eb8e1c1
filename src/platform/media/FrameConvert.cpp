#include "platform/media/FrameConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FramePool.h"

namespace platform::media {

QSize fitWithin(QSize size, QSize bounds) {
  if (size.isEmpty() || bounds.isEmpty()) return size;
  if (size.width() <= bounds.width() && size.height() <= bounds.height()) return size;
  const double f = std::min(double(bounds.width()) / size.width(), double(bounds.height()) / size.height());
  return QSize(std::max(1, int(std::lround(size.width() * f))), std::max(1, int(std::lround(size.height() * f))));
}

QSize evenSize(QSize size) {
  return QSize(std::max(2, size.width() & ~1), std::max(2, size.height() & ~1));
}

struct Scaler::Impl {
  SwsContext *context = nullptr;
  int sourceWidth = 0, sourceHeight = 0, sourceFormat = -1;
  int colorspace = -1, range = -1;
  int targetWidth = 0, targetHeight = 0;
  AVFrame *target = av_frame_alloc();
  ~Impl() {
    sws_freeContext(context);
    av_frame_free(&target);
  }
};

Scaler::Scaler() : d(new Impl) {}
Scaler::~Scaler() { delete d; }

namespace {
void keepBuffer(void *, uint8_t *) {}
}  // namespace

bool Scaler::scale(const AVFrame *source, QImage &target) {
  if (!source || target.isNull() || source->width <= 0 || source->height <= 0) return false;
  if (!d->context || d->sourceWidth != source->width || d->sourceHeight != source->height ||
      d->sourceFormat != source->format || d->targetWidth != target.width() ||
      d->targetHeight != target.height() || d->colorspace != source->colorspace ||
      d->range != source->color_range) {
    sws_freeContext(d->context);
    d->context = sws_alloc_context();
    if (!d->context) return false;
    const bool sameSize = source->width == target.width() && source->height == target.height();
    const int pixels = target.width() * target.height();
    const int threads = pixels >= 640 * 360 ? int(std::min(8u, std::max(1u, std::thread::hardware_concurrency()))) : 1;
    av_opt_set_int(d->context, "srcw", source->width, 0);
    av_opt_set_int(d->context, "srch", source->height, 0);
    av_opt_set_int(d->context, "src_format", source->format, 0);
    av_opt_set_int(d->context, "dstw", target.width(), 0);
    av_opt_set_int(d->context, "dsth", target.height(), 0);
    av_opt_set_int(d->context, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(d->context, "sws_flags", sameSize ? SWS_POINT : SWS_BILINEAR, 0);
    av_opt_set_int(d->context, "threads", threads, 0);
    if (sws_init_context(d->context, nullptr, nullptr) < 0) {
      sws_freeContext(d->context);
      d->context = nullptr;
      return false;
    }
    const int cs = source->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    const int fullRange = source->color_range == AVCOL_RANGE_JPEG ||
                          source->format == AV_PIX_FMT_YUVJ420P || source->format == AV_PIX_FMT_YUVJ422P ||
                          source->format == AV_PIX_FMT_YUVJ444P;
    sws_setColorspaceDetails(d->context, sws_getCoefficients(cs), fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
    d->sourceWidth = source->width;
    d->sourceHeight = source->height;
    d->sourceFormat = source->format;
    d->targetWidth = target.width();
    d->targetHeight = target.height();
    d->colorspace = source->colorspace;
    d->range = source->color_range;
  }
  AVFrame *dst = d->target;
  dst->format = AV_PIX_FMT_BGRA;
  dst->width = target.width();
  dst->height = target.height();
  dst->data[0] = target.bits();
  dst->linesize[0] = int(target.bytesPerLine());
  dst->buf[0] = av_buffer_create(dst->data[0], size_t(target.sizeInBytes()), keepBuffer, nullptr, 0);
  const int rc = sws_scale_frame(d->context, dst, source);
  av_frame_unref(dst);
  return rc >= 0;
}

void reorient(const QImage &source, QImage &target, const Orientation &o) {
  const int ws = source.width(), hs = source.height();
  const int w = target.width(), h = target.height();
  const qsizetype srcStride = source.bytesPerLine() / 4;
  const qsizetype dstStride = target.bytesPerLine() / 4;
  const auto *src = reinterpret_cast<const quint32 *>(source.constBits());
  auto *dst = reinterpret_cast<quint32 *>(target.bits());
  const int x0 = (o.xx < 0 || o.xy < 0) ? ws - 1 : 0;
  const int y0 = (o.yx < 0 || o.yy < 0) ? hs - 1 : 0;
  // Stored pixel for upright (x, y): (xx*x + xy*y + x0, yx*x + yy*y + y0).
  const qsizetype stepX = qsizetype(o.xx) + qsizetype(o.yx) * srcStride;
  if (!o.swapsSides()) {
    dispatch::parallelFor(
        0, h,
        [&](int begin, int end) {
          for (int y = begin; y < end; ++y) {
            const quint32 *s = src + (qsizetype(o.yy) * y + y0) * srcStride + x0;
            quint32 *row = dst + y * dstStride;
            for (int x = 0; x < w; ++x) row[x] = s[x * stepX];
          }
        },
        16);
    return;
  }
  // A quarter turn walks the source by columns: go in tiles so that the rows a tile reads stay in
  // the cache.
  constexpr int kTile = 64;
  dispatch::parallelFor(
      0, (h + kTile - 1) / kTile,
      [&](int beginTile, int endTile) {
        for (int ty = beginTile; ty < endTile; ++ty) {
          const int y0t = ty * kTile, y1t = std::min(h, y0t + kTile);
          for (int x0t = 0; x0t < w; x0t += kTile) {
            const int x1t = std::min(w, x0t + kTile);
            for (int y = y0t; y < y1t; ++y) {
              const quint32 *s = src + (qsizetype(o.xy) * y + x0) + qsizetype(y0) * srcStride;
              quint32 *row = dst + y * dstStride;
              for (int x = x0t; x < x1t; ++x) row[x] = s[x * stepX];
            }
          }
        }
      },
      1);
}

QImage reoriented(const QImage &source, const Orientation &orientation) {
  if (source.isNull()) return {};
  if (orientation.isIdentity()) return source;
  const QImage input = source.depth() == 32 ? source : source.convertToFormat(QImage::Format_RGB32);
  QImage out = pooledImage(orientation.uprightSize(input.size()), input.format());
  if (out.isNull()) return {};
  reorient(input, out, orientation);
  return out;
}

QImage cropBottomLeft(const QImage &image, const QRectF &rect) {
  if (image.isNull()) return {};
  const QRect bounds(0, 0, image.width(), image.height());
  const int x = int(std::lround(rect.x()));
  const int w = int(std::lround(rect.width()));
  const int hgt = int(std::lround(rect.height()));
  const int yTop = image.height() - int(std::lround(rect.y())) - hgt;
  const QRect wanted = QRect(x, yTop, w, hgt).intersected(bounds);
  if (wanted.isEmpty()) return {};
  QImage out = pooledImage(wanted.size(), image.format());
  const int bytesPerPixel = image.depth() / 8;
  uchar *base = out.bits();
  const qsizetype stride = out.bytesPerLine();
  dispatch::parallelFor(
      0, wanted.height(),
      [&](int begin, int end) {
        for (int r = begin; r < end; ++r)
          std::memcpy(base + r * stride, image.constScanLine(wanted.y() + r) + qsizetype(wanted.x()) * bytesPerPixel,
                      size_t(wanted.width()) * bytesPerPixel);
      },
      32);
  return out;
}

}  // namespace platform::media
