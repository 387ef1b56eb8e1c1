/*
 * Decodes an asset's first video track piece by piece: each track segment names a file, a stream
 * and a source range placed at a target time, and one file is kept open, reopened only when a
 * piece names another. Three frames rotate by swapping: current is the frame handed out, lookahead
 * the one after it (its time ends current's duration), scratch receives each fresh decode. seekTo
 * positions current at a time, advance reports current with its raw frame, and finishAdvance then
 * moves lookahead into current and decodes the next, always in that order. convert turns a raw
 * frame into an upright RGB32 picture of outputSize, turning the YUV planes before the colour
 * conversion when it can.
 */
#include "platform/media/VideoDecoder.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Dispatch.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FramePool.h"
#include "platform/media/FrameConvert.h"

namespace platform::media {

struct VideoDecoder::Impl {
  Options options;
  // -1 before any seek, so advance steps to piece 0 at its source start; segments.size() after a
  // seek past the end, so advance returns false.
  int segmentIndex = -1;
  QString openPath;
  int streamIndex = -1;
  ff::FormatPtr format;
  ff::CodecPtr codec;
  AVStream *stream = nullptr;
  ff::PacketPtr packet = ff::makePacket();
  // readEnded: no packet is left and a null packet was sent to drain the codec; decodeEnded: the
  // codec has reported its end.
  bool readEnded = false;
  bool decodeEnded = false;
  ff::FramePtr current = ff::makeFrame();
  ff::FramePtr lookahead = ff::makeFrame();
  ff::FramePtr scratch = ff::makeFrame();
  bool hasCurrent = false;
  bool hasLookahead = false;
  // Time of the last frame decoded, for giving timeless frames one; reset by every seek.
  int64_t previousPts = AV_NOPTS_VALUE;
  Scaler scaler;
};

static bool openFile(VideoDecoder::Impl &d, const TrackSegment &segment, QString &error);

VideoDecoder::VideoDecoder(AssetPtr asset) : asset_(std::move(asset)), d(std::make_unique<Impl>()) {}
VideoDecoder::~VideoDecoder() = default;

std::unique_ptr<VideoDecoder> VideoDecoder::open(AssetPtr asset, const Options &options, QString *error) {
  const AssetTrack *track = trackToDecode(asset, MediaType::Video, error);
  if (!track) return nullptr;
  std::unique_ptr<VideoDecoder> decoder(new VideoDecoder(asset));
  decoder->track_ = *track;
  decoder->d->options = options;
  decoder->orientation_ =
      options.applyTransform ? Orientation::fromTransform(track->preferredTransform) : Orientation();
  decoder->outputSize_ = fitWithin(decoder->orientation_.uprightSize(track->naturalSize), options.maxSize);
  if (decoder->outputSize_.isEmpty()) {
    if (error) *error = QStringLiteral("The video track has no picture size");
    return nullptr;
  }
  // Open the first piece's file now, so that a broken file is reported here; decoding starts with
  // the first seek or frame asked for.
  QString why;
  if (!openFile(*decoder->d, track->segments.front(), why)) {
    if (error) *error = why.isEmpty() ? QStringLiteral("Cannot decode the video") : why;
    return nullptr;
  }
  return decoder;
}

namespace {

// May still be AV_NOPTS_VALUE; decodeOne replaces that with a time of its own.
int64_t framePts(const AVFrame *frame) {
  return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
}

}  // namespace

// Opens the file of a piece (or keeps it open) and decodes so that the current frame is the one
// shown at sourceTime.
static bool positionAt(VideoDecoder::Impl &d, const TrackSegment &segment, Time sourceTime, QString &error,
                       bool keyFrameOnly = false);

// Alternates receiving frames and feeding packets until one frame comes out. False with error
// empty means the stream ended; false with error set means decoding failed. Example of a timeless
// frame: pkt_duration 0 gives step 1, so after a frame at 3000 it gets 3001; the first frame after
// a seek gets 0.
static bool decodeOne(VideoDecoder::Impl &d, AVFrame *out, QString &error) {
  for (;;) {
    int rc = avcodec_receive_frame(d.codec.get(), out);
    if (rc == 0) {
      int64_t pts = framePts(out);
      if (pts == AV_NOPTS_VALUE) {
        // Frames without times follow the previous one by one frame.
        const int64_t step = out->pkt_duration > 0 ? out->pkt_duration : 1;
        pts = d.previousPts == AV_NOPTS_VALUE ? 0 : d.previousPts + step;
        out->best_effort_timestamp = pts;
      }
      d.previousPts = pts;
      return true;
    }
    if (rc == AVERROR_EOF) {
      d.decodeEnded = true;
      return false;
    }
    if (rc != AVERROR(EAGAIN)) {
      error = QStringLiteral("Video decoding failed: %1").arg(ff::errorString(rc));
      return false;
    }
    // After draining there is no packet left to answer EAGAIN with, so decoding stops instead of
    // looping.
    if (d.readEnded) return false;
    if (!ff::readStreamPacket(d.format.get(), d.streamIndex, d.packet.get())) {
      d.readEnded = true;
      avcodec_send_packet(d.codec.get(), nullptr);
      continue;
    }
    rc = avcodec_send_packet(d.codec.get(), d.packet.get());
    av_packet_unref(d.packet.get());
    // A packet of invalid data is passed over, so one damaged packet does not end decoding.
    if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
      error = QStringLiteral("Video decoding failed: %1").arg(ff::errorString(rc));
      return false;
    }
  }
}

