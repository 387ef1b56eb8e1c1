// The look subcommand: one of the colour looks on a picture file.
//
//   imagefilter look IN OUT --index K [--intensity I] [--repeat N]
//
// With --repeat it prints the median of a whole render (8-bit picture in, 8-bit picture out),
// the median of the look pass alone on the linear-light float picture, and, measured in the same
// run, a plain read-and-write pass over that float picture: the memory bound the look pass is
// compared with.
#include "ImageFilterTool.h"
#include "effects/ColorLookupFilter.h"
#include "platform/image/ColorCube.h"
#include "MemoryBoundPass.h"

#include <cstdio>

int runLook(imagefilter::Options &options) {
  const int last = int(ColorLookupFilter::cubeNames().size()) - 1;
  const int index = options.takeInt(QStringLiteral("index"), -1);
  const double intensity = options.takeNumber(QStringLiteral("intensity"), ColorLookupFilter::DEFAULT_INENSITY);
  const int repeat = options.takeInt(QStringLiteral("repeat"), 0);
  if (index < 0 || index > last) options.fail(QStringLiteral("--index K is required, K from 0 to %1").arg(last));
  QString error;
  if (!options.finish(&error) || options.positionalCount() != 2) {
    if (!error.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(error));
    std::fprintf(stderr, "usage: imagefilter look IN OUT --index K [--intensity I] [--repeat N]\n");
    return 2;
  }

  ColorLookupFilter filter;
  filter.setCurrentFilterIndex(index);
  filter.setIntensity(intensity);
  const QString name = ColorLookupFilter::cubeNames().at(index);
  if (index > 0 && !ColorLookupFilter::fetchCube(name)) {
    std::fprintf(stderr, "the table \"%s\" cannot be read\n", qPrintable(name));
    return 1;
  }

  const platform::Image input = imagefilter::readPicture(options.positional(0), options.positional(1));
  if (input.isNull()) return 1;
  platform::Image output;
  const double median = imagefilter::medianMilliseconds(repeat, [&] { output = filter.filterImage(input); });
  if (!imagefilter::writePicture(output, options.positional(1))) return 1;
  if (repeat > 0) {
    const platform::FloatImage linear = platform::toLinear(input);
    platform::FloatImage result(linear.width(), linear.height());
    double applyOnly = 0;
    if (const ColorLookupFilter::CubePtr cube = index > 0 ? ColorLookupFilter::fetchCube(name) : nullptr) {
      const platform::ColorCube table{cube->dimension, cube->data.data()};
      applyOnly = imagefilter::medianMilliseconds(
          repeat, [&] { platform::applyColorCube(linear, result, table, float(intensity)); });
    }
    const double memory =
        imagefilter::medianMilliseconds(repeat, [&] { bench_support::memoryBoundPass(linear, result); });
    std::printf("picture=%dx%d runs=%d look=%s intensity=%g\n", linear.width(), linear.height(), repeat,
                qPrintable(name.isEmpty() ? QStringLiteral("none") : name), intensity);
    std::printf("memory_pass_median_ms=%.3f\n", memory);
    std::printf("apply_median_ms=%.3f\n", applyOnly);
    imagefilter::printMedian(median);
  }
  return 0;
}
