#include "platform/media/ExportSession.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/media/AudioDecoder.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FrameConvert.h"
#include "platform/media/FramePool.h"
#include "platform/media/VideoDecoder.h"
#include "platform/media/WideColour.h"
#include "platform/system/Files.h"

namespace platform::media {

Transform transformForSize(const Transform &t, QSize oldSize, QSize newSize) {
  if (oldSize == newSize) return t;
  Transform out = t;
  // Corners of the new picture under the turn alone; the translation brings them back to the
  // positive quadrant, as the original one did for the old size.
  const double w = newSize.width(), h = newSize.height();
  const double xs[4] = {0, t.a * w, t.c * h, t.a * w + t.c * h};
  const double ys[4] = {0, t.b * w, t.d * h, t.b * w + t.d * h};
  out.tx = -*std::min_element(xs, xs + 4);
  out.ty = -*std::min_element(ys, ys + 4);
  return out;
}

namespace {

// YUV 4:2:0 frames for the encoder, from a pool of reused buffers.
class YuvFramePool {
 public:
  YuvFramePool(int width, int height) : width_(width), height_(height) {
    lumaStride_ = (width + 63) / 64 * 64;
    chromaStride_ = ((width + 1) / 2 + 63) / 64 * 64;
    chromaHeight_ = (height + 1) / 2;
    bytes_ = size_t(lumaStride_) * height + 2 * size_t(chromaStride_) * chromaHeight_ + 64;
    pool_ = av_buffer_pool_init(bytes_, av_buffer_alloc);
  }
  ~YuvFramePool() { av_buffer_pool_uninit(&pool_); }
  ff::FramePtr get() {
    ff::FramePtr frame = ff::makeFrame();
    frame->buf[0] = av_buffer_pool_get(pool_);
    if (!frame->buf[0]) return nullptr;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width_;
    frame->height = height_;
    uint8_t *base = frame->buf[0]->data;
    frame->data[0] = base;
    frame->data[1] = base + size_t(lumaStride_) * height_;
    frame->data[2] = frame->data[1] + size_t(chromaStride_) * chromaHeight_;
    frame->linesize[0] = lumaStride_;
    frame->linesize[1] = frame->linesize[2] = chromaStride_;
    return frame;
  }

 private:
  int width_, height_, lumaStride_, chromaStride_, chromaHeight_;
  size_t bytes_;
  AVBufferPool *pool_;
};

// Converts pictures (Format_RGB32) or decoded frames to the encoder's YUV frames, cutting a last
// odd row or column and scaling other size differences. Parallel on large pictures.
class ToEncoder {
 public:
  // threads: how many threads a conversion of a large picture may use.
  ToEncoder(int width, int height, int colorspace, int threads)
      : pool_(width, height), width_(width), height_(height), colorspace_(colorspace), threads_(threads) {}
  ~ToEncoder() { sws_freeContext(sws_); }

  // The picture, changed by recolor first when one is given (in place: the picture is this
  // call's own), as an encoder frame.
  ff::FramePtr fromImage(QImage picture, const VideoComposition::Recolor &recolor = {}) {
    if (picture.format() != QImage::Format_RGB32 &&
        (recolor || (picture.format() != QImage::Format_ARGB32 &&
                     picture.format() != QImage::Format_ARGB32_Premultiplied)))
      picture = picture.convertToFormat(QImage::Format_RGB32);
    if (picture.isNull()) return nullptr;
    // Within a pixel of the output size: cut, do not scale.
    const bool cut = std::abs(picture.width() - width_) <= 1 && std::abs(picture.height() - height_) <= 1 &&
                     picture.width() >= width_ && picture.height() >= height_;
    if (cut) {
      ff::FramePtr out = pool_.get();
      if (!out) return nullptr;
      uchar *const planes[3] = {out->data[0], out->data[1], out->data[2]};
      const int strides[3] = {out->linesize[0], out->linesize[1], out->linesize[2]};
      const bool bt709 = colorspace_ == AVCOL_SPC_BT709;
      // The change runs band by band just before the conversion, on rows still in the cache.
      if (recolor) {
        uchar *const bits = picture.bits();
        const qsizetype line = picture.bytesPerLine();
        const auto change = [&](int first, int count) {
          QImage rows(bits + first * line, picture.width(), count, line, QImage::Format_RGB32);
          return recolor(rows);
        };
        if (!rgbToYuv420(picture, width_, height_, bt709, planes, strides, change)) return nullptr;
      } else {
        rgbToYuv420(picture, width_, height_, bt709, planes, strides);
      }
      return out;
    }
    if (recolor && !recolor(picture)) return nullptr;
    ff::FramePtr src = ff::makeFrame();
    src->format = AV_PIX_FMT_BGRA;
    src->width = picture.width();
    src->height = picture.height();
    src->data[0] = const_cast<uchar *>(picture.constBits());
    src->linesize[0] = int(picture.bytesPerLine());
    src->buf[0] = ff::borrowedBuffer(src->data[0], size_t(picture.sizeInBytes()), AV_BUFFER_FLAG_READONLY);
    return convert(src.get(), true);
  }

  // Whether fromRows takes the rows of a picture of this size: the encoder's size, or a row or a
  // column more, which are cut off as fromImage cuts them.
  bool takesRows(QSize size) const {
    return size.width() >= width_ && size.height() >= height_ && size.width() - width_ <= 1 &&
           size.height() - height_ <= 1;
  }