static bool openFile(VideoDecoder::Impl &d, const TrackSegment &segment, QString &error) {
  // The same file and stream stays open, keeping the codec's state; another one replaces format
  // and codec.
  if (d.format && d.openPath == segment.path && d.streamIndex == segment.streamIndex) return true;
  d.stream = ff::openStreamDecoder(segment.path, segment.streamIndex, d.options.threads, d.format, d.codec, &error);
  if (!d.stream) return false;
  d.openPath = segment.path;
  d.streamIndex = segment.streamIndex;
  return true;
}

// Seeks back to a key frame, then decodes forward: each frame at or before the target becomes
// current (the last such wins) and the first frame past it becomes lookahead. When the seek lands
// past the target, it retries up to three times further back: with a 1/90000 time base the
// backoffs are 0, 90000, 270000 and 540000 ticks.
static bool positionAt(VideoDecoder::Impl &d, const TrackSegment &segment, Time sourceTime, QString &error,
                       bool keyFrameOnly) {
  d.hasCurrent = d.hasLookahead = false;
  if (!openFile(d, segment, error)) return false;
  const AVRational tb = d.stream->time_base;
  const int64_t target = ff::ticksFromTime(sourceTime, tb);
  // One second in the stream's time base, at least one tick so the backoff grows in any time base.
  const int64_t second = std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 1}, tb));
  int64_t backoff = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    int rc = av_seek_frame(d.format.get(), d.streamIndex, target - backoff, AVSEEK_FLAG_BACKWARD);
    // The fallback may land on a frame that is not a key frame.
    if (rc < 0) rc = av_seek_frame(d.format.get(), d.streamIndex, target - backoff, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    // Drops the frames buffered for the old position; reading and draining start over.
    avcodec_flush_buffers(d.codec.get());
    d.readEnded = d.decodeEnded = false;
    d.previousPts = AV_NOPTS_VALUE;
    bool firstAfter = false;
    bool any = false;
    while (decodeOne(d, d.scratch.get(), error)) {
      const int64_t pts = framePts(d.scratch.get());
      // Only the first frame decoded after the seek tells whether the seek overshot.
      if (!any) firstAfter = pts > target;
      any = true;
      if (pts <= target) {
        std::swap(d.current, d.scratch);
        d.hasCurrent = true;
        if (keyFrameOnly) {
          // The first frame after the seek is its key frame; the one after it is read ahead.
          if (decodeOne(d, d.lookahead.get(), error)) d.hasLookahead = true;
          break;
        }
      } else {
        std::swap(d.lookahead, d.scratch);
        d.hasLookahead = true;
        break;
      }
    }
    if (!error.isEmpty()) return false;
    // Landing after the wanted time means the seek missed the key frame before it: go back
    // further, unless the wanted time lies before the stream's first frame.
    if (firstAfter && !d.hasCurrent && attempt < 3 && target - backoff > 0) {
      backoff += second * (attempt + 1);
      continue;
    }
    break;
  }
  if (!d.hasCurrent && d.hasLookahead) {
    // The wanted time lies before the first frame: that frame is shown from the start.
    std::swap(d.current, d.lookahead);
    d.hasCurrent = true;
    d.hasLookahead = false;
    if (decodeOne(d, d.lookahead.get(), error)) d.hasLookahead = true;
  }
  // A frame at or past the piece's source end is not shown: with a 1/1000 time base and a source
  // end of 10 s, a frame at 10000 is dropped and advance moves to the next piece.
  const int64_t end = ff::ticksFromTime(segment.source.end(), tb);
  if (d.hasCurrent && framePts(d.current.get()) >= end) d.hasCurrent = false;
  return error.isEmpty();
}

void VideoDecoder::setMaximumSize(QSize maxSize) {
  d->options.maxSize = maxSize;
  const QSize size = fitWithin(orientation_.uprightSize(track_.naturalSize), maxSize);
  // A size that fits to nothing keeps the previous output size, though maxSize is stored.
  if (!size.isEmpty()) outputSize_ = size;
}

