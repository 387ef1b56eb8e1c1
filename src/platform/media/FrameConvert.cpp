#include "platform/media/FrameConvert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <sched.h>

#include <immintrin.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/image/VectorWidth.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FramePool.h"
#include "platform/media/WideColour.h"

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

namespace {

void yuv420Rows(const AVFrame *frame, int first, int count, bool bt709, bool fullRange, uchar *bits, qsizetype line);

// Pictures from this many pixels up are converted on several threads.
constexpr int kParallelPixels = 640 * 360;

// Whether the frame's levels span the full 0 ... 255 rather than video range.
bool isFullRange(const AVFrame *frame) {
  return frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P ||
         frame->format == AV_PIX_FMT_YUVJ422P || frame->format == AV_PIX_FMT_YUVJ444P;
}

// Whether the frame goes to the picture through our own 4:2:0 conversion, which gives the
// library's pixels to the bit without its converter: 8-bit 4:2:0 of an even height (the library
// takes another way for odd heights) to opaque 32-bit pixels of the same size, in colours other
// than wide ones.
bool convertsDirectly(const AVFrame *frame, const QImage &target) {
  const QImage::Format format = target.format();
  return !isWideColour(frame) && (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) &&
         frame->height % 2 == 0 && frame->width == target.width() && frame->height == target.height() &&
         (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
          format == QImage::Format_ARGB32_Premultiplied) &&
         frame->data[0] && frame->data[1] && frame->data[2];
}

// Whether a frame of wide colours goes to the picture through our own reading of its planes
// (wideRow) rather than the library's converter: 8- or 10-bit 4:2:0 to opaque 32-bit pixels of
// the same size.
bool readsWideDirectly(const AVFrame *frame, const QImage &target) {
  const QImage::Format format = target.format();
  return (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P ||
          frame->format == AV_PIX_FMT_YUV420P10) &&
         frame->width == target.width() && frame->height == target.height() &&
         (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
          format == QImage::Format_ARGB32_Premultiplied) &&
         frame->data[0] && frame->data[1] && frame->data[2];
}

// How a frame's levels become R'G'B' (0 ... 1): luma (v - yOffset) * yScale, chroma (v -
// cOffset) * cScale, and the matrix's terms.
struct WideMatrix {
  float yOffset, yScale, cOffset, cScale;
  float crToR, cbToG, crToG, cbToB;
};

WideMatrix wideMatrix(const AVFrame *frame) {
  const bool bt2020 = usesBt2020Matrix(frame), bt709 = frame->colorspace == AVCOL_SPC_BT709;
  const double kr = bt2020 ? 0.2627 : bt709 ? 0.2126 : 0.299, kb = bt2020 ? 0.0593 : bt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const int bits = frame->format == AV_PIX_FMT_YUV420P10 ? 10 : 8;
  const double step = 1 << (bits - 8), top = (1 << bits) - 1;
  WideMatrix m{};
  if (isFullRange(frame)) {
    m.yOffset = 0;
    m.yScale = float(1 / top);
    m.cOffset = float(128 * step);
    m.cScale = float(1 / top);
  } else {
    m.yOffset = float(16 * step);
    m.yScale = float(1 / (219 * step));
    m.cOffset = float(128 * step);
    m.cScale = float(1 / (224 * step));
  }
  m.crToR = float(2 * (1 - kr));
  m.cbToG = float(-2 * kb * (1 - kb) / kg);
  m.crToG = float(-2 * kr * (1 - kr) / kg);
  m.cbToB = float(2 * (1 - kb));
  return m;
}

// The 16-bit level of a value 0 ... 1, rounded, clamped after the conversion to an integer (which
// the compiler turns into vector code, unlike a clamp of the float).
__attribute__((always_inline)) inline std::uint16_t wideLevel(float v) {
  return std::uint16_t(std::min(std::max(int(v * 65535.0f + 0.5f), 0), 65535));
}

// Row y of a 4:2:0 frame of T levels to 16-bit B, G, R, A (as AV_PIX_FMT_BGRA64), each chroma
// sample for its 2 x 2 pixels. Plain loops, which the compiler turns into vector code.
template <typename T>
void wideRow(const AVFrame *frame, int y, const WideMatrix &matrix, std::uint16_t *__restrict out) {
  const T *__restrict luma = reinterpret_cast<const T *>(frame->data[0] + qsizetype(y) * frame->linesize[0]);
  const T *__restrict blue = reinterpret_cast<const T *>(frame->data[1] + qsizetype(y / 2) * frame->linesize[1]);
  const T *__restrict red = reinterpret_cast<const T *>(frame->data[2] + qsizetype(y / 2) * frame->linesize[2]);
  const WideMatrix m = matrix;
  const int width = frame->width;
  // Pixels 2 i and 2 i + 1 share chroma sample i; a last odd pixel has its own.
  const auto pixels = [&](int i, int count) __attribute__((always_inline)) {
    const float cb = (float(blue[i]) - m.cOffset) * m.cScale, cr = (float(red[i]) - m.cOffset) * m.cScale;
    const float toBlue = m.cbToB * cb, toGreen = m.cbToG * cb + m.crToG * cr, toRed = m.crToR * cr;
    for (int k = 0; k < count; ++k) {
      const float l = (float(luma[2 * i + k]) - m.yOffset) * m.yScale;
      std::uint16_t *pixel = out + 8 * i + 4 * k;
      pixel[0] = wideLevel(l + toBlue);
      pixel[1] = wideLevel(l + toGreen);
      pixel[2] = wideLevel(l + toRed);
      pixel[3] = 65535;
    }
  };
  for (int i = 0; i < width / 2; ++i) pixels(i, 2);
  if (width % 2) pixels(width / 2, 1);
}

// Runs rows(first, last) over the rows 0 ... height of a picture, in bands of rows, one per
// thread (at most threads) on a large picture.
template <typename Rows>
void inRowBands(int width, int height, int threads, const Rows &rows) {
  const int bands =
      width * height >= kParallelPixels ? std::clamp(std::min(threads, dispatch::concurrency()), 1, height) : 1;
  const auto runBands = [&](int begin, int end) {
    for (int band = begin; band < end; ++band)
      rows(int(qint64(height) * band / bands), int(qint64(height) * (band + 1) / bands));
  };
  if (bands == 1) {
    runBands(0, 1);
  } else {
    dispatch::parallelFor(0, bands, runBands, 1);
  }
}

}  // namespace