  // A frame from the rows that draw hands to its sink (of a picture that takesRows, in any order
  // and from any threads, see VideoComposition::RowHandler): each pair of rows is converted as
  // soon as both are there, while they are in the cache, and the first of a pair waits in a row
  // of its own; no picture of the whole frame is written. passedOn tells that draw gave no rows
  // as it passes its source on (the frame is then null, and the caller converts the source).
  // Null otherwise when memory ran out or a row is missing.
  ff::FramePtr fromRows(const std::function<bool(const VideoComposition::RowSink &)> &draw, bool &passedOn) {
    passedOn = false;
    recycleHeldRows();  // left by a draw that threw
    ff::FramePtr out = pool_.get();
    if (!out) return nullptr;
    uchar *const planes[3] = {out->data[0], out->data[1], out->data[2]};
    const int strides[3] = {out->linesize[0], out->linesize[1], out->linesize[2]};
    const bool bt709 = colorspace_ == AVCOL_SPC_BT709;
    const size_t rowBytes = size_t(width_) * 4;
    std::mutex mutex;
    int converted = 0;  // pairs converted, each once
    pairDone_.assign(size_t(height_ / 2), 0);
    const VideoComposition::RowSink sink = [&](int y, const std::uint32_t *pixels) {
      if (y < 0 || y >= height_) return;  // a last odd row, cut off
      const int pair = y / 2;
      std::vector<std::uint32_t> partner;
      {
        std::lock_guard lock(mutex);
        const auto held = std::find_if(heldRows_.begin(), heldRows_.end(), [&](const auto &h) { return h.first == pair; });
        if (held == heldRows_.end()) {
          std::vector<std::uint32_t> row;
          if (!spareRows_.empty()) {
            row = std::move(spareRows_.back());
            spareRows_.pop_back();
          }
          row.resize(size_t(width_));
          std::memcpy(row.data(), pixels, rowBytes);
          heldRows_.emplace_back(pair, std::move(row));
          return;
        }
        partner = std::move(held->second);
        heldRows_.erase(held);
      }
      const auto *row = reinterpret_cast<const uchar *>(pixels), *other = reinterpret_cast<const uchar *>(partner.data());
      rgbRowPairToYuv420(y % 2 ? other : row, y % 2 ? row : other, width_, bt709, planes, strides, pair);
      std::lock_guard lock(mutex);
      spareRows_.push_back(std::move(partner));
      if (!pairDone_[size_t(pair)]) ++converted;
      pairDone_[size_t(pair)] = 1;
    };
    passedOn = !draw(sink);
    recycleHeldRows();  // rows whose partner never came
    if (passedOn || converted != height_ / 2) return nullptr;
    return out;
  }

  // Whether fromFrameRecolored takes the frame: 8-bit 4:2:0 of the encoder's size, in colours
  // that its conversion reads (not wide ones, which a Scaler brings to BT.709 first).
  bool takesBands(const AVFrame *raw) const {
    return raw->format == AV_PIX_FMT_YUV420P && raw->width == width_ && raw->height == height_ &&
           !isWideColour(raw);
  }

  // A frame that takesBands, stored upright, converted to pixels, changed by recolor (when one is
  // given) and converted back, band by band through one band of pixels kept for every frame, so
  // that the pixels stay in the cache from one step to the next and no picture of the whole
  // frame is written. Null when a step failed.
  ff::FramePtr fromFrameRecolored(const AVFrame *raw, const VideoComposition::Recolor &recolor) {
    if (band_.isNull()) band_ = QImage(width_, kYuvBandRows, QImage::Format_RGB32);
    ff::FramePtr out = pool_.get();
    if (band_.isNull() || !out) return nullptr;
    uchar *const planes[3] = {out->data[0], out->data[1], out->data[2]};
    const int strides[3] = {out->linesize[0], out->linesize[1], out->linesize[2]};
    const bool bt709 = colorspace_ == AVCOL_SPC_BT709;
    for (int first = 0; first < height_; first += kYuvBandRows) {
      const int count = std::min(kYuvBandRows, height_ - first);
      if (!yuv420ToRgbRows(raw, first, count, band_)) return nullptr;
      if (recolor) {
        // A picture of the band's rows alone, over the band's pixels.
        QImage rows(band_.bits(), width_, count, band_.bytesPerLine(), QImage::Format_RGB32);
        if (!recolor(rows)) return nullptr;
      }
      rgbRowsToYuv420(band_, width_, count, bt709, planes, strides, first);
    }
    return out;
  }

  // The frame cut and turned as the geometry says, made from the stored planes; null when that
  // is not exact here (another pixel format, odd sizes or offsets, which 4:2:0 chroma cannot
  // follow, or a result of another size than the encoder's), so that the caller draws it instead.
  ff::FramePtr fromGeometry(const AVFrame *raw, const Orientation &upright, const VideoGeometry &geometry) {
    if (raw->format != AV_PIX_FMT_YUV420P || raw->linesize[0] <= 0 || raw->linesize[1] <= 0 || raw->linesize[2] <= 0)
      return nullptr;
    const QSize stored(raw->width, raw->height);
    if (stored.isEmpty() || (stored.width() | stored.height()) & 1) return nullptr;
    const QSize uprightSize = upright.uprightSize(stored);
    if (geometry.outputSize(uprightSize) != QSize(width_, height_)) return nullptr;
    QRect cut;  // from the top-left
    if (!geometry.crop.isEmpty()) {
      const QRect &c = geometry.crop;
      cut = QRect(c.x(), uprightSize.height() - c.y() - c.height(), c.width(), c.height());
      if (!QRect(QPoint(0, 0), uprightSize).contains(cut) || (cut.x() | cut.y() | cut.width() | cut.height()) & 1)
        return nullptr;
    }
    const PixelMap luma = cutAndTurnMap(stored, upright, cut, geometry.orientation);
    const QRect halfCut = cut.isEmpty() ? QRect() : QRect(cut.x() / 2, cut.y() / 2, cut.width() / 2, cut.height() / 2);
    const PixelMap chroma =
        cutAndTurnMap(QSize(stored.width() / 2, stored.height() / 2), upright, halfCut, geometry.orientation);
    if (luma.m.isIdentity()) {
      // A cut alone: the encoder reads the part of the decoded frame in place.
      ff::FramePtr frame = ff::makeFrame();
      if (av_frame_ref(frame.get(), raw) < 0) return nullptr;
      frame->data[0] += qsizetype(luma.y0) * frame->linesize[0] + luma.x0;
      for (int plane = 1; plane <= 2; ++plane)
        frame->data[plane] += qsizetype(chroma.y0) * frame->linesize[plane] + chroma.x0;
      frame->width = width_;
      frame->height = height_;
      return frame;
    }
    ff::FramePtr out = pool_.get();
    if (!out) return nullptr;
    remapPlane(raw->data[0], raw->linesize[0], out->data[0], out->linesize[0], QSize(width_, height_), luma);
    for (int plane = 1; plane <= 2; ++plane)
      remapPlane(raw->data[plane], raw->linesize[plane], out->data[plane], out->linesize[plane],
                 QSize(width_ / 2, height_ / 2), chroma);
    return out;
  }

