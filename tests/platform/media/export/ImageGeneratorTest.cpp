/*
 * Tests that the image generator returns the upright frame showing at each asked time, fitted
 * within the maximum size, and a null image past the movie's end.
 */
#include <gtest/gtest.h>

#include "support/MovieFiles.h"
#include "platform/media/ImageGenerator.h"

using namespace platform::media;
using namespace testing_support::movies;

namespace {

TEST(AssetImageGenerator, ExactFramesWithinMaximumSizeUpright) {
  MovieRecipe recipe;
  recipe.layout = Layout::Portrait;
  recipe.size = QSize(96, 160);
  recipe.frames = 60;
  AssetImageGenerator generator(Asset::load(testing_support::moviePath("portrait_two_seconds", recipe)));
  generator.maximumSize = QSize(50, 50);
  generator.appliesPreferredTrackTransform = true;
  // A strip of thumbnails forward, then a jump back.
  const std::pair<double, int> cases[] = {{0.0, 0}, {0.4, 12}, {0.8, 24}, {1.2, 36}, {1.99, 59}, {0.1, 3}, {2.0, 59}};
  for (const auto &[seconds, frame] : cases) {
    Time actual;
    QString error;
    const QImage image = generator.copyImage(Time::fromSeconds(seconds), &actual, &error);
    ASSERT_FALSE(image.isNull()) << seconds << " " << error.toStdString();
    // The 160 height scaled to 50 gives a factor of 0.3125, so the 96 width becomes 30.
    EXPECT_EQ(image.size(), QSize(30, 50));
    // At 30 frames a second, 1.99 s falls within frame 59, which is returned.
    EXPECT_EQ(actual, Time(frame, 30)) << seconds;
    EXPECT_EQ(markCorner(image), Corner::TopLeft);
  }
  // An empty maximum size lifts the limit.
  generator.maximumSize = QSize();
  const QImage full = generator.copyImage(Time::fromSeconds(1.0));
  EXPECT_EQ(readFrameNumber(full), 30);
  EXPECT_TRUE(generator.copyImage(Time::fromSeconds(5.0)).isNull());
}

}  // namespace
