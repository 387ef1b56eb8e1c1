/*
 * Decodes an asset's first audio track into interleaved samples of one chosen rate, channel count
 * and sample format, walking the track's segments in timeline order; the segments may come from
 * different files. seek maps a timeline position to a segment, and positionSegment seeks that
 * segment's file and clears the decoder, the resampler and the FIFO. read then fills the caller's
 * buffer with silence for gaps and, inside a segment, drains the FIFO that decodeMore refills one
 * decoded, resampled frame at a time. Impl carries the open file, codec, resampler, FIFO and sync
 * state between calls, and position_ counts output samples in the timeline.
 */
#include "platform/media/AudioDecoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/media/FFmpeg.h"

namespace platform::media {

struct AudioDecoder::Impl {
  int segmentIndex = -1;
  QString openPath;
  int streamIndex = -1;
  ff::FormatPtr format;
  ff::CodecPtr codec;
  AVStream *stream = nullptr;
  ff::SwrPtr swr;
  // These are the input rate, format and layout the resampler was built for; ensureResampler
  // rebuilds it only when a frame differs in any of them.
  int swrRate = 0, swrFormat = -1;
  AVChannelLayout swrLayout{};
  ff::FifoPtr fifo;
  ff::PacketPtr packet = ff::makePacket();
  ff::FramePtr frame = ff::makeFrame();
  bool readEnded = false;
  bool segmentEnded = true;
  // Samples (at the output rate) still to drop after a seek, or -1 while the first decoded frame
  // of a seek has not yet fixed the position.
  bool synced = false;
  int64_t wanted = 0;  // target sample the seek asked for
  int64_t fifoStart = 0;  // target sample of the first sample in the fifo
  // The resampler's output buffer, reused and resized for each frame.
  std::vector<uint8_t> scratch;
};

AudioDecoder::AudioDecoder(AssetPtr asset) : asset_(std::move(asset)), d(std::make_unique<Impl>()) {}
// The stored input layout may own allocated data, so it is released here.
AudioDecoder::~AudioDecoder() { av_channel_layout_uninit(&d->swrLayout); }

// For example, 1.5 s at 48000 Hz is 72000 samples.
static int64_t toSamples(const Time &t, int rate) { return t.convertedTo(rate).value; }

int64_t AudioDecoder::endSample() const {
  int64_t end = 0;
  for (const auto &s : track_.segments) end = std::max(end, toSamples(s.targetEnd(), format_.sampleRate));
  return end;
}

std::unique_ptr<AudioDecoder> AudioDecoder::open(AssetPtr asset, const AudioFormat &format, QString *error) {
  const AssetTrack *track = trackToDecode(asset, MediaType::Audio, error);
  if (!track) return nullptr;
  std::unique_ptr<AudioDecoder> decoder(new AudioDecoder(asset));
  decoder->track_ = *track;
  decoder->format_ = format;
  // A rate or channel count of 0 or less means the track's own value, or 48000 Hz and 2 channels
  // when the track states none.
  if (decoder->format_.sampleRate <= 0) decoder->format_.sampleRate = track->sampleRate > 0 ? track->sampleRate : 48000;
  if (decoder->format_.channels <= 0) decoder->format_.channels = track->channelCount > 0 ? track->channelCount : 2;
  // The FIFO holds packed samples in the output format and starts with room for 4096;
  // av_audio_fifo_write grows it as needed.
  decoder->d->fifo.reset(av_audio_fifo_alloc(
      format.sampleFormat == SampleFormat::Float ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16, decoder->format_.channels,
      4096));
  // A seek that finds no segment returns false with no error and still gives a decoder, one that
  // reads nothing. Only a file that will not open makes open fail.
  if (!decoder->seek(track->segments.front().targetStart) && !decoder->error_.isEmpty()) {
    if (error) *error = decoder->error_;
    return nullptr;
  }
  return decoder;
}

static bool openFile(AudioDecoder::Impl &d, const TrackSegment &segment, QString &error) {
  // Reusing the open file saves reopening it for consecutive segments of one stream. A new stream
  // drops the resampler, whose input may differ.
  if (d.format && d.openPath == segment.path && d.streamIndex == segment.streamIndex) return true;
  d.swr.reset();
  d.stream = ff::openStreamDecoder(segment.path, segment.streamIndex, 1, d.format, d.codec, &error);
  if (!d.stream) return false;
  d.openPath = segment.path;
  d.streamIndex = segment.streamIndex;
  return true;
}

static bool ensureResampler(AudioDecoder::Impl &d, const AVFrame *frame, const AudioFormat &out, QString &error) {
  AVChannelLayout in{};
  // A frame with an unspecified channel order gets the default layout for its channel count (at
  // least 1), so the comparison and the resampler have a usable layout.
  if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && frame->ch_layout.nb_channels > 0)
    av_channel_layout_copy(&in, &frame->ch_layout);
  else
    av_channel_layout_default(&in, std::max(1, frame->ch_layout.nb_channels));
  const bool same = d.swr && d.swrRate == frame->sample_rate && d.swrFormat == frame->format &&
                    av_channel_layout_compare(&d.swrLayout, &in) == 0;
  // Unchanged input keeps the resampler along with the samples it has buffered.
  if (same) {
    av_channel_layout_uninit(&in);
    return true;
  }
  AVChannelLayout outLayout{};
  av_channel_layout_default(&outLayout, out.channels);
  SwrContext *raw = nullptr;
  int rc = swr_alloc_set_opts2(&raw, &outLayout,
                               out.sampleFormat == SampleFormat::Float ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16,
                               out.sampleRate, &in, AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&outLayout);
  if (rc >= 0) rc = swr_init(raw);
  if (rc < 0) {
    swr_free(&raw);
    av_channel_layout_uninit(&in);
    error = QStringLiteral("Cannot convert the audio: %1").arg(ff::errorString(rc));
    return false;
  }
  // On success, in moves into swrLayout, which then owns it; that is why every other path releases
  // it.
  d.swr.reset(raw);
  d.swrRate = frame->sample_rate;
  d.swrFormat = frame->format;
  av_channel_layout_uninit(&d.swrLayout);
  d.swrLayout = in;
  return true;
}