  ff::FramePtr fromFrame(const AVFrame *raw) {
    if (raw->format == AV_PIX_FMT_YUV420P && raw->width == width_ && raw->height == height_) {
      ff::FramePtr copy = ff::makeFrame();
      av_frame_ref(copy.get(), raw);
      return copy;
    }
    // Cut to even: the source frame's view shrinks by the odd row or column.
    ff::FramePtr src = ff::makeFrame();
    av_frame_ref(src.get(), raw);
    if (std::abs(raw->width - width_) <= 1 && std::abs(raw->height - height_) <= 1) {
      src->width = std::min(raw->width, width_);
      src->height = std::min(raw->height, height_);
    }
    return convert(src.get(), false);
  }

 private:
  ff::FramePtr convert(const AVFrame *src, bool fromRgb) {
    if (!sws_ || src->width != srcWidth_ || src->height != srcHeight_ || src->format != srcFormat_) {
      sws_freeContext(sws_);
      sws_ = sws_alloc_context();
      const bool same = src->width == width_ && src->height == height_;
      av_opt_set_int(sws_, "srcw", src->width, 0);
      av_opt_set_int(sws_, "srch", src->height, 0);
      av_opt_set_int(sws_, "src_format", src->format, 0);
      av_opt_set_int(sws_, "dstw", width_, 0);
      av_opt_set_int(sws_, "dsth", height_, 0);
      av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_YUV420P, 0);
      av_opt_set_int(sws_, "sws_flags", same ? SWS_POINT : SWS_BICUBIC, 0);
      av_opt_set_int(sws_, "threads", width_ * height_ >= 640 * 360 ? threads_ : 1, 0);
      if (sws_init_context(sws_, nullptr, nullptr) < 0) {
        sws_freeContext(sws_);
        sws_ = nullptr;
        return nullptr;
      }
      if (fromRgb) {
        const int cs = colorspace_ == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
        sws_setColorspaceDetails(sws_, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(cs), 0, 0,
                                 1 << 16, 1 << 16);
      }
      srcWidth_ = src->width;
      srcHeight_ = src->height;
      srcFormat_ = src->format;
    }
    ff::FramePtr out = pool_.get();
    if (!out) return nullptr;
    if (sws_scale_frame(sws_, out.get(), src) < 0) return nullptr;
    return out;
  }

  void recycleHeldRows() {
    for (auto &held : heldRows_) spareRows_.push_back(std::move(held.second));
    heldRows_.clear();
  }

  YuvFramePool pool_;
  int width_, height_, colorspace_, threads_;
  SwsContext *sws_ = nullptr;
  QImage band_;  // the rows of one band, for fromFrameRecolored
  // For fromRows: the first rows of pairs waiting for their second (by pair), and idle rows.
  std::vector<std::pair<int, std::vector<std::uint32_t>>> heldRows_;
  std::vector<std::vector<std::uint32_t>> spareRows_;
  std::vector<char> pairDone_;
  int srcWidth_ = 0, srcHeight_ = 0, srcFormat_ = -1;
};

// Frames made on several threads and handed to the encoder in their order. The reading thread
// queues one job per output frame, workers take the jobs and make the frames, and the encoder
// takes them frame by frame. At most `capacity` frames are between reading and encoding at once,
// and at most `waiting` of them wait for a worker, which bounds the memory whatever the speed of
// each side: the decoder's frames and the made frames come from separate pools that never shrink,
// so the decoded frames queued must stay few for the made ones to have the room.
class FramePipeline {
 public:
  struct Job {
    int64_t n = 0;    // the output frame
    Time time;        // its time in the output
    ff::FramePtr raw;  // the decoded source frame it is made from
  };

  FramePipeline(int64_t capacity, int64_t waiting) : capacity_(capacity), waiting_(std::max<int64_t>(1, waiting)) {}

  // Reader: queues the job for the next frame, waiting for room; false once closed or cancelled.
  bool push(Job job, const std::atomic<bool> &cancelled) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return (pushed_ - taken_ < capacity_ && int64_t(jobs_.size()) < waiting_) || cancelled.load() || closed_;
    });
    if (cancelled.load() || closed_) return false;
    job.n = pushed_++;
    jobs_.push_back(std::move(job));
    changed_.notify_all();
    return true;
  }
  // Reader: no more jobs. A non-empty error is what stopped the reading; the encoder gets it in
  // place of the first frame that was not queued.
  void finish(const QString &error = {}) {
    std::lock_guard lock(mutex_);
    finished_ = true;
    finishError_ = error;
    changed_.notify_all();
  }
  // Worker: the next job, or nothing once there is none left to take.
  std::optional<Job> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !jobs_.empty() || finished_ || closed_; });
    if (jobs_.empty() || closed_) return std::nullopt;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    changed_.notify_all();  // room for the reader
    return job;
  }
  // Worker: what job n gave, a frame or (null) the reason it gave none (empty when cancelled).
  void deliver(int64_t n, ff::FramePtr frame, const QString &error) {
    std::lock_guard lock(mutex_);
    done_.emplace(n, Done{std::move(frame), error});
    changed_.notify_all();
  }
  // Encoder: frame n (they come 0, 1, 2, ...); null with the reason when there is none, an empty
  // reason once the reading stopped without one or the pipeline was closed. ended tells that
  // the reading queued every frame and all of them were taken before n.
  ff::FramePtr next(int64_t n, QString &error, bool &ended) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_.count(n) != 0 || (finished_ && n >= pushed_) || closed_; });
    ended = false;
    auto it = done_.find(n);
    if (closed_ || it == done_.end()) {
      error = closed_ ? QString() : finishError_;
      ended = !closed_ && error.isEmpty() && n > 0;
      return nullptr;
    }
    ff::FramePtr frame = std::move(it->second.frame);
    error = it->second.error;
    done_.erase(it);
    taken_ = n + 1;
    changed_.notify_all();
    return frame;
  }
  // Stops every side: waiting calls return at once, and no job is handed out any more.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    jobs_.clear();
    done_.clear();
    changed_.notify_all();
  }

 private:
  struct Done {
    ff::FramePtr frame;
    QString error;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::map<int64_t, Done> done_;
  const int64_t capacity_, waiting_;
  int64_t pushed_ = 0, taken_ = 0;
  bool finished_ = false, closed_ = false;
  QString finishError_;
};

