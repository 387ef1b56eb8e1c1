/*
 * Makes small test movies with FFmpeg's libraries, and reads back the frame number, mark position
 * and tone timing they carry. makeMovie draws each upright frame with drawFrame and rearranges it
 * into the stored layout with storedPicture. It converts the frame to YUV with swscale, encodes it
 * with libx264, and then encodes AAC tone from toneSample up to that frame's end, so packets reach
 * the muxer roughly in time order. Writer owns the FFmpeg contexts and frees them on every return.
 * readFrameNumber, markCorner and toneOnsets sample the fixed positions and levels that drawFrame
 * and toneSample produce, so a change to one side must be matched on the other.
 */
#include "platform/media/support/TestMovies.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QPainter>

#include <cmath>
#include <cstring>

#include "platform/media/MediaTypes.h"
#include "platform/media/VideoDecoder.h"

namespace testing_support::movies {

namespace {

// Frame numbers take 10 cells, so only bits 0 to 9 are drawn and read back; frame 1030 reads as 6.
constexpr int kBits = 10;

// Turns an FFmpeg error code into its text for the failure messages of makeMovie.
QString avError(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return QString::fromUtf8(buffer);
}

// The translation comes from the stored size; for example, Portrait stored 96 x 160 gets tx = 160.
// Landscape yields the default Transform, which makeMovie tests with isIdentity so that it writes
// no matrix.
platform::media::Transform transformFor(Layout layout, QSize stored) {
  switch (layout) {
    case Layout::Portrait: return {0, 1, -1, 0, double(stored.height()), 0};
    case Layout::UpsideDown: return {-1, 0, 0, -1, double(stored.width()), double(stored.height())};
    case Layout::Mirrored: return {-1, 0, 0, 1, double(stored.width()), 0};
    case Layout::Transposed: return {0, 1, 1, 0, 0, 0};
    case Layout::Landscape: break;
  }
  return {};
}

// The stored size of an upright picture of the given size.
QSize storedSize(QSize upright, Layout layout) {
  // Portrait and Transposed swap rows and columns, so an upright 160 x 96 picture is stored as 96
  // x 160; the other layouts keep the size.
  return layout == Layout::Portrait || layout == Layout::Transposed ? upright.transposed() : upright;
}

// The stored picture whose display through the layout's matrix is the upright picture.
QImage storedPicture(const QImage &upright, Layout layout) {
  const QSize stored = storedSize(upright.size(), layout);
  const auto o = platform::media::Orientation::fromTransform(transformFor(layout, stored));
  QImage out(stored, QImage::Format_RGB32);
  // Each upright pixel goes to the stored position given by the orientation's integer
  // coefficients. A negative coefficient counts from the far edge, so x0 or y0 starts at the last
  // column or row; a row (-1, 0) on a 160-wide picture sends x = 0 to 159 and x = 159 to 0.
  const int x0 = (o.xx < 0 || o.xy < 0) ? stored.width() - 1 : 0;
  const int y0 = (o.yx < 0 || o.yy < 0) ? stored.height() - 1 : 0;
  for (int y = 0; y < upright.height(); ++y) {
    const auto *row = reinterpret_cast<const quint32 *>(upright.constScanLine(y));
    for (int x = 0; x < upright.width(); ++x) {
      const int sx = o.xx * x + o.xy * y + x0;
      const int sy = o.yx * x + o.yy * y + y0;
      reinterpret_cast<quint32 *>(out.scanLine(sy))[sx] = row[x];
    }
  }
  return out;
}

// Owns the output context, both encoders and one reusable packet, and frees whichever were
// allocated, so makeMovie's early returns through fail need no cleanup of their own.
struct Writer {
  AVFormatContext *format = nullptr;
  AVCodecContext *video = nullptr;
  AVCodecContext *audio = nullptr;
  AVStream *videoStream = nullptr;
  AVStream *audioStream = nullptr;
  AVPacket *packet = av_packet_alloc();
  ~Writer() {
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
    av_packet_free(&packet);
  }
  // Moves every packet the encoder has ready into the muxer. EAGAIN (it wants more input) and EOF
  // (it is flushed) both count as success, and any other negative code is returned. Timestamps are
  // rescaled because avformat_write_header may change the stream's time base.
  int drain(AVCodecContext *codec, AVStream *stream) {
    for (;;) {
      int rc = avcodec_receive_packet(codec, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
      if (rc < 0) return rc;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      rc = av_interleaved_write_frame(format, packet);
      if (rc < 0) return rc;
    }
  }
};

}  // namespace

// Only the fractional part of t decides on or off: t = 1.25 gives tone and t = 1.6 gives silence.
// The tone is a 1 kHz sine at half amplitude.
float toneSample(double t) {
  const double within = t - std::floor(t);
  if (within >= 0.5) return 0.0f;
  return float(0.5 * std::sin(2.0 * M_PI * 1000.0 * t));
}

QImage drawFrame(QSize size, int n) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(110, 110, 110));
  QPainter p(&image);
  const int w = size.width(), h = size.height();
  p.fillRect(QRect(0, 0, w / 4, h / 4), QColor(230, 20, 20));
  p.fillRect(QRect(w - w / 4, h - h / 4, w / 4, h / 4), QColor(20, 200, 20));
  // The width is split into 12 cells, and cells 1 to 10 hold the bits, most significant first, in
  // a band from 40% to 65% of the height. At width 160, frame 5 (0000000101) whitens the 8th and
  // 10th of these cells.
  const double cell = double(w) / (kBits + 2);
  for (int i = 0; i < kBits; ++i) {
    const bool one = (n >> (kBits - 1 - i)) & 1;
    const QRectF r(cell * (i + 1), h * 0.40, cell, h * 0.25);
    p.fillRect(r, one ? Qt::white : Qt::black);
  }
  return image;
}

