#pragma once

#include "platform/media/Asset.h"
#include "platform/media/player/PlayerSource.h"

#include <memory>
#include <optional>

namespace platform::media {

class AudioDecoder;
class VideoDecoder;

// Plays an asset (a movie file or a composition) through the media layer's decoders: pictures
// upright from the first video track, sound from the first audio track as 32-bit float stereo
// at the track's rate, interleaved by time.
class AssetPlayerSource : public PlayerSource {
 public:
  explicit AssetPlayerSource(AssetPtr asset);
  ~AssetPlayerSource() override;

  bool open() override;
  double duration() const override;
  double frameDuration() const override;
  bool hasVideo() const override { return video_ != nullptr; }
  bool hasAudio() const override { return audio_ != nullptr; }
  int audioSampleRate() const override;
  int audioChannels() const override;
  void setMaximumFrameSize(QSize size) override;
  bool seek(double time) override;
  void seekAudio(double time) override;
  Read readNext(PlayerSourceFrame &frame, PlayerSourceAudio &audio) override;

  static PlayerSourceFactory factory(AssetPtr asset);

 private:
  bool openVideo();
  bool fillPendingVideo();
  bool skipForwardTo(double time);

  AssetPtr asset_;
  QSize maxSize_;
  double decodePosition_ = 0;  // the next frame the decoder gives is the one shown at this time
  std::unique_ptr<VideoDecoder> video_;
  std::unique_ptr<AudioDecoder> audio_;
  std::optional<PlayerSourceFrame> pendingVideo_;
  bool videoEnded_ = false;
  bool audioEnded_ = false;
  bool failed_ = false;
};

}  // namespace platform::media
