#pragma once

// Picture conversions shared by the decoder, the exporter and the frame handlers.

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <functional>

#include "platform/media/MediaTypes.h"

struct AVFrame;
struct SwsContext;

namespace platform::media {

// The size scaled down to fit within bounds, keeping its aspect (unchanged when bounds is empty
// or the size already fits).
QSize fitWithin(QSize size, QSize bounds);

// The nearest even size not larger than size (at least 2 x 2): encoders need even sizes.
QSize evenSize(QSize size);

// The processor cores this process may run on (a process pinned to some cores counts only
// those), at least 1.
int usableCores();

// Converts decoded frames to Format_RGB32 pictures of any size, run in parallel on large
// pictures: 8-bit 4:2:0 frames of an even height into pictures of their own size through
// yuv420ToRgbRows's arithmetic (the same pixels), all else through libswscale. Frames of wide
// colours (isWideColour: BT.2020, HLG, PQ) are read with their own matrix into 16-bit R'G'B' (8-
// and 10-bit 4:2:0 frames into pictures of their own size by our own arithmetic, all else by
// libswscale) and brought to BT.709 pictures by their WideColourTable. Keeps the library's
// converter between calls of the same geometry.
class Scaler {
 public:
  // threads: how many threads one conversion of a large picture may use; 0 for the usable cores
  // (at most 8).
  explicit Scaler(int threads = 0);
  ~Scaler();
  Scaler(const Scaler &) = delete;
  Scaler &operator=(const Scaler &) = delete;
  // Scales and converts the frame into the whole of target (Format_RGB32 or ARGB32*).
  bool scale(const AVFrame *source, QImage &target);

 private:
  // The converter for this source and target, made when either changed.
  bool prepare(const AVFrame *source, const QImage &target);
  // The conversion of a frame of wide colours, once prepared.
  bool scaleWide(const AVFrame *source, QImage &target);
  struct Impl;
  Impl *d;
};

// Converts rows first ... first + count - 1 of an 8-bit 4:2:0 frame (AV_PIX_FMT_YUV420P) into rows
// 0 ... count - 1 of target (Format_RGB32, at least as wide as the frame, at least count rows),
// on the calling thread: the same pixels, to the bit, as a Scaler gives for a frame of its own
// size (video or full range, the BT.709 matrix or else the BT.601 one, each chroma sample for
// its 2 x 2 pixels), written straight into the rows of a band that the caller reuses, and never
// past the frame's width. first is even. False, with nothing written, for another kind of frame
// (wide colours included) or rows outside it.
bool yuv420ToRgbRows(const AVFrame *frame, int first, int count, QImage &target);

// Copies source into target (already of the upright size) so that target shows the stored
// source pixels turned by the orientation. Both Format_RGB32-like 32-bit pictures. Parallel.
void reorient(const QImage &source, QImage &target, const Orientation &orientation);

// A new picture (from the pool) of source turned by the orientation.
QImage reoriented(const QImage &source, const Orientation &orientation);

// The picture turned by first and then by then, as one orientation.
Orientation followedBy(const Orientation &first, const Orientation &then);

// Where the pixels of a picture made by cutting and turning come from in the stored picture:
// output pixel (x, y) shows stored pixel (m.xx * x + m.xy * y + x0, m.yx * x + m.yy * y + y0).
struct PixelMap {
  Orientation m;
  int x0 = 0, y0 = 0;
};

// The map for a stored picture of the given size shown upright by `upright`, then cut to `cut`
// (whole pixels of the upright picture, origin at the top-left; empty for all of it), then
// turned by `turn`. The cut must lie inside the upright picture.
PixelMap cutAndTurnMap(QSize stored, const Orientation &upright, const QRect &cut, const Orientation &turn);

// Fills a plane of bytes of the given size from a source plane through the map. Parallel on
// large planes.
void remapPlane(const uchar *source, qsizetype sourceStride, uchar *target, qsizetype targetStride, QSize size,
                const PixelMap &map);

// Converts the top-left width x height pixels of a 32-bit picture (bytes B, G, R and one ignored)
// to 8-bit YUV 4:2:0 planes in video range (Y 16...235), with the BT.709 matrix or else the
// BT.601 one; each chroma sample is the mean of its 2 x 2 pixels. width and height are even and
// within the picture. Parallel on large pictures.
void rgbToYuv420(const QImage &picture, int width, int height, bool bt709, uchar *const planes[3],
                 const int strides[3]);
// The rows of a band of rgbToYuv420 with prepare: 120 KB of a 1920-pixel picture, well inside the
// cache between the making of its pixels and their conversion.
constexpr int kYuvBandRows = 16;
// The same, band by band from the top on the calling thread: each band of rows (first, count,
// within the rows converted) is handed to prepare just before it is converted, so that prepare
// can make or change those rows of the picture while the rest of it waits; the band's pixels are
// still in the cache when they are converted. False, with the planes incomplete, when prepare
// failed on a band.
bool rgbToYuv420(const QImage &picture, int width, int height, bool bt709, uchar *const planes[3],
                 const int strides[3], const std::function<bool(int first, int count)> &prepare);

// The same conversion for a band held apart from the frame: count (even) rows from the top of
// rows, width pixels of each, to the rows first ... first + count - 1 of the planes, on the
// calling thread.
void rgbRowsToYuv420(const QImage &rows, int width, int count, bool bt709, uchar *const planes[3], const int strides[3],
                     int first);

// The same conversion for one pair of rows held anywhere: top and bottom (width pixels each)
// become luma rows 2 pair and 2 pair + 1 and chroma row pair of the planes, on the calling thread.
void rgbRowPairToYuv420(const uchar *top, const uchar *bottom, int width, bool bt709, uchar *const planes[3],
                        const int strides[3], int pair);

// Cuts a rectangle given with the origin at the bottom-left (y upward), as frame handlers see
// their pictures, out of a picture; the rectangle is rounded to whole pixels and clipped.
QImage cropBottomLeft(const QImage &image, const QRectF &rect);

}  // namespace platform::media