struct Scaler::Impl {
  int threads = 1;
  SwsContext *context = nullptr;
  int sourceWidth = 0, sourceHeight = 0, sourceFormat = -1;
  int colorspace = -1, range = -1;
  bool wide = false;
  int targetWidth = 0, targetHeight = 0;
  AVFrame *target = av_frame_alloc();
  // For frames of wide colours: their 16-bit R'G'B' at the target's size, before the table.
  std::vector<std::uint16_t> wideRgb;
  ~Impl() {
    sws_freeContext(context);
    av_frame_free(&target);
  }
};

Scaler::Scaler(int threads) : d(new Impl) { d->threads = threads > 0 ? threads : std::min(8, usableCores()); }
Scaler::~Scaler() { delete d; }

bool Scaler::scale(const AVFrame *source, QImage &target) {
  if (!source || target.isNull() || source->width <= 0 || source->height <= 0) return false;
  if (convertsDirectly(source, target)) {
    // Bands of rows of even height, one per thread on a large picture.
    const bool bt709 = source->colorspace == AVCOL_SPC_BT709, fullRange = isFullRange(source);
    uchar *const bits = target.bits();
    const qsizetype line = target.bytesPerLine();
    const int pairs = source->height / 2;
    const int bands = target.width() * target.height() >= kParallelPixels
                          ? std::clamp(std::min(d->threads, dispatch::concurrency()), 1, pairs)
                          : 1;
    const auto convertBands = [&](int begin, int end) {
      for (int band = begin; band < end; ++band) {
        const int first = 2 * int(qint64(pairs) * band / bands), last = 2 * int(qint64(pairs) * (band + 1) / bands);
        yuv420Rows(source, first, last - first, bt709, fullRange, bits + qsizetype(first) * line, line);
      }
    };
    if (bands == 1) {
      convertBands(0, 1);
    } else {
      dispatch::parallelFor(0, bands, convertBands, 1);
    }
    return true;
  }
  if (isWideColour(source) && readsWideDirectly(source, target)) {
    // Row by row through a row of 16-bit R'G'B' that stays in the cache, in bands of rows, one
    // per thread on a large picture.
    const WideMatrix matrix = wideMatrix(source);
    const WideColourTable &table = WideColourTable::forColours(wideColoursOf(source));
    const bool tenBits = source->format == AV_PIX_FMT_YUV420P10;
    const int width = source->width;
    uchar *const bits = target.bits();
    const qsizetype line = target.bytesPerLine();
    std::atomic<bool> ok{true};
    inRowBands(width, source->height, d->threads, [&](int first, int last) {
      std::vector<std::uint16_t> rgb;
      try {
        rgb.resize(size_t(width) * 4);
      } catch (const std::bad_alloc &) {
        ok = false;
        return;
      }
      for (int y = first; y < last; ++y) {
        if (tenBits) {
          wideRow<std::uint16_t>(source, y, matrix, rgb.data());
        } else {
          wideRow<std::uint8_t>(source, y, matrix, rgb.data());
        }
        table.mapRow(rgb.data(), width, reinterpret_cast<std::uint32_t *>(bits + y * line));
      }
    });
    return ok;
  }
  if (!prepare(source, target)) return false;
  if (d->wide) return scaleWide(source, target);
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

bool Scaler::scaleWide(const AVFrame *source, QImage &target) {
  const int width = target.width(), height = target.height();
  // Rows of whole 64-byte lines, and a line more, which the library's converter may write into.
  const size_t line = (size_t(width) * 4 + 31) / 32 * 32;
  try {
    d->wideRgb.resize(line * (size_t(height) + 1));
  } catch (const std::bad_alloc &) {
    return false;
  }
  AVFrame *dst = d->target;
  dst->format = AV_PIX_FMT_BGRA64;
  dst->width = width;
  dst->height = height;
  dst->data[0] = reinterpret_cast<uint8_t *>(d->wideRgb.data());
  dst->linesize[0] = int(line * sizeof(std::uint16_t));
  dst->buf[0] = ff::borrowedBuffer(dst->data[0], d->wideRgb.size() * sizeof(std::uint16_t));
  const int rc = sws_scale_frame(d->context, dst, source);
  av_frame_unref(dst);
  if (rc < 0) return false;
  const WideColourTable &table = WideColourTable::forColours(wideColoursOf(source));
  const std::uint16_t *rgb = d->wideRgb.data();
  uchar *const bits = target.bits();
  const qsizetype targetLine = target.bytesPerLine();
  inRowBands(width, height, d->threads, [&](int first, int last) {
    for (int y = first; y < last; ++y)
      table.mapRow(rgb + size_t(y) * line, width, reinterpret_cast<std::uint32_t *>(bits + y * targetLine));
  });
  return true;
}

bool Scaler::prepare(const AVFrame *source, const QImage &target) {
  const bool wide = isWideColour(source);
  if (!d->context || d->sourceWidth != source->width || d->sourceHeight != source->height ||
      d->sourceFormat != source->format || d->targetWidth != target.width() ||
      d->targetHeight != target.height() || d->colorspace != source->colorspace ||
      d->range != source->color_range || d->wide != wide) {
    sws_freeContext(d->context);
    d->context = sws_alloc_context();
    if (!d->context) return false;
    const bool sameSize = source->width == target.width() && source->height == target.height();
    const int pixels = target.width() * target.height();
    const int threads = pixels >= kParallelPixels ? d->threads : 1;
    av_opt_set_int(d->context, "srcw", source->width, 0);
    av_opt_set_int(d->context, "srch", source->height, 0);
    av_opt_set_int(d->context, "src_format", source->format, 0);
    av_opt_set_int(d->context, "dstw", target.width(), 0);
    av_opt_set_int(d->context, "dsth", target.height(), 0);
    // Wide colours go through 16-bit R'G'B', which the table then brings to the picture.
    av_opt_set_int(d->context, "dst_format", wide ? AV_PIX_FMT_BGRA64 : AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(d->context, "sws_flags", sameSize ? SWS_POINT : SWS_BILINEAR, 0);
    av_opt_set_int(d->context, "threads", threads, 0);
    if (sws_init_context(d->context, nullptr, nullptr) < 0) {
      sws_freeContext(d->context);
      d->context = nullptr;
      return false;
    }
    const int cs = usesBt2020Matrix(source)                 ? SWS_CS_BT2020
                   : source->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709
                                                           : SWS_CS_DEFAULT;
    sws_setColorspaceDetails(d->context, sws_getCoefficients(cs), isFullRange(source),
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    d->sourceWidth = source->width;
    d->sourceHeight = source->height;
    d->sourceFormat = source->format;
    d->targetWidth = target.width();
    d->targetHeight = target.height();
    d->colorspace = source->colorspace;
    d->range = source->color_range;
    d->wide = wide;
  }
  return true;
}

namespace {

// The fixed-point arithmetic of the library's converter for 4:2:0 frames to pixels of the same
// size, which every picture of a frame went through so far: a level v becomes 8 v, offset, and
// each term is the high half of its 16-bit product with a coefficient in units of 2^-13, so
// that the terms come out in whole code values, rounded down, and are added before the
// result is clamped to 0 ... 255.
struct RgbCoefficients {
  int y, yOffset, ub, ug, vg, vr;
};

RgbCoefficients rgbCoefficients(bool bt709, bool fullRange) {
  const int *table = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);  // 16.16: crv, cbu, -cgu, -cgv
  std::int64_t crv = table[0], cbu = table[1], cgu = -table[2], cgv = -table[3];
  std::int64_t cy = std::int64_t(1) << 16, oy = 0;
  if (fullRange) {
    crv = crv * 224 / 255;
    cbu = cbu * 224 / 255;
    cgu = cgu * 224 / 255;
    cgv = cgv * 224 / 255;
  } else {
    cy = cy * 255 / 219;
    oy = std::int64_t(16) << 16;
  }
  // 16.16 to the 16-bit coefficients, rounded to nearest.
  const auto fixed = [](std::int64_t v) { return int((v + (1 << 15)) >> 16); };
  return {fixed(cy << 13), fixed(oy << 3), fixed(cbu << 13), fixed(cgu << 13), fixed(cgv << 13), fixed(crv << 13)};
}

// The high half of a 16-bit product, as the vector instruction gives it (rounded down).
inline int productHigh(int a, int b) { return (a * b) >> 16; }

inline std::uint32_t rgbPixel(int y, int u, int v, const RgbCoefficients &c) {
  const int luma = productHigh(8 * y - c.yOffset, c.y);
  const int cu = 8 * u - 1024, cv = 8 * v - 1024;
  const int b = std::clamp(luma + productHigh(cu, c.ub), 0, 255);
  const int g = std::clamp(luma + (productHigh(cu, c.ug) + productHigh(cv, c.vg)), 0, 255);
  const int r = std::clamp(luma + productHigh(cv, c.vr), 0, 255);
  return 0xff000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
}

// Pixels from..width - 1 of one row.
void rgbRowPlain(const uchar *y, const uchar *u, const uchar *v, int from, int width, std::uint32_t *out,
                 const RgbCoefficients &c) {
  for (int x = from; x < width; ++x) out[x] = rgbPixel(y[x], u[x / 2], v[x / 2], c);
}

// Eight chroma terms to sixteen lanes, each twice, in the order of the luma lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i twice(__m128i t) {
  const __m256i spread = _mm256_permute4x64_epi64(_mm256_castsi128_si256(t), 0x50);
  return _mm256_unpacklo_epi16(spread, spread);
}

// Two rows that share their chroma row, 16 pixels of each at a time in 16-bit lanes (the chroma
// terms worked out once for both rows); the pixels past the last 16 go through rgbRowPlain.
__attribute__((target("avx2"))) void rgbRowPairAvx2(const uchar *y0, const uchar *y1, const uchar *u, const uchar *v,
                                                    int width, std::uint32_t *out0, std::uint32_t *out1,
                                                    const RgbCoefficients &c) {
  const __m128i chromaOffset = _mm_set1_epi16(1024);
  const __m128i ub = _mm_set1_epi16(short(c.ub)), ug = _mm_set1_epi16(short(c.ug));
  const __m128i vg = _mm_set1_epi16(short(c.vg)), vr = _mm_set1_epi16(short(c.vr));
  const __m256i lumaScale = _mm256_set1_epi16(short(c.y)), lumaOffset = _mm256_set1_epi16(short(c.yOffset));
  const __m256i opaque = _mm256_set1_epi16(255);
  // Within each half: the first eight bytes and the next eight, interleaved.
  const __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10,
                                              3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i cu = _mm_sub_epi16(
        _mm_slli_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(u + x / 2))), 3), chromaOffset);
    const __m128i cv = _mm_sub_epi16(
        _mm_slli_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(v + x / 2))), 3), chromaOffset);
    const __m256i blue = twice(_mm_mulhi_epi16(cu, ub));
    const __m256i green = twice(_mm_adds_epi16(_mm_mulhi_epi16(cu, ug), _mm_mulhi_epi16(cv, vg)));
    const __m256i red = twice(_mm_mulhi_epi16(cv, vr));
    for (int row = 0; row < 2; ++row) {
      const uchar *y = row == 0 ? y0 : y1;
      std::uint32_t *out = row == 0 ? out0 : out1;
      const __m256i level = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x)));
      const __m256i luma = _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(level, 3), lumaOffset), lumaScale);
      // Per half: eight blue and eight green bytes, eight red and eight alpha, each pair
      // interleaved, then the pairs: pixels 0-3 and 4-7 of the half.
      const __m256i bg = _mm256_shuffle_epi8(
          _mm256_packus_epi16(_mm256_adds_epi16(luma, blue), _mm256_adds_epi16(luma, green)), interleave);
      const __m256i ra = _mm256_shuffle_epi8(_mm256_packus_epi16(_mm256_adds_epi16(luma, red), opaque), interleave);
      const __m256i low = _mm256_unpacklo_epi16(bg, ra), high = _mm256_unpackhi_epi16(bg, ra);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), _mm256_permute2x128_si256(low, high, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x + 8), _mm256_permute2x128_si256(low, high, 0x31));
    }
  }
  rgbRowPlain(y0, u, v, x, width, out0, c);
  rgbRowPlain(y1, u, v, x, width, out1, c);
}