bool VideoDecoder::seek(Time t) { return seekTo(t, false); }

bool VideoDecoder::seekToKeyFrame(Time t) { return seekTo(t, true); }

// Picks the first piece whose target end lies after t. Example: pieces at target [0, 5) and [5,
// 12), t = 7 s: piece 1, source start plus 2 s. True when a current frame exists or a later piece
// can still supply frames.
bool VideoDecoder::seekTo(Time t, bool keyFrameOnly) {
  error_.clear();
  const auto &segments = track_.segments;
  int index = -1;
  for (int i = 0; i < int(segments.size()); ++i) {
    if (t < segments[i].targetEnd()) {
      index = i;
      break;
    }
  }
  d->hasCurrent = d->hasLookahead = false;
  if (index < 0) {
    d->segmentIndex = int(segments.size());
    return false;
  }
  const TrackSegment &segment = segments[index];
  d->segmentIndex = index;
  Time offset = t - segment.targetStart;
  // A time before the piece's target start is shown from the piece's first frame.
  if (offset < Time::zero()) offset = Time::zero();
  if (!positionAt(*d, segment, segment.source.start + offset, error_, keyFrameOnly)) return false;
  return d->hasCurrent || d->segmentIndex + 1 < int(segments.size());
}

// While there is no current frame, steps to the next piece and positions it at its source start.
// Source time maps to target time by the piece's offset, clamped into the piece: target start 10
// s, source start 4 s, a frame at 4.5 s shows at 10.5 s; lookahead at 4.54 s gives a duration of
// 0.04 s.
bool VideoDecoder::advance(VideoFrame &frame, AVFrame **raw) {
  const auto &segments = track_.segments;
  while (!d->hasCurrent) {
    if (!error_.isEmpty()) return false;
    if (d->segmentIndex + 1 >= int(segments.size())) return false;
    ++d->segmentIndex;
    const TrackSegment &next = segments[d->segmentIndex];
    if (!positionAt(*d, next, next.source.start, error_)) return false;
  }
  const TrackSegment &segment = segments[d->segmentIndex];
  const AVRational tb = d->stream->time_base;
  auto toTarget = [&](int64_t pts) {
    Time t = segment.targetStart + (ff::timeFromTicks(pts, tb) - segment.source.start);
    return std::clamp(t, segment.targetStart, segment.targetEnd());
  };
  frame.time = toTarget(framePts(d->current.get()));
  const Time next = d->hasLookahead ? toTarget(framePts(d->lookahead.get())) : segment.targetEnd();
  frame.duration = next - frame.time;
  // Left null here so nextRawFrame hands out no picture; nextFrame fills it.
  frame.image = QImage();
  *raw = d->current.get();
  return true;
}

// After the swap the old current sits in lookahead and is overwritten by the next decode, so the
// raw frame from advance is dead from here on. Without a current frame no decode is tried.
void VideoDecoder::finishAdvance() {
  std::swap(d->current, d->lookahead);
  d->hasCurrent = d->hasLookahead;
  d->hasLookahead = d->hasCurrent && decodeOne(*d, d->lookahead.get(), error_);
  if (d->hasCurrent) {
    const TrackSegment &segment = track_.segments[d->segmentIndex];
    const int64_t end = ff::ticksFromTime(segment.source.end(), d->stream->time_base);
    if (framePts(d->current.get()) >= end) d->hasCurrent = false;
    if (d->hasCurrent && !d->hasLookahead && error_.isEmpty()) checkDataReachesTheEnd(end);
  }
}

void VideoDecoder::checkDataReachesTheEnd(int64_t wantedEnd) {
  // The current frame is the last the file holds. Its index (the stream's own duration) may
  // promise more: then the file was cut short, and the frames it lacks must not be made up.
  const AVStream *stream = d->stream;
  if (stream->duration <= 0) return;  // no index of its own to compare with
  const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  // Only the part of the index that the piece asks for is checked.
  const int64_t indexedEnd = std::min(wantedEnd, start + stream->duration);
  const AVFrame *last = d->current.get();
  int64_t step = last->pkt_duration;
  if (step <= 0 && track_.frameRateNum > 0)
    step = av_rescale_q(1, AVRational{track_.frameRateDen, track_.frameRateNum}, stream->time_base);
  step = std::max<int64_t>(step, 1);
  const int64_t dataEnd = framePts(last) + step;
  // Rounding of the index and of edit lists may leave a frame's worth; more is missing data.
  if (indexedEnd - dataEnd <= 2 * step) return;
  error_ = QStringLiteral("The movie is damaged: its pictures end at %1 s, before the %2 s its index gives")
               .arg(ff::timeFromTicks(dataEnd, stream->time_base).seconds(), 0, 'f', 2)
               .arg(ff::timeFromTicks(indexedEnd, stream->time_base).seconds(), 0, 'f', 2);
}

