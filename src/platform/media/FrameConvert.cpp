#include "platform/media/FrameConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include <sched.h>

#include <immintrin.h>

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

int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

struct Scaler::Impl {
  int threads = 1;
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

Scaler::Scaler(int threads) : d(new Impl) { d->threads = threads > 0 ? threads : std::min(8, usableCores()); }
Scaler::~Scaler() { delete d; }

bool Scaler::scale(const AVFrame *source, QImage &target) {
  if (!source || target.isNull() || source->width <= 0 || source->height <= 0) return false;
  if (!prepare(source, target)) return false;
  AVFrame *dst = d->target;
  dst->format = AV_PIX_FMT_BGRA;
  dst->width = target.width();
  dst->height = target.height();
  dst->data[0] = target.bits();
  dst->linesize[0] = int(target.bytesPerLine());
  dst->buf[0] = ff::borrowedBuffer(dst->data[0], size_t(target.sizeInBytes()));
  const int rc = sws_scale_frame(d->context, dst, source);
  av_frame_unref(dst);
  return rc >= 0;
}

bool Scaler::scaleRows(const AVFrame *source, QImage &target, int first, int count) {
  if (!source || source->format != AV_PIX_FMT_YUV420P || source->width != target.width() ||
      source->height != target.height() || d->threads != 1 || (first | count) & 1 || first < 0 || count <= 0 ||
      first + count > target.height())
    return false;
  if (!prepare(source, target)) return false;
  const uint8_t *const rows[4] = {source->data[0] + qsizetype(first) * source->linesize[0],
                                  source->data[1] + qsizetype(first / 2) * source->linesize[1],
                                  source->data[2] + qsizetype(first / 2) * source->linesize[2], nullptr};
  // The whole target: the rows of the slice land at their own place in it.
  uint8_t *const dst[4] = {target.bits(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {int(target.bytesPerLine()), 0, 0, 0};
  return sws_scale(d->context, rows, source->linesize, first, count, dst, dstStride) == count;
}

bool Scaler::prepare(const AVFrame *source, const QImage &target) {
  if (!d->context || d->sourceWidth != source->width || d->sourceHeight != source->height ||
      d->sourceFormat != source->format || d->targetWidth != target.width() ||
      d->targetHeight != target.height() || d->colorspace != source->colorspace ||
      d->range != source->color_range) {
    sws_freeContext(d->context);
    d->context = sws_alloc_context();
    if (!d->context) return false;
    const bool sameSize = source->width == target.width() && source->height == target.height();
    const int pixels = target.width() * target.height();
    const int threads = pixels >= 640 * 360 ? d->threads : 1;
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
  return true;
}

namespace {

// Fills a w x h target of pixels of type T, where target pixel (x, y) is origin[x * stepX + y *
// stepY] (steps in pixels of the source). Parallel.
template <typename T>
void remapPixels(const T *origin, qsizetype stepX, qsizetype stepY, T *target, qsizetype targetStride, int w, int h) {
  if (w <= 0 || h <= 0) return;
  if (stepX == 1 || stepX == -1) {
    // Rows read rows: forwards (a copy) or backwards.
    dispatch::parallelFor(
        0, h,
        [&](int begin, int end) {
          for (int y = begin; y < end; ++y) {
            const T *s = origin + y * stepY;
            T *row = target + y * targetStride;
            if (stepX == 1) {
              std::memcpy(row, s, size_t(w) * sizeof(T));
            } else {
              for (int x = 0; x < w; ++x) row[x] = s[-x];
            }
          }
        },
        16);
    return;
  }
  // A quarter turn reads the source by columns: go in tiles, so that the source rows a tile
  // touches stay in the cache.
  constexpr int kTile = 64;
  dispatch::parallelFor(
      0, (h + kTile - 1) / kTile,
      [&](int beginTile, int endTile) {
        for (int ty = beginTile; ty < endTile; ++ty) {
          const int y0 = ty * kTile, y1 = std::min(h, y0 + kTile);
          for (int x0 = 0; x0 < w; x0 += kTile) {
            const int x1 = std::min(w, x0 + kTile);
            for (int y = y0; y < y1; ++y) {
              const T *s = origin + y * stepY;
              T *row = target + y * targetStride;
              for (int x = x0; x < x1; ++x) row[x] = s[x * stepX];
            }
          }
        }
      },
      1);
}

}  // namespace

void reorient(const QImage &source, QImage &target, const Orientation &o) {
  const int ws = source.width(), hs = source.height();
  const qsizetype srcStride = source.bytesPerLine() / 4;
  const int x0 = (o.xx < 0 || o.xy < 0) ? ws - 1 : 0;
  const int y0 = (o.yx < 0 || o.yy < 0) ? hs - 1 : 0;
  // Stored pixel for upright (x, y): (xx*x + xy*y + x0, yx*x + yy*y + y0).
  const auto *origin = reinterpret_cast<const quint32 *>(source.constBits()) + y0 * srcStride + x0;
  remapPixels(origin, qsizetype(o.xx) + qsizetype(o.yx) * srcStride, qsizetype(o.xy) + qsizetype(o.yy) * srcStride,
              reinterpret_cast<quint32 *>(target.bits()), target.bytesPerLine() / 4, target.width(), target.height());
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

Orientation followedBy(const Orientation &first, const Orientation &then) {
  // The result reads first's source through then: first(then(p)).
  Orientation o;
  o.xx = first.xx * then.xx + first.xy * then.yx;
  o.xy = first.xx * then.xy + first.xy * then.yy;
  o.yx = first.yx * then.xx + first.yy * then.yx;
  o.yy = first.yx * then.xy + first.yy * then.yy;
  return o;
}

namespace {

// The offsets that bring an orientation of a picture of the given size back into the picture.
QPoint orientationOrigin(const Orientation &o, QSize source) {
  return QPoint((o.xx < 0 || o.xy < 0) ? source.width() - 1 : 0, (o.yx < 0 || o.yy < 0) ? source.height() - 1 : 0);
}

}  // namespace

PixelMap cutAndTurnMap(QSize stored, const Orientation &upright, const QRect &cut, const Orientation &turn) {
  const QSize uprightSize = upright.uprightSize(stored);
  const QRect part = cut.isEmpty() ? QRect(QPoint(0, 0), uprightSize) : cut;
  // stored = U * (part.topLeft + T * p + tT) + tU, with U and T the two orientations and tU, tT
  // their offsets.
  const QPoint tT = orientationOrigin(turn, part.size());
  const QPoint tU = orientationOrigin(upright, stored);
  const int cx = part.x() + tT.x(), cy = part.y() + tT.y();
  PixelMap map;
  map.m = followedBy(upright, turn);
  map.x0 = upright.xx * cx + upright.xy * cy + tU.x();
  map.y0 = upright.yx * cx + upright.yy * cy + tU.y();
  return map;
}

namespace {

// Output rows [y0, y0 + 16) of a quarter turn of bytes, whose columns are source rows read forwards
// (stepY 1) or backwards (stepY -1): the whole 16 x 16 blocks go through vector registers, 16
// source runs in, transposed, 16 output rows out; the columns past the last whole block are
// copied one by one.
__attribute__((target("avx2"))) void turnBlockRowAvx2(const uchar *origin, qsizetype stepX, qsizetype stepY,
                                                      uchar *target, qsizetype targetStride, int w, int y0) {
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  int x0 = 0;
  for (; x0 + 16 <= w; x0 += 16) {
    // in[i][j] is output pixel (x0 + i, y0 + j).
    __m128i in[16];
    for (int i = 0; i < 16; ++i) {
      const uchar *column = origin + qsizetype(x0 + i) * stepX + qsizetype(y0) * stepY;
      in[i] = stepY > 0 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(column))
                        : _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(column - 15)), reverse);
    }
    // Transpose by interleaving ever wider units: bytes of neighbouring rows, then pairs, fours
    // and eights.
    __m128i a[16], b[16];
    for (int k = 0; k < 8; ++k) {
      a[2 * k] = _mm_unpacklo_epi8(in[2 * k], in[2 * k + 1]);
      a[2 * k + 1] = _mm_unpackhi_epi8(in[2 * k], in[2 * k + 1]);
    }
    for (int k = 0; k < 4; ++k) {
      for (int h = 0; h < 2; ++h) {
        b[4 * k + 2 * h] = _mm_unpacklo_epi16(a[4 * k + h], a[4 * k + 2 + h]);
        b[4 * k + 2 * h + 1] = _mm_unpackhi_epi16(a[4 * k + h], a[4 * k + 2 + h]);
      }
    }
    // b[4k + q] holds the 4-byte runs of rows 4k...4k+3 for columns 4q...4q+3.
    for (int m = 0; m < 2; ++m) {
      for (int q = 0; q < 4; ++q) {
        a[8 * m + 2 * q] = _mm_unpacklo_epi32(b[8 * m + q], b[8 * m + 4 + q]);
        a[8 * m + 2 * q + 1] = _mm_unpackhi_epi32(b[8 * m + q], b[8 * m + 4 + q]);
      }
    }
    // a[8m + 2q + r] holds the 8-byte runs of rows 8m...8m+7 for columns 4q + 2r and 4q + 2r + 1.
    for (int c = 0; c < 8; ++c) {
      const __m128i lo = _mm_unpacklo_epi64(a[c], a[8 + c]);
      const __m128i hi = _mm_unpackhi_epi64(a[c], a[8 + c]);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(target + qsizetype(y0 + 2 * c) * targetStride + x0), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(target + qsizetype(y0 + 2 * c + 1) * targetStride + x0), hi);
    }
  }
  for (int y = y0; y < y0 + 16; ++y) {
    const uchar *s = origin + y * stepY;
    uchar *row = target + y * targetStride;
    for (int x = x0; x < w; ++x) row[x] = s[x * stepX];
  }
}

// Rows of bytes mirrored: output row y is the source run ending at origin + y * stepY read
// backwards, 32 bytes at a time.
__attribute__((target("avx2"))) void mirrorRowsAvx2(const uchar *origin, qsizetype stepY, uchar *target,
                                                    qsizetype targetStride, int w, int begin, int end) {
  const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                           10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  for (int y = begin; y < end; ++y) {
    const uchar *s = origin + y * stepY;
    uchar *row = target + y * targetStride;
    int x = 0;
    for (; x + 32 <= w; x += 32) {
      // Bytes s[-x - 31] ... s[-x], reversed within each half and the halves swapped.
      const __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s - x - 31)), reverse);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + x), _mm256_permute2x128_si256(v, v, 1));
    }
    for (; x < w; ++x) row[x] = s[-x];
  }
}

}  // namespace