// GCC's 512-bit intrinsics start some results from an undefined vector, which its warnings take
// for an uninitialised variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// The same on 512-bit vectors, 32 pixels of each row at a time: each quarter does what a half
// does there, for eight pixels, and the quarters' pixels are put in order when stored. The
// pixels past the last 32 go through rgbRowPairAvx2.
__attribute__((target("avx512f,avx512bw"))) void rgbRowPairAvx512(const uchar *y0, const uchar *y1, const uchar *u,
                                                                  const uchar *v, int width, std::uint32_t *out0,
                                                                  std::uint32_t *out1, const RgbCoefficients &c) {
  const __m256i chromaOffset = _mm256_set1_epi16(1024);
  const __m256i ub = _mm256_set1_epi16(short(c.ub)), ug = _mm256_set1_epi16(short(c.ug));
  const __m256i vg = _mm256_set1_epi16(short(c.vg)), vr = _mm256_set1_epi16(short(c.vr));
  const __m512i lumaScale = _mm512_set1_epi16(short(c.y)), lumaOffset = _mm512_set1_epi16(short(c.yOffset));
  const __m512i opaque = _mm512_set1_epi16(255);
  // Each chroma term twice, for its two pixels.
  const __m512i twice = _mm512_set_epi16(15, 15, 14, 14, 13, 13, 12, 12, 11, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 5, 4,
                                         4, 3, 3, 2, 2, 1, 1, 0, 0);
  const __m512i interleave = _mm512_set4_epi32(0x0f070e06, 0x0d050c04, 0x0b030a02, 0x09010800);
  // Quarter j holds pixels 8j ... 8j + 3 in the low result and 8j + 4 ... 8j + 7 in the high one.
  const __m512i first16 = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i last16 = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i cu = _mm256_sub_epi16(
        _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(u + x / 2))), 3),
        chromaOffset);
    const __m256i cv = _mm256_sub_epi16(
        _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(v + x / 2))), 3),
        chromaOffset);
    const __m512i blue = _mm512_permutexvar_epi16(twice, _mm512_zextsi256_si512(_mm256_mulhi_epi16(cu, ub)));
    const __m512i green = _mm512_permutexvar_epi16(
        twice, _mm512_zextsi256_si512(_mm256_adds_epi16(_mm256_mulhi_epi16(cu, ug), _mm256_mulhi_epi16(cv, vg))));
    const __m512i red = _mm512_permutexvar_epi16(twice, _mm512_zextsi256_si512(_mm256_mulhi_epi16(cv, vr)));
    for (int row = 0; row < 2; ++row) {
      const uchar *y = row == 0 ? y0 : y1;
      std::uint32_t *out = row == 0 ? out0 : out1;
      const __m512i level = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(y + x)));
      const __m512i luma = _mm512_mulhi_epi16(_mm512_sub_epi16(_mm512_slli_epi16(level, 3), lumaOffset), lumaScale);
      const __m512i bg = _mm512_shuffle_epi8(
          _mm512_packus_epi16(_mm512_adds_epi16(luma, blue), _mm512_adds_epi16(luma, green)), interleave);
      const __m512i ra = _mm512_shuffle_epi8(_mm512_packus_epi16(_mm512_adds_epi16(luma, red), opaque), interleave);
      const __m512i low = _mm512_unpacklo_epi16(bg, ra), high = _mm512_unpackhi_epi16(bg, ra);
      _mm512_storeu_si512(out + x, _mm512_permutex2var_epi64(low, first16, high));
      _mm512_storeu_si512(out + x + 16, _mm512_permutex2var_epi64(low, last16, high));
    }
  }
  if (x < width) rgbRowPairAvx2(y0 + x, y1 + x, u + x / 2, v + x / 2, width - x, out0 + x, out1 + x, c);
}

