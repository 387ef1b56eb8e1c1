// Colour look-up tables (".cube" text) as the look filter reads them: a table that is taken
// must be usable by the colour-cube pass, and is run over a small picture.
#include "FuzzSupport.h"
#include "effects/ColorLookupFilter.h"
#include "platform/image/ColorCube.h"

#include <QImage>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_support::startApplication();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
  const ColorLookupFilter::ParseResult parsed = ColorLookupFilter::parseCube(text);
  if (!parsed.cube) return 0;
  const ColorLookupFilter::Cube &cube = *parsed.cube;
  if (!platform::isUsableColorCube(cube.dimension, qint64(cube.data.size())))
    qFatal("fuzz: a table was taken that the colour-cube pass cannot use");
  static const QImage picture = [] {
    QImage p(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) p.setPixel(x, y, qRgb(x * 17, y * 17, (x * y) % 256));
    return p;
  }();
  QImage target(picture.size(), QImage::Format_RGB32);
  const platform::ColorCube table{cube.dimension, cube.data.data()};
  platform::applyColorCube(picture, target, table, 0.5f);
  platform::applyColorCube(picture, target, table, 1.0f);
  platform::FloatImage linear = platform::toLinear(platform::Image(picture));
  platform::applyColorCube(linear, linear, table, 0.5f);
  return 0;
}
