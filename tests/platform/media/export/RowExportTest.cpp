// Compositions that can draw their frames row by row are exported by converting the rows for the
// encoder as they come, without their handler's whole picture. These tests hold that path to what
// the handler draws, whatever the order and the threads the rows come in, and to failing the
// export when a frame's rows cannot all be drawn.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "support/MovieFiles.h"
#include "support/TestSupport.h"
#include "platform/media/ExportSession.h"
#include "platform/media/VideoDecoder.h"

using namespace platform::media;
using namespace testing_support::movies;

namespace {

// What the handler draws: every pixel from its source pixel, the one below it and its place, so
// that a row given for the wrong place or paired with the wrong row shows.
QImage drawnFrom(const QImage &source) {
  const QImage in = source.convertToFormat(QImage::Format_RGB32);
  QImage out(in.size(), QImage::Format_RGB32);
  const int h = in.height();
  for (int y = 0; y < h; ++y) {
    const auto *row = reinterpret_cast<const QRgb *>(in.constScanLine(y));
    const auto *below = reinterpret_cast<const QRgb *>(in.constScanLine(std::min(y + 1, h - 1)));
    auto *o = reinterpret_cast<QRgb *>(out.scanLine(y));
    for (int x = 0; x < in.width(); ++x)
      o[x] = qRgb(255 - qBlue(row[x]), qGreen(below[x]), (qRed(row[x]) + 5 * x + 3 * y) & 0xff);
  }
  return out;
}

int largestDifference(const QImage &a, const QImage &b) {
  if (a.size() != b.size()) return 256;
  int largest = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (int shift : {0, 8, 16}) largest = std::max(largest, std::abs(int((p >> shift) & 0xff) - int((q >> shift) & 0xff)));
    }
  return largest;
}

QString silentMovie(Layout layout, QSize upright, int frames) {
  MovieRecipe recipe;
  recipe.layout = layout;
  recipe.size = upright;
  recipe.frames = frames;
  recipe.audio = false;
  return testing_support::moviePath(
      QStringLiteral("rows_%1_%2x%3").arg(int(layout)).arg(upright.width()).arg(upright.height()), recipe);
}

enum class Order { TopDown, BottomUp, ScrambledOnThreads };

// Hands the rows of picture to sink in the given order: one after the other on this thread, or
// shuffled and shared among three threads at once.
void giveRows(const QImage &picture, Order order, const VideoComposition::RowSink &sink) {
  const int h = picture.height();
  auto row = [&](int y) { return reinterpret_cast<const std::uint32_t *>(picture.constScanLine(y)); };
  if (order == Order::TopDown) {
    for (int y = 0; y < h; ++y) sink(y, row(y));
  } else if (order == Order::BottomUp) {
    for (int y = h - 1; y >= 0; --y) sink(y, row(y));
  } else {
    std::vector<int> rows(size_t(h), 0);
    std::iota(rows.begin(), rows.end(), 0);
    std::shuffle(rows.begin(), rows.end(), std::mt19937(h));
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&, t] {
        for (size_t i = size_t(t); i < rows.size(); i += 3) sink(rows[i], row(rows[i]));
      });
    for (std::thread &thread : threads) thread.join();
  }
}

struct Counts {
  std::atomic<int> handler{0}, rowHandler{0};
};

// What the row handler does with the frame it is asked for (counted from 0).
using RowsFor = std::function<bool(int frame, const QImage &source, const VideoComposition::RowSink &sink)>;

// A composition whose handler draws drawnFrom, with a row handler beside it when rows is given.
std::shared_ptr<VideoComposition> composition(const AssetPtr &source, const std::shared_ptr<Counts> &counts,
                                              RowsFor rows) {
  auto made = VideoComposition::withAsset(source, [counts](const VideoFrameRequest &request) {
    ++counts->handler;
    return drawnFrom(request.sourceImage);
  });
  if (rows)
    made->rowHandler = [counts, rows](const VideoFrameRequest &request, const VideoComposition::RowSink &sink) {
      // Frames are drawn on several workers at once: the number says which frame this is.
      const int frame = int(std::lround(request.compositionTime.seconds() * 30));
      ++counts->rowHandler;
      return rows(frame, request.sourceImage, sink);
    };
  return made;
}

struct ExportRun {
  ExportSession::Status status = ExportSession::Status::Waiting;
  QString error;
  std::vector<QImage> frames;
};

// Exports losslessly, so that only the paths taken differ, and reads back what was written.
ExportRun exportLosslessly(const AssetPtr &source, const VideoCompositionPtr &composition, const QString &path) {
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
  Asset::clearCache();
  run.frames = decodeUpright(path);
  return run;
}

struct RowCase {
  const char *name;
  Layout layout;
  QSize upright;
  Order order;
};

class RowExport : public ::testing::TestWithParam<RowCase> {
 protected:
  QTemporaryDir dir_;
};

