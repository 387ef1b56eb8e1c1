#include "platform/media/FFmpeg.h"

#include "platform/system/Files.h"

#include <cerrno>

namespace platform::media::ff {

namespace {
void keepBuffer(void *, uint8_t *) {}
}  // namespace

AVBufferRef *borrowedBuffer(uint8_t *data, size_t size, int flags) {
  return av_buffer_create(data, size, keepBuffer, nullptr, flags);
}

QString errorString(int code) {
  // Errors of the system (a full disk, a read-only one, no permission) in the words the rest of
  // the program uses for them, rather than the library's terse or generic ones.
  switch (-code) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EACCES:
    case EPERM:
    case EROFS:
    case EIO:
      return files::errorText(-code);
    default:
      break;
  }
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return QString::fromUtf8(buffer);
}

void quietLogs() {
  static const bool once = [] {
    // Failures reach the user through our own messages; FFmpeg's console lines add nothing.
    av_log_set_level(AV_LOG_FATAL);
    return true;
  }();
  (void)once;
}

FormatPtr openInput(const QString &path, QString *error) {
  quietLogs();
  // Only a regular file is opened: a pipe or a device would block or never end.
  if (const QString why = files::notReadableReason(path); !why.isEmpty()) {
    if (error) *error = QStringLiteral("Cannot open %1: %2").arg(path, why);
    return nullptr;
  }
  AVFormatContext *raw = nullptr;
  const QByteArray name = path.toUtf8();
  int rc = avformat_open_input(&raw, name.constData(), nullptr, nullptr);
  if (rc < 0) {
    if (error) *error = QStringLiteral("Cannot open %1: %2").arg(path, errorString(rc));
    return nullptr;
  }
  FormatPtr format(raw);
  rc = avformat_find_stream_info(format.get(), nullptr);
  if (rc < 0) {
    if (error) *error = QStringLiteral("Cannot read %1: %2").arg(path, errorString(rc));
    return nullptr;
  }
  return format;
}

CodecPtr openDecoder(AVStream *stream, int threads, QString *error) {
  const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    if (error) *error = QStringLiteral("No decoder for %1").arg(avcodec_get_name(stream->codecpar->codec_id));
    return nullptr;
  }
  CodecPtr context(avcodec_alloc_context3(codec));
  if (!context) return nullptr;
  int rc = avcodec_parameters_to_context(context.get(), stream->codecpar);
  if (rc >= 0) {
    context->pkt_timebase = stream->time_base;
    context->thread_count = threads;
    if (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS)
      context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    rc = avcodec_open2(context.get(), codec, nullptr);
  }
  if (rc < 0) {
    if (error) *error = QStringLiteral("Cannot open the decoder: %1").arg(errorString(rc));
    return nullptr;
  }
  return context;
}

bool readStreamPacket(AVFormatContext *format, int streamIndex, AVPacket *packet) {
  for (;;) {
    if (av_read_frame(format, packet) < 0) return false;
    if (packet->stream_index == streamIndex) return true;
    av_packet_unref(packet);
  }
}

AVStream *openStreamDecoder(const QString &path, int streamIndex, int threads, FormatPtr &format, CodecPtr &codec,
                            QString *error) {
  codec.reset();
  format = openInput(path, error);
  if (!format) return nullptr;
  if (streamIndex < 0 || unsigned(streamIndex) >= format->nb_streams) {
    if (error) *error = QStringLiteral("The movie file has changed");
    format.reset();
    return nullptr;
  }
  AVStream *stream = format->streams[streamIndex];
  for (unsigned i = 0; i < format->nb_streams; ++i)
    format->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  codec = openDecoder(stream, threads, error);
  if (!codec) {
    format.reset();
    return nullptr;
  }
  return stream;
}

Time timeFromTicks(int64_t ticks, AVRational timeBase) {
  if (timeBase.num == 1 && timeBase.den > 0) return Time(ticks, timeBase.den);
  // Other time bases are rare; express them exactly where possible, else at a fine scale.
  const int64_t scaled = av_rescale_q(ticks, timeBase, AVRational{1, 90000});
  return Time(scaled, 90000);
}

int64_t ticksFromTime(const Time &t, AVRational timeBase) {
  return av_rescale_q_rnd(t.value, AVRational{1, t.timescale}, timeBase,
                          AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

}  // namespace platform::media::ff
