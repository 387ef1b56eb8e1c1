// The miniature subcommands: the effect on a picture file, and its mask alone.
#include "ImageFilterTool.h"
#include "effects/ParvolensFilter.h"
#include "MemoryBoundPass.h"

#include <QFileInfo>

#include <cstdio>

namespace {

// The limits of the options: a blur at most as wide as the picture's shorter side (in
// thousandths of it), a focus point at most ten pictures away, a band at most ten picture heights
// wide, an angle within a thousand radians, a mask of at most 32768 pixels a side.
constexpr double kStrongestBlur = 1000;
constexpr double kFarthestCentre = 10;
constexpr double kWidestBand = 10;
constexpr double kLargestAngle = 1000;
constexpr double kLargestMask = 32768;

// Reads the miniature options into p (the filter's defaults where not given).
void takeMiniatureOptions(imagefilter::Options &options, ParvolensParameters &p) {
  if (const auto type = options.take(QStringLiteral("type"))) {
    if (*type == QLatin1String("rectangular"))
      p.type = ParvolensType::rectangular;
    else if (*type == QLatin1String("angular"))
      p.type = ParvolensType::angular;
    else
      options.fail(QStringLiteral("--type is rectangular or angular, not \"%1\"").arg(*type));
  }
  p.blurRadius = float(options.takeNumber(QStringLiteral("blur"), p.blurRadius, 0, kStrongestBlur));
  if (const auto c = options.takePair(QStringLiteral("center"), QLatin1Char(','))) {
    if (options.checkRange(QStringLiteral("center"), c->first, -kFarthestCentre, kFarthestCentre) &&
        options.checkRange(QStringLiteral("center"), c->second, -kFarthestCentre, kFarthestCentre))
      p.center = QPointF(c->first, c->second);
  }
  p.width = float(options.takeNumber(QStringLiteral("width"), p.width, 0, kWidestBand));
  p.angle = float(options.takeNumber(QStringLiteral("angle"), p.angle, -kLargestAngle, kLargestAngle));
}

bool finishOptions(imagefilter::Options &options, int positionals, const char *usage) {
  QString error;
  const bool ok = options.finish(&error);
  if (!ok) std::fprintf(stderr, "%s\n", qPrintable(error));
  if (options.positionalCount() != positionals) {
    std::fprintf(stderr, "usage: imagefilter %s\n", usage);
    return false;
  }
  return ok;
}

}  // namespace

int runMiniature(imagefilter::Options &options) {
  ParvolensFilter filter;
  ParvolensParameters p = filter.parameters();
  takeMiniatureOptions(options, p);
  const int repeat = options.takeInt(QStringLiteral("repeat"), 0, 0, 1000000);
  const int prewarm = options.takeInt(QStringLiteral("prewarm"), 0, 0, 1);
  if (!finishOptions(options, 2, "miniature IN OUT [options]")) return 2;
  filter.setParameters(p);

  const platform::Image input = imagefilter::readPicture(options.positional(0), options.positional(1));
  if (input.isNull()) return 1;
  if (prewarm) {
    // What the photo screen does on a worker when a photo is opened, before any render.
    const double ms = imagefilter::medianMilliseconds(
        1, [&] { ParvolensFilter::prewarm(filter.parameters(), input); });
    std::printf("prewarm_ms=%.3f (before the first render, off its path)\n", ms);
  }
  platform::Image output;
  // The first run is the first render in the process (cold: buffers and tables are new).
  const imagefilter::Runs runs = imagefilter::timeRuns(repeat, [&] { output = filter.filterImage(input); });
  if (!imagefilter::writePicture(output, options.positional(1))) return 1;
  if (repeat > 0) {
    // The parts of the float path, which pictures with transparency take (an opaque picture's
    // rows are taken into linear light by the blur as it reads them, so its run has no separate
    // conversion to linear light): the conversions to and from linear light and the effect
    // between them; and the floor, a copy of the same float picture, measured in the same run.
    platform::FloatImage linear;
    const double toLinear = imagefilter::medianMilliseconds(repeat, [&] { linear = platform::toLinear(input); });
    const double applyOnly = imagefilter::medianMilliseconds(repeat, [&] { filter.apply(linear); });
    platform::Image back;
    const double fromLinear = imagefilter::medianMilliseconds(repeat, [&] { back = platform::fromLinear(linear); });
    platform::FloatImage copy(linear.width(), linear.height());
    const double floor = imagefilter::medianMilliseconds(repeat, [&] { bench_support::copyFloor(linear, copy); });
    const double megapixels = double(linear.width()) * linear.height() / 1e6;
    std::printf("picture=%dx%d runs=%d source=%s\n", linear.width(), linear.height(), repeat,
                platform::isOpaque(input.pixels()) ? "opaque, read as 8-bit rows" : "with transparency, float copy");
    std::printf("float_copy_floor_median_ms=%.3f\n", floor);
    std::printf("to_linear_median_ms=%.3f (%.3f ms per megapixel)\n", toLinear, toLinear / megapixels);
    std::printf("apply_median_ms=%.3f\n", applyOnly);
    std::printf("from_linear_median_ms=%.3f (%.3f ms per megapixel)\n", fromLinear, fromLinear / megapixels);
    std::printf("cold_ms=%.3f (%.2fx the warm median)\n", runs.first, runs.first / runs.median);
    std::printf("warm_vs_float_copy=%.2fx\n", runs.median / floor);
    imagefilter::printMedian(runs.median);
  }
  return 0;
}

int runMask(imagefilter::Options &options) {
  ParvolensFilter filter;
  ParvolensParameters p = filter.parameters();
  takeMiniatureOptions(options, p);
  const auto size = options.takePair(QStringLiteral("size"), QLatin1Char('x'));
  const int repeat = options.takeInt(QStringLiteral("repeat"), 0, 0, 1000000);
  if (!size)
    options.fail(QStringLiteral("--size WxH is required"));
  else if (options.checkRange(QStringLiteral("size"), size->first, 1, kLargestMask))
    options.checkRange(QStringLiteral("size"), size->second, 1, kLargestMask);
  if (!finishOptions(options, 1, "mask OUT --size WxH [miniature options]")) return 2;
  filter.setParameters(p);
  platform::Image output;
  const double median = imagefilter::medianMilliseconds(
      repeat, [&] { output = filter.generateGradientImage(QSizeF(size->first, size->second)); });
  if (QFileInfo(options.positional(0)).suffix().toLower() != QLatin1String("png"))
    std::fprintf(stderr, "note: only PNG keeps the mask, which is in the alpha channel\n");
  if (!imagefilter::writePicture(output, options.positional(0))) return 1;
  if (repeat > 0) imagefilter::printMedian(median);
  return 0;
}
