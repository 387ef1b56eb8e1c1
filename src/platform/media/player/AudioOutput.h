#pragma once

#include <QAudioFormat>
#include <QIODevice>
#include <QObject>

#include <memory>
#include <mutex>
#include <vector>

class QAudioSink;

namespace platform::media {

// The decoded sound of one movie waiting to be played: a ring of interleaved float samples that
// the decoding thread fills and the audio device drains. It keeps the movie time of the next
// sample to be played, so the sound itself can serve as the player's clock.
class AudioRing : public QIODevice {
  Q_OBJECT
 public:
  AudioRing(int sampleRate, int channels, double capacitySeconds = 1.0);

  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }

  // Appends float samples that start at `time` seconds. When the ring is empty the read position
  // jumps to `time`. Returns how many bytes were taken (less than given when the ring is full).
  // Samples decoded for an earlier generation (before the last flush) are dropped as if taken.
  qint64 append(quint64 generation, double time, const char *samples, qint64 bytes);
  // Drops everything buffered; the next sample played will be the one at `time`. Only samples of
  // the given generation are taken from then on.
  void flush(quint64 generation, double time);
  // The decoder reached the end of the sound: no more samples come until the next flush.
  void markEnded();

  double bufferedSeconds() const;
  double freeSeconds() const;
  // Movie time of the next sample that the device will take.
  double readTime() const;
  // The sound has ended and everything buffered has been taken.
  bool drained() const;

  // When the device asks for 16-bit samples, the ring converts on the way out.
  void setOutputInt16(bool int16) { outputInt16_ = int16; }

  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override;

 protected:
  qint64 readData(char *data, qint64 maxSize) override;
  qint64 writeData(const char *, qint64) override { return -1; }

 private:
  qint64 bytesPerSecond() const { return qint64(sampleRate_) * channels_ * 4; }

  const int sampleRate_;
  const int channels_;
  mutable std::mutex mutex_;
  std::vector<char> ring_;
  qint64 head_ = 0;  // read position in ring_
  qint64 size_ = 0;  // bytes buffered
  double readTime_ = 0;
  bool ended_ = false;
  quint64 generation_ = 0;
  bool outputInt16_ = false;
};

// Plays an AudioRing on the default audio device through Qt Multimedia and tells the movie time
// of the sound being heard. Exists only when there is an audio device that takes the format.
class AudioOutput : public QObject {
  Q_OBJECT
 public:
  // Null when there is no audio device, or it takes neither float nor 16-bit samples at the
  // ring's rate and channel count.
  static std::unique_ptr<AudioOutput> create(std::shared_ptr<AudioRing> ring);
  ~AudioOutput() override;

  void start();   // begins (or resumes) playing from the ring's read position
  void pause();   // holds the sound; clock() stays where it was
  void stop();    // stops and lets go of buffered device data (before a flush of the ring)
  void setMuted(bool muted);
  bool isRunning() const { return running_; }
  bool failed() const;

  // Movie time of the sound now heard: the ring's read position less what the device still holds.
  double clock() const;
  const std::shared_ptr<AudioRing> &ring() const { return ring_; }

 private:
  AudioOutput(std::shared_ptr<AudioRing> ring, QAudioFormat format, QAudioSink *sink);

  std::shared_ptr<AudioRing> ring_;
  QAudioFormat format_;
  QAudioSink *sink_ = nullptr;
  bool running_ = false;
  bool started_ = false;
};

}  // namespace platform::media