static bool positionSegment(AudioDecoder::Impl &d, const TrackSegment &segment, int64_t targetSample,
                            const AudioFormat &out, QString &error) {
  if (!openFile(d, segment, error)) return false;
  const int64_t segStart = toSamples(segment.targetStart, out.sampleRate);
  // For example, with targetStart 2 s, source start 10 s, 48000 Hz and target sample 120000, the
  // offset is 120000 - 96000 = 24000 samples (0.5 s), so the file is sought to 10.5 s.
  const Time sourceTime = segment.source.start + Time(targetSample - segStart, out.sampleRate);
  const int64_t ticks = ff::ticksFromTime(sourceTime, d.stream->time_base);
  // A backward seek lands on or before the wanted time; decodeMore drops the excess once the first
  // frame's time is known.
  av_seek_frame(d.format.get(), d.streamIndex, ticks, AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(d.codec.get());
  d.swr.reset();  // no samples of the old position may leak into the new one
  av_audio_fifo_reset(d.fifo.get());
  d.readEnded = false;
  d.segmentEnded = false;
  d.synced = false;
  d.wanted = targetSample;
  d.fifoStart = targetSample;
  return true;
}

bool AudioDecoder::seek(Time t) {
  error_.clear();
  const int rate = format_.sampleRate;
  // Negative times clamp to sample 0. position_ is set before the search, so it holds even when
  // the sample lies past every segment.
  int64_t sample = std::max<int64_t>(0, toSamples(t, rate));
  position_ = sample;
  const auto &segments = track_.segments;
  for (int i = 0; i < int(segments.size()); ++i) {
    const int64_t end = toSamples(segments[i].targetEnd(), rate);
    // The first segment whose end lies after the sample is chosen. A sample in a gap before that
    // segment starts decoding at the segment's start, and read plays silence up to there.
    if (sample < end) {
      d->segmentIndex = i;
      const int64_t start = toSamples(segments[i].targetStart, rate);
      return positionSegment(*d, segments[i], std::max(sample, start), format_, error_);
    }
  }
  // Past every segment there is nothing to decode, and false comes back with error_ empty, which
  // callers tell apart from a failure.
  d->segmentIndex = int(segments.size());
  d->segmentEnded = true;
  return false;
}

// Decodes one more frame of the current piece into the fifo; false when the piece has no more.
static bool decodeMore(AudioDecoder::Impl &d, const TrackSegment &segment, const AudioFormat &out, QString &error) {
  for (;;) {
    // The codec is drained first. EAGAIN asks for another packet; once reading ends, a null packet
    // makes the codec flush its last frames, and AVERROR_EOF then ends the piece without an error.
    int rc = avcodec_receive_frame(d.codec.get(), d.frame.get());
    if (rc == 0) break;
    if (rc == AVERROR_EOF) return false;
    if (rc != AVERROR(EAGAIN)) {
      error = QStringLiteral("Audio decoding failed: %1").arg(ff::errorString(rc));
      return false;
    }
    if (d.readEnded) return false;
    if (!ff::readStreamPacket(d.format.get(), d.streamIndex, d.packet.get())) {
      d.readEnded = true;
      avcodec_send_packet(d.codec.get(), nullptr);
      continue;
    }
    avcodec_send_packet(d.codec.get(), d.packet.get());
    av_packet_unref(d.packet.get());
  }
  AVFrame *frame = d.frame.get();
  if (!ensureResampler(d, frame, out, error)) return false;
  // This leaves room for every sample the resampler can give for this frame, plus a margin of 32.
  const int capacity = swr_get_out_samples(d.swr.get(), frame->nb_samples) + 32;
  d.scratch.resize(size_t(capacity) * out.bytesPerFrame());
  uint8_t *outData[1] = {d.scratch.data()};
  const int produced =
      swr_convert(d.swr.get(), outData, capacity, const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
  if (produced < 0) {
    error = QStringLiteral("Cannot convert the audio: %1").arg(ff::errorString(produced));
    return false;
  }
  int offset = 0;
  int count = produced;
  if (!d.synced) {
    // The first frame after a seek fixes where the samples lie in the asset's timeline.
    const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    const int64_t segStart = toSamples(segment.targetStart, out.sampleRate);
    // Without a timestamp, the frame is taken to start at the wanted sample, so nothing is dropped
    // or padded.
    int64_t first = d.wanted;
    if (pts != AV_NOPTS_VALUE) {
      const Time source = ff::timeFromTicks(pts, d.stream->time_base);
      first = segStart + toSamples(source - segment.source.start, out.sampleRate);
    }
    d.synced = true;
    // For example, with wanted 120000, first 119000 and 1024 samples produced, 1000 samples are
    // dropped and 24 are kept.
    if (first < d.wanted) {
      const int64_t drop = d.wanted - first;
      if (drop >= count) {
        // This whole frame lies before the wanted time: wait for the next one to sync again.
        d.synced = false;
        return true;
      }
      offset = int(drop);
      count -= offset;
      d.fifoStart = d.wanted;
    } else if (first > d.wanted) {
      // Silence up to the first sample the file has.
      const int64_t gap = first - d.wanted;
      // Zero bytes are silence in both float and signed 16-bit samples.
      std::vector<uint8_t> silence(size_t(gap) * out.bytesPerFrame(), 0);
      void *planes[1] = {silence.data()};
      av_audio_fifo_write(d.fifo.get(), planes, int(gap));
      d.fifoStart = d.wanted;
    }
  }
  void *planes[1] = {d.scratch.data() + size_t(offset) * out.bytesPerFrame()};
  av_audio_fifo_write(d.fifo.get(), planes, count);
  return true;
}

int AudioDecoder::read(void *destination, int maxFrames) {
  const auto &segments = track_.segments;
  auto *out = static_cast<uint8_t *>(destination);
  int done = 0;
  // Silence from the position up to the sample `until` (as far as the destination has room).
  auto silenceUntil = [&](int64_t until) {
    // This never exceeds the room left in the destination, so a long gap can span several read
    // calls.
    const int n = int(std::min<int64_t>(until - position_, maxFrames - done));
    std::memset(out + size_t(done) * format_.bytesPerFrame(), 0, size_t(n) * format_.bytesPerFrame());
    done += n;
    position_ += n;
  };
  while (done < maxFrames) {
    // With no segment placed (no seek yet, or a seek past the end), nothing is read.
    if (d->segmentIndex < 0 || d->segmentIndex >= int(segments.size())) break;
    const TrackSegment &segment = segments[d->segmentIndex];
    const int64_t segEnd = toSamples(segment.targetEnd(), format_.sampleRate);
    // A piece ends at its timeline end, or early when its file runs out. Samples left in the FIFO
    // are cleared when positionSegment starts the next piece.
    if (position_ >= segEnd || d->segmentEnded) {
      // On to the next piece; a gap between pieces is silence.
      if (d->segmentIndex + 1 >= int(segments.size())) {
        d->segmentEnded = true;
        break;
      }
      const TrackSegment &next = segments[d->segmentIndex + 1];
      const int64_t nextStart = toSamples(next.targetStart, format_.sampleRate);
      if (position_ < nextStart) {
        silenceUntil(nextStart);
        continue;
      }
      ++d->segmentIndex;
      // The next piece is sought to the current position, which is at or after its start because
      // silence filled up to it.
      if (!positionSegment(*d, next, position_, format_, error_)) break;
      continue;
    }
    const int64_t segStart = toSamples(segment.targetStart, format_.sampleRate);
    if (position_ < segStart) {
      // Before the piece's first sample (a sound that starts after the movie does): silence, so
      // that the sound keeps its place in time.
      silenceUntil(segStart);
      continue;
    }
    int available = av_audio_fifo_size(d->fifo.get());
    // An empty FIFO asks for one more frame. decodeMore may add nothing, as for a frame wholly
    // before the wanted time, and the loop then simply tries again.
    if (available == 0) {
      if (!decodeMore(*d, segment, format_, error_)) {
        // An error stops reading, leaving error_ set and returning the frames done so far.
        if (!error_.isEmpty()) break;
        d->segmentEnded = true;  // the file ran out before the piece's end
      }
      continue;
    }
    // n never crosses the piece's end, so samples decoded past that end stay unread.
    const int n = int(std::min<int64_t>({int64_t(available), int64_t(maxFrames - done), segEnd - position_}));
    void *planes[1] = {out + size_t(done) * format_.bytesPerFrame()};
    av_audio_fifo_read(d->fifo.get(), planes, n);
    done += n;
    position_ += n;
  }
  // The count is below maxFrames only at the end of the track or on an error.
  return done;
}

}  // namespace platform::media