// How many frames may wait between reading and encoding. The encoder's threads work in bursts:
// while they leave cores idle, the drawing workers get ahead by up to this many frames, and while
// they keep every core busy the workers give way (see lowerThisThreadsPriority). Bounded in
// memory: a waiting frame holds its decoded source until a worker has made its picture, then the
// picture alone (the source is let go first); only the frames the workers are making hold both.
// Only a few frames wait for a worker with their source (see FramePipeline), so that the decoder
// keeps few frames while the made ones fill the depth.
// On one core no core is left idle to fill, and frames ahead would only cost fresh memory (the
// decoder clears every buffer it adds to its pool): a few frames then. Where frames are not drawn
// (passed on as stored, or only cut and turned on their planes) a worker makes a frame in a
// moment, so frames ahead only grow the decoder's pool, whose fresh buffers cost more than the
// wait they would save (a plain 1080p export on every core took ~10 % longer with 64 frames, and
// first-touched ~20 MB more than with 2): the frame being encoded's successor alone then.
// Drawn frames are held up to four per worker: more never made a 1080p look or miniature export
// on every core finish sooner, while each one more is a fresh buffer of the encoder's frames
// (64 of them held ~150 MB more memory than 16 for the same time).
int64_t pipelineDepth(QSize source, QSize encoded, int workerCount, int cores, bool drawn) {
  if (!drawn) return 2;
  if (cores <= 1) return workerCount + 4;
  constexpr int64_t kBytes = 192ll << 20;
  const int64_t frameBytes = std::max<int64_t>(
      1, std::max(int64_t(source.width()) * source.height(), int64_t(encoded.width()) * encoded.height()) * 3 / 2);
  return std::clamp<int64_t>(kBytes / frameBytes - workerCount, workerCount + 4,
                             std::max<int64_t>(workerCount + 4, 4 * int64_t(workerCount)));
}

// Gives the calling thread a smaller share of a busy core: the frame drawing workers of an export
// yield to the encoder's threads, whose pace sets the export's, and fill the cores the encoder
// leaves idle. A mild step (a third of a normal thread's share), so that where another program
// keeps the cores busy the drawing still keeps up. Only ever lowers the priority, which needs no
// permission; the thread ends with the export.
void lowerThisThreadsPriority() {
  const pid_t self = pid_t(syscall(SYS_gettid));
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, id_t(self));
  if (errno == 0) setpriority(PRIO_PROCESS, id_t(self), std::min(19, now + 5));
}

