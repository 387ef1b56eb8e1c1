#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <ostream>
#include <vector>

#include "platform/media/ExportSession.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/VideoComposition.h"
#include "platform/media/VideoDecoder.h"

using namespace platform::media;

namespace {

// Movies whose colours are described as BT.2020, with flat patches side by side across the
// upright picture: a dark grey, a mid grey, a red and a white. Each patch is given as BT.709
// display light relative to reference white (203 cd/m2 for HLG and PQ), carried in BT.2020 and
// encoded by the movie's transfer (see WideColourTest for how the signals were worked out):
// dark grey 0.02, grey 0.18, red (0.5, 0.05, 0.05), white 1.
constexpr int kPatches = 4;
constexpr int kPatchWidth = 64;
const QSize kUpright(kPatches * kPatchWidth, 64);

struct Patch {
  double signal[3];    // R', G', B' in BT.2020
  int expected[3];     // the picture's R, G, B
};

struct Case {
  const char *name;
  int transfer;
  int bits;       // 10, or 8
  bool portrait;  // stored turned, shown upright by the display matrix
  Patch patches[kPatches];
  int tolerance;  // codes, on the picture shown
};

// The pictures: the light through the inverse 2.4 power that this program shows BT.709 signals
// with (grey 0.18 is 124.8, red 0.5 is 191.0 and 0.05 is 73.2); for HLG and PQ, reference white
// goes through the highlights' shoulder to 0.9 of white, 244.0.
// Tolerances: the signals are stored losslessly, so what remains is their rounding to 10 bits
// (8 bits: four times coarser), within half a code of the picture at these levels (1.5 at 8
// bits), the conversion's 16-bit R'G'B' (under half a code), and the picture's own rounding.
const Case kCases[] = {
    {"HLG, 10 bits",
     AVCOL_TRC_ARIB_STD_B67,
     10,
     false,
     {{{0.17463, 0.17463, 0.17463}, {50, 50, 50}},
      {{0.43623, 0.43623, 0.43623}, {125, 125, 125}},
      {{0.58816, 0.29801, 0.25068}, {191, 73, 73}},
      {{0.74988, 0.74988, 0.74988}, {244, 244, 244}}},
     2},
    {"PQ, 10 bits",
     AVCOL_TRC_SMPTE2084,
     10,
     false,
     {{{0.23339, 0.23339, 0.23339}, {50, 50, 50}},
      {{0.41090, 0.41090, 0.41090}, {125, 125, 125}},
      {{0.46913, 0.34039, 0.31186}, {191, 73, 73}},
      {{0.58069, 0.58069, 0.58069}, {244, 244, 244}}},
     2},
    {"standard range BT.2020, 10 bits",
     AVCOL_TRC_BT709,
     10,
     false,
     {{{0.19593, 0.19593, 0.19593}, {50, 50, 50}},
      {{0.48944, 0.48944, 0.48944}, {125, 125, 125}},
      {{0.63191, 0.35109, 0.30396}, {191, 73, 73}},
      {{1, 1, 1}, {255, 255, 255}}},
     2},
    {"standard range BT.2020, 8 bits",
     AVCOL_TRC_BT709,
     8,
     false,
     {{{0.19593, 0.19593, 0.19593}, {50, 50, 50}},
      {{0.48944, 0.48944, 0.48944}, {125, 125, 125}},
      {{0.63191, 0.35109, 0.30396}, {191, 73, 73}},
      {{1, 1, 1}, {255, 255, 255}}},
     3},
    {"HLG, 8 bits, portrait",
     AVCOL_TRC_ARIB_STD_B67,
     8,
     true,
     {{{0.17463, 0.17463, 0.17463}, {50, 50, 50}},
      {{0.43623, 0.43623, 0.43623}, {125, 125, 125}},
      {{0.58816, 0.29801, 0.25068}, {191, 73, 73}},
      {{0.74988, 0.74988, 0.74988}, {244, 244, 244}}},
     3},
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

// Y', Cb, Cr of a BT.2020 signal in video range at the given depth.
void toYuv(const double signal[3], int bits, int out[3]) {
  const double r = signal[0], g = signal[1], b = signal[2];
  const double y = 0.2627 * r + 0.6780 * g + 0.0593 * b;
  const double cb = (b - y) / 1.8814, cr = (r - y) / 1.4746;
  const double scale = 1 << (bits - 8);
  out[0] = int(std::lround((16 + 219 * y) * scale));
  out[1] = int(std::lround((128 + 224 * cb) * scale));
  out[2] = int(std::lround((128 + 224 * cr) * scale));
}

// The patch an upright pixel shows.
int patchAt(int x) { return x / kPatchWidth; }

// Writes a movie of the case's patches (4 frames, H.264 stored losslessly, no sound), described
// as BT.2020 with the case's transfer. False with a reason when it could not be made.
bool makeMovie(const QString &path, const Case &c, QString &error) {
  av_log_set_level(AV_LOG_FATAL);
  const QByteArray name = path.toUtf8();
  AVFormatContext *format = nullptr;
  if (avformat_alloc_output_context2(&format, nullptr, "mov", name.constData()) < 0) {
    error = "no muxer";
    return false;
  }
  const QSize stored = c.portrait ? kUpright.transposed() : kUpright;
  const AVCodec *x264 = avcodec_find_encoder_by_name("libx264");
  AVCodecContext *video = x264 ? avcodec_alloc_context3(x264) : nullptr;
  AVFrame *frame = av_frame_alloc();
  AVPacket *packet = av_packet_alloc();
  bool ok = false;
  [&] {
    if (!video) {
      error = "libx264 missing";
      return;
    }
    video->width = stored.width();
    video->height = stored.height();
    video->pix_fmt = c.bits == 10 ? AV_PIX_FMT_YUV420P10 : AV_PIX_FMT_YUV420P;
    video->colorspace = AVCOL_SPC_BT2020_NCL;
    video->color_primaries = AVCOL_PRI_BT2020;
    video->color_trc = AVColorTransferCharacteristic(c.transfer);
    video->color_range = AVCOL_RANGE_MPEG;
    video->time_base = AVRational{1, 30};
    video->framerate = AVRational{30, 1};
    video->thread_count = 1;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(video->priv_data, "preset", "ultrafast", 0);
    av_opt_set(video->priv_data, "qp", "0", 0);
    if (avcodec_open2(video, x264, nullptr) < 0) {
      error = QStringLiteral("libx264 does not encode %1-bit pictures here").arg(c.bits);
      return;
    }
    AVStream *stream = avformat_new_stream(format, nullptr);
    avcodec_parameters_from_context(stream->codecpar, video);
    stream->time_base = video->time_base;
    if (c.portrait) {
      // Shown a quarter turn to the right: upright (x, y) is stored (y, height - 1 - x).
      auto *m = reinterpret_cast<int32_t *>(
          av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
      const int32_t one = 1 << 16;
      const int32_t values[9] = {0, one, 0, -one, 0, 0, stored.height() * one, 0, 1 << 30};
      std::memcpy(m, values, sizeof values);
    }
    if (avio_open(&format->pb, name.constData(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(format, nullptr) < 0) {
      error = "cannot write the file";
      return;
    }
    frame->format = video->pix_fmt;
    frame->width = stored.width();
    frame->height = stored.height();
    if (av_frame_get_buffer(frame, 0) < 0) return;
    // Every stored pixel's patch: the upright column it shows.
    const auto storedPatch = [&](int sx, int sy) { return patchAt(c.portrait ? kUpright.width() - 1 - sy : sx); };
    const auto put = [&](int plane, int x, int y, int value) {
      if (c.bits == 10)
        reinterpret_cast<uint16_t *>(frame->data[plane] + y * frame->linesize[plane])[x] = uint16_t(value);
      else
        frame->data[plane][y * frame->linesize[plane] + x] = uint8_t(value);
    };
    for (int sy = 0; sy < stored.height(); ++sy)
      for (int sx = 0; sx < stored.width(); ++sx) {
        int yuv[3];
        toYuv(c.patches[storedPatch(sx, sy)].signal, c.bits, yuv);
        put(0, sx, sy, yuv[0]);
        if (sx % 2 == 0 && sy % 2 == 0) {
          put(1, sx / 2, sy / 2, yuv[1]);
          put(2, sx / 2, sy / 2, yuv[2]);
        }
      }
    const auto drain = [&] {
      for (;;) {
        const int rc = avcodec_receive_packet(video, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        av_packet_rescale_ts(packet, video->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(format, packet) < 0) return false;
      }
    };
    for (int n = 0; n < 4; ++n) {
      frame->pts = n;
      if (avcodec_send_frame(video, frame) < 0 || !drain()) return;
    }
    if (avcodec_send_frame(video, nullptr) < 0 || !drain() || av_write_trailer(format) < 0) return;
    ok = true;
  }();
  if (!ok && error.isEmpty()) error = "encoding failed";
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&video);
  if (format->pb) avio_closep(&format->pb);
  avformat_free_context(format);
  return ok;
}

// Checks the middle of every patch of an upright picture against the case, within tolerance,
// and that the greys have no tint.
void expectPatches(const QImage &picture, const Case &c, int tolerance) {
  ASSERT_FALSE(picture.isNull());
  const double scale = double(picture.width()) / kUpright.width();
  for (int p = 0; p < kPatches; ++p) {
    SCOPED_TRACE(p);
    const QColor shown = picture.pixelColor(int((p + 0.5) * kPatchWidth * scale), picture.height() / 2);
    const int channels[3] = {shown.red(), shown.green(), shown.blue()};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(channels[k], c.patches[p].expected[k], tolerance) << "channel " << k;
    if (p != 2) {
      EXPECT_LE(std::abs(shown.red() - shown.green()), 1);
      EXPECT_LE(std::abs(shown.green() - shown.blue()), 1);
    }
  }
}

class WideColourMovie : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    QString why;
    path_ = dir_.filePath("wide.mov");
    if (!makeMovie(path_, GetParam(), why)) GTEST_SKIP() << why.toStdString();
    asset_ = Asset::load(path_);
    ASSERT_TRUE(asset_ && asset_->firstTrack(MediaType::Video));
  }
  QTemporaryDir dir_;
  QString path_;
  AssetPtr asset_;
};

// The pictures shown while editing, full size and as the trim strip's thumbnails, show the
// patches' colours.
TEST_P(WideColourMovie, PicturesShowTheColoursOfTheMovie) {
  const Case &c = GetParam();
  auto decoder = VideoDecoder::open(asset_, {});
  ASSERT_TRUE(decoder);
  VideoFrame frame;
  ASSERT_TRUE(decoder->nextFrame(frame));
  ASSERT_EQ(frame.image.size(), kUpright);
  {
    SCOPED_TRACE("full size");
    expectPatches(frame.image, c, c.tolerance);
  }
  AssetImageGenerator generator(asset_);
  generator.appliesPreferredTrackTransform = true;
  generator.maximumSize = QSize(128, 128);
  QString error;
  const QImage thumbnail = generator.copyImage(Time(1, 30), nullptr, &error);
  ASSERT_FALSE(thumbnail.isNull()) << error.toStdString();
  ASSERT_EQ(thumbnail.width(), 128);
  SCOPED_TRACE("thumbnail");
  expectPatches(thumbnail, c, c.tolerance);
}

// Exported movies whose frames are drawn, changed or only passed through a handler are
// described as BT.709 and hold those colours in BT.709.
TEST_P(WideColourMovie, DrawnExportsHoldTheColoursInBt709) {
  const Case &c = GetParam();
  const auto passSource = [](const VideoFrameRequest &r) { return r.sourceImage; };
  struct Way {
    const char *name;
    std::shared_ptr<VideoComposition> composition;
  };
  Way ways[3] = {{"drawn by a handler", VideoComposition::withAsset(asset_, passSource)},
                 {"changed in colour", VideoComposition::withAsset(asset_, passSource)},
                 {"drawn row by row", VideoComposition::withAsset(asset_, passSource)}};
  ways[1].composition->colorChange = [] { return VideoComposition::Recolor([](QImage &) { return true; }); };
  ways[2].composition->rowHandler = [](const VideoFrameRequest &r, const VideoComposition::RowSink &sink) {
    for (int y = 0; y < r.sourceImage.height(); ++y)
      sink(y, reinterpret_cast<const std::uint32_t *>(r.sourceImage.constScanLine(y)));
    return true;
  };
  for (const Way &way : ways) {
    SCOPED_TRACE(way.name);
    ExportSession session(asset_);
    session.outputPath = dir_.filePath(QStringLiteral("out-%1.mov").arg(&way - ways));
    session.videoComposition = way.composition;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    session.exportAsynchronously([&] {
      std::lock_guard lock(mutex);
      finished = true;
      done.notify_all();
    });
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(done.wait_for(lock, std::chrono::minutes(2), [&] { return finished; }));
    }
    ASSERT_EQ(session.status(), ExportSession::Status::Completed) << session.error().toStdString();
    const AssetPtr exported = Asset::load(session.outputPath);
    const AssetTrack *track = exported->firstTrack(MediaType::Video);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->colorSpace, AVCOL_SPC_BT709);
    EXPECT_EQ(track->colorPrimaries, AVCOL_PRI_BT709);
    EXPECT_EQ(track->colorTransfer, AVCOL_TRC_BT709);
    auto decoder = VideoDecoder::open(exported, {});
    ASSERT_TRUE(decoder);
    VideoFrame frame;
    ASSERT_TRUE(decoder->nextFrame(frame));
    ASSERT_EQ(frame.image.size(), kUpright);
    // Two more codes for the export's own rounding to 8-bit BT.709 4:2:0 and its encoder.
    expectPatches(frame.image, c, c.tolerance + 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, WideColourMovie, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