void remapPlane(const uchar *source, qsizetype sourceStride, uchar *target, qsizetype targetStride, QSize size,
                const PixelMap &map) {
  const Orientation &o = map.m;
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (o.swapsSides() && avx2 && size.width() >= 16) {
    // A quarter turn: blocks of 16 rows through vector registers, the rows past the last whole
    // block as below.
    const uchar *origin = source + qsizetype(map.y0) * sourceStride + map.x0;
    const qsizetype stepX = qsizetype(o.yx) * sourceStride, stepY = o.xy;
    const int blocks = size.height() / 16;
    dispatch::parallelFor(
        0, blocks,
        [&](int begin, int end) {
          for (int block = begin; block < end; ++block)
            turnBlockRowAvx2(origin, stepX, stepY, target, targetStride, size.width(), 16 * block);
        },
        2);
    const int done = blocks * 16;
    if (done == size.height()) return;
    remapPixels(origin + done * stepY, stepX, stepY, target + done * targetStride, targetStride, size.width(),
                size.height() - done);
    return;
  }
  if (o.xx == -1 && avx2) {
    const uchar *origin = source + qsizetype(map.y0) * sourceStride + map.x0;
    const qsizetype stepY = qsizetype(o.yy) * sourceStride;
    dispatch::parallelFor(
        0, size.height(),
        [&](int begin, int end) { mirrorRowsAvx2(origin, stepY, target, targetStride, size.width(), begin, end); }, 16);
    return;
  }
  remapPixels(source + qsizetype(map.y0) * sourceStride + map.x0, qsizetype(o.xx) + qsizetype(o.yx) * sourceStride,
              qsizetype(o.xy) + qsizetype(o.yy) * sourceStride, target, targetStride, size.width(), size.height());
}