// Describes a frame of a full-range ("J") pixel format as the plain format of the same planes with
// its range given apart. The J formats tell a converter to squeeze the values into video range on
// the way to the encoder; a movie written as stored keeps its full range, so they must not.
void describeFullRangeApart(AVFrame *frame) {
  static constexpr std::pair<AVPixelFormat, AVPixelFormat> kPlain[] = {
      {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P}, {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
      {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P}, {AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P},
      {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P}};
  for (const auto &[full, plain] : kPlain) {
    if (frame->format != full) continue;
    frame->format = plain;
    frame->color_range = AVCOL_RANGE_JPEG;
    return;
  }
}

int aacRate(int rate) {
  static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  for (int r : rates)
    if (r == rate) return r;
  return 48000;
}

// How many frames of the output's steady rate start within a range: ceil(duration / frame) in
// exact arithmetic.
int64_t framesStartingIn(const Time &duration, const Time &frame) {
  const __int128 num = __int128(duration.value) * frame.timescale;
  const __int128 den = __int128(duration.timescale) * frame.value;
  if (den <= 0 || num <= 0) return 0;
  return int64_t((num + den - 1) / den);
}

// The frame of the output's steady rate whose start is nearest to a time after the first one's:
// round(offset / frame) in exact arithmetic, halves rounded up.
int64_t nearestFrame(const Time &offset, const Time &frame) {
  const __int128 num = __int128(offset.value) * frame.timescale;
  const __int128 den = __int128(offset.timescale) * frame.value;
  if (den <= 0 || num <= 0) return 0;
  return int64_t((2 * num + den) / (2 * den));
}

// The last frame of a range is the one on screen this long before the range's end: the last
// frame that starts before the end, as the player shows it when it stops at the end of a range
// (a frame starting at the end itself belongs to what follows).
constexpr Time kRangeEndLead(1, 10000);

// Starts an encoder whose settings are in enc and adds its stream to the output; null with a
// message naming the encoder when it will not start.
AVStream *startEncoder(AVFormatContext *output, AVCodecContext *enc, const AVCodec *codec, const QString &name,
                       QString &error) {
  if (output->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int rc = avcodec_open2(enc, codec, nullptr);
  if (rc < 0) {
    error = QStringLiteral("Cannot start the %1 encoder: %2").arg(name, ff::errorString(rc));
    return nullptr;
  }
  AVStream *stream = avformat_new_stream(output, nullptr);
  avcodec_parameters_from_context(stream->codecpar, enc);
  stream->time_base = enc->time_base;
  return stream;
}

}  // namespace

ExportSession::ExportSession(AssetPtr asset) : asset_(std::move(asset)) {}

ExportSession::~ExportSession() {
  cancelExport();
  if (!worker_.joinable()) return;
  // Destroyed by its own completion: the worker is about to end, and cannot wait for itself.
  if (worker_.get_id() == std::this_thread::get_id())
    worker_.detach();
  else
    worker_.join();
}

QString ExportSession::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void ExportSession::exportAsynchronously(std::function<void()> completion) {
  Status expected = Status::Waiting;
  if (!status_.compare_exchange_strong(expected, Status::Exporting)) return;  // once only
  worker_ = std::thread([this, completion = std::move(completion)]() mutable { run(std::move(completion)); });
}

void ExportSession::run(std::function<void()> completion) {
  QString why;
  const bool ok = !cancelled_.load() && write(why);
  // A movie that was written and put in place has completed, even if a cancel came just after;
  // anything else left no file behind.
  Status outcome;
  if (ok) {
    outcome = Status::Completed;
  } else if (cancelled_.load()) {
    outcome = Status::Cancelled;
  } else {
    outcome = Status::Failed;
  }
  {
    std::lock_guard lock(mutex_);
    if (outcome == Status::Failed) error_ = why.isEmpty() ? QStringLiteral("The movie could not be written") : why;
    if (outcome == Status::Cancelled) error_ = QStringLiteral("Cancelled");
  }
  if (outcome == Status::Completed) progress_.store(1.0f);
  status_.store(outcome);
  if (completion) completion();
}

bool ExportSession::write(QString &error) {
  ff::quietLogs();
  if (!asset_ || !asset_->isReadable()) {
    error = asset_ ? asset_->error() : QStringLiteral("No movie");
    return false;
  }
  if (outputPath.isEmpty()) {
    error = QStringLiteral("No output file");
    return false;
  }
  // Writing over a file being read would destroy the movie while it is read: the same file by
  // device and inode, so a hard or symbolic link to it counts.
  for (const AssetTrack &track : asset_->tracks())
    for (const TrackSegment &segment : track.segments)
      if (files::sameFile(segment.path, outputPath)) {
        error = QStringLiteral("The output file is the movie being exported");
        return false;
      }
  TimeRange range = timeRange;
  if (range.duration <= Time::zero()) range = TimeRange{Time::zero(), asset_->duration()};
  if (range.start < Time::zero()) range.start = Time::zero();
  if (range.end() > asset_->duration()) range.duration = asset_->duration() - range.start;
  if (range.duration <= Time::zero()) {
    error = QStringLiteral("The movie is empty");
    return false;
  }

  const AssetTrack *videoTrack = asset_->firstTrack(MediaType::Video);
  const AssetTrack *audioTrack = asset_->firstTrack(MediaType::Audio);
  const VideoCompositionPtr composition = videoTrack ? videoComposition : nullptr;

  // Output file: a new file beside the output path, put in its place only once the movie is
  // complete. A failure or a cancel removes only that new file; whatever was at the output path
  // before stays as it was until then.
  QString fileError;
  std::unique_ptr<files::NewFile> newFile = files::NewFile::create(outputPath, &fileError);
  if (!newFile) {
    error = QStringLiteral("Cannot write %1: %2").arg(outputPath, fileError);
    return false;
  }
  AVFormatContext *rawFormat = nullptr;
  const QByteArray name = newFile->path().toUtf8();
  int rc = avformat_alloc_output_context2(&rawFormat, nullptr, "mov", name.constData());
  if (rc < 0) {
    error = ff::errorString(rc);
    return false;
  }
  struct OutputCloser {
    void operator()(AVFormatContext *c) const {
      if (c->pb) avio_closep(&c->pb);
      avformat_free_context(c);
    }
  };
  std::unique_ptr<AVFormatContext, OutputCloser> output(rawFormat);

  // Video.
  std::unique_ptr<VideoDecoder> decoder;
  ff::CodecPtr videoEncoder;
  AVStream *videoStream = nullptr;
  Time frameDuration(1, 30);
  // Output frames: one every frameDuration, as many as the range's source frames take (see the
  // reader below); about this many, for the progress.
  int64_t frameCount = 0;
  QSize encodeSize;
  int colorspace = AVCOL_SPC_BT709;
  // Whether frames that are only cut and turned are made from the stored planes.
  bool planesExact = false;
  // Whether frames written as stored keep the source's full range.
  bool keepsFullRange = false;
  if (videoTrack) {
    VideoDecoder::Options options;
    options.applyTransform = composition != nullptr;
    options.threads = std::max(0, codecThreads);
    QString why;
    decoder = VideoDecoder::open(asset_, options, &why);
    if (!decoder) {
      error = why;
      return false;
    }
    frameDuration = composition ? composition->frameDuration : asset_->nominalFrameDuration();
    if (frameDuration <= Time::zero()) frameDuration = Time(1, 30);
    frameCount = std::max<int64_t>(1, framesStartingIn(range.duration, frameDuration));
    const QSize wanted = composition ? composition->renderPixelSize() : videoTrack->naturalSize;
    if (wanted.isEmpty()) {
      error = QStringLiteral("The picture size is empty");
      return false;
    }
    encodeSize = evenSize(wanted);

    const AVCodec *x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264) {
      error = QStringLiteral("The H.264 encoder is missing");
      return false;
    }
    videoEncoder.reset(avcodec_alloc_context3(x264));
    AVCodecContext *enc = videoEncoder.get();
    enc->width = encodeSize.width();
    enc->height = encodeSize.height();
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    int num = 0, den = 0;
    av_reduce(&num, &den, frameDuration.value, frameDuration.timescale, 1 << 30);
    enc->time_base = AVRational{num, den};
    enc->framerate = AVRational{den, num};
    enc->thread_count = std::max(0, codecThreads);
    // Frames that pass as stored, or are only cut and turned on the stored planes, keep the
    // source's colour description (pictures drawn for such a composition are converted in it,
    // so that every frame agrees with it); drawn frames are described as BT.709.
    // That takes a source whose colours both conversions read alike: BT.709 or BT.601 (or
    // unspecified, read as BT.601) in video range, and not wide (an HLG or PQ transfer, BT.2020
    // primaries), whose pictures are BT.709 ones.
    const int space = videoTrack->colorSpace;
    const bool convertibleColours =
        videoTrack->colorRange != AVCOL_RANGE_JPEG &&
        (space == AVCOL_SPC_BT709 || space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_BT470BG ||
         space == AVCOL_SPC_SMPTE170M) &&
        !isWideColour(space, videoTrack->colorPrimaries, videoTrack->colorTransfer);
    planesExact = composition && composition->frameGeometry() && convertibleColours;
    if (!composition || planesExact) {
      enc->colorspace = AVColorSpace(videoTrack->colorSpace);
      enc->color_primaries = AVColorPrimaries(videoTrack->colorPrimaries);
      enc->color_trc = AVColorTransferCharacteristic(videoTrack->colorTransfer);
      enc->color_range = videoTrack->colorRange == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
      keepsFullRange = !composition && enc->color_range == AVCOL_RANGE_JPEG;
      colorspace = videoTrack->colorSpace;
    } else {
      enc->colorspace = AVCOL_SPC_BT709;
      enc->color_primaries = AVCOL_PRI_BT709;
      enc->color_trc = AVCOL_TRC_BT709;
      enc->color_range = AVCOL_RANGE_MPEG;
    }
    av_opt_set(enc->priv_data, "preset", quality.preset.toUtf8().constData(), 0);
    av_opt_set_double(enc->priv_data, "crf", quality.crf, 0);
    videoStream = startEncoder(output.get(), enc, x264, QStringLiteral("H.264"), error);
    if (!videoStream) return false;
    videoStream->avg_frame_rate = enc->framerate;
    if (!composition && !videoTrack->preferredTransform.isIdentity()) {
      const Transform t = transformForSize(videoTrack->preferredTransform, videoTrack->naturalSize, encodeSize);
      auto *m = reinterpret_cast<int32_t *>(
          av_stream_new_side_data(videoStream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
      if (m) {
        const double one = 65536.0;
        const int32_t values[9] = {int32_t(std::lround(t.a * one)),  int32_t(std::lround(t.b * one)),  0,
                                   int32_t(std::lround(t.c * one)),  int32_t(std::lround(t.d * one)),  0,
                                   int32_t(std::lround(t.tx * one)), int32_t(std::lround(t.ty * one)), 1 << 30};
        std::memcpy(m, values, sizeof values);
      }
    }
  }

  // Audio.
  std::unique_ptr<AudioDecoder> audioDecoder;
  ff::CodecPtr audioEncoder;
  AVStream *audioStream = nullptr;
  int64_t audioTotal = 0;
  if (audioTrack) {
    AudioFormat format;
    format.sampleRate = aacRate(audioTrack->sampleRate);
    format.channels = std::clamp(audioTrack->channelCount, 1, 2);
    format.sampleFormat = SampleFormat::Float;
    QString why;
    audioDecoder = AudioDecoder::open(asset_, format, &why);
    if (audioDecoder && audioDecoder->seek(range.start)) {
      const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
      audioEncoder.reset(avcodec_alloc_context3(aac));
      AVCodecContext *enc = audioEncoder.get();
      enc->sample_rate = format.sampleRate;
      av_channel_layout_default(&enc->ch_layout, format.channels);
      enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
      enc->bit_rate = quality.audioBitRate;
      enc->time_base = AVRational{1, format.sampleRate};
      audioStream = startEncoder(output.get(), enc, aac, QStringLiteral("AAC"), error);
      if (!audioStream) return false;
      audioTotal = range.duration.convertedTo(format.sampleRate).value;
    } else {
      // A sound track that cannot be read is left out rather than failing the picture.
      audioDecoder.reset();
    }
  }
  if (!videoEncoder && !audioEncoder) {
    error = QStringLiteral("The movie has nothing that can be exported");
    return false;
  }

  if ((rc = avio_open(&output->pb, name.constData(), AVIO_FLAG_WRITE)) < 0) {
    error = QStringLiteral("Cannot write %1: %2").arg(outputPath, ff::errorString(rc));
    return false;
  }
  if ((rc = avformat_write_header(output.get(), nullptr)) < 0) {
    error = QStringLiteral("Cannot write the movie: %1").arg(ff::errorString(rc));
    return false;
  }

  ff::PacketPtr packet = ff::makePacket();
  auto drain = [&](AVCodecContext *enc, AVStream *stream) -> bool {
    for (;;) {
      int r = avcodec_receive_packet(enc, packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) {
        error = QStringLiteral("Encoding failed: %1").arg(ff::errorString(r));
        return false;
      }
      // Every picture lasts a whole frame, the last one too, even where the range ends within
      // it: readers take a movie's frame rate from its frames' total length, and a shortened
      // last frame would give the movie another rate than its own (which the next export would
      // then draw its frames at). The pictures may thus outlast the range, and its sound, by
      // what its first and last frames show outside it: less than a frame at each end.
      if (enc == videoEncoder.get()) packet->duration = 1;
      av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      r = av_interleaved_write_frame(output.get(), packet.get());
      if (r < 0) {
        error = QStringLiteral("Cannot write the movie: %1").arg(ff::errorString(r));
        return false;
      }
    }
  };

  // Sound is encoded in step with the pictures so that the file interleaves well.
  int64_t audioWritten = 0;
  bool audioEnded = !audioEncoder;
  ff::FramePtr sound;
  std::vector<float> interleaved;
  if (audioEncoder) {
    sound = ff::makeFrame();
    sound->format = AV_SAMPLE_FMT_FLTP;
    sound->nb_samples = audioEncoder->frame_size > 0 ? audioEncoder->frame_size : 1024;
    sound->sample_rate = audioEncoder->sample_rate;
    av_channel_layout_copy(&sound->ch_layout, &audioEncoder->ch_layout);
    av_frame_get_buffer(sound.get(), 0);
    interleaved.resize(size_t(sound->nb_samples) * audioEncoder->ch_layout.nb_channels);
  }
  auto encodeAudioUntil = [&](int64_t until) -> bool {
    until = std::min(until, audioTotal);
    const int channels = audioEncoder ? audioEncoder->ch_layout.nb_channels : 0;
    const int frameSize = audioEncoder ? (audioEncoder->frame_size > 0 ? audioEncoder->frame_size : 1024) : 0;
    while (!audioEnded && audioWritten < until) {
      if (cancelled_.load()) return false;
      const int want = int(std::min<int64_t>(frameSize, audioTotal - audioWritten));
      int got = 0;
      while (got < want) {
        const int n = audioDecoder->read(interleaved.data() + size_t(got) * channels, want - got);
        if (n <= 0) break;
        got += n;
      }
      if (got == 0) {
        audioEnded = true;
        break;
      }
      if (av_frame_make_writable(sound.get()) < 0) return false;
      sound->nb_samples = got;
      for (int c = 0; c < channels; ++c) {
        auto *plane = reinterpret_cast<float *>(sound->data[c]);
        for (int i = 0; i < got; ++i) plane[i] = interleaved[size_t(i) * channels + c];
      }
      sound->pts = audioWritten;
      audioWritten += got;
      if (avcodec_send_frame(audioEncoder.get(), sound.get()) < 0 || !drain(audioEncoder.get(), audioStream))
        return false;
      if (got < want) audioEnded = true;
      if (!videoEncoder && audioTotal > 0)
        progress_.store(std::min(0.99f, float(double(audioWritten) / double(audioTotal))));
    }
    return true;
  };

  // The pictures: one thread reads the source frames in order and queues a job per output frame;
  // workers make the frames (cut and turned on the stored planes, or drawn by the handler and
  // converted), several at once, so that drawing overlaps the encoding on other cores; this
  // thread encodes them in order.
  const int cores = usableCores();
  const int workerCount = videoEncoder ? std::clamp(cores / 2, 1, 4) : 0;
  // Frames are drawn where there is a composition, unless it only cuts and turns the planes.
  const bool drawn = composition && !planesExact;
  FramePipeline pipeline(
      videoEncoder ? pipelineDepth(videoTrack->naturalSize, encodeSize, workerCount, cores, drawn) : 4,
      drawn ? int64_t(workerCount) + 2 : 1);
  std::thread reader;
  std::vector<std::thread> workers;
  if (videoEncoder) {
    reader = std::thread([&] {
      if (!decoder->seek(range.start))
        return pipeline.finish(decoder->error().isEmpty() ? QStringLiteral("No picture in the range") : decoder->error());
      VideoFrame shown, next;
      ff::FramePtr shownRaw, nextRaw;
      auto read = [&](VideoFrame &frame, ff::FramePtr &raw) -> bool {
        return decoder->nextRawFrame(frame, [&](const AVFrame *f) {
          raw = ff::makeFrame();
          if (av_frame_ref(raw.get(), f) < 0) raw.reset();
        });
      };
      // The frames of the range: the one on screen at its start, then every one that starts
      // before its end (as the player shows them; one starting at the end itself belongs to
      // what follows).
      const Time lastStart = range.end() - kRangeEndLead;
      auto readNext = [&] { return read(next, nextRaw) && next.time <= lastStart; };
      if (!read(shown, shownRaw))
        return pipeline.finish(decoder->error().isEmpty() ? QStringLiteral("No picture in the range") : decoder->error());
      bool haveNext = readNext();
      if (!decoder->error().isEmpty()) return pipeline.finish(decoder->error());
      // The output's steady frames are laid over the source's: the second frame of the range
      // starts one output frame after the grid's start. Where the range starts within a frame,
      // the grid starts with that frame rather than at the range's start, so that every frame
      // the range shows gets an output frame of its own, the first and the last ones included.
      Time gridStart = range.start;
      if (haveNext) gridStart = std::min(gridStart, next.time - frameDuration);
      int64_t slot = 0;  // the output frame the frame shown stands for
      int64_t n = 0;     // the next output frame to queue
      // Queues the frame shown for the output frames up to (not including) until.
      auto queueUntil = [&](int64_t until) -> bool {
        for (; n < until; ++n) {
          if (cancelled_.load()) return false;
          FramePipeline::Job job;
          job.time = Time(n * frameDuration.value, frameDuration.timescale);
          if (shownRaw) {
            job.raw = ff::makeFrame();
            if (av_frame_ref(job.raw.get(), shownRaw.get()) < 0) job.raw.reset();
          }
          if (!pipeline.push(std::move(job), cancelled_)) return false;
        }
        return true;
      };
      // Each source frame stands for the output frame nearest to its start, so that frames whose
      // times are rounded (to milliseconds, say) keep a frame each; of frames nearest to the
      // same output frame (a source faster than the output) the last one is kept, and an output
      // frame no source frame is nearest to repeats the one before (a slower source).
      while (haveNext) {
        const int64_t at = std::max(slot, nearestFrame(next.time - gridStart, frameDuration));
        if (at > slot && !queueUntil(at)) return pipeline.finish();
        slot = at;
        std::swap(shown, next);
        std::swap(shownRaw, nextRaw);
        haveNext = readNext();
        if (!decoder->error().isEmpty()) return pipeline.finish(decoder->error());
      }
      queueUntil(slot + 1);
      pipeline.finish();
    });
    const Orientation upright = decoder->orientation();
    const int conversionThreads = std::clamp(cores / workerCount, 1, 8);
    for (int i = 0; i < workerCount; ++i) {
      // Each worker draws its frame on its own thread (the effect and the conversions run no
      // parallel loops of their own): the workers together keep the cores the encoder leaves
      // busy, with no frame's work spreading over the encoder's cores, and the effect works
      // through a frame in one pass that stays in the caches. Measured faster and leaner than
      // frames spread over a share of the cores each.
      workers.emplace_back([&, upright, conversionThreads] { dispatch::withConcurrency(1, [&] {
        lowerThisThreadsPriority();
        ToEncoder toEncoder(encodeSize.width(), encodeSize.height(), colorspace, conversionThreads);
        Scaler scaler(conversionThreads);
        while (std::optional<FramePipeline::Job> job = pipeline.take()) {
          ff::FramePtr frame;
          QString why;
          if (cancelled_.load()) {
            // Nothing more is made; the encoder sees the cancel.
          } else if (!job->raw) {
            why = QStringLiteral("A frame could not be converted");
          } else if (!composition) {
            if (keepsFullRange) describeFullRangeApart(job->raw.get());
            frame = toEncoder.fromFrame(job->raw.get());
            if (!frame) why = QStringLiteral("A frame could not be converted");
          } else {
            // Handlers and colour changes run here, on a worker where an allocation that throws
            // would end the program: memory running out while drawing is a frame not drawn.
            try {
              const std::optional<VideoGeometry> geometry =
                  planesExact ? composition->frameGeometry() : std::nullopt;
              if (geometry) frame = toEncoder.fromGeometry(job->raw.get(), upright, *geometry);
              if (!frame && composition->colorChange) {
                // A change of colours only: made on the way to the encoder's planes, band by band.
                const VideoComposition::Recolor recolor = composition->colorChange();
                if (upright.isIdentity() && toEncoder.takesBands(job->raw.get())) {
                  frame = toEncoder.fromFrameRecolored(job->raw.get(), recolor);
                } else {
                  QImage picture = decoder->convert(job->raw.get(), scaler);
                  if (!picture.isNull()) frame = toEncoder.fromImage(std::move(picture), recolor);
                }
                if (!frame) why = QStringLiteral("A frame could not be drawn");
              } else if (!frame) {
                const QImage source = decoder->convert(job->raw.get(), scaler);
                if (composition->rowHandler && !source.isNull() && toEncoder.takesRows(source.size())) {
                  // Drawn row by row into the encoder's planes; a handler that passes the source
                  // on gives no rows, and the source is converted as it is.
                  bool passedOn = false;
                  frame = toEncoder.fromRows(
                      [&](const VideoComposition::RowSink &sink) {
                        return composition->renderRows(source, job->time, sink);
                      },
                      passedOn);
                  if (passedOn) {
                    frame = toEncoder.fromImage(source);
                    if (!frame) why = QStringLiteral("A frame could not be converted");
                  } else if (!frame) {
                    why = QStringLiteral("A frame could not be drawn");
                  }
                } else {
                  const QImage drawn = composition->render(source, job->time);
                  if (drawn.isNull()) {
                    why = QStringLiteral("A frame could not be drawn");
                  } else {
                    frame = toEncoder.fromImage(drawn);
                    if (!frame) why = QStringLiteral("A frame could not be converted");
                  }
                }
              }
            } catch (const std::bad_alloc &) {
              frame.reset();
              why = QStringLiteral("A frame could not be drawn");
            }
          }
          job->raw.reset();
          if (frame) {
            frame->pts = job->n;
            frame->pict_type = AV_PICTURE_TYPE_NONE;
          }
          pipeline.deliver(job->n, std::move(frame), why);
        }
      }); });
    }
  }

  bool ok = true;
  for (int64_t n = 0; ok; ++n) {
    QString why;
    bool ended = false;
    ff::FramePtr frame = pipeline.next(n, why, ended);
    if (ended) break;
    if (!frame) {
      error = why.isEmpty() && !cancelled_.load() ? QStringLiteral("No picture in the range") : why;
      ok = false;
      break;
    }
    if (cancelled_.load()) {
      ok = false;
      break;
    }
    // Sound up to the end of this frame.
    const Time frameEnd(( n + 1) * frameDuration.value, frameDuration.timescale);
    if (audioEncoder && !encodeAudioUntil(frameEnd.convertedTo(audioEncoder->sample_rate).value)) {
      ok = false;
      break;
    }
    rc = avcodec_send_frame(videoEncoder.get(), frame.get());
    frame.reset();
    if (rc < 0) {
      error = QStringLiteral("Encoding failed: %1").arg(ff::errorString(rc));
      ok = false;
      break;
    }
    if (!drain(videoEncoder.get(), videoStream)) {
      ok = false;
      break;
    }
    framesWritten_.store(int(n + 1));
    progress_.store(std::min(0.99f, float(double(n + 1) / double(std::max(frameCount, n + 2)))));
  }
  pipeline.close();
  if (reader.joinable()) reader.join();
  for (std::thread &worker : workers) worker.join();
  if (!ok || cancelled_.load()) return false;
  if (videoEncoder) {
    avcodec_send_frame(videoEncoder.get(), nullptr);
    if (!drain(videoEncoder.get(), videoStream)) return false;
  }
  if (audioEncoder) {
    if (!encodeAudioUntil(audioTotal)) return false;
    if (!videoEncoder) progress_.store(0.99f);
    avcodec_send_frame(audioEncoder.get(), nullptr);
    if (!drain(audioEncoder.get(), audioStream)) return false;
  }
  if (cancelled_.load()) return false;
  if ((rc = av_write_trailer(output.get())) < 0) {
    error = QStringLiteral("Cannot finish the movie: %1").arg(ff::errorString(rc));
    return false;
  }
  if ((rc = avio_closep(&output->pb)) < 0) {
    error = QStringLiteral("Cannot finish the movie: %1").arg(ff::errorString(rc));
    return false;
  }
  if (cancelled_.load()) return false;
  if (!newFile->commit(&fileError)) {
    error = QStringLiteral("Cannot finish the movie: %1").arg(fileError);
    return false;
  }
  return true;
}

}  // namespace platform::media
