/*
 * Carries decoded sound from the decoding thread to Qt Multimedia's audio sink. AudioRing is a
 * mutex-guarded circular buffer of interleaved float frames: append fills it, readData drains it,
 * and each read moves the ring's movie time on by the bytes taken. A flush with a new generation
 * drops appends decoded before it. AudioOutput opens the default device with float samples, or
 * else 16-bit ones, pulls from the ring, and gives as its clock the ring's read time less what the
 * sink still holds.
 */
#include "platform/media/player/AudioOutput.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::media {

AudioRing::AudioRing(int sampleRate, int channels, double capacitySeconds)
    : sampleRate_(std::max(1, sampleRate)), channels_(std::max(1, channels)) {
  // One sample frame is four bytes per channel. Capacity is rounded up to whole frames and is at
  // least one frame; for example 48000 Hz stereo over 1.0 s gives 384000 bytes.
  qint64 frameBytes = qint64(channels_) * 4;
  qint64 capacity = qint64(std::ceil(capacitySeconds * sampleRate_)) * frameBytes;
  ring_.resize(size_t(std::max(capacity, frameBytes)));
  // Unbuffered: QIODevice must not read ahead of the device, or the clock would run early.
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 AudioRing::append(quint64 generation, double time, const char *samples, qint64 bytes) {
  std::lock_guard lock(mutex_);
  // A stale generation reports every byte as taken, so the caller drops those samples and moves on
  // rather than retrying.
  if (generation != generation_) return bytes;
  // The time is only reset on an empty ring, so buffered samples keep one continuous timeline.
  if (size_ == 0) readTime_ = time;
  const qint64 capacity = qint64(ring_.size());
  qint64 frameBytes = qint64(channels_) * 4;
  qint64 take = std::min(bytes, capacity - size_);
  // Only whole frames are taken, so a channel's sample is never split; the caller keeps the
  // remainder.
  take -= take % frameBytes;
  qint64 tail = (head_ + size_) % capacity;
  // The write wraps at the end of the vector, so the copy is split in two.
  qint64 first = std::min(take, capacity - tail);
  std::memcpy(ring_.data() + tail, samples, size_t(first));
  if (take > first) std::memcpy(ring_.data(), samples + first, size_t(take - first));
  size_ += take;
  return take;
}

void AudioRing::flush(quint64 generation, double time) {
  std::lock_guard lock(mutex_);
  generation_ = generation;
  head_ = 0;
  size_ = 0;
  readTime_ = time;
  ended_ = false;
}

void AudioRing::markEnded() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

double AudioRing::bufferedSeconds() const {
  std::lock_guard lock(mutex_);
  return double(size_) / double(bytesPerSecond());
}

double AudioRing::freeSeconds() const {
  std::lock_guard lock(mutex_);
  return double(qint64(ring_.size()) - size_) / double(bytesPerSecond());
}

double AudioRing::readTime() const {
  std::lock_guard lock(mutex_);
  return readTime_;
}

bool AudioRing::drained() const {
  std::lock_guard lock(mutex_);
  return ended_ && size_ == 0;
}

qint64 AudioRing::bytesAvailable() const {
  std::lock_guard lock(mutex_);
  return (outputInt16_ ? size_ / 2 : size_) + QIODevice::bytesAvailable();
}

qint64 AudioRing::readData(char *data, qint64 maxSize) {
  std::lock_guard lock(mutex_);
  const qint64 capacity = qint64(ring_.size());
  const qint64 frameBytes = qint64(channels_) * 4;
  // Bytes of float samples wanted for maxSize bytes of output.
  // (16-bit output takes half the bytes of the float samples it comes from).
  qint64 wanted = outputInt16_ ? (maxSize / 2) * 4 : maxSize;
  // For example, with 16-bit stereo, a maxSize of 6 asks for 12 float bytes, trimmed to 8, which
  // gives 4 output bytes.
  wanted -= wanted % frameBytes;
  qint64 take = std::min(wanted, size_);
  qint64 outBytes = 0;
  auto put = [&](const char *src, qint64 n) {
    if (!outputInt16_) {
      std::memcpy(data + outBytes, src, size_t(n));
      outBytes += n;
      return;
    }
    const float *in = reinterpret_cast<const float *>(src);
    qint16 *out = reinterpret_cast<qint16 *>(data + outBytes);
    for (qint64 i = 0; i < n / 4; ++i) {
      float v = std::clamp(in[i], -1.0f, 1.0f);
      out[i] = qint16(std::lround(v * 32767.0f));
    }
    outBytes += n / 2;
  };
  qint64 first = std::min(take, capacity - head_);
  put(ring_.data() + head_, first);
  if (take > first) put(ring_.data(), take - first);
  head_ = (head_ + take) % capacity;
  size_ -= take;
  // The time moves by float bytes, whatever the output format.
  readTime_ += double(take) / double(bytesPerSecond());
  // Once the sound has ended, nothing is returned, so the device can drain.
  if (take == 0 && !ended_ && wanted > 0) {
    // The decoder is behind: hand the device a short silence instead of starving it, so that the
    // stream keeps running; the clock does not move on over it.
    qint64 silence = std::min<qint64>(maxSize, (outputInt16_ ? 2 : 4) * channels_ * (sampleRate_ / 100));
    std::memset(data, 0, size_t(silence));
    return silence;
  }
  return outBytes;
}

std::unique_ptr<AudioOutput> AudioOutput::create(std::shared_ptr<AudioRing> ring) {
  if (!ring) return nullptr;
  QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return nullptr;
  QAudioFormat format;
  format.setSampleRate(ring->sampleRate());
  format.setChannelCount(ring->channels());
  format.setSampleFormat(QAudioFormat::Float);
  if (!device.isFormatSupported(format)) {
    // Falls back to 16-bit samples and tells the ring to convert on the way out.
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) return nullptr;
    ring->setOutputInt16(true);
  }
  auto *sink = new QAudioSink(device, format);
  // About a tenth of a second in the device: short enough for a prompt pause and seek.
  sink->setBufferSize(format.bytesForDuration(100000));
  return std::unique_ptr<AudioOutput>(new AudioOutput(std::move(ring), format, sink));
}

