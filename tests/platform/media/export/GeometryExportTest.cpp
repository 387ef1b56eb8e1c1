// Compositions that only cut and turn the picture are exported from the stored planes. These
// tests hold that path to what drawing the frames gives: the same sizes, orientations, frames and
// pixels.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "support/MovieFiles.h"
#include "support/TestSupport.h"
#include "platform/media/ExportSession.h"
#include "platform/media/FrameConvert.h"
#include "platform/media/VideoDecoder.h"

using namespace platform::media;
using namespace testing_support::movies;

namespace {

Orientation orientation(int xx, int xy, int yx, int yy) {
  Orientation o;
  o.xx = xx;
  o.xy = xy;
  o.yx = yx;
  o.yy = yy;
  return o;
}

// The eight ways a picture can be turned and mirrored.
const Orientation kTurns[] = {
    orientation(1, 0, 0, 1),  orientation(-1, 0, 0, 1),  orientation(1, 0, 0, -1), orientation(-1, 0, 0, -1),
    orientation(0, 1, -1, 0), orientation(0, -1, 1, 0), orientation(0, 1, 1, 0),  orientation(0, -1, -1, 0),
};

// What drawing gives: the upright frame cut (bottom-left origin) and turned.
QImage drawn(const QImage &upright, const VideoGeometry &geometry) {
  const QImage cut = geometry.crop.isEmpty() ? upright : cropBottomLeft(upright, QRectF(geometry.crop));
  return reoriented(cut, geometry.orientation);
}

struct Difference {
  int largest = 0;
  double mean = 0;
};

Difference difference(const QImage &a, const QImage &b) {
  Difference d;
  if (a.size() != b.size()) return {255, 255};
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (int shift : {0, 8, 16}) {
        const int e = std::abs(int((p >> shift) & 0xff) - int((q >> shift) & 0xff));
        d.largest = std::max(d.largest, e);
        sum += e;
      }
    }
  d.mean = sum / (3.0 * a.width() * a.height());
  return d;
}

// The cut and turn on stored bytes reads the same pixels as turning the stored picture upright,
// cutting and turning it as pictures, for every layout, turn and cut (odd places included).
TEST(CutAndTurnMap, ReadsThePixelsThatCuttingAndTurningPicturesShows) {
  // Large enough for whole blocks of 16 x 16 and pieces past them.
  const QSize stored(50, 38);
  std::mt19937 random(7);
  std::vector<uchar> plane(size_t(stored.width()) * stored.height());
  for (uchar &v : plane) v = uchar(random());
  QImage picture(stored, QImage::Format_RGB32);
  for (int y = 0; y < stored.height(); ++y)
    for (int x = 0; x < stored.width(); ++x) picture.setPixel(x, y, plane[size_t(y) * stored.width() + x]);

  for (const Orientation &upright : kTurns) {
    const QSize uprightSize = upright.uprightSize(stored);
    const QImage shown = reoriented(picture, upright);
    const QRect cuts[] = {QRect(), QRect(2, 2, 6, 4), QRect(1, 3, 35, 19), QRect(0, 0, uprightSize.width(), 1),
                          QRect(4, 2, 32, 32)};
    for (const QRect &cut : cuts) {
      for (const Orientation &turn : kTurns) {
        const VideoGeometry geometry{cut, turn};
        const QImage expected = drawn(shown, geometry);
        // The map takes the cut from the top-left.
        const QRect fromTop = cut.isEmpty() ? QRect()
                                            : QRect(cut.x(), uprightSize.height() - cut.y() - cut.height(),
                                                    cut.width(), cut.height());
        const PixelMap map = cutAndTurnMap(stored, upright, fromTop, turn);
        const QSize size = geometry.outputSize(uprightSize);
        ASSERT_EQ(size, expected.size());
        std::vector<uchar> out(size_t(size.width()) * size.height(), 0);
        remapPlane(plane.data(), stored.width(), out.data(), size.width(), size, map);
        int wrong = 0;
        for (int y = 0; y < size.height(); ++y)
          for (int x = 0; x < size.width(); ++x)
            wrong += out[size_t(y) * size.width() + x] != (expected.pixel(x, y) & 0xff);
        EXPECT_EQ(wrong, 0) << "upright " << upright.xx << upright.xy << upright.yx << upright.yy << " cut "
                            << cut.x() << "," << cut.y() << " " << cut.width() << "x" << cut.height() << " turn "
                            << turn.xx << turn.xy << turn.yx << turn.yy;
      }
    }
  }
}

