#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

#include "platform/media/Asset.h"

namespace platform::media {

class VideoDecoder;

// Pictures of single frames of a movie (thumbnails): the frame shown at a time, exactly, scaled
// to fit a maximum size. Requests for later times close to the last one decode on instead of
// seeking, so a strip of thumbnails costs little more than decoding the movie once.
// Synchronous; use one generator from one thread at a time.
class AssetImageGenerator {
 public:
  explicit AssetImageGenerator(AssetPtr asset);
  ~AssetImageGenerator();

  // Pictures fit within this size (keeping their aspect); empty: full size.
  QSize maximumSize;
  // Turn pictures upright by the track's display matrix (off by default, as stored).
  bool appliesPreferredTrackTransform = false;
  // How much earlier than the requested time the frame may be (zero: the exact frame). A frame
  // within it that the decoder reaches first, such as the key frame a seek lands on, is taken
  // without decoding on to the exact one: thumbnails of movies with long key-frame intervals.
  Time requestedTimeToleranceBefore = Time::zero();

  // The picture of the frame shown at time t (Format_RGB32), or a null image with a reason.
  // actualTime, when given, receives the frame's own time.
  QImage copyImage(Time t, Time *actualTime = nullptr, QString *error = nullptr);

 private:
  AssetPtr asset_;
  std::unique_ptr<VideoDecoder> decoder_;
  QSize decoderMaxSize_;
  bool decoderUpright_ = false;
  Time lastTime_;
  bool hasLast_ = false;
  QImage lastImage_;
  Time lastEnd_;
};

}  // namespace platform::media