AudioOutput::AudioOutput(std::shared_ptr<AudioRing> ring, QAudioFormat format, QAudioSink *sink)
    : ring_(std::move(ring)), format_(format), sink_(sink) {
  // Parenting the sink makes Qt delete it along with this object.
  sink_->setParent(this);
}

AudioOutput::~AudioOutput() {
  if (sink_) sink_->stop();
}

void AudioOutput::start() {
  if (running_) return;
  // Only a suspended sink resumes. A first start, or one after stop, pulls anew from the ring.
  if (started_ && sink_->state() == QAudio::SuspendedState) {
    sink_->resume();
  } else {
    sink_->start(ring_.get());
    started_ = true;
  }
  running_ = true;
}

void AudioOutput::pause() {
  if (!running_) return;
  sink_->suspend();
  running_ = false;
}

void AudioOutput::stop() {
  sink_->stop();
  started_ = false;
  running_ = false;
}

void AudioOutput::setMuted(bool muted) { sink_->setVolume(muted ? 0.0 : 1.0); }

bool AudioOutput::failed() const {
  return sink_->error() == QAudio::OpenError || sink_->error() == QAudio::FatalError;
}

double AudioOutput::clock() const {
  double held = 0;
  // Before start, or after stop, nothing is counted as held, so the clock is the ring's read time.
  if (started_) {
    qint64 bytes = std::max<qint64>(0, sink_->bufferSize() - sink_->bytesFree());
    // The bytes queued in the sink are converted to microseconds, then to seconds.
    held = double(format_.durationForBytes(int(bytes))) / 1e6;
  }
  return ring_->readTime() - held;
}

}  // namespace platform::media