// A movie without sound of the given layout, upright size and length (made once per test run).
QString silentMovie(const char *stem, Layout layout, QSize upright, int frames) {
  MovieRecipe recipe;
  recipe.layout = layout;
  recipe.size = upright;
  recipe.frames = frames;
  recipe.audio = false;
  return testing_support::moviePath(
      QStringLiteral("%1_%2_%3x%4").arg(stem).arg(int(layout)).arg(upright.width()).arg(upright.height()), recipe);
}

struct ExportRun {
  ExportSession::Status status = ExportSession::Status::Waiting;
  QString error;
  int handlerCalls = 0;
  std::vector<QImage> frames;
  AssetPtr result;
};

// Exports the source through the composition losslessly, so that only the paths taken differ,
// and reads back what was written; calls counts the handler's calls.
ExportRun exportLosslessly(const AssetPtr &source, const VideoCompositionPtr &composition, const QString &path,
                           const std::atomic<int> &calls) {
  ExportSession session(source);
  session.outputPath = path;
  session.videoComposition = composition;
  session.quality.crf = 0;
  std::atomic<bool> done{false};
  session.exportAsynchronously([&] { done = true; });
  ExportRun run;
  if (!testing_support::waitUntil([&] { return done.load(); }, 60000)) return run;
  run.status = session.status();
  run.error = session.error();
  run.handlerCalls = calls.load();
  Asset::clearCache();
  run.result = Asset::load(path);
  run.frames = decodeUpright(path);
  return run;
}

// Exports the source through a composition drawing the geometry, with the geometry described
// beside its handler or not.
ExportRun exportCut(const AssetPtr &source, const VideoGeometry &geometry, bool described, const QString &path) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto composition = VideoComposition::withAsset(source, [geometry, calls](const VideoFrameRequest &request) {
    ++*calls;
    return drawn(request.sourceImage, geometry);
  });
  composition->renderSize = QSizeF(geometry.outputSize(source->uprightVideoSize()));
  if (described) composition->geometry = [geometry] { return geometry; };
  return exportLosslessly(source, composition, path, *calls);
}

struct GeometryCase {
  const char *name;
  Layout layout;
  QSize upright;
  VideoGeometry geometry;
  bool fromPlanes;  // exact on 4:2:0 planes, so the handler is never called
};

class GeometryExport : public ::testing::TestWithParam<GeometryCase> {
 protected:
  QTemporaryDir dir_;
};