namespace {

// The matrix from full-range R, G, B to video-range Y, U, V, in units of 2^-15.
struct YuvCoefficients {
  int yr, yg, yb, ur, ug, ub, vr, vg, vb;
};

YuvCoefficients yuvCoefficients(bool bt709) {
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
  const double luma = 219.0 / 255, chroma = 224.0 / 255;
  auto fixed = [](double v) { return int(std::lround(v * (1 << 15))); };
  return {fixed(kr * luma),
          fixed(kg * luma),
          fixed(kb * luma),
          fixed(-0.5 * kr / (1 - kb) * chroma),
          fixed(-0.5 * kg / (1 - kb) * chroma),
          fixed(0.5 * chroma),
          fixed(0.5 * chroma),
          fixed(-0.5 * kg / (1 - kr) * chroma),
          fixed(-0.5 * kb / (1 - kr) * chroma)};
}

// Two rows of pixels to their two luma rows and one row of each chroma plane. Plain loops, which
// the compiler turns into vector code for the target of each caller below.
__attribute__((always_inline)) inline void yuvRows(const uchar *__restrict a, const uchar *__restrict b, int width,
                                                   uchar *__restrict y0, uchar *__restrict y1, uchar *__restrict u,
                                                   uchar *__restrict v, const YuvCoefficients &c) {
  constexpr int lumaBase = (16 << 15) + (1 << 14);
  for (int x = 0; x < width; ++x)
    y0[x] = uchar((c.yr * a[4 * x + 2] + c.yg * a[4 * x + 1] + c.yb * a[4 * x] + lumaBase) >> 15);
  for (int x = 0; x < width; ++x)
    y1[x] = uchar((c.yr * b[4 * x + 2] + c.yg * b[4 * x + 1] + c.yb * b[4 * x] + lumaBase) >> 15);
  // Chroma from sums of four pixels: two more bits, taken off at the end.
  constexpr int chromaBase = (128 << 17) + (1 << 16);
  for (int x = 0; x < width / 2; ++x) {
    const int blue = a[8 * x] + a[8 * x + 4] + b[8 * x] + b[8 * x + 4];
    const int green = a[8 * x + 1] + a[8 * x + 5] + b[8 * x + 1] + b[8 * x + 5];
    const int red = a[8 * x + 2] + a[8 * x + 6] + b[8 * x + 2] + b[8 * x + 6];
    u[x] = uchar((c.ur * red + c.ug * green + c.ub * blue + chromaBase) >> 17);
    v[x] = uchar((c.vr * red + c.vg * green + c.vb * blue + chromaBase) >> 17);
  }
}

using YuvRowsFn = void (*)(const uchar *, const uchar *, int, uchar *, uchar *, uchar *, uchar *,
                           const YuvCoefficients &);

// 8 values 0...255 in 32-bit lanes to 8 bytes: the low byte of each lane to the front of its
// half, then the halves' fronts together.
__attribute__((target("avx2"), always_inline)) inline __m128i lanesToBytes(__m256i lanes) {
  const __m256i lowBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i fronts = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lanes, lowBytes), fronts));
}