int readFrameNumber(const QImage &source) {
  if (source.isNull()) return -1;
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  const int w = image.width(), h = image.height();
  const double cell = double(w) / (kBits + 2);
  int n = 0;
  for (int i = 0; i < kBits; ++i) {
    // Samples the centre of each cell, at 52.5% of the height, the middle of drawFrame's band. The
    // clamps keep tiny images in range.
    const int x = int(cell * (i + 1.5));
    const int y = int(h * 0.525);
    const QColor c = image.pixelColor(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
    const int luma = (c.red() + c.green() + c.blue()) / 3;
    // The mid-grey background (luma 110) lands here, so a picture without the counter, or a
    // misplaced one, gives -1 instead of a wrong number.
    if (luma > 60 && luma < 190) return -1;  // neither black nor white: not a counter cell
    n = (n << 1) | (luma >= 190 ? 1 : 0);
  }
  return n;
}

Corner markCorner(const QImage &source) {
  if (source.isNull()) return Corner::None;
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  const int w = image.width(), h = image.height();
  auto isRed = [&](int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return c.red() > 160 && c.green() < 90 && c.blue() < 90;
  };
  // Samples a tenth of the way in from each corner, well inside the quarter-size red block; for
  // 160 x 96 the points are 16 and 9 pixels in. The corners are tested in a fixed order, and the
  // first red one wins.
  const int ex = std::max(1, w / 10), ey = std::max(1, h / 10);
  if (isRed(ex, ey)) return Corner::TopLeft;
  if (isRed(w - 1 - ex, ey)) return Corner::TopRight;
  if (isRed(ex, h - 1 - ey)) return Corner::BottomLeft;
  if (isRed(w - 1 - ex, h - 1 - ey)) return Corner::BottomRight;
  return Corner::None;
}

std::vector<double> toneOnsets(const std::vector<float> &samples, int channels, int rate) {
  std::vector<double> onsets;
  // Only the first channel of each interleaved frame is examined.
  const size_t frames = samples.size() / size_t(channels);
  // 1 ms windows stepped by a quarter window; at 48000 Hz that is 48 samples every 12.
  const int window = rate / 1000;  // 1 ms
  bool on = false;
  int quietWindows = 0;
  for (size_t start = 0; start + size_t(window) <= frames; start += size_t(window) / 4) {
    double energy = 0;
    for (int i = 0; i < window; ++i) {
      const float v = samples[(start + size_t(i)) * size_t(channels)];
      energy += double(v) * v;
    }
    const double rms = std::sqrt(energy / window);
    // An onset needs loud samples after at least 40 quiet windows, about 10 ms of silence. A tone
    // already sounding at the first sample is therefore not reported.
    if (!on && rms > 0.2 && quietWindows >= 40) {
      // Refine to the first sample of the window whose magnitude is clearly part of the tone.
      size_t first = start;
      // Walks back at most one window while the previous sample is still above the silence level,
      // so the reported time sits near the tone's true start instead of at the window's start.
      while (first > 0 && std::fabs(samples[(first - 1) * size_t(channels)]) > 0.02f && start - first < size_t(window))
        --first;
      onsets.push_back(double(first) / rate);
      on = true;
    } else if (rms < 0.02) {
      // Ending a tone restarts the silence count, so the next onset needs a fresh quiet gap.
      if (on) quietWindows = 0;
      on = false;
      ++quietWindows;
    }
  }
  return onsets;
}

bool makeMovie(const QString &path, const MovieRecipe &recipe, QString *error) {
  auto fail = [&](const QString &why) {
    if (error) *error = why;
    QFile::remove(path);
    return false;
  };
  // Sets FFmpeg's log level for the whole process, not just this movie.
  av_log_set_level(AV_LOG_FATAL);
  Writer w;
  const QByteArray name = path.toUtf8();
  int rc = avformat_alloc_output_context2(&w.format, nullptr, recipe.liveMatroska ? "matroska" : "mov",
                                          name.constData());
  if (rc < 0) return fail(avError(rc));

  const QSize stored = storedSize(recipe.size, recipe.layout);
  // 4:2:0 halves chroma in both directions and needs even dimensions, so any odd side (e.g. 161 x
  // 96) switches to 4:4:4.
  const bool odd = (stored.width() | stored.height()) & 1;
  const AVPixelFormat pixelFormat = odd ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;

  const AVCodec *x264 = avcodec_find_encoder_by_name("libx264");
  if (!x264) return fail("libx264 missing");
  w.video = avcodec_alloc_context3(x264);
  w.video->width = stored.width();
  w.video->height = stored.height();
  w.video->pix_fmt = pixelFormat;
  if (recipe.fullRange) w.video->color_range = AVCOL_RANGE_JPEG;
  const bool variable = !recipe.frameTimes.empty();
  const int frameCount = variable ? int(recipe.frameTimes.size()) : recipe.frames;
  // With variable times, ticks are 1/90000 s, so a frame at 0.5 s gets pts 45000; otherwise one
  // tick is one frame and pts is the frame index.
  w.video->time_base = variable ? AVRational{1, 90000} : AVRational{recipe.fpsDen, recipe.fpsNum};
  w.video->framerate = AVRational{recipe.fpsNum, recipe.fpsDen};
  w.video->gop_size = recipe.keyframeInterval;
  w.video->thread_count = 1;
  if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(w.video->priv_data, "preset", "veryfast", 0);
  av_opt_set(w.video->priv_data, "crf", "12", 0);
  // With scene-cut detection off, key frames fall only every gop_size frames, so seeking tests can
  // rely on where they are.
  av_opt_set(w.video->priv_data, "x264-params", "scenecut=0", 0);
  if ((rc = avcodec_open2(w.video, x264, nullptr)) < 0) return fail("video encoder: " + avError(rc));
  w.videoStream = avformat_new_stream(w.format, nullptr);
  avcodec_parameters_from_context(w.videoStream->codecpar, w.video);
  w.videoStream->time_base = w.video->time_base;
  w.videoStream->avg_frame_rate = w.video->framerate;
  const platform::media::Transform t = transformFor(recipe.layout, stored);
  if (!t.isIdentity()) {
    auto *m = reinterpret_cast<int32_t *>(
        av_stream_new_side_data(w.videoStream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    // The display matrix is written in 16.16 fixed point, with 2.30 for the last entry (1 << 30 is
    // 1.0). Portrait's b = 1 becomes 65536 and c = -1 becomes -65536.
    const int32_t one = 1 << 16;
    int32_t values[9] = {int32_t(t.a * one), int32_t(t.b * one), 0, int32_t(t.c * one), int32_t(t.d * one), 0,
                         int32_t(t.tx * one), int32_t(t.ty * one), 1 << 30};
    std::memcpy(m, values, sizeof values);
  }

  if (recipe.audio) {
    const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    w.audio = avcodec_alloc_context3(aac);
    w.audio->sample_rate = recipe.sampleRate;
    av_channel_layout_default(&w.audio->ch_layout, recipe.channels);
    // Planar float, so writeAudioUpTo fills each channel's plane separately.
    w.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    w.audio->bit_rate = 128000;
    w.audio->time_base = AVRational{1, recipe.sampleRate};
    if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(w.audio, aac, nullptr)) < 0) return fail("audio encoder: " + avError(rc));
    w.audioStream = avformat_new_stream(w.format, nullptr);
    avcodec_parameters_from_context(w.audioStream->codecpar, w.audio);
    w.audioStream->time_base = w.audio->time_base;
  }

  if ((rc = avio_open(&w.format->pb, name.constData(), AVIO_FLAG_WRITE)) < 0) return fail(avError(rc));
  AVDictionary *muxerOptions = nullptr;
  // faststart makes the muxer move the moov index in front of the data when the trailer is
  // written.
  if (recipe.indexFirst) av_dict_set(&muxerOptions, "movflags", "faststart", 0);
  if (recipe.liveMatroska) av_dict_set(&muxerOptions, "live", "1", 0);
  rc = avformat_write_header(w.format, &muxerOptions);
  av_dict_free(&muxerOptions);
  if (rc < 0) return fail(avError(rc));

  AVFrame *frame = av_frame_alloc();
  frame->format = pixelFormat;
  frame->width = stored.width();
  frame->height = stored.height();
  av_frame_get_buffer(frame, 0);
  // Source and destination have the same size, so this only converts colour. BGRA matches
  // Format_RGB32's byte order on little-endian machines.
  SwsContext *sws = sws_getContext(stored.width(), stored.height(), AV_PIX_FMT_BGRA, stored.width(), stored.height(),
                                   pixelFormat, SWS_POINT, nullptr, nullptr, nullptr);
  if (recipe.fullRange) {
    const int *coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    // Marks both RGB input and YUV output as full range, to match color_range JPEG; zero
    // brightness and 1 << 16 contrast and saturation leave the colours unchanged.
    sws_setColorspaceDetails(sws, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
  }
  AVFrame *sound = nullptr;
  int64_t samplesWritten = 0;
  // When frame n ends, in samples.
  auto frameEndSample = [&](int n) -> int64_t {
    // At 30 fps and 48000 Hz, frame 0 ends at sample 1600 and frame 29 at 48000. With variable
    // times, a frame ends at the next frame's time, and the last one lasts one frame of
    // fpsNum/fpsDen.
    if (!variable) return int64_t(n + 1) * recipe.fpsDen * recipe.sampleRate / recipe.fpsNum;
    const double end = n + 1 < frameCount ? recipe.frameTimes[size_t(n + 1)]
                                          : recipe.frameTimes.back() + double(recipe.fpsDen) / recipe.fpsNum;
    return int64_t(std::llround(end * recipe.sampleRate));
  };
  // audioTailFrames lengthens the sound only at a constant rate: 30 frames plus 6 tail frames at
  // 30 fps give 57600 samples.
  const int64_t totalSamples =
      variable ? frameEndSample(frameCount - 1)
               : int64_t(recipe.frames + recipe.audioTailFrames) * recipe.fpsDen * recipe.sampleRate / recipe.fpsNum;
  if (w.audio) {
    sound = av_frame_alloc();
    sound->format = AV_SAMPLE_FMT_FLTP;
    sound->nb_samples = w.audio->frame_size;
    sound->sample_rate = recipe.sampleRate;
    av_channel_layout_copy(&sound->ch_layout, &w.audio->ch_layout);
    av_frame_get_buffer(sound, 0);
  }
  auto writeAudioUpTo = [&](int64_t untilSample, bool flush) {
    // Encodes whole encoder frames, so it can pass untilSample by up to one frame. With frame_size
    // 1024, reaching 1600 writes 2048 samples, which the next frame's call then skips. The pts
    // counts samples, matching the 1/rate time base.
    while (w.audio && samplesWritten < untilSample) {
      // The encoder may still hold a reference to the previous buffer, so the frame is made
      // writable before it is refilled.
      av_frame_make_writable(sound);
      // The last audio frame is shortened so that the sound ends exactly at totalSamples.
      const int n = int(std::min<int64_t>(w.audio->frame_size, totalSamples - samplesWritten));
      sound->nb_samples = n;
      for (int c = 0; c < recipe.channels; ++c) {
        auto *data = reinterpret_cast<float *>(sound->data[c]);
        for (int i = 0; i < n; ++i) data[i] = toneSample(double(samplesWritten + i) / recipe.sampleRate);
      }
      sound->pts = samplesWritten;
      samplesWritten += n;
      if (avcodec_send_frame(w.audio, sound) < 0) return false;
      if (w.drain(w.audio, w.audioStream) < 0) return false;
    }
    if (w.audio && flush) {
      avcodec_send_frame(w.audio, nullptr);
      if (w.drain(w.audio, w.audioStream) < 0) return false;
    }
    return true;
  };

  bool ok = true;
  for (int n = 0; n < frameCount && ok; ++n) {
    const QImage picture = storedPicture(drawFrame(recipe.size, n), recipe.layout);
    av_frame_make_writable(frame);
    const uint8_t *src[1] = {picture.constBits()};
    const int srcStride[1] = {int(picture.bytesPerLine())};
    sws_scale(sws, src, srcStride, 0, stored.height(), frame->data, frame->linesize);
    // videoDelayFrames shifts only the pictures' timestamps, so the sound starts that many frames
    // earlier.
    frame->pts = variable ? std::llround(recipe.frameTimes[size_t(n)] * 90000) : n + recipe.videoDelayFrames;
    ok = avcodec_send_frame(w.video, frame) >= 0 && w.drain(w.video, w.videoStream) >= 0;
    ok = ok && writeAudioUpTo(frameEndSample(n), false);
  }
  // The video is flushed first and the audio afterwards, so any tail sound is written after the
  // last picture.
  ok = ok && avcodec_send_frame(w.video, nullptr) >= 0 && w.drain(w.video, w.videoStream) >= 0;
  ok = ok && writeAudioUpTo(totalSamples, true);
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_frame_free(&sound);
  if (!ok) return fail("encoding failed");
  // The trailer writes the index; on failure, fail removes the partial file.
  if ((rc = av_write_trailer(w.format)) < 0) return fail(avError(rc));
  return true;
}

std::vector<QImage> decodeUpright(const QString &path) {
  std::vector<QImage> frames;
  auto decoder = platform::media::VideoDecoder::open(platform::media::Asset::load(path), {});
  if (!decoder) return frames;
  platform::media::VideoFrame frame;
  while (decoder->nextFrame(frame)) frames.push_back(frame.image.copy());
  return frames;
}

}  // namespace testing_support::movies
