#include "effects/ParvolensFilter.h"
#include "platform/image/VariableBlur.h"
#include "platform/media/ExportSession.h"
#include "platform/media/support/TestMovies.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>

namespace {

using namespace platform::media;
using namespace testing_support::movies;

// Makes every working picture of the blur come back as when memory has run out, for one scope.
struct WorkingPicturesFail {
  WorkingPicturesFail() { platform::setBlurWorkingPicturesFailForTesting(true); }
  ~WorkingPicturesFail() { platform::setBlurWorkingPicturesFailForTesting(false); }
};

// Blur strengths for a 160 x 96 frame: one fine enough for the blur to take the whole frame into
// linear light first, one coarse enough to start from halved copies.
struct Strength {
  const char *name;
  float blurRadius;
  bool convertsWhole;
};
const Strength kStrengths[] = {{"fine", 10.0f, true}, {"coarse", 100.0f, false}};
const QSize kFrameSize(160, 96);

float sigmaOf(float blurRadius) {
  ParvolensParameters p;
  p.blurRadius = blurRadius;
  return ParvolensFilter::blurSigma(p, QSizeF(kFrameSize));
}

// A frame the blur could not make for want of memory is a frame not drawn: a null picture from
// the frame handler (the player then shows the frame as decoded), std::bad_alloc from the row
// handler, and no picture from the photo path. Never the frame passed on as if it were blurred.
// Without a blur the frame is passed on as ever, hook or not.
TEST(MiniatureMemory, AFrameThatCouldNotBeBlurredIsNotPassedOn) {
  const QImage frame = drawFrame(kFrameSize, 3);
  const VideoFrameRequest request{frame, Time(), frame.size()};
  for (const Strength &s : kStrengths) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(platform::maskedVariableBlurConvertsWhole(kFrameSize.width(), kFrameSize.height(), sigmaOf(s.blurRadius)),
              s.convertsWhole);
    ParvolensFilter filter;
    filter.setBlurRadius(s.blurRadius);
    {
      WorkingPicturesFail fail;
      EXPECT_TRUE(filter.filterVideoFrame(request).isNull());
      std::atomic<int> rows{0};
      EXPECT_THROW(filter.filterVideoFrameRows(request, [&](int, const std::uint32_t *) { ++rows; }), std::bad_alloc);
      EXPECT_EQ(rows.load(), 0);
      EXPECT_TRUE(ParvolensFilter::filterImage(filter.parameters(), platform::Image(frame)).isNull());
    }
    // The same calls with memory to spare draw the blurred frame.
    const QImage drawn = filter.filterVideoFrame(request);
    ASSERT_EQ(drawn.size(), frame.size());
    EXPECT_NE(drawn.cacheKey(), frame.cacheKey());
    EXPECT_FALSE(drawn == frame.convertToFormat(drawn.format()));
    std::atomic<int> rows{0};
    EXPECT_TRUE(filter.filterVideoFrameRows(request, [&](int, const std::uint32_t *) { ++rows; }));
    EXPECT_EQ(rows.load(), kFrameSize.height());
  }
  ParvolensFilter still;
  still.setBlurRadius(0);
  WorkingPicturesFail fail;
  EXPECT_EQ(still.filterVideoFrame(request).cacheKey(), frame.cacheKey());
  EXPECT_FALSE(still.filterVideoFrameRows(request, [](int, const std::uint32_t *) {}));
}

// An export of the miniature effect during which memory runs out for the blur fails with the
// reason the other effects give and leaves no movie, on the row path and the picture path alike,
// instead of finishing a movie whose frames lack the effect.
TEST(MiniatureMemory, AnExportWhoseBlurRunsOutOfMemoryFailsAndLeavesNoMovie) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  MovieRecipe recipe;
  recipe.size = kFrameSize;
  recipe.frames = 4;
  recipe.audio = false;
  const QString sourcePath = work.filePath("in.mov");
  ASSERT_TRUE(makeMovie(sourcePath, recipe));
  const AssetPtr asset = Asset::load(sourcePath);
  ASSERT_TRUE(asset);

  for (const Strength &s : kStrengths) {
    for (const bool byRows : {true, false}) {
      for (const bool failing : {true, false}) {
        SCOPED_TRACE(testing::Message() << s.name << (byRows ? ", rows" : ", pictures") << (failing ? ", failing" : ""));
        auto filter = std::make_shared<ParvolensFilter>();
        filter->setBlurRadius(s.blurRadius);
        auto composition = std::make_shared<VideoComposition>(*ParvolensFilter::filterVideo(filter, asset));
        if (!byRows) composition->rowHandler = {};
        ExportSession session(asset);
        session.outputPath = work.filePath(QStringLiteral("out-%1-%2-%3.mov").arg(s.name).arg(int(byRows)).arg(int(failing)));
        session.videoComposition = composition;
        std::optional<WorkingPicturesFail> fail;
        if (failing) fail.emplace();
        std::atomic<bool> done{false};
        session.exportAsynchronously([&] { done = true; });
        ASSERT_TRUE(testing_support::waitUntil([&] { return done.load(); }, 60000));
        fail.reset();
        if (failing) {
          EXPECT_EQ(session.status(), ExportSession::Status::Failed);
          EXPECT_EQ(session.error(), QStringLiteral("A frame could not be drawn"));
          EXPECT_FALSE(QFile::exists(session.outputPath));
        } else {
          EXPECT_EQ(session.status(), ExportSession::Status::Completed) << session.error().toStdString();
          EXPECT_TRUE(QFile::exists(session.outputPath));
        }
      }
    }
  }
}

}  // namespace