// One byte of each of 8 pixels (0 blue, 8 green, 16 red), in 32-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i pixelChannel(__m256i pixels, int shift) {
  return _mm256_and_si256(_mm256_srl_epi32(pixels, _mm_cvtsi32_si128(shift)), _mm256_set1_epi32(0xff));
}

// r * red + g * green + b * blue + base of 32-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i weighted(__m256i red, __m256i green, __m256i blue, int r,
                                                                      int g, int b, int base) {
  __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(r), red), _mm256_set1_epi32(base));
  sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(_mm256_set1_epi32(g), green));
  return _mm256_add_epi32(sum, _mm256_mullo_epi32(_mm256_set1_epi32(b), blue));
}

// The same arithmetic as yuvRows, 16 pixels of each row at a time in 32-bit lanes (one pixel per
// lane), so that the results are the same to the bit; the pixels past the last 16 go through
// yuvRows.
__attribute__((target("avx2"))) void yuvRowsAvx2(
    const uchar *a, const uchar *b, int width, uchar *y0, uchar *y1, uchar *u, uchar *v, const YuvCoefficients &c) {
  constexpr int lumaBase = (16 << 15) + (1 << 14);
  constexpr int chromaBase = (128 << 17) + (1 << 16);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i pa[2], pb[2];
    for (int h = 0; h < 2; ++h) {
      pa[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + 4 * (x + 8 * h)));
      pb[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 4 * (x + 8 * h)));
      for (int row = 0; row < 2; ++row) {
        const __m256i p = row == 0 ? pa[h] : pb[h];
        const __m256i sum = weighted(pixelChannel(p, 16), pixelChannel(p, 8), pixelChannel(p, 0), c.yr, c.yg, c.yb,
                                     lumaBase);
        _mm_storel_epi64(reinterpret_cast<__m128i *>((row == 0 ? y0 : y1) + x + 8 * h),
                         lanesToBytes(_mm256_srai_epi32(sum, 15)));
      }
    }
    // Per channel, the two rows added, then neighbouring pixels: 8 sums of 2 x 2 blocks, which
    // hadd leaves in the order 0, 1, 4, 5, 2, 3, 6, 7 and the permute puts in order.
    __m256i sums[3];  // blue, green, red
    for (int k = 0; k < 3; ++k) {
      const __m256i first = _mm256_add_epi32(pixelChannel(pa[0], 8 * k), pixelChannel(pb[0], 8 * k));
      const __m256i second = _mm256_add_epi32(pixelChannel(pa[1], 8 * k), pixelChannel(pb[1], 8 * k));
      sums[k] = _mm256_permute4x64_epi64(_mm256_hadd_epi32(first, second), 0xd8);
    }
    const __m256i us = weighted(sums[2], sums[1], sums[0], c.ur, c.ug, c.ub, chromaBase);
    const __m256i vs = weighted(sums[2], sums[1], sums[0], c.vr, c.vg, c.vb, chromaBase);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(u + x / 2), lanesToBytes(_mm256_srai_epi32(us, 17)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(v + x / 2), lanesToBytes(_mm256_srai_epi32(vs, 17)));
  }
  if (x < width) yuvRows(a + 4 * x, b + 4 * x, width - x, y0 + x, y1 + x, u + x / 2, v + x / 2, c);
}

