// Launch's preload, in a program of its own so that it starts with an empty cache as the
// application does.
#include "effects/ColorLookupFilter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

bool allCached() {
  for (qsizetype i = 1; i < ColorLookupFilter::cubeNames().size(); ++i)
    if (!ColorLookupFilter::isCubeCached(ColorLookupFilter::cubeNames().at(i))) return false;
  return true;
}

TEST(ColorLookupFilterPreload, CachesEveryTableInTheBackgroundAndALookChosenEarlyIsTheSame) {
  QImage pixels(16, 16, QImage::Format_RGB32);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) pixels.setPixel(x, y, qRgb(x * 16, y * 16, 128));
  const platform::Image picture(pixels);
  ColorLookupFilter filter;
  filter.setCurrentFilterIndex(27);

  testing::internal::CaptureStdout();
  EXPECT_FALSE(ColorLookupFilter::isCubeCached("fuji"));
  ColorLookupFilter::cacheCubes();
  // Chosen at once, before the preload has reached the last table: read on the spot.
  const QImage early = filter.filterImage(picture).pixels();
  EXPECT_TRUE(testing_support::waitUntil(allCached, 60000));
  const QImage later = filter.filterImage(picture).pixels();
  const std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(early, later);
  EXPECT_NE(early, pixels);
  EXPECT_NE(printed.find("\"fetching cube = \" \"fuji\""), std::string::npos);
  EXPECT_NE(printed.find("\"cube fetched. dimension = \" 33 \", data array = \" 143748"), std::string::npos);
}

}  // namespace
