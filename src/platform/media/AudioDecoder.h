#pragma once

#include <QString>

#include <memory>

#include "platform/media/Asset.h"

namespace platform::media {

enum class SampleFormat { Float, Int16 };

// Interleaved PCM as the audio decoder gives it.
struct AudioFormat {
  int sampleRate = 0;  // 0: the track's own rate
  int channels = 0;    // 0: the track's own channel count
  SampleFormat sampleFormat = SampleFormat::Float;
  int bytesPerSample() const { return sampleFormat == SampleFormat::Float ? 4 : 2; }
  int bytesPerFrame() const { return bytesPerSample() * channels; }
};

// Decodes the first audio track of an asset (file or composition) to interleaved float or 16-bit
// samples at a chosen rate and channel count (libswresample), with sample-exact seeking: after
// seek(t) the first sample read is the one at time t. Used from one thread at a time.
class AudioDecoder {
 public:
  // Null (with a reason) when the asset has no audio track or it cannot be decoded.
  static std::unique_ptr<AudioDecoder> open(AssetPtr asset, const AudioFormat &format, QString *error = nullptr);
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder &) = delete;
  AudioDecoder &operator=(const AudioDecoder &) = delete;

  // The format given (the track's rate and channels filled in where 0 was asked).
  const AudioFormat &format() const { return format_; }
  const AssetTrack &track() const { return track_; }

  bool seek(Time t);
  // Reads up to maxFrames frames (one sample per channel each) into destination; returns the
  // number read, 0 at the end of the track or on an error (see error()).
  int read(void *destination, int maxFrames);
  // Time of the next sample to be read, at the sample rate's timescale.
  Time position() const { return Time(position_, format_.sampleRate); }
  // Total samples of the track at the output rate (its end in the asset's timeline).
  int64_t endSample() const;

  const QString &error() const { return error_; }

  struct Impl;  // internal state

 private:
  explicit AudioDecoder(AssetPtr asset);
  AssetPtr asset_;
  AssetTrack track_;
  AudioFormat format_;
  int64_t position_ = 0;
  QString error_;
  std::unique_ptr<Impl> d;
};

}  // namespace platform::media