void yuvRowsBaseline(
    const uchar *a, const uchar *b, int width, uchar *y0, uchar *y1, uchar *u, uchar *v, const YuvCoefficients &c) {
  yuvRows(a, b, width, y0, y1, u, v, c);
}

// Converts the pairs of rows begin ... end - 1 (rows 2 begin ... 2 end - 1) of pixels whose first
// row starts at pixels, line bytes apart.
void yuvPairs(const uchar *pixels, qsizetype line, int width, int begin, int end, const YuvCoefficients &c,
              uchar *const planes[3], const int strides[3]) {
  static const YuvRowsFn rows = __builtin_cpu_supports("avx2") ? &yuvRowsAvx2 : &yuvRowsBaseline;
  for (int r = begin; r < end; ++r) {
    const qsizetype y = 2 * r;
    rows(pixels + y * line, pixels + (y + 1) * line, width, planes[0] + y * strides[0],
         planes[0] + (y + 1) * strides[0], planes[1] + qsizetype(r) * strides[1], planes[2] + qsizetype(r) * strides[2],
         c);
  }
}

}  // namespace

void rgbToYuv420(const QImage &picture, int width, int height, bool bt709, uchar *const planes[3],
                 const int strides[3]) {
  const YuvCoefficients c = yuvCoefficients(bt709);
  dispatch::parallelFor(
      0, height / 2,
      [&](int begin, int end) { yuvPairs(picture.constBits(), picture.bytesPerLine(), width, begin, end, c, planes, strides); },
      16);
}

bool rgbToYuv420(const QImage &picture, int width, int height, bool bt709, uchar *const planes[3],
                 const int strides[3], const std::function<bool(int first, int count)> &prepare) {
  const YuvCoefficients c = yuvCoefficients(bt709);
  const qsizetype line = picture.bytesPerLine();
  const int pairs = height / 2;
  for (int begin = 0; begin < pairs; begin += kYuvBandRows / 2) {
    const int end = std::min(pairs, begin + kYuvBandRows / 2);
    if (!prepare(2 * begin, 2 * (end - begin))) return false;
    yuvPairs(picture.constBits(), line, width, begin, end, c, planes, strides);
  }
  return true;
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