#pragma GCC diagnostic pop

void rgbRowPairBaseline(const uchar *y0, const uchar *y1, const uchar *u, const uchar *v, int width,
                        std::uint32_t *out0, std::uint32_t *out1, const RgbCoefficients &c) {
  rgbRowPlain(y0, u, v, 0, width, out0, c);
  rgbRowPlain(y1, u, v, 0, width, out1, c);
}

// Rows first ... first + count - 1 (first even) of an 8-bit 4:2:0 frame to the rows of pixels
// starting at bits, line bytes apart, with the matrix and range given.
void yuv420Rows(const AVFrame *frame, int first, int count, bool bt709, bool fullRange, uchar *bits, qsizetype line) {
  using RowPair = void (*)(const uchar *, const uchar *, const uchar *, const uchar *, int, std::uint32_t *,
                           std::uint32_t *, const RgbCoefficients &);
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  const int vectors = platform::vectorBits();
  const RowPair rowPair = avx512 && vectors >= 512 ? &rgbRowPairAvx512
                          : avx2 && vectors >= 256 ? &rgbRowPairAvx2
                                                   : &rgbRowPairBaseline;
  const RgbCoefficients c = rgbCoefficients(bt709, fullRange);
  const int width = frame->width;
  for (int r = 0; r < count; r += 2) {
    const int y = first + r;
    const uchar *luma = frame->data[0] + qsizetype(y) * frame->linesize[0];
    const uchar *u = frame->data[1] + qsizetype(y / 2) * frame->linesize[1];
    const uchar *v = frame->data[2] + qsizetype(y / 2) * frame->linesize[2];
    auto *out0 = reinterpret_cast<std::uint32_t *>(bits + qsizetype(r) * line);
    if (r + 1 < count) {
      rowPair(luma, luma + frame->linesize[0], u, v, width, out0,
              reinterpret_cast<std::uint32_t *>(bits + qsizetype(r + 1) * line), c);
    } else {
      rgbRowPlain(luma, u, v, 0, width, out0, c);
    }
  }
}

}  // namespace

