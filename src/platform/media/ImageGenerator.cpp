/*
 * Produces single-frame pictures by keeping one VideoDecoder open, reopened only when maximumSize
 * or appliesPreferredTrackTransform change, and caching the last frame's picture and time span.
 * copyImage returns the cached picture when t falls inside that span, decodes on from the current
 * position for steps under one second, and otherwise seeks (to a key frame when a tolerance is
 * set) before decoding up to the frame shown at t.
 */
#include "platform/media/ImageGenerator.h"

#include "platform/media/VideoDecoder.h"

namespace platform::media {

AssetImageGenerator::AssetImageGenerator(AssetPtr asset) : asset_(std::move(asset)) {}
AssetImageGenerator::~AssetImageGenerator() = default;

QImage AssetImageGenerator::copyImage(Time t, Time *actualTime, QString *error) {
  auto fail = [&](const QString &why) {
    if (error) *error = why;
    return QImage();
  };
  // Reopening drops the cached frame, because its picture was made with the old size or
  // orientation.
  if (!decoder_ || decoderMaxSize_ != maximumSize || decoderUpright_ != appliesPreferredTrackTransform) {
    VideoDecoder::Options options;
    options.maxSize = maximumSize;
    options.applyTransform = appliesPreferredTrackTransform;
    QString why;
    decoder_ = VideoDecoder::open(asset_, options, &why);
    hasLast_ = false;
    if (!decoder_) return fail(why);
    decoderMaxSize_ = maximumSize;
    decoderUpright_ = appliesPreferredTrackTransform;
  }
  if (!asset_ || t < Time::zero() || t > asset_->duration()) return fail(QStringLiteral("The time lies outside the movie"));
  // The very end of the movie shows its last frame.
  if (t >= asset_->duration()) t = asset_->duration() - Time(1, 1000);
  // The frame already at hand.
  if (hasLast_ && t >= lastTime_ && t < lastEnd_) {
    if (actualTime) *actualTime = lastTime_;
    return lastImage_;
  }
  // Decoding on is cheaper than seeking for a short step forward.
  const bool forward = hasLast_ && t >= lastEnd_ && (t - lastEnd_) < Time(1, 1);
  const bool coarse = requestedTimeToleranceBefore > Time::zero();
  // After a failed seek the decoder's position no longer follows lastEnd_, so the cache is
  // dropped.
  if (!forward && !(coarse ? decoder_->seekToKeyFrame(t) : decoder_->seek(t))) {
    hasLast_ = false;
    return fail(decoder_->error().isEmpty() ? QStringLiteral("No frame at that time") : decoder_->error());
  }
  VideoFrame frame;
  for (;;) {
    if (!decoder_->nextFrame(frame)) {
      hasLast_ = false;
      if (forward) {
        // Ran out while decoding on: try a plain seek once.
        if (decoder_->seek(t) && decoder_->nextFrame(frame)) break;
      }
      return fail(decoder_->error().isEmpty() ? QStringLiteral("No frame at that time") : decoder_->error());
    }
    // Takes the first frame whose span reaches past t, or one without a positive duration.
    // Example: frames at 0 and 1/30 s, each 1/30 s long, with t = 0.05 s: the first ends at 0.033
    // s and is skipped, the second ends at 0.067 s and is taken.
    if (frame.time + frame.duration > t || frame.duration <= Time::zero()) break;
    // With a tolerance of 1 s and t = 5 s, any frame at 4 s or later is taken.
    if (coarse && frame.time >= t - requestedTimeToleranceBefore) break;
  }
  lastTime_ = frame.time;
  lastEnd_ = frame.time + frame.duration;
  lastImage_ = frame.image;
  hasLast_ = true;
  if (actualTime) *actualTime = frame.time;
  return frame.image;
}

}  // namespace platform::media
