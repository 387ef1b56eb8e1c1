/*
 * Runs ExportSession end to end and reads each result back with VideoDecoder and AudioDecoder.
 * Each export writes an asset or composition to a fresh temporary folder, and every output frame's
 * number and corner mark are compared with the source. runExport starts the export and may run a
 * step on the test thread while the export works. It then samples progress until the completion
 * handler fires and waits a little longer, so a second completion would be counted. The cases
 * cover orientation and sizes, trims with sound, handlers drawing frames concurrently, bounded
 * drawing ahead, cancel, failures and their messages, colour range, and refitting transforms to
 * even sizes.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "support/FullDisk.h"
#include "support/MovieFiles.h"
#include "platform/media/AudioDecoder.h"
#include "platform/media/ExportSession.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FrameConvert.h"
#include "platform/media/VideoDecoder.h"

using namespace platform::media;
using namespace testing_support::movies;

namespace {

// progress keeps every sample in the order taken, the last one after the completion. completions
// counts handler calls so a test can require exactly one. status is always overwritten by
// runExport.
struct Outcome {
  ExportSession::Status status = ExportSession::Status::Waiting;
  int completions = 0;
  std::vector<float> progress;
};

// Runs an export to its end, sampling the progress meanwhile as a watcher would.
Outcome runExport(ExportSession &session, const std::function<void()> &whileRunning = nullptr) {
  // The handler counts and notifies under the mutex, so the wait below cannot miss a completion
  // that arrives between the check and the wait.
  std::mutex m;
  std::condition_variable done;
  std::atomic<int> completions{0};
  session.exportAsynchronously([&] {
    std::lock_guard lock(m);
    ++completions;
    done.notify_all();
  });
  Outcome outcome;
  // whileRunning finishes before sampling begins. Tests use it to wait for a frame, cancel, and
  // then let the handler go on.
  if (whileRunning) whileRunning();
  std::unique_lock lock(m);
  // The 2 ms timeout makes the loop a sampler: it records progress at least that often even when
  // no notification comes.
  while (completions.load() == 0) {
    outcome.progress.push_back(session.progress());
    done.wait_for(lock, std::chrono::milliseconds(2));
  }
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a second completion would show here
  outcome.progress.push_back(session.progress());
  outcome.status = session.status();
  outcome.completions = completions.load();
  return outcome;
}

// With upright false, frames come as stored, without the track's transform. A movie that cannot be
// opened gives an empty vector, which tests see as a wrong count.
std::vector<VideoFrame> decodeAll(const QString &path, bool upright = true) {
  VideoDecoder::Options options;
  options.applyTransform = upright;
  auto decoder = VideoDecoder::open(Asset::load(path), options);
  std::vector<VideoFrame> frames;
  if (!decoder) return frames;
  VideoFrame frame;
  while (decoder->nextFrame(frame)) frames.push_back(frame);
  return frames;
}

// Mono float at 48000 Hz, so the sample count divided by 48000 is the length in seconds. Reading
// stops when read returns zero or less.
std::vector<float> decodeSound(const QString &path) {
  auto decoder = AudioDecoder::open(Asset::load(path), AudioFormat{48000, 1, SampleFormat::Float});
  std::vector<float> all;
  if (!decoder) return all;
  std::vector<float> chunk(4096);
  int n;
  while ((n = decoder->read(chunk.data(), 4096)) > 0) all.insert(all.end(), chunk.begin(), chunk.begin() + n);
  return all;
}

// Each test gets a temporary folder of its own, which QTemporaryDir removes when the test ends.
class Export : public ::testing::Test {
 protected:
  QString out(const QString &name) { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

// expectedStored is the output track's natural size and expectedUpright its size after the
// preferred transform. composition makes the export draw through a video composition with no
// handler.
struct LayoutCase {
  const char *name;
  Layout layout;
  QSize upright;
  bool composition;
  QSize expectedStored;
  QSize expectedUpright;
};

class ExportLayout : public Export, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ExportLayout, WholeMovieKeepsOrientationFramesAndSize) {
  const LayoutCase &c = GetParam();
  MovieRecipe recipe;
  recipe.layout = c.layout;
  recipe.size = c.upright;
  const AssetPtr source = Asset::load(testing_support::moviePath(QString("src_") + c.name, recipe));
  ExportSession session(source);
  session.outputPath = out("whole.mov");
  // With a composition, the cases expect the picture stored upright with an identity transform.
  // Without one, the stored size and transform are kept.
  if (c.composition) session.videoComposition = VideoComposition::withAsset(source, nullptr);
  const Outcome outcome = runExport(session);
  ASSERT_EQ(outcome.status, ExportSession::Status::Completed) << session.error().toStdString();

  Asset::clearCache();
  const AssetPtr result = Asset::load(session.outputPath);
  ASSERT_TRUE(result->isReadable());
  const AssetTrack *video = result->firstTrack(MediaType::Video);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->naturalSize, c.expectedStored);
  EXPECT_EQ(result->uprightVideoSize(), c.expectedUpright);
  if (c.composition) {
    EXPECT_TRUE(video->preferredTransform.isIdentity());
  }
  // The duration may differ from 1 s by at most one frame.
  EXPECT_NEAR(result->duration().seconds(), 1.0, 1.0 / 30);
  EXPECT_EQ(video->nominalFrameRate, 30.0);

  const auto frames = decodeAll(session.outputPath);
  ASSERT_EQ(frames.size(), 30u);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(readFrameNumber(frames[i].image), int(i));
    EXPECT_EQ(markCorner(frames[i].image), Corner::TopLeft) << "frame " << i;
  }
}

// Without a composition, portrait stays stored as 160 x 96 and is shown as 96 x 160; with one it
// is stored as 96 x 160. Odd sizes come out cut to even: 161 x 97 becomes 160 x 96, and composed
// 97 x 161 becomes 96 x 160.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ExportLayout,
    ::testing::Values(
        LayoutCase{"landscape", Layout::Landscape, {160, 96}, false, {160, 96}, {160, 96}},
        LayoutCase{"portrait", Layout::Portrait, {96, 160}, false, {160, 96}, {96, 160}},
        LayoutCase{"portrait_composed", Layout::Portrait, {96, 160}, true, {96, 160}, {96, 160}},
        LayoutCase{"upside_down", Layout::UpsideDown, {160, 96}, false, {160, 96}, {160, 96}},
        LayoutCase{"mirrored_composed", Layout::Mirrored, {160, 96}, true, {160, 96}, {160, 96}},
        LayoutCase{"transposed", Layout::Transposed, {96, 160}, false, {160, 96}, {96, 160}},
        LayoutCase{"transposed_composed", Layout::Transposed, {96, 160}, true, {96, 160}, {96, 160}},
        LayoutCase{"odd", Layout::Landscape, {161, 97}, false, {160, 96}, {160, 96}},
        LayoutCase{"odd_portrait_composed", Layout::Portrait, {97, 161}, true, {96, 160}, {96, 160}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Export, TrimStartsAtTheRangeFrameAndKeepsSoundAligned) {
  MovieRecipe recipe;
  recipe.frames = 90;
  const AssetPtr source = Asset::load(testing_support::moviePath("three_seconds", recipe));
  MutableComposition composition;
  const int video = composition.addMutableTrack(MediaType::Video);
  const int audio = composition.addMutableTrack(MediaType::Audio);
  // The range runs from 0.51 s to 2.01 s of the three-second source, on both tracks from time
  // zero.
  const TimeRange range{Time::fromSeconds(0.51), Time::fromSeconds(1.5)};
  ASSERT_TRUE(composition.insertTimeRange(video, range, *source->firstTrack(MediaType::Video), Time::zero()));
  ASSERT_TRUE(composition.insertTimeRange(audio, range, *source->firstTrack(MediaType::Audio), Time::zero()));
  // The same composition is exported once as stored and once drawn, and both must give the same
  // frames and sound.
  for (bool composed : {false, true}) {
    const AssetPtr trimmed = composition.asset();
    ExportSession session(trimmed);
    session.outputPath = out(composed ? "trim_composed.mov" : "trim.mov");
    if (composed) session.videoComposition = VideoComposition::withAsset(trimmed, nullptr);
    ASSERT_EQ(runExport(session).status, ExportSession::Status::Completed) << session.error().toStdString();

    // The range shows frames 15 (0.51 s lies within it) to 60 (it starts at 2.0 s, before the
    // range's end, and the player ends on it): the movie holds each of the 46, a whole frame
    // each.
    const auto frames = decodeAll(session.outputPath);
    ASSERT_EQ(frames.size(), 46u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(readFrameNumber(frames[i].image), 15 + int(i));
    // Whole frames make the pictures 46/30 = 1.533 s, longer than the 1.5 s range.
    EXPECT_NEAR((frames.back().time + frames.back().duration).seconds(), 46.0 / 30, 0.001);
    EXPECT_NEAR(Asset::load(session.outputPath)->duration().seconds(), 46.0 / 30, 0.001);
    // The tone that starts at 1.0 s and 2.0 s in the source starts 0.49 s and 1.49 s into the
    // result.
    const auto sound = decodeSound(session.outputPath);
    // Sound is cut to the range itself, 1.5 s, which is 72000 samples, even though the pictures
    // run longer.
    EXPECT_NEAR(double(sound.size()) / 48000, 1.5, 0.001);
    const auto onsets = toneOnsets(sound, 1, 48000);
    ASSERT_EQ(onsets.size(), 2u);
    EXPECT_NEAR(onsets[0], 0.49, 0.003);
    EXPECT_NEAR(onsets[1], 1.49, 0.003);
  }
}

// Frame times rounded to milliseconds (Matroska, WebM) come a little before or after the steady
// rate's (frame 2 at 67 ms where 2/30 s is 66.7 ms): every frame still has an output frame of its
// own, over the whole pictures and over a cut from a frame's start alike.
TEST_F(Export, MillisecondFrameTimesKeepEveryFrame) {
  MovieRecipe recipe;
  recipe.frames = 45;
  recipe.liveMatroska = true;
  const QString path = testing_support::moviePath("live-matroska", recipe);
  const AssetPtr source = Asset::load(path);
  ASSERT_TRUE(source->isReadable()) << source->error().toStdString();
  const AssetTrack *sourceVideo = source->firstTrack(MediaType::Video);
  ASSERT_NE(sourceVideo, nullptr);
  const std::vector<VideoFrame> sourceFrames = decodeAll(path);
  ASSERT_EQ(sourceFrames.size(), 45u);
  // Frames 15 to 35: from the start of frame 15 to that of frame 36.
  MutableComposition cut;
  // The cut is built from decoded frame times rather than n/30, so it starts exactly on frame 15's
  // rounded time and ends on frame 36's.
  const TimeRange range{sourceFrames[15].time, sourceFrames[36].time - sourceFrames[15].time};
  ASSERT_TRUE(cut.insertTimeRange(cut.addMutableTrack(MediaType::Video), range, *sourceVideo, Time::zero()));
  const struct {
    const char *name;
    AssetPtr asset;
    TimeRange range;  // of the asset, exported
    int first, last;
  } cases[] = {{"pictures", source, sourceVideo->timeRange, 0, 44},
               {"cut", cut.asset(), TimeRange{Time::zero(), range.duration}, 15, 35}};
  for (const auto &c : cases) {
    for (bool composed : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (composed ? " drawn" : " as stored"));
      ExportSession session(c.asset);
      session.outputPath = out(QString("%1_%2.mov").arg(c.name).arg(composed));
      session.timeRange = c.range;
      if (composed) session.videoComposition = VideoComposition::withAsset(c.asset, nullptr);
      ASSERT_EQ(runExport(session).status, ExportSession::Status::Completed) << session.error().toStdString();
      std::vector<int> numbers;
      for (const VideoFrame &frame : decodeAll(session.outputPath)) numbers.push_back(readFrameNumber(frame.image));
      std::vector<int> expected;
      for (int n = c.first; n <= c.last; ++n) expected.push_back(n);
      // Comparing whole vectors catches a frame lost or doubled where a rounded time falls just
      // before or after its steady-rate slot.
      EXPECT_EQ(numbers, expected);
    }
  }
}

TEST_F(Export, HandlerDrawsEveryFrameWithBottomLeftOrigin) {
  const AssetPtr source = Asset::load(testing_support::moviePath("src_landscape", MovieRecipe{}));
  auto composition = VideoComposition::withAsset(source, [](const VideoFrameRequest &request) {
    // The lower right quarter, as a rectangle from the bottom-left corner.
    const QSize s = request.sourceImage.size();
    // The rectangle starts half the width across and at the bottom edge, so with a y axis that
    // grows upward it covers the lower right quarter.
    return cropBottomLeft(request.sourceImage, QRectF(s.width() / 2.0, 0, s.width() / 2.0, s.height() / 2.0));
  });
  // 80 x 48 is half of 160 x 96 in each direction, so the quarter is drawn at its own size.
  composition->renderSize = QSizeF(80, 48);
  ExportSession session(source);
  session.outputPath = out("quarter.mov");
  session.videoComposition = composition;
  ASSERT_EQ(runExport(session).status, ExportSession::Status::Completed) << session.error().toStdString();
  const auto frames = decodeAll(session.outputPath);
  ASSERT_EQ(frames.size(), 30u);
  const QImage &picture = frames.front().image;
  EXPECT_EQ(picture.size(), QSize(80, 48));
  // The mark sits in the top left corner, which the crop leaves out, so none must be found.
  EXPECT_EQ(markCorner(picture), Corner::None);
  const QColor corner = picture.pixelColor(75, 44);  // the green block of the source's corner
  // The thresholds leave room for encoding loss while still telling green from the red mark.
  EXPECT_GT(corner.green(), 150);
  EXPECT_LT(corner.red(), 90);
}

// Frames drawn on several threads at once, finishing out of order, are written in order; a frame
// that cannot be drawn (nothing drawn, or memory running out inside the drawing) fails the export
// with that reason even while later frames succeed.
TEST_F(Export, FramesDrawnAtOnceAreWrittenInOrder) {
  MovieRecipe recipe;
  recipe.frames = 40;
  recipe.audio = false;
  const AssetPtr source = Asset::load(testing_support::moviePath("forty_frames", recipe));
  enum class Fault { none, nothingDrawn, outOfMemory };
  for (const Fault fault : {Fault::none, Fault::nothingDrawn, Fault::outOfMemory}) {
    SCOPED_TRACE(int(fault));
    auto composition = VideoComposition::withAsset(source, [fault](const VideoFrameRequest &request) {
      // The frame number comes from the composition time, so 25/30 s gives 25. The sleeps below
      // are (n x 7) % 5 ms: frame 1 sleeps 2 ms, frame 2 sleeps 4 ms and frame 3 sleeps 1 ms, so
      // frame 3 can finish before frame 2.
      const int n = int(std::lround(request.compositionTime.seconds() * 30));
      if (n == 25 && fault == Fault::nothingDrawn) return QImage();
      if (n == 25 && fault == Fault::outOfMemory) throw std::bad_alloc();
      // Uneven work, so that a frame drawn at the same time as an earlier one may finish first.
      std::this_thread::sleep_for(std::chrono::milliseconds((n * 7) % 5));
      return request.sourceImage.copy();
    });
    ExportSession session(source);
    session.outputPath = out(fault == Fault::none ? "ordered.mov" : "failing.mov");
    session.videoComposition = composition;
    const Outcome outcome = runExport(session);
    if (fault != Fault::none) {
      EXPECT_EQ(outcome.status, ExportSession::Status::Failed);
      // Both faults must give the same message, so a bad_alloc thrown in the handler is caught and
      // reported rather than escaping the export.
      EXPECT_EQ(session.error(), QStringLiteral("A frame could not be drawn"));
      EXPECT_FALSE(QFile::exists(session.outputPath));
      continue;
    }
    ASSERT_EQ(outcome.status, ExportSession::Status::Completed) << session.error().toStdString();
    const auto frames = decodeAll(session.outputPath);
    ASSERT_EQ(frames.size(), 40u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(readFrameNumber(frames[i].image), int(i));
  }
}

// While one frame takes long to draw, the frames after it are drawn only so far ahead: the export
// holds a bounded number of frames (at most 64 waiting for the encoder) whatever the speed of the
// handler.
TEST_F(Export, FramesDrawnAheadOfASlowFrameAreBounded) {
  MovieRecipe recipe;
  recipe.frames = 120;
  recipe.audio = false;
  const AssetPtr source = Asset::load(testing_support::moviePath("hundred_twenty_frames", recipe));
  // 100 is well above the bound of 64, so reaching it marks drawing ahead without limit and ends
  // both waits early.
  constexpr int kClearlyUnbounded = 100;
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  auto composition = VideoComposition::withAsset(source, [&](const VideoFrameRequest &request) {
    ++started;
    // Frame zero is held at most 300 x 10 ms = 3 s. It is let go on release or once 100 frames
    // have started.
    if (request.compositionTime == Time::zero()) {
      // Held until the test has looked, or until clearly more frames than any bound were drawn.
      for (int i = 0; i < 300 && !release.load() && started.load() < kClearlyUnbounded; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return request.sourceImage;
  });
  ExportSession session(source);
  session.outputPath = out("bounded.mov");
  session.videoComposition = composition;
  int seen = 0;
  const Outcome outcome = runExport(session, [&] {
    // The test thread waits up to 1.5 s for 100 starts. When drawing is bounded this wait runs out
    // and the count is read. The cancel comes before the release, so frame zero finishing cannot
    // let the export complete.
    for (int i = 0; i < 150 && started.load() < kClearlyUnbounded; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = started.load();
    session.cancelExport();
    release = true;
  });
  // started counts every handler call, including the held frame zero.
  EXPECT_LE(seen, 64) << "frames drawn while the first was held";
  EXPECT_EQ(outcome.status, ExportSession::Status::Cancelled);
  EXPECT_FALSE(QFile::exists(session.outputPath));
}

TEST_F(Export, ProgressRisesToOneWithExactlyOneOutcome) {
  MovieRecipe recipe;
  recipe.frames = 60;
  const AssetPtr source = Asset::load(testing_support::moviePath("two_seconds", recipe));
  ExportSession session(source);
  session.outputPath = out("progress.mov");
  const Outcome outcome = runExport(session);
  EXPECT_EQ(outcome.status, ExportSession::Status::Completed);
  EXPECT_EQ(outcome.completions, 1);
  ASSERT_FALSE(outcome.progress.empty());
  // Each sample must be at least the one before, so progress never goes backwards.
  for (size_t i = 1; i < outcome.progress.size(); ++i) EXPECT_GE(outcome.progress[i], outcome.progress[i - 1]);
  EXPECT_GE(outcome.progress.front(), 0.0f);
  // The last sample is taken after the completion and must be exactly 1.
  EXPECT_EQ(outcome.progress.back(), 1.0f);
}

TEST_F(Export, CancelAtAnyMomentLeavesNoFile) {
  MovieRecipe recipe;
  recipe.frames = 90;
  const AssetPtr source = Asset::load(testing_support::moviePath("three_seconds", recipe));

  // Before the start.
  {
    ExportSession session(source);
    session.outputPath = out("before.mov");
    // A cancel asked before the export starts must still lead to one completion with the Cancelled
    // status.
    session.cancelExport();
    const Outcome outcome = runExport(session);
    EXPECT_EQ(outcome.status, ExportSession::Status::Cancelled);
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_FALSE(QFile::exists(session.outputPath));
  }
  // In the middle: the handler holds frame 20 until the cancel has been asked for.
  {
    std::atomic<bool> reached{false}, asked{false};
    auto composition = VideoComposition::withAsset(source, [&](const VideoFrameRequest &request) {
      // Frame 20 is held up to 5 s, until the test has checked the output path and asked to
      // cancel.
      if (request.compositionTime == Time(20, 30)) {
        reached = true;
        for (int i = 0; i < 500 && !asked.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return request.sourceImage;
    });
    ExportSession session(source);
    session.outputPath = out("middle.mov");
    session.videoComposition = composition;
    const Outcome outcome = runExport(session, [&] {
      for (int i = 0; i < 500 && !reached.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // The movie is being written beside its place and appears there only once complete.
      EXPECT_FALSE(QFile::exists(session.outputPath));
      session.cancelExport();
      asked = true;
    });
    EXPECT_EQ(outcome.status, ExportSession::Status::Cancelled);
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_LT(outcome.progress.back(), 1.0f);
    EXPECT_FALSE(QFile::exists(session.outputPath));
    // The folder must hold no files at all, hidden ones included, so any file written beside the
    // output must also be gone, along with before.mov.
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "nothing of the cancelled movies is left";
  }
  // After the end: the result stays.
  {
    ExportSession session(source);
    session.outputPath = out("after.mov");
    ASSERT_EQ(runExport(session).status, ExportSession::Status::Completed);
    // A cancel after completion must change neither the status nor the written file.
    session.cancelExport();
    EXPECT_EQ(session.status(), ExportSession::Status::Completed);
    EXPECT_TRUE(QFile::exists(session.outputPath));
  }
}

TEST_F(Export, FailuresLeaveNoFile) {
  const AssetPtr source = Asset::load(testing_support::moviePath("src_landscape", MovieRecipe{}));
  struct Case {
    const char *name;
    AssetPtr asset;
    QString path;
    VideoCompositionPtr composition;
  };
  auto failing = VideoComposition::withAsset(source, [](const VideoFrameRequest &) { return QImage(); });
  // An unwritable folder, a movie that does not exist, an empty composition and a handler that
  // returns an empty image. Each must fail with one completion, a message and no file.
  const Case cases[] = {
      {"unwritable folder", source, out("missing/folder/x.mov"), nullptr},
      {"unreadable movie", Asset::load(out("nothing.mov")), out("unreadable.mov"), nullptr},
      {"empty composition", MutableComposition().asset(), out("empty.mov"), nullptr},
      {"handler gives nothing", source, out("handler.mov"), failing},
  };
  for (const Case &c : cases) {
    ExportSession session(c.asset);
    session.outputPath = c.path;
    session.videoComposition = c.composition;
    const Outcome outcome = runExport(session);
    EXPECT_EQ(outcome.status, ExportSession::Status::Failed) << c.name;
    EXPECT_EQ(outcome.completions, 1) << c.name;
    EXPECT_FALSE(session.error().isEmpty()) << c.name;
    EXPECT_FALSE(QFile::exists(c.path)) << c.name;
  }
}

TEST_F(Export, FailureBeforeWritingLeavesAnExistingFileAlone) {
  const QString path = out("existing.mov");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("someone's file");
  file.close();
  // The source does not exist, so the export fails before writing, and the file already at the
  // path must keep its bytes.
  ExportSession session(Asset::load(out("nothing.mov")));
  session.outputPath = path;
  EXPECT_EQ(runExport(session).status, ExportSession::Status::Failed);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("someone's file"));
}

TEST_F(Export, SilentMovieExportsPictureOnly) {
  MovieRecipe recipe;
  recipe.audio = false;
  const AssetPtr source = Asset::load(testing_support::moviePath("silent", recipe));
  ExportSession session(source);
  session.outputPath = out("silent.mov");
  ASSERT_EQ(runExport(session).status, ExportSession::Status::Completed) << session.error().toStdString();
  const AssetPtr result = Asset::load(session.outputPath);
  // A source without sound must give an output with no audio track rather than a silent one.
  EXPECT_EQ(result->firstTrack(MediaType::Audio), nullptr);
  EXPECT_EQ(decodeAll(session.outputPath).size(), 30u);
}

// A movie written as stored keeps its colours: a full-range movie (as many phones record them)
// stays full range, whether its size is kept or cut to even, and a video-range one stays as it is.
TEST_F(Export, MoviesWrittenAsStoredKeepTheirColours) {
  struct Case {
    const char *name;
    bool fullRange;
    QSize size;
  };
  const Case cases[] = {{"video range", false, {160, 96}},
                        {"full range", true, {160, 96}},
                        {"full range, odd size", true, {161, 97}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MovieRecipe recipe;
    recipe.frames = 6;
    recipe.audio = false;
    recipe.fullRange = c.fullRange;
    recipe.size = c.size;
    const QString name = QStringLiteral("range_%1_%2").arg(c.fullRange).arg(c.size.width());
    const AssetPtr source = Asset::load(testing_support::moviePath(name, recipe));
    // AVCOL_RANGE_JPEG is FFmpeg's mark for full range. The source must carry the range the recipe
    // asked for.
    ASSERT_EQ(source->firstTrack(MediaType::Video)->colorRange == AVCOL_RANGE_JPEG, c.fullRange);
    ExportSession session(source);
    session.outputPath = out(name + ".mov");
    ASSERT_EQ(runExport(session).status, ExportSession::Status::Completed) << session.error().toStdString();
    const auto before = decodeAll(source->path());
    const auto after = decodeAll(session.outputPath);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(after.size(), before.size());
    // The middle of the red mark, of the grey and of the green block.
    const QSize shown = after[0].image.size();
    // The points are taken on the output's size. For 160 x 96 they are (20, 12), (80, 19) and
    // (140, 84); the odd source is read at the same points of its own picture.
    for (const QPoint p : {QPoint(shown.width() / 8, shown.height() / 8), QPoint(shown.width() / 2, shown.height() / 5),
                           QPoint(shown.width() * 7 / 8, shown.height() * 7 / 8)}) {
      const QColor was = before[0].image.pixelColor(p), is = after[0].image.pixelColor(p);
      // Each channel may differ by at most 3 of 255 between the source and the result.
      EXPECT_LE(std::abs(was.red() - is.red()), 3) << p.x() << "," << p.y();
      EXPECT_LE(std::abs(was.green() - is.green()), 3) << p.x() << "," << p.y();
      EXPECT_LE(std::abs(was.blue() - is.blue()), 3) << p.x() << "," << p.y();
    }
  }
}

// What a failed export says is what went wrong, in words a user understands: a disk without room
// says so, and a picture with a movie's name is not a movie, not "empty".
TEST_F(Export, FailuresSayWhatWentWrong) {
  {
    const AssetPtr source = Asset::load(testing_support::moviePath("src_landscape", MovieRecipe{}));
    // Under FileSizeLimit(4096) the export must fail, with a message naming the disk or the size
    // rather than a generic Unknown error.
    testing_support::FileSizeLimit limit(4096);
    ExportSession session(source);
    session.outputPath = out("full.mov");
    ASSERT_EQ(runExport(session).status, ExportSession::Status::Failed);
    EXPECT_FALSE(session.error().contains(QStringLiteral("Unknown error"), Qt::CaseInsensitive))
        << session.error().toStdString();
    EXPECT_TRUE(session.error().contains(QStringLiteral("disk")) || session.error().contains(QStringLiteral("larger")))
        << session.error().toStdString();
  }
  // A real JPEG and a real PNG saved under a .mov name. The asset must be unreadable with the
  // picture message, and the export must pass that same message on and create nothing.
  for (const char *format : {"JPG", "PNG"}) {
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(qRgb(200, 100, 50));
    const QString renamed = out(QStringLiteral("picture_%1.mov").arg(format));
    ASSERT_TRUE(picture.save(renamed, format));
    const AssetPtr asset = Asset::load(renamed);
    EXPECT_FALSE(asset->isReadable()) << format;
    EXPECT_EQ(asset->error(), QStringLiteral("The file is a picture, not a movie")) << format;
    ExportSession session(asset);
    session.outputPath = out(QStringLiteral("from_%1.mov").arg(format));
    EXPECT_EQ(runExport(session).status, ExportSession::Status::Failed) << format;
    EXPECT_EQ(session.error(), QStringLiteral("The file is a picture, not a movie")) << format;
    EXPECT_FALSE(QFileInfo::exists(session.outputPath)) << format;
  }
}

// A movie cut short fails to export with the reason, rather than making up the missing frames
// by repeating the last one it holds, and leaves no file.
TEST_F(Export, AMovieCutShortFailsAsDamaged) {
  MovieRecipe recipe;
  recipe.frames = 90;
  recipe.indexFirst = true;
  const QString cut = out("cut.mov");
  ASSERT_TRUE(QFile::copy(testing_support::moviePath("index_first_3s", recipe), cut));
  QFile file(cut);
  ASSERT_TRUE(file.resize(file.size() / 2));
  const AssetPtr source = Asset::load(cut);
  // Both the as-stored path and the drawn path must stop with the damaged message instead of
  // filling the missing time.
  for (const bool composition : {false, true}) {
    ExportSession session(source);
    session.outputPath = out(composition ? "drawn.mov" : "plain.mov");
    if (composition)
      session.videoComposition = VideoComposition::withAsset(source, [](const VideoFrameRequest &r) { return r.sourceImage; });
    EXPECT_EQ(runExport(session).status, ExportSession::Status::Failed) << composition;
    EXPECT_TRUE(session.error().startsWith(QStringLiteral("The movie is damaged"))) << session.error().toStdString();
    EXPECT_FALSE(QFileInfo::exists(session.outputPath)) << composition;
  }
}

TEST(TransformForSize, KeepsTheTurnAndRefitsTheTranslation) {
  // For a quarter turn on 161 x 97, the translation 97 equals the old height and becomes the new
  // height, 96. For the half turn, (161, 97) becomes (160, 96). The turn itself stays, and an
  // unchanged size leaves the transform as it was.
  EXPECT_EQ(transformForSize(Transform{0, 1, -1, 0, 97, 0}, {161, 97}, {160, 96}), (Transform{0, 1, -1, 0, 96, 0}));
  EXPECT_EQ(transformForSize(Transform{-1, 0, 0, -1, 161, 97}, {161, 97}, {160, 96}),
            (Transform{-1, 0, 0, -1, 160, 96}));
  const Transform exact{0, 1, -1, 0, 1080, 0};
  EXPECT_EQ(transformForSize(exact, {1920, 1080}, {1920, 1080}), exact);
}

}  // namespace
