#pragma once

// Small owners for FFmpeg objects, shared by the media layer's sources. Not part of its interface.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QString>

#include <memory>

#include "platform/media/MediaTypes.h"

namespace platform::media::ff {

struct FormatCloser {
  void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct SwsFreer {
  void operator()(SwsContext *c) const { sws_freeContext(c); }
};
struct SwrFreer {
  void operator()(SwrContext *c) const { swr_free(&c); }
};
struct FifoFreer {
  void operator()(AVAudioFifo *f) const { av_audio_fifo_free(f); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFreer>;

inline FramePtr makeFrame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr makePacket() { return PacketPtr(av_packet_alloc()); }

QString errorString(int code);
// A buffer reference to memory the caller owns and keeps alive while a frame uses it: releasing
// it frees nothing. For frames that show a picture's pixels to libav without a copy.
AVBufferRef *borrowedBuffer(uint8_t *data, size_t size, int flags = 0);

// Keeps FFmpeg's own console chatter to errors (called by every entry point).
void quietLogs();

// Opens a file for reading; null with a message on failure.
FormatPtr openInput(const QString &path, QString *error);

// Opens a decoder for a stream of an open file; threads 0 lets FFmpeg choose.
CodecPtr openDecoder(AVStream *stream, int threads, QString *error);

// Opens a file for decoding one of its streams: the file into format, a decoder for that stream
// into codec, with every other stream discarded. Returns the stream, or null with a message and
// both left empty.
AVStream *openStreamDecoder(const QString &path, int streamIndex, int threads, FormatPtr &format, CodecPtr &codec,
                            QString *error);

// Reads the next packet of that stream into packet, passing over the other streams' packets; false
// at the end of the file or when it cannot be read.
bool readStreamPacket(AVFormatContext *format, int streamIndex, AVPacket *packet);

// Time of a stream tick count, and back (in the stream's time base).
Time timeFromTicks(int64_t ticks, AVRational timeBase);
int64_t ticksFromTime(const Time &t, AVRational timeBase);

}  // namespace platform::media::ff
