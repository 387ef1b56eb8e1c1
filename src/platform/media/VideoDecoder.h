#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

#include "platform/media/Asset.h"
#include "platform/media/FrameConvert.h"

struct AVFrame;

namespace platform::media {

// A decoded video frame.
struct VideoFrame {
  Time time;      // when it is shown, in the asset's timeline
  Time duration;  // how long it is shown (to the next frame, or to the end of its track piece)
  // The picture, Format_RGB32 (bytes B, G, R, 255 in memory), upright when the decoder applies
  // the preferred transform, at the decoder's outputSize(). Pooled: let it go when done.
  QImage image;
};

// Decodes the first video track of an asset (a movie file or a composition) in presentation
// order, with frame-exact seeking. One decoder per consumer (player, exporter, thumbnails); a
// decoder is used from one thread at a time.
class VideoDecoder {
 public:
  struct Options {
    // Frames are scaled to fit within this size, keeping their aspect (never enlarged).
    // Empty: the full size.
    QSize maxSize;
    // Turn frames upright by the track's display matrix (else they stay as stored).
    bool applyTransform = true;
    // Decoding threads; 0 lets the decoder choose.
    int threads = 0;
  };

  // Null (with a reason) when the asset has no video track or the decoder cannot be opened.
  static std::unique_ptr<VideoDecoder> open(AssetPtr asset, const Options &options, QString *error = nullptr);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder &) = delete;
  VideoDecoder &operator=(const VideoDecoder &) = delete;

  const AssetPtr &asset() const { return asset_; }
  const AssetTrack &track() const { return track_; }
  // Size of the frames given.
  QSize outputSize() const { return outputSize_; }
  // Frames from the next one on are scaled to fit within this size instead (as Options::maxSize),
  // without opening the decoder again: cheap, so a view may pass every size it takes.
  void setMaximumSize(QSize maxSize);
  // How stored frames map onto the given ones (identity when the transform is not applied).
  Orientation orientation() const { return orientation_; }

  // Positions the decoder so that the next frame is the one shown at time t (the last frame
  // starting at or before t; the first frame for times before it). Zero tolerance. Returns
  // false when t lies at or beyond the end of the track, or on a read error.
  bool seek(Time t);
  // As seek, but the next frame is the key frame at or before t, found without decoding on to
  // t: quick on movies with long key-frame intervals, for pictures that need not be exact.
  bool seekToKeyFrame(Time t);
  // The next frame; false at the end of the track or on an error (see error()).
  bool nextFrame(VideoFrame &frame);
  // As nextFrame, without converting the picture: the raw decoded frame is handed to convert
  // (valid only during the call), for consumers that convert straight into their own buffers.
  // frame.image stays null.
  template <typename Fn>
  bool nextRawFrame(VideoFrame &frame, Fn &&convert) {
    AVFrame *raw = nullptr;
    if (!advance(frame, &raw)) return false;
    convert(static_cast<const AVFrame *>(raw));
    finishAdvance();
    return true;
  }
  // Converts a raw frame of this decoder into a picture of outputSize() (upright when applied).
  QImage convert(const AVFrame *raw);
  // The same with a converter of the caller's: safe on any thread while the decoder goes on, for
  // consumers that convert the frames they took on threads of their own.
  QImage convert(const AVFrame *raw, Scaler &scaler) const;

  const QString &error() const { return error_; }

  struct Impl;  // internal state

 private:
  explicit VideoDecoder(AssetPtr asset);
  bool seekTo(Time t, bool keyFrameOnly);
  bool advance(VideoFrame &frame, AVFrame **raw);
  void finishAdvance();
  // Sets the error when the frames ran out well before the end the file's index gives.
  void checkDataReachesTheEnd(int64_t wantedEnd);

  AssetPtr asset_;
  AssetTrack track_;
  QSize outputSize_;
  Orientation orientation_;
  QString error_;
  std::unique_ptr<Impl> d;
};

}  // namespace platform::media