bool yuv420ToRgbRows(const AVFrame *frame, int first, int count, QImage &target) {
  if (!frame || frame->format != AV_PIX_FMT_YUV420P || isWideColour(frame) || frame->width <= 0 || first < 0 ||
      first & 1 || count <= 0 || first + count > frame->height || target.format() != QImage::Format_RGB32 ||
      target.width() < frame->width || target.height() < count)
    return false;
  yuv420Rows(frame, first, count, frame->colorspace == AVCOL_SPC_BT709, isFullRange(frame), target.bits(),
             target.bytesPerLine());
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

// Two 16-bit coefficients side by side in every 32-bit lane.
__attribute__((target("avx2"), always_inline)) inline __m256i pair(int low, int high) {
  return _mm256_set1_epi32(int(std::uint32_t(high) << 16 | std::uint32_t(low & 0xffff)));
}

// The same arithmetic as yuvRows, 16 pixels of each row at a time, so that the results are the
// same to the bit: each pixel's blue and red bytes, and its green and alpha bytes, as pairs of
// 16-bit lanes, multiplied by pairs of coefficients and added in one step (alpha's coefficient
// is 0); the chroma from the two rows' channels added per column and the columns' products
// added in pairs. The pixels past the last 16 go through yuvRows.
__attribute__((target("avx2"))) void yuvRowsAvx2(
    const uchar *a, const uchar *b, int width, uchar *y0, uchar *y1, uchar *u, uchar *v, const YuvCoefficients &c) {
  const __m256i lumaBlueRed = pair(c.yb, c.yr), lumaGreen = pair(c.yg, 0);
  const __m256i uBlueRed = pair(c.ub, c.ur), uGreen = pair(c.ug, 0);
  const __m256i vBlueRed = pair(c.vb, c.vr), vGreen = pair(c.vg, 0);
  const __m256i lumaBase = _mm256_set1_epi32((16 << 15) + (1 << 14)), chromaBase = _mm256_set1_epi32((128 << 17) + (1 << 16));
  const __m256i bytes02 = _mm256_set1_epi32(0x00ff00ff);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    // Pixels 0-7 and 8-15 of each row: blue and red, green and alpha lanes.
    __m256i blueRed[2][2], greenAlpha[2][2], luma[2][2];
    for (int row = 0; row < 2; ++row)
      for (int h = 0; h < 2; ++h) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>((row == 0 ? a : b) + 4 * (x + 8 * h)));
        blueRed[row][h] = _mm256_and_si256(p, bytes02);
        greenAlpha[row][h] = _mm256_and_si256(_mm256_srli_epi32(p, 8), bytes02);
        luma[row][h] = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(blueRed[row][h], lumaBlueRed),
                                              _mm256_madd_epi16(greenAlpha[row][h], lumaGreen)),
                             lumaBase),
            15);
      }
    // Per half: pixels 0-3 and 8-11 of row a, then of row b; 4-7 and 12-15 in the other half.
    const __m256i lumaBytes = _mm256_packus_epi16(_mm256_packs_epi32(luma[0][0], luma[0][1]),
                                                  _mm256_packs_epi32(luma[1][0], luma[1][1]));
    const __m256i lumaRows = _mm256_permutevar8x32_epi32(lumaBytes, order);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y0 + x), _mm256_castsi256_si128(lumaRows));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y1 + x), _mm256_extracti128_si256(lumaRows, 1));

    __m256i us[2], vs[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i columnBlueRed = _mm256_add_epi16(blueRed[0][h], blueRed[1][h]);
      const __m256i columnGreen = _mm256_add_epi16(greenAlpha[0][h], greenAlpha[1][h]);
      us[h] = _mm256_add_epi32(_mm256_madd_epi16(columnBlueRed, uBlueRed), _mm256_madd_epi16(columnGreen, uGreen));
      vs[h] = _mm256_add_epi32(_mm256_madd_epi16(columnBlueRed, vBlueRed), _mm256_madd_epi16(columnGreen, vGreen));
    }
    // Neighbouring columns added: blocks 0, 1, 4, 5 | 2, 3, 6, 7, put in order by the permute.
    const __m256i uBlocks = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_permute4x64_epi64(_mm256_hadd_epi32(us[0], us[1]), 0xd8), chromaBase), 17);
    const __m256i vBlocks = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_permute4x64_epi64(_mm256_hadd_epi32(vs[0], vs[1]), 0xd8), chromaBase), 17);
    // Per half: blocks 0-3 of u and of v, then again; 4-7 in the other half.
    const __m256i uvWords = _mm256_packs_epi32(uBlocks, vBlocks);
    const __m256i uvBytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(uvWords, uvWords), order);
    const __m128i uv = _mm256_castsi256_si128(uvBytes);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(u + x / 2), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(v + x / 2), _mm_unpackhi_epi64(uv, uv));
  }
  if (x < width) yuvRows(a + 4 * x, b + 4 * x, width - x, y0 + x, y1 + x, u + x / 2, v + x / 2, c);
}

