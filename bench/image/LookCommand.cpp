// The look subcommand: one of the colour looks on a picture file.
//
//   imagefilter look IN OUT --index K [--intensity I] [--repeat N]
//
// With --repeat it prints the first (cold) and the median (warm) time of a whole render (8-bit
// picture in, 8-bit picture out, one fused pass), and, measured in the same run: a copy of the
// same 8-bit bytes (the floor of the render), the float look pass alone on the linear-light
// picture, a copy of that float picture (its floor), the older multiply-and-write pass, and one
// 1920 x 1080 movie frame looked into another as the player and the exporter do it.
#include "ImageFilterTool.h"
#include "effects/ColorLookupFilter.h"
#include "platform/image/ColorCube.h"
#include "MemoryBoundPass.h"

#include <QImage>

#include <cstdio>

int runLook(imagefilter::Options &options) {
  const int last = int(ColorLookupFilter::cubeNames().size()) - 1;
  const int index = options.takeInt(QStringLiteral("index"), -1);
  const double intensity = options.takeNumber(QStringLiteral("intensity"), ColorLookupFilter::DEFAULT_INENSITY, 0, 1);
  const int repeat = options.takeInt(QStringLiteral("repeat"), 0, 0, 1000000);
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
  const imagefilter::Runs runs = imagefilter::timeRuns(repeat, [&] { output = filter.filterImage(input); });
  if (!imagefilter::writePicture(output, options.positional(1))) return 1;
  if (repeat > 0) {
    QImage bytesIn = input.pixels().convertToFormat(QImage::Format_RGB32), bytesOut(bytesIn.size(), QImage::Format_RGB32);
    const double copy8 = imagefilter::medianMilliseconds(repeat, [&] { bench_support::copyFloor(bytesIn, bytesOut); });
    const platform::FloatImage linear = platform::toLinear(input);
    platform::FloatImage result(linear.width(), linear.height());
    double applyOnly = 0, frame = 0;
    if (const ColorLookupFilter::CubePtr cube = index > 0 ? ColorLookupFilter::fetchCube(name) : nullptr) {
      const platform::ColorCube table{cube->dimension, cube->data.data()};
      applyOnly = imagefilter::medianMilliseconds(
          repeat, [&] { platform::applyColorCube(linear, result, table, float(intensity)); });
      const QImage movieFrame = bytesIn.scaled(1920, 1080);
      QImage looked(movieFrame.size(), QImage::Format_RGB32);
      frame = imagefilter::medianMilliseconds(
          repeat, [&] { platform::applyColorCube(movieFrame, looked, *cube->prepared, float(intensity)); });
    }
    const double copyFloat = imagefilter::medianMilliseconds(repeat, [&] { bench_support::copyFloor(linear, result); });
    const double memory =
        imagefilter::medianMilliseconds(repeat, [&] { bench_support::memoryBoundPass(linear, result); });
    std::printf("picture=%dx%d runs=%d look=%s intensity=%g\n", linear.width(), linear.height(), repeat,
                qPrintable(name.isEmpty() ? QStringLiteral("none") : name), intensity);
    std::printf("copy8_floor_median_ms=%.3f\n", copy8);
    std::printf("float_copy_floor_median_ms=%.3f\n", copyFloat);
    std::printf("memory_pass_median_ms=%.3f (%.2fx the float copy)\n", memory, memory / copyFloat);
    std::printf("float_apply_median_ms=%.3f (%.2fx the float copy)\n", applyOnly, applyOnly / copyFloat);
    std::printf("frame1080_median_ms=%.3f\n", frame);
    std::printf("cold_ms=%.3f\n", runs.first);
    std::printf("warm_vs_copy8=%.2fx\n", runs.median / copy8);
    imagefilter::printMedian(runs.median);
  }
  return 0;
}