bool VideoDecoder::nextFrame(VideoFrame &frame) {
  AVFrame *raw = nullptr;
  if (!advance(frame, &raw)) return false;
  // Converted before finishAdvance, which reuses the raw frame's buffer.
  frame.image = convert(raw);
  finishAdvance();
  return true;
}

// Uses the decoder's own scaler, so it shares the decoder's one thread.
QImage VideoDecoder::convert(const AVFrame *raw) { return convert(raw, d->scaler); }

namespace {

// The planes of an 8-bit 4:2:0 frame of even sides turned by the orientation, in a pooled buffer
// (luma rows, then the two chroma planes below them at the same row length); null when the frame
// is of another kind.
QImage turnedPlanes(const AVFrame *raw, const Orientation &orientation, AVFrame *view) {
  // Even sides keep the chroma planes exactly half the luma; positive line sizes rule out rows
  // stored bottom-up.
  if (raw->format != AV_PIX_FMT_YUV420P || (raw->width | raw->height) & 1 || raw->linesize[0] <= 0 ||
      raw->linesize[1] <= 0 || raw->linesize[2] <= 0)
    return {};
  const QSize stored(raw->width, raw->height);
  const QSize upright = orientation.uprightSize(stored);
  // A grey picture serves as a byte buffer: upright height rows of luma plus two chroma planes of
  // half that many rows each. Example: 1920x1080 turned a quarter gives 1080 wide and 3840 rows,
  // luma in rows 0 to 1919, blue from 1920, red from 2880.
  QImage planes = pooledImage(QSize(upright.width(), 2 * upright.height()), QImage::Format_Grayscale8);
  if (planes.isNull()) return {};
  const int stride = int(planes.bytesPerLine());
  uchar *luma = planes.bits();
  uchar *blue = luma + qsizetype(stride) * upright.height();
  uchar *red = blue + qsizetype(stride) * (upright.height() / 2);
  remapPlane(raw->data[0], raw->linesize[0], luma, stride, upright, cutAndTurnMap(stored, orientation, {}, {}));
  const QSize half(stored.width() / 2, stored.height() / 2);
  const PixelMap chroma = cutAndTurnMap(half, orientation, {}, {});
  remapPlane(raw->data[1], raw->linesize[1], blue, stride, orientation.uprightSize(half), chroma);
  remapPlane(raw->data[2], raw->linesize[2], red, stride, orientation.uprightSize(half), chroma);
  view->format = AV_PIX_FMT_YUV420P;
  view->width = upright.width();
  view->height = upright.height();
  view->data[0] = luma;
  view->data[1] = blue;
  view->data[2] = red;
  view->linesize[0] = view->linesize[1] = view->linesize[2] = stride;
  // The colour description travels with the planes so the scaler converts them with the source's
  // matrix and range.
  view->colorspace = raw->colorspace;
  view->color_range = raw->color_range;
  view->color_primaries = raw->color_primaries;
  view->color_trc = raw->color_trc;
  // The view refers to the picture's bytes without owning them, so the returned picture must be
  // kept until the scaler has read the view.
  view->buf[0] = ff::borrowedBuffer(luma, size_t(planes.sizeInBytes()), AV_BUFFER_FLAG_READONLY);
  return planes;
}

}  // namespace

QImage VideoDecoder::convert(const AVFrame *raw, Scaler &scaler) const {
  // The size a raw frame is scaled to before turning: the output size with its sides swapped for
  // quarter turns.
  const QSize stored = orientation_.swapsSides() ? outputSize_.transposed() : outputSize_;
  // The plane path needs a raw frame already at full size. Example: 1920x1080 turned a quarter
  // with no limit gives 1080x1920, matching; with a limit of 540x960 it is scaled to 960x540 and
  // then turned as a picture.
  if (!orientation_.isIdentity() && raw->width == stored.width() && raw->height == stored.height()) {
    // At full size a turned frame is turned on its planes, a third of the picture's bytes, and
    // converted once, upright.
    ff::FramePtr view = ff::makeFrame();
    const QImage planes = turnedPlanes(raw, orientation_, view.get());
    // Frames of other pixel formats fall through to scaling first and turning after.
    if (!planes.isNull()) {
      QImage upright = pooledImage(outputSize_, QImage::Format_RGB32);
      if (upright.isNull() || !scaler.scale(view.get(), upright)) return {};
      return upright;
    }
  }
  QImage picture = pooledImage(stored, QImage::Format_RGB32);
  if (picture.isNull() || !scaler.scale(raw, picture)) return {};
  if (orientation_.isIdentity()) return picture;
  QImage upright = pooledImage(outputSize_, QImage::Format_RGB32);
  reorient(picture, upright, orientation_);
  return upright;
}

}  // namespace platform::media