// GCC's 512-bit intrinsics start some results from an undefined vector, which its warnings take
// for an uninitialised variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

__attribute__((target("avx512f"), always_inline)) inline __m512i pair512(int low, int high) {
  return _mm512_set1_epi32(int(std::uint32_t(high) << 16 | std::uint32_t(low & 0xffff)));
}

// The same arithmetic on 512-bit vectors, 32 pixels of each row at a time: the lanes as there,
// but the chroma columns added in pairs before their products (the sums stay within 16 bits, and
// the products add up to the same totals) and the results narrowed to bytes lane by lane. The
// pixels past the last 32 go through yuvRowsAvx2.
__attribute__((target("avx512f,avx512bw"))) void yuvRowsAvx512(
    const uchar *a, const uchar *b, int width, uchar *y0, uchar *y1, uchar *u, uchar *v, const YuvCoefficients &c) {
  const __m512i lumaBlueRed = pair512(c.yb, c.yr), lumaGreen = pair512(c.yg, 0);
  const __m512i uBlueRed = pair512(c.ub, c.ur), uGreen = pair512(c.ug, 0);
  const __m512i vBlueRed = pair512(c.vb, c.vr), vGreen = pair512(c.vg, 0);
  const __m512i lumaBase = _mm512_set1_epi32((16 << 15) + (1 << 14)), chromaBase = _mm512_set1_epi32((128 << 17) + (1 << 16));
  const __m512i bytes02 = _mm512_set1_epi32(0x00ff00ff);
  // The even lanes of two vectors, in order.
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m512i columnBlueRed[2], columnGreen[2];
    for (int h = 0; h < 2; ++h) {
      __m512i blueRed[2], greenAlpha[2];
      for (int row = 0; row < 2; ++row) {
        const __m512i p = _mm512_loadu_si512((row == 0 ? a : b) + 4 * (x + 16 * h));
        blueRed[row] = _mm512_and_si512(p, bytes02);
        greenAlpha[row] = _mm512_and_si512(_mm512_srli_epi32(p, 8), bytes02);
        const __m512i luma = _mm512_srai_epi32(
            _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(blueRed[row], lumaBlueRed),
                                              _mm512_madd_epi16(greenAlpha[row], lumaGreen)),
                             lumaBase),
            15);
        _mm_storeu_si128(reinterpret_cast<__m128i *>((row == 0 ? y0 : y1) + x + 16 * h), _mm512_cvtepi32_epi8(luma));
      }
      // The two rows, then each pixel with its right neighbour (in the even lanes).
      const __m512i sumBlueRed = _mm512_add_epi16(blueRed[0], blueRed[1]);
      const __m512i sumGreen = _mm512_add_epi16(greenAlpha[0], greenAlpha[1]);
      columnBlueRed[h] = _mm512_add_epi16(sumBlueRed, _mm512_srli_epi64(sumBlueRed, 32));
      columnGreen[h] = _mm512_add_epi16(sumGreen, _mm512_srli_epi64(sumGreen, 32));
    }
    const __m512i blueRed = _mm512_permutex2var_epi32(columnBlueRed[0], evens, columnBlueRed[1]);
    const __m512i green = _mm512_permutex2var_epi32(columnGreen[0], evens, columnGreen[1]);
    const __m512i us = _mm512_srai_epi32(
        _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(blueRed, uBlueRed), _mm512_madd_epi16(green, uGreen)),
                         chromaBase),
        17);
    const __m512i vs = _mm512_srai_epi32(
        _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(blueRed, vBlueRed), _mm512_madd_epi16(green, vGreen)),
                         chromaBase),
        17);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(u + x / 2), _mm512_cvtepi32_epi8(us));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(v + x / 2), _mm512_cvtepi32_epi8(vs));
  }
  if (x < width) yuvRowsAvx2(a + 4 * x, b + 4 * x, width - x, y0 + x, y1 + x, u + x / 2, v + x / 2, c);
}

