// videotool IN OUT [--trim START,END] [--look INDEX --intensity I]
//                  [--miniature --blur B --width W --angle A --type rectangular|angular]
//                  [--crop X,Y,W,H] [--rotate N] [--mirror h|v] [--preset P --crf C]
//                  [--codec-threads N]
//
// Exports a movie through the program's media layer with the given edits (in the order crop,
// rotate, mirror, look, miniature) and prints the progress, the encoder settings and, at the end,
// the wall time and the frames per second. --codec-threads N runs the decoder and the encoder on
// N threads each (like FFmpeg's -threads N on its input and output); the frames are still drawn
// on workers of their own.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "effects/ColorLookupFilter.h"
#include "effects/ParvolensFilter.h"
#include "platform/media/ExportSession.h"
#include "platform/media/FrameConvert.h"
#include "platform/system/Files.h"

using namespace platform::media;

namespace {

// The limits of the options: a trim within 100 hours, a blur at most as wide as the picture's
// shorter side (in thousandths of it), a band at most ten picture heights wide, an angle within
// a thousand radians.
constexpr double kLongestMovie = 100 * 3600;
constexpr double kStrongestBlur = 1000;
constexpr double kWidestBand = 10;
constexpr double kLargestAngle = 1000;

int usage(const char *why) {
  std::fprintf(stderr, "videotool: %s\n", why);
  std::fprintf(stderr,
               "usage: videotool IN OUT [--trim START,END] [--look INDEX --intensity I]\n"
               "       [--miniature --blur B --width W --angle A --type rectangular|angular]\n"
               "       [--crop X,Y,W,H] [--rotate N] [--mirror h|v] [--preset P --crf C]\n"
               "       [--codec-threads N]\n");
  return 2;
}

// Why a value lies outside what an option takes, or nothing when it is fine: a number that is
// not finite, or one outside from ... to.
std::optional<QString> outOfRange(const QString &option, double value, double from, double to) {
  if (std::isfinite(value) && value >= from && value <= to) return std::nullopt;
  return QStringLiteral("%1 takes a number from %2 to %3, not %4").arg(option).arg(from).arg(to).arg(value);
}

// Why a trim (start and end in seconds) cannot be used, or nothing when it can.
std::optional<QString> badTrim(const std::vector<double> &t) {
  if (auto why = outOfRange("--trim START", t[0], 0, kLongestMovie)) return why;
  if (auto why = outOfRange("--trim END", t[1], 0, kLongestMovie)) return why;
  if (!(t[1] > t[0])) return QStringLiteral("--trim START,END must end after it starts");
  return std::nullopt;
}

// Why a crop rectangle (normalised to the picture: left, top, width, height) cannot be used on a
// picture of the given size, or nothing when it can: it must lie inside the picture, so that the
// crop never makes the picture larger, and keep at least 2 x 2 pixels.
std::optional<QString> badCrop(const std::vector<double> &c, QSize picture) {
  for (double v : c)
    if (!std::isfinite(v)) return QStringLiteral("--crop takes four finite numbers X,Y,W,H");
  if (c[0] < 0 || c[1] < 0 || c[2] <= 0 || c[3] <= 0 || c[0] + c[2] > 1 || c[1] + c[3] > 1)
    return QStringLiteral("--crop X,Y,W,H must lie inside the picture: X, Y from 0, W, H above 0, X + W and Y + H "
                          "at most 1");
  if (c[2] * picture.width() < 2 || c[3] * picture.height() < 2)
    return QStringLiteral("--crop leaves less than 2 x 2 pixels of the %1 x %2 picture")
        .arg(picture.width())
        .arg(picture.height());
  return std::nullopt;
}

std::optional<std::vector<double>> numbers(const QString &text, int count) {
  const QStringList parts = text.split(',');
  if (parts.size() != count) return std::nullopt;
  std::vector<double> values;
  for (const QString &part : parts) {
    bool ok = false;
    values.push_back(part.toDouble(&ok));
    if (!ok) return std::nullopt;
  }
  return values;
}

// The stop signal received (SIGINT or SIGTERM), 0 while none came.
volatile std::sig_atomic_t stopSignal = 0;
extern "C" void onStopSignal(int signal) { stopSignal = signal; }

// One step of the per-frame work, and what it does to the picture's size.
struct Step {
  std::function<QImage(const QImage &)> apply;
  std::function<QSizeF(QSizeF)> size;
};

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() < 2) return usage("an input and an output movie are needed");
  const QString input = args[0], output = args[1];
  // The same file by device and inode: a hard or symbolic link to the input is the input.
  if (QFileInfo(input).absoluteFilePath() == QFileInfo(output).absoluteFilePath() ||
      platform::files::sameFile(input, output))
    return usage("the output must not be the input");

  std::optional<std::vector<double>> trim, crop;
  std::optional<int> look, rotate;
  double intensity = 1.0;
  bool miniature = false;
  double blur = ParvolensFilter::DEFAULT_BLUR, width = ParvolensFilter::DEFAULT_WIDTH, angle = ParvolensFilter::DEFAULT_ANGLE;
  QString type = "rectangular", mirror;
  ExportSession::Quality quality = ExportSession::defaultQuality();
  int codecThreads = 0;
  for (int i = 2; i < args.size(); ++i) {
    const QString &a = args[i];
    auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
    bool ok = true;
    std::optional<QString> range;  // why the value is out of range
    if (a == "--trim") {
      trim = numbers(value(), 2);
      ok = trim.has_value();
      if (ok) range = badTrim(*trim);
    } else if (a == "--look") {
      look = value().toInt(&ok);
    } else if (a == "--intensity") {
      intensity = value().toDouble(&ok);
      if (ok) range = outOfRange(a, intensity, 0, 1);
    } else if (a == "--miniature") {
      miniature = true;
    } else if (a == "--blur") {
      blur = value().toDouble(&ok);
      if (ok) range = outOfRange(a, blur, 0, kStrongestBlur);
    } else if (a == "--width") {
      width = value().toDouble(&ok);
      if (ok) range = outOfRange(a, width, 0, kWidestBand);
    } else if (a == "--angle") {
      angle = value().toDouble(&ok);
      if (ok) range = outOfRange(a, angle, -kLargestAngle, kLargestAngle);
    } else if (a == "--type") {
      type = value();
      ok = type == "rectangular" || type == "angular";
    } else if (a == "--crop") {
      crop = numbers(value(), 4);
      ok = crop.has_value();
    } else if (a == "--rotate") {
      rotate = value().toInt(&ok);
    } else if (a == "--mirror") {
      mirror = value();
      ok = mirror == "h" || mirror == "v";
    } else if (a == "--preset") {
      quality.preset = value();
      ok = !quality.preset.isEmpty();
    } else if (a == "--crf") {
      quality.crf = value().toInt(&ok);
      if (ok) range = outOfRange(a, quality.crf, 0, 51);
    } else if (a == "--codec-threads") {
      codecThreads = value().toInt(&ok);
      if (ok) range = outOfRange(a, codecThreads, 1, 256);
    } else {
      return usage(qPrintable("unknown option " + a));
    }
    if (!ok) return usage(qPrintable("bad value for " + a));
    if (range) return usage(qPrintable(*range));
  }
  if (look && (*look < 0 || *look >= ColorLookupFilter::cubeNames().size())) return usage("no such look");

  AssetPtr asset = Asset::load(input);
  if (!asset->isReadable()) {
    std::fprintf(stderr, "videotool: %s\n", qPrintable(asset->error()));
    return 1;
  }
  if (trim && Time::fromSeconds((*trim)[0]) >= asset->duration())
    return usage(qPrintable(QStringLiteral("--trim starts at %1 s, not before the movie's end at %2 s")
                                .arg((*trim)[0])
                                .arg(asset->duration().seconds())));
  if (crop) {
    if (const auto why = badCrop(*crop, asset->uprightVideoSize())) return usage(qPrintable(*why));
  }
  if (trim) {
    MutableComposition composition;
    const TimeRange range{Time::fromSeconds((*trim)[0]), Time::fromSeconds((*trim)[1] - (*trim)[0])};
    for (MediaType type : {MediaType::Video, MediaType::Audio}) {
      const AssetTrack *track = asset->firstTrack(type);
      if (!track) continue;
      const int id = composition.addMutableTrack(type);
      QString why;
      if (!composition.insertTimeRange(id, range, *track, Time::zero(), &why)) {
        std::fprintf(stderr, "videotool: cannot trim: %s\n", qPrintable(why));
        return 1;
      }
      if (type == MediaType::Video) composition.setPreferredTransform(id, track->preferredTransform);
    }
    asset = composition.asset();
  }

  std::vector<Step> steps;
  // The same cut and turns as data while no step draws more, so that the export can make them
  // on the stored pixels as the application's crop and rotate tools let it.
  std::optional<VideoGeometry> geometry = VideoGeometry{};
  if (crop) {
    const QSize s = asset->uprightVideoSize();
    const auto &c = *crop;
    // Normalised from the top-left, to pixels from the bottom-left as frames use them.
    const QRectF pixels(c[0] * s.width(), (1 - c[1] - c[3]) * s.height(), c[2] * s.width(), c[3] * s.height());
    steps.push_back({[pixels](const QImage &f) { return cropBottomLeft(f, pixels); },
                     [pixels](QSizeF) { return pixels.size(); }});
    // Rounded as cropBottomLeft rounds it.
    geometry->crop = QRect(int(std::lround(pixels.x())), int(std::lround(pixels.y())),
                           int(std::lround(pixels.width())), int(std::lround(pixels.height())))
                         .intersected(QRect(QPoint(0, 0), s));
  }
  if (rotate && (*rotate % 4 + 4) % 4 != 0) {
    const int turns = (*rotate % 4 + 4) % 4;  // quarter turns to the right
    const Transform t = turns == 1 ? Transform{0, 1, -1, 0, 0, 0}
                                   : (turns == 2 ? Transform{-1, 0, 0, -1, 0, 0} : Transform{0, -1, 1, 0, 0, 0});
    const Orientation o = Orientation::fromTransform(t);
    steps.push_back({[o](const QImage &f) { return reoriented(f, o); },
                     [o](QSizeF s) { return o.swapsSides() ? s.transposed() : s; }});
    geometry->orientation = followedBy(geometry->orientation, o);
  }
  if (!mirror.isEmpty()) {
    const Orientation o = Orientation::fromTransform(mirror == "h" ? Transform{-1, 0, 0, 1, 0, 0} : Transform{1, 0, 0, -1, 0, 0});
    steps.push_back({[o](const QImage &f) { return reoriented(f, o); }, [](QSizeF s) { return s; }});
    geometry->orientation = followedBy(geometry->orientation, o);
  }
  std::shared_ptr<ColorLookupFilter> lookFilter;
  if (look && *look > 0) {
    geometry.reset();
    lookFilter = std::make_shared<ColorLookupFilter>();
    lookFilter->setCurrentFilterIndex(*look);
    lookFilter->setIntensity(intensity);
    if (!ColorLookupFilter::fetchCube(ColorLookupFilter::cubeNames().at(*look)))
      std::fprintf(stderr, "videotool: the look's table cannot be read; frames stay unchanged\n");
    steps.push_back({[lookFilter](const QImage &f) {
                       return lookFilter->filterVideoFrame(VideoFrameRequest{f, Time(), f.size()});
                     },
                     [](QSizeF s) { return s; }});
  }
  std::shared_ptr<ParvolensFilter> miniatureFilter;
  if (miniature) {
    geometry.reset();
    miniatureFilter = std::make_shared<ParvolensFilter>();
    miniatureFilter->setType(type == "angular" ? ParvolensType::angular : ParvolensType::rectangular);
    miniatureFilter->setBlurRadius(float(blur));
    miniatureFilter->setWidth(float(width));
    miniatureFilter->setAngle(float(angle));
    steps.push_back({[miniatureFilter](const QImage &f) {
                       return miniatureFilter->filterVideoFrame(VideoFrameRequest{f, Time(), f.size()});
                     },
                     [](QSizeF s) { return s; }});
  }

  ExportSession session(asset);
  session.outputPath = output;
  session.quality = quality;
  session.codecThreads = codecThreads;
  if (!steps.empty()) {
    auto composition = VideoComposition::withAsset(asset, [steps](const VideoFrameRequest &request) {
      QImage frame = request.sourceImage;
      for (const Step &step : steps) {
        frame = step.apply(frame);
        if (frame.isNull()) break;
      }
      return frame;
    });
    QSizeF size = composition->renderSize;
    for (const Step &step : steps) size = step.size(size);
    composition->renderSize = size;
    if (geometry) composition->geometry = [g = *geometry] { return g; };
    // A look alone is a change of colours, which the export makes on its way to the encoder as
    // the application's look tool lets it.
    if (lookFilter && steps.size() == 1) composition->colorChange = [lookFilter] { return lookFilter->videoRecolor(); };
    session.videoComposition = composition;
  }

  std::printf("encoder=libx264 preset=%s crf=%d audio=aac bitrate=%d\n", qPrintable(quality.preset), quality.crf,
              quality.audioBitRate);
  std::fflush(stdout);
  QElapsedTimer clock;
  clock.start();
  // The completion wakes the progress loop at once, so that the time measured ends with the
  // export and not at the loop's next look.
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
  // Ctrl+C and SIGTERM cancel the export like the application's cancel: the partial movie is
  // removed and a file that was at the output path before stays as it was.
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
  session.exportAsynchronously([&] {
    std::lock_guard lock(doneMutex);
    done = true;
    doneChanged.notify_all();
  });
  int lastShown = -1;
  for (;;) {
    {
      std::lock_guard lock(doneMutex);
      if (done) break;
    }
    if (stopSignal != 0) session.cancelExport();
    const int percent = int(session.progress() * 100);
    if (percent != lastShown) {
      std::printf("progress %3d%%\n", percent);
      std::fflush(stdout);
      lastShown = percent;
    }
    std::unique_lock lock(doneMutex);
    doneChanged.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; });
  }
  const double seconds = clock.elapsed() / 1000.0;
  if (session.status() == ExportSession::Status::Cancelled) {
    std::fprintf(stderr, "videotool: export cancelled\n");
    return 128 + (stopSignal != 0 ? int(stopSignal) : SIGINT);
  }
  if (session.status() != ExportSession::Status::Completed) {
    std::fprintf(stderr, "videotool: export failed: %s\n", qPrintable(session.error()));
    return 1;
  }
  std::printf("progress 100%%\n");
  const int frames = session.framesWritten();
  std::printf("wall=%.2f s frames=%d fps=%.1f\n", seconds, frames, seconds > 0 ? frames / seconds : 0.0);
  return 0;
}
