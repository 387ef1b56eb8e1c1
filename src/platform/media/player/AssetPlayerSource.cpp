#include "platform/media/player/AssetPlayerSource.h"

#include "platform/media/AudioDecoder.h"
#include "platform/media/VideoDecoder.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>

namespace platform::media {

namespace {
// Sound is handed over in runs of this many samples per channel (about 21 ms at 48 kHz).
constexpr int kAudioRun = 1024;
// Seeks are made a hair after the time asked, so that a time computed in floating point right on
// a frame boundary lands on the frame that starts there.
constexpr double kSeekBias = 1e-6;
constexpr int32_t kFineTimescale = 1000000000;
// How far ahead a seek is made by decoding on rather than from the key frame before it.
constexpr double kForwardReach = 1.0;
}  // namespace

AssetPlayerSource::AssetPlayerSource(AssetPtr asset) : asset_(std::move(asset)) {}

AssetPlayerSource::~AssetPlayerSource() = default;

PlayerSourceFactory AssetPlayerSource::factory(AssetPtr asset) {
  return [asset] { return std::make_unique<AssetPlayerSource>(asset); };
}

bool AssetPlayerSource::openVideo() {
  video_.reset();
  if (!asset_->firstTrack(MediaType::Video)) return false;
  VideoDecoder::Options options;
  options.maxSize = maxSize_;
  video_ = VideoDecoder::open(asset_, options);
  return video_ != nullptr;
}

bool AssetPlayerSource::open() {
  if (!asset_ || !asset_->isReadable()) return false;
  openVideo();
  if (asset_->firstTrack(MediaType::Audio)) {
    AudioFormat format;
    format.channels = 2;
    format.sampleFormat = SampleFormat::Float;
    audio_ = AudioDecoder::open(asset_, format);
  }
  if (!video_ && !audio_) return false;
  return seek(0);
}

double AssetPlayerSource::duration() const { return asset_ ? asset_->duration().seconds() : 0.0; }

double AssetPlayerSource::frameDuration() const {
  return asset_ ? asset_->nominalFrameDuration().seconds() : 1.0 / 30.0;
}

int AssetPlayerSource::audioSampleRate() const { return audio_ ? audio_->format().sampleRate : 0; }

int AssetPlayerSource::audioChannels() const { return audio_ ? audio_->format().channels : 0; }

void AssetPlayerSource::setMaximumFrameSize(QSize size) {
  if (size == maxSize_) return;
  maxSize_ = size;
  // Takes effect from the next frame decoded; the decoder goes on where it stands.
  if (video_) video_->setMaximumSize(size);
}

bool AssetPlayerSource::skipForwardTo(double time) {
  // A short way ahead (as when dragging through the movie), decoding on costs less than going
  // back to the key frame before the time: frames passed over are not even converted.
  if (videoEnded_ || !video_) return false;
  const double position = pendingVideo_ ? pendingVideo_->time : decodePosition_;
  if (time + kSeekBias < position || time - position > kForwardReach) return false;
  const double target = time + kSeekBias;
  if (pendingVideo_) {
    if (pendingVideo_->time + pendingVideo_->duration > target) return true;
    pendingVideo_.reset();
  }
  for (;;) {
    VideoFrame decoded;
    bool found = false;
    QImage image;
    const bool read = video_->nextRawFrame(decoded, [&](const AVFrame *raw) {
      found = (decoded.time + decoded.duration).seconds() > target;
      if (found) image = video_->convert(raw);
    });
    if (!read) {
      // The end came first: the last frame stays on screen, as with a seek past the end.
      return false;
    }
    decodePosition_ = (decoded.time + decoded.duration).seconds();
    if (found) {
      PlayerSourceFrame frame;
      frame.time = decoded.time.seconds();
      frame.duration = decoded.duration.seconds();
      frame.image = std::move(image);
      pendingVideo_ = std::move(frame);
      return true;
    }
  }
}

bool AssetPlayerSource::seek(double time) {
  time = std::max(0.0, time);
  videoEnded_ = false;
  audioEnded_ = false;
  if (video_ && skipForwardTo(time)) {
    // Reached by decoding on from where the decoder stood.
  } else if (video_) {
    pendingVideo_.reset();
    const Time target = Time::fromSeconds(time + kSeekBias, kFineTimescale);
    if (!video_->seek(target)) {
      // At or past the end of the pictures: the last frame stays on screen.
      const double end = video_->track().timeRange.end().seconds();
      const double last = std::max(0.0, std::min(time, end) - frameDuration() / 2);
      if (!video_->seek(Time::fromSeconds(last, kFineTimescale))) videoEnded_ = true;
    }
    decodePosition_ = time;
  } else {
    pendingVideo_.reset();
    videoEnded_ = true;
  }
  if (audio_) {
    if (!audio_->seek(Time::fromSeconds(time, audio_->format().sampleRate))) audioEnded_ = true;
  } else {
    audioEnded_ = true;
  }
  return true;
}

void AssetPlayerSource::seekAudio(double time) {
  if (!audio_) return;
  audioEnded_ = !audio_->seek(Time::fromSeconds(std::max(0.0, time), audio_->format().sampleRate));
}

bool AssetPlayerSource::fillPendingVideo() {
  if (pendingVideo_) return true;
  if (videoEnded_ || !video_) return false;
  VideoFrame decoded;
  if (!video_->nextFrame(decoded)) {
    videoEnded_ = true;
    if (!video_->error().isEmpty()) failed_ = true;
    return false;
  }
  PlayerSourceFrame frame;
  frame.time = decoded.time.seconds();
  frame.duration = decoded.duration.seconds();
  frame.image = std::move(decoded.image);
  decodePosition_ = frame.time + frame.duration;
  pendingVideo_ = std::move(frame);
  return true;
}

PlayerSource::Read AssetPlayerSource::readNext(PlayerSourceFrame &frame, PlayerSourceAudio &audio) {
  fillPendingVideo();
  while (!audioEnded_ && audio_) {
    const double soundTime = audio_->position().seconds();
    if (pendingVideo_ && soundTime >= pendingVideo_->time) break;
    const int channels = audio_->format().channels;
    audio.time = soundTime;
    audio.samples.resize(kAudioRun * channels * int(sizeof(float)));
    const int read = audio_->read(audio.samples.data(), kAudioRun);
    if (read <= 0) {
      audioEnded_ = true;
      break;
    }
    audio.samples.resize(read * channels * int(sizeof(float)));
    return Read::Audio;
  }
  if (pendingVideo_) {
    frame = std::move(*pendingVideo_);
    pendingVideo_.reset();
    return Read::Video;
  }
  return failed_ ? Read::Error : Read::End;
}

}  // namespace platform::media