#pragma GCC diagnostic pop

void yuvRowsBaseline(
    const uchar *a, const uchar *b, int width, uchar *y0, uchar *y1, uchar *u, uchar *v, const YuvCoefficients &c) {
  yuvRows(a, b, width, y0, y1, u, v, c);
}

// The row pair conversion for this processor, as wide as vectorBits allows.
YuvRowsFn yuvRowsForProcessor() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  const int bits = platform::vectorBits();
  return avx512 && bits >= 512 ? &yuvRowsAvx512 : avx2 && bits >= 256 ? &yuvRowsAvx2 : &yuvRowsBaseline;
}

// Converts the pairs of rows begin ... end - 1 (rows 2 begin ... 2 end - 1) of pixels whose first
// row starts at pixels, line bytes apart.
void yuvPairs(const uchar *pixels, qsizetype line, int width, int begin, int end, const YuvCoefficients &c,
              uchar *const planes[3], const int strides[3]) {
  const YuvRowsFn rows = yuvRowsForProcessor();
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

void rgbRowsToYuv420(const QImage &rows, int width, int count, bool bt709, uchar *const planes[3], const int strides[3],
                     int first) {
  const YuvCoefficients c = yuvCoefficients(bt709);
  uchar *const shifted[3] = {planes[0] + qsizetype(first) * strides[0], planes[1] + qsizetype(first / 2) * strides[1],
                             planes[2] + qsizetype(first / 2) * strides[2]};
  yuvPairs(rows.constBits(), rows.bytesPerLine(), width, 0, count / 2, c, shifted, strides);
}

void rgbRowPairToYuv420(const uchar *top, const uchar *bottom, int width, bool bt709, uchar *const planes[3],
                        const int strides[3], int pair) {
  static const YuvCoefficients coefficients[2] = {yuvCoefficients(false), yuvCoefficients(true)};
  const qsizetype y = 2 * qsizetype(pair);
  yuvRowsForProcessor()(top, bottom, width, planes[0] + y * strides[0], planes[0] + (y + 1) * strides[0],
                        planes[1] + qsizetype(pair) * strides[1], planes[2] + qsizetype(pair) * strides[2],
                        coefficients[bt709 ? 1 : 0]);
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