TEST_P(RowExport, FramesEqualTheDrawnFramesWithoutCallingTheHandler) {
  const RowCase &c = GetParam();
  const AssetPtr source = Asset::load(silentMovie(c.layout, c.upright, 8));
  const Order order = c.order;
  auto rowCounts = std::make_shared<Counts>(), drawnCounts = std::make_shared<Counts>();
  const ExportRun rows = exportLosslessly(
      source,
      composition(source, rowCounts,
                  [order](int, const QImage &picture, const VideoComposition::RowSink &sink) {
                    giveRows(drawnFrom(picture), order, sink);
                    return true;
                  }),
      dir_.filePath("rows.mov"));
  const ExportRun drawn = exportLosslessly(source, composition(source, drawnCounts, {}), dir_.filePath("drawn.mov"));
  ASSERT_EQ(rows.status, ExportSession::Status::Completed) << rows.error.toStdString();
  ASSERT_EQ(drawn.status, ExportSession::Status::Completed) << drawn.error.toStdString();
  EXPECT_EQ(rowCounts->handler, 0);
  EXPECT_EQ(rowCounts->rowHandler, 8);
  EXPECT_EQ(drawnCounts->handler, 8);
  ASSERT_EQ(rows.frames.size(), 8u);
  ASSERT_EQ(drawn.frames.size(), 8u);
  const QSize even(c.upright.width() & ~1, c.upright.height() & ~1);
  for (size_t i = 0; i < 8; ++i) {
    ASSERT_EQ(rows.frames[i].size(), even);
    EXPECT_EQ(largestDifference(rows.frames[i], drawn.frames[i]), 0) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RowExport,
    ::testing::Values(RowCase{"top_down", Layout::Landscape, {160, 96}, Order::TopDown},
                      RowCase{"bottom_up", Layout::Landscape, {160, 96}, Order::BottomUp},
                      RowCase{"scrambled_on_threads", Layout::Landscape, {160, 96}, Order::ScrambledOnThreads},
                      // Stored turned: the rows are of the upright picture.
                      RowCase{"portrait", Layout::Portrait, {96, 160}, Order::ScrambledOnThreads},
                      // A last row and column past the encoder's even size, given and cut off.
                      RowCase{"odd_size", Layout::Landscape, {161, 97}, Order::BottomUp},
                      RowCase{"odd_size_scrambled", Layout::Landscape, {161, 97}, Order::ScrambledOnThreads}),
    [](const auto &info) { return std::string(info.param.name); });

// A row handler that passes some frames on gives no rows for them: those frames are the source
// frames as they are, the others drawn, and the handler is not called for either.
TEST(RowExportEdges, FramesPassedOnAreTheSourceFrames) {
  QTemporaryDir dir;
  const AssetPtr source = Asset::load(silentMovie(Layout::Landscape, {160, 96}, 8));
  auto counts = std::make_shared<Counts>(), plainCounts = std::make_shared<Counts>();
  const ExportRun rows = exportLosslessly(source,
                                    composition(source, counts,
                                                [](int frame, const QImage &picture, const VideoComposition::RowSink &sink) {
                                                  if (frame % 2) return false;
                                                  giveRows(drawnFrom(picture), Order::BottomUp, sink);
                                                  return true;
                                                }),
                                    dir.filePath("rows.mov"));
  // The source frames through the same export: a composition that draws nothing.
  auto passing = VideoComposition::withAsset(source, [plainCounts](const VideoFrameRequest &request) {
    ++plainCounts->handler;
    return request.sourceImage;
  });
  const ExportRun plain = exportLosslessly(source, passing, dir.filePath("plain.mov"));
  const ExportRun drawn = exportLosslessly(source, composition(source, plainCounts, {}), dir.filePath("drawn.mov"));
  ASSERT_EQ(rows.status, ExportSession::Status::Completed) << rows.error.toStdString();
  ASSERT_EQ(plain.status, ExportSession::Status::Completed) << plain.error.toStdString();
  ASSERT_EQ(drawn.status, ExportSession::Status::Completed) << drawn.error.toStdString();
  EXPECT_EQ(counts->handler, 0);
  ASSERT_EQ(rows.frames.size(), 8u);
  ASSERT_EQ(plain.frames.size(), 8u);
  ASSERT_EQ(drawn.frames.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    const QImage &expected = i % 2 ? plain.frames[i] : drawn.frames[i];
    EXPECT_EQ(largestDifference(rows.frames[i], expected), 0) << "frame " << i;
    EXPECT_EQ(readFrameNumber(rows.frames[i]), i % 2 ? int(i) : readFrameNumber(drawn.frames[i])) << "frame " << i;
  }
}

// A frame whose rows cannot all be drawn fails the export with the reason and leaves no file:
// memory running out part way through the rows, a row left out, and a row given twice in place of
// another. Frames before it were fine; nothing of a half-drawn frame is written.
TEST(RowExportEdges, AFrameWithoutAllItsRowsFailsTheExport) {
  QTemporaryDir dir;
  const AssetPtr source = Asset::load(silentMovie(Layout::Landscape, {160, 96}, 8));
  enum class Fault { Throws, RowLeftOut, RowTwice };
  for (const Fault fault : {Fault::Throws, Fault::RowLeftOut, Fault::RowTwice}) {
    SCOPED_TRACE(int(fault));
    auto counts = std::make_shared<Counts>();
    const ExportRun run = exportLosslessly(
        source,
        composition(source, counts,
                    [fault](int frame, const QImage &picture, const VideoComposition::RowSink &sink) {
                      const QImage drawn = drawnFrom(picture);
                      if (frame != 5) {
                        giveRows(drawn, Order::BottomUp, sink);
                        return true;
                      }
                      for (int y = drawn.height() - 1; y >= 0; --y) {
                        if (y == 40 && fault == Fault::Throws) throw std::bad_alloc();
                        if (y == 41 && fault == Fault::RowLeftOut) continue;
                        const int given = y == 41 && fault == Fault::RowTwice ? 43 : y;
                        sink(given, reinterpret_cast<const std::uint32_t *>(drawn.constScanLine(given)));
                      }
                      return true;
                    }),
        dir.filePath("failing.mov"));
    EXPECT_EQ(run.status, ExportSession::Status::Failed);
    EXPECT_EQ(run.error, QStringLiteral("A frame could not be drawn"));
    EXPECT_EQ(counts->handler, 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("failing.mov")));
  }
}

}  // namespace
