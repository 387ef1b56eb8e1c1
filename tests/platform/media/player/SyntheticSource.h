/*
 * An in-memory test double for the player's source: seeks and reads run on two cursors, a frame
 * index and an audio time. seek moves both, and seekAudio moves only the sound. readNext hands out
 * sound blocks and frames in time order until both run out, then returns End. pictureOf and
 * indexOf encode and read back a frame's number in its pixels, and factory wraps the options for a
 * PlayerItem.
 */
#pragma once

#include "platform/media/player/PlayerSource.h"

#include <QColor>

#include <atomic>
#include <cmath>
#include <memory>

namespace player_test {

// A movie made up in memory: `frames` frames at `fps`, each a small picture whose red and green
// values carry the frame number, and optionally a quiet tone. Seeks are exact, as a decoder's
// must be.
class SyntheticSource : public platform::media::PlayerSource {
 public:
  struct Options {
    int frames = 90;
    double fps = 30;
    bool video = true;
    bool audio = false;
    bool fails = false;
    QSize size{64, 36};
    double soundSeconds = 0;  // how long the tone lasts; 0: as long as the pictures
  };
  explicit SyntheticSource(Options options) : o_(options) {}

  bool open() override { return !o_.fails; }
  // Takes the longer of pictures and tone: 9 frames at 30 fps with soundSeconds 0.6 gives 0.6.
  double duration() const override { return std::max(o_.frames / o_.fps, soundEnd()); }
  double frameDuration() const override { return 1.0 / o_.fps; }
  bool hasVideo() const override { return o_.video; }
  bool hasAudio() const override { return o_.audio; }
  int audioSampleRate() const override { return o_.audio ? 48000 : 0; }
  int audioChannels() const override { return o_.audio ? 2 : 0; }
  void setMaximumFrameSize(QSize) override {}

  bool seek(double time) override {
    // The 1e-9 stops a time like 1.0/30 from flooring to the frame before. The clamp keeps the
    // index in range: with 90 frames, 10.0 gives 89 and -1.0 gives 0.
    next_ = std::clamp(int(std::floor(time * o_.fps + 1e-9)), 0, std::max(0, o_.frames - 1));
    audioTime_ = time;
    return true;
  }

  void seekAudio(double time) override { audioTime_ = time; }

  Read readNext(platform::media::PlayerSourceFrame &frame, platform::media::PlayerSourceAudio &audio) override {
    const double videoTime = next_ / o_.fps;
    const bool audioLeft = o_.audio && audioTime_ < soundEnd();
    const bool videoLeft = o_.video && next_ < o_.frames;
    // Sound comes first while it is behind the next frame or the pictures have run out, so reads
    // stay in time order.
    if (audioLeft && (!videoLeft || audioTime_ < videoTime)) {
      const int samples = 1024;
      audio.time = audioTime_;
      // 1024 stereo float samples of silence, 8192 bytes, covering 1024/48000 s.
      audio.samples = QByteArray(samples * 2 * 4, 0);
      audioTime_ += samples / 48000.0;
      return Read::Audio;
    }
    if (!videoLeft) return Read::End;
    frame.time = videoTime;
    frame.duration = 1.0 / o_.fps;
    frame.image = pictureOf(next_, o_.size);
    ++next_;
    return Read::Video;
  }

  static QImage pictureOf(int index, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(index % 256, index / 256, 40));
    return image;
  }
  static int indexOf(const QImage &image) {
    if (image.isNull()) return -1;
    QRgb px = image.pixel(0, 0);
    // Reverses pictureOf's encoding: red holds the index mod 256 and green the index / 256.
    return qRed(px) + 256 * qGreen(px);
  }

  static platform::media::PlayerSourceFactory factory(Options options) {
    return [options] { return std::make_unique<SyntheticSource>(options); };
  }

 private:
  double soundEnd() const { return o_.soundSeconds > 0 ? o_.soundSeconds : o_.frames / o_.fps; }

  Options o_;
  int next_ = 0;
  double audioTime_ = 0;
};

}  // namespace player_test