TEST_P(GeometryExport, FramesEqualTheDrawnFrames) {
  const GeometryCase &c = GetParam();
  const QString sourcePath = silentMovie("geometry", c.layout, c.upright, 12);
  const AssetPtr source = Asset::load(sourcePath);
  const std::vector<QImage> sourceFrames = decodeUpright(sourcePath);
  ASSERT_EQ(sourceFrames.size(), 12u);

  const ExportRun planes = exportCut(source, c.geometry, true, dir_.filePath("planes.mov"));
  const ExportRun pictures = exportCut(source, c.geometry, false, dir_.filePath("pictures.mov"));
  ASSERT_EQ(planes.status, ExportSession::Status::Completed) << planes.error.toStdString();
  ASSERT_EQ(pictures.status, ExportSession::Status::Completed) << pictures.error.toStdString();
  if (c.fromPlanes) {
    EXPECT_EQ(planes.handlerCalls, 0);
  } else {
    EXPECT_EQ(planes.handlerCalls, 12) << "an inexact cut is drawn";
  }
  EXPECT_EQ(pictures.handlerCalls, 12);

  // The same movie either way: size, upright frames, count and timing.
  const QSize expectedSize = c.geometry.outputSize(c.upright);
  for (const ExportRun *run : {&planes, &pictures}) {
    const AssetTrack *video = run->result->firstTrack(MediaType::Video);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->naturalSize, expectedSize);
    EXPECT_TRUE(video->preferredTransform.isIdentity());
    EXPECT_EQ(run->result->duration(), source->duration());
    ASSERT_EQ(run->frames.size(), 12u);
  }
  for (size_t i = 0; i < 12; ++i) {
    const QImage expected = drawn(sourceFrames[i], c.geometry);
    ASSERT_EQ(planes.frames[i].size(), expected.size());
    EXPECT_EQ(readFrameNumber(planes.frames[i]), readFrameNumber(expected)) << "frame " << i;
    EXPECT_EQ(markCorner(planes.frames[i]), markCorner(expected)) << "frame " << i;
    // From the planes, the frames show exactly the source's pixels; drawing adds one trip
    // through RGB and back.
    const Difference exact = difference(planes.frames[i], expected);
    if (c.fromPlanes) {
      EXPECT_LE(exact.largest, 2) << "frame " << i;
    }
    const Difference between = difference(planes.frames[i], pictures.frames[i]);
    EXPECT_LT(between.mean, 2.0) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, GeometryExport,
    ::testing::Values(
        GeometryCase{"cut", Layout::Landscape, {160, 96}, {QRect(16, 8, 64, 48), kTurns[0]}, true},
        GeometryCase{"mirror", Layout::Landscape, {160, 96}, {QRect(), kTurns[1]}, true},
        GeometryCase{"flip", Layout::Landscape, {160, 96}, {QRect(), kTurns[2]}, true},
        GeometryCase{"half_turn", Layout::Landscape, {160, 96}, {QRect(), kTurns[3]}, true},
        GeometryCase{"turn_right", Layout::Landscape, {160, 96}, {QRect(), kTurns[4]}, true},
        GeometryCase{"turn_left", Layout::Landscape, {160, 96}, {QRect(), kTurns[5]}, true},
        GeometryCase{"transpose", Layout::Landscape, {160, 96}, {QRect(), kTurns[6]}, true},
        GeometryCase{"cut_and_turn", Layout::Landscape, {160, 96}, {QRect(100, 40, 40, 56), kTurns[7]}, true},
        GeometryCase{"portrait_cut", Layout::Portrait, {96, 160}, {QRect(10, 20, 60, 100), kTurns[0]}, true},
        GeometryCase{"portrait_cut_and_turn", Layout::Portrait, {96, 160}, {QRect(10, 20, 60, 100), kTurns[4]}, true},
        GeometryCase{"upside_down_mirrored", Layout::UpsideDown, {160, 96}, {QRect(), kTurns[1]}, true},
        GeometryCase{"mirrored_turned", Layout::Mirrored, {160, 96}, {QRect(0, 0, 80, 96), kTurns[5]}, true},
        GeometryCase{"transposed_cut_and_turn", Layout::Transposed, {96, 160}, {QRect(10, 20, 60, 100), kTurns[4]}, true},
        GeometryCase{"odd_offset_is_drawn", Layout::Landscape, {160, 96}, {QRect(17, 8, 64, 48), kTurns[4]}, false},
        GeometryCase{"odd_size_source_is_drawn", Layout::Landscape, {161, 97}, {QRect(0, 1, 160, 96), kTurns[0]}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A geometry that no longer gives the composition's size (the handler's size changed after the
// composition was made) is drawn, so the frames keep the render size.
TEST(GeometryExportFallback, AGeometryOfAnotherSizeIsDrawn) {
  QTemporaryDir dir;
  MovieRecipe recipe;
  recipe.frames = 6;
  recipe.audio = false;
  const AssetPtr source = Asset::load(testing_support::moviePath("geometry_size", recipe));
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto composition = VideoComposition::withAsset(source, [calls](const VideoFrameRequest &request) {
    ++*calls;
    return request.sourceImage;
  });
  // Says it turns a quarter, which the 160 x 96 render size does not fit.
  composition->geometry = [] { return VideoGeometry{QRect(), kTurns[4]}; };
  ExportSession session(source);
  session.outputPath = dir.filePath("out.mov");
  session.videoComposition = composition;
  std::atomic<bool> done{false};
  session.exportAsynchronously([&] { done = true; });
  ASSERT_TRUE(testing_support::waitUntil([&] { return done.load(); }, 60000));
  ASSERT_EQ(session.status(), ExportSession::Status::Completed) << session.error().toStdString();
  EXPECT_EQ(calls->load(), 6);
  const auto frames = decodeUpright(session.outputPath);
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames.front().size(), QSize(160, 96));
  EXPECT_EQ(markCorner(frames.front()), Corner::TopLeft);
}

// ---- Compositions that only change colours ----
//
// They are exported band by band on the way to the encoder's planes (or, for sources that are
// turned or of another kind, on the whole picture), without calling their handler: the frames
// must be the very frames the handler draws.

QRgb recolored(QRgb p) { return qRgb(255 - qBlue(p), qRed(p), qGreen(p) / 2); }

bool recolorRows(QImage &rows) {
  for (int y = 0; y < rows.height(); ++y) {
    auto *row = reinterpret_cast<QRgb *>(rows.scanLine(y));
    for (int x = 0; x < rows.width(); ++x) row[x] = recolored(row[x]);
  }
  return true;
}

// Exports the source through a composition whose handler recolours the frames, with the change
// described beside it (as given, or the recolouring) or not.
ExportRun exportRecolored(const AssetPtr &source, bool described, const QString &path,
                          VideoComposition::ColorChange change = {}) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto composition = VideoComposition::withAsset(source, [calls](const VideoFrameRequest &request) {
    ++*calls;
    QImage picture = request.sourceImage.convertToFormat(QImage::Format_RGB32).copy();
    recolorRows(picture);
    return picture;
  });
  if (described) composition->colorChange = change ? change : [] { return VideoComposition::Recolor(recolorRows); };
  return exportLosslessly(source, composition, path, *calls);
}

struct ColorCase {
  const char *name;
  Layout layout;
  QSize upright;
};

class ColorChangeExport : public ::testing::TestWithParam<ColorCase> {
 protected:
  QTemporaryDir dir_;
};

TEST_P(ColorChangeExport, FramesEqualTheDrawnFramesWithoutCallingTheHandler) {
  const ColorCase &c = GetParam();
  const AssetPtr source = Asset::load(silentMovie("colour", c.layout, c.upright, 8));
  const ExportRun changed = exportRecolored(source, true, dir_.filePath("changed.mov"));
  const ExportRun drawnRun = exportRecolored(source, false, dir_.filePath("drawn.mov"));
  ASSERT_EQ(changed.status, ExportSession::Status::Completed) << changed.error.toStdString();
  ASSERT_EQ(drawnRun.status, ExportSession::Status::Completed) << drawnRun.error.toStdString();
  EXPECT_EQ(changed.handlerCalls, 0);
  EXPECT_EQ(drawnRun.handlerCalls, 8);
  ASSERT_EQ(changed.frames.size(), 8u);
  ASSERT_EQ(drawnRun.frames.size(), 8u);
  const QSize even(c.upright.width() & ~1, c.upright.height() & ~1);
  for (size_t i = 0; i < 8; ++i) {
    ASSERT_EQ(changed.frames[i].size(), even);
    EXPECT_EQ(difference(changed.frames[i], drawnRun.frames[i]).largest, 0) << "frame " << i;
  }
  // The red block of the top-left corner, recoloured: its red is now green too, its blue gone.
  const QColor corner = changed.frames[0].pixelColor(3, 3);
  EXPECT_GT(corner.green(), 150);
  EXPECT_LT(corner.blue(), 60);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ColorChangeExport,
    ::testing::Values(ColorCase{"landscape", Layout::Landscape, {160, 96}},
                      // A last band shorter than the others.
                      ColorCase{"partial_band", Layout::Landscape, {160, 90}},
                      // Stored turned: the frames are changed as whole upright pictures.
                      ColorCase{"portrait", Layout::Portrait, {96, 160}},
                      // Stored in 4:4:4 and cut by a row and a column.
                      ColorCase{"odd_size", Layout::Landscape, {161, 97}}),
    [](const auto &info) { return std::string(info.param.name); });

// No change for a frame passes it on as it is; a change that fails (or whose memory runs out,
// throwing on the export's worker) fails the export with the reason and leaves no file.
TEST(ColorChangeExportEdges, AnEmptyChangeKeepsTheFrameAndAFailingOneFailsTheExport) {
  QTemporaryDir dir;
  const AssetPtr source = Asset::load(silentMovie("colour", Layout::Landscape, {160, 96}, 8));
  const std::vector<QImage> sourceFrames = decodeUpright(source->path());

  const ExportRun unchanged =
      exportRecolored(source, true, dir.filePath("unchanged.mov"), [] { return VideoComposition::Recolor(); });
  ASSERT_EQ(unchanged.status, ExportSession::Status::Completed) << unchanged.error.toStdString();
  ASSERT_EQ(unchanged.frames.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_LE(difference(unchanged.frames[i], sourceFrames[i]).largest, 3) << "frame " << i;
    EXPECT_EQ(readFrameNumber(unchanged.frames[i]), int(i));
  }

  for (const bool throwing : {false, true}) {
    SCOPED_TRACE(throwing ? "throwing" : "returning false");
    auto frames = std::make_shared<std::atomic<int>>(0);
    const ExportRun failing = exportRecolored(source, true, dir.filePath("failing.mov"), [frames, throwing] {
      const bool fail = ++*frames == 5;
      return VideoComposition::Recolor([fail, throwing](QImage &rows) {
        if (fail && throwing) throw std::bad_alloc();
        return !fail && recolorRows(rows);
      });
    });
    EXPECT_EQ(failing.status, ExportSession::Status::Failed);
    EXPECT_EQ(failing.error, QStringLiteral("A frame could not be drawn"));
    EXPECT_EQ(failing.handlerCalls, 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("failing.mov")));
  }
}

}  // namespace
