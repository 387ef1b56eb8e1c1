// imagefilter: applies the program's filters to picture files, to measure and compare them.
//
//   imagefilter miniature IN OUT [--type rectangular|angular] [--blur B] [--center X,Y]
//                                [--width W] [--angle A] [--repeat N]
//   imagefilter mask OUT --size WxH [miniature options]
//   imagefilter look IN OUT --index K [--intensity I] [--repeat N]
//
// Every subcommand also takes --threads N (1 measures on one thread; default: all of them).
// The output is PNG or JPEG by its extension. With --repeat N the filter runs N times and the
// median milliseconds of one run are printed, file reading and writing excluded; the last line
// is "median_ms=<number>".
#include "ImageFilterTool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include "platform/system/Files.h"

#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace imagefilter {

// Each "--name" takes the next argument as its value even if that also starts with "--", so
// "in.png --blur 6 out.png" gives positionals in.png and out.png and the pair (blur, 6). A
// trailing "--name" with no value is recorded as an error.
Options::Options(const QStringList &arguments) {
  for (int i = 0; i < arguments.size(); ++i) {
    const QString &a = arguments[i];
    if (a.startsWith(QLatin1String("--"))) {
      if (i + 1 >= arguments.size()) {
        errors_ << QStringLiteral("%1 needs a value").arg(a);
        break;
      }
      // Stored without the dashes and in order; repeats are kept here and resolved by take().
      named_.append({a.mid(2), arguments[i + 1]});
      ++i;
    } else {
      positional_ << a;
    }
  }
}

// An index past the end gives an empty string, which the callers' positionalCount() checks guard
// against.
QString Options::positional(int index) const { return index < positional_.size() ? positional_[index] : QString(); }

// Scans from the end, so the first match kept is the last one given ("--blur 6 --blur 9" gives 9).
// Every entry of that name is removed, so a second take() returns nothing and finish() does not
// call the option unknown.
std::optional<QString> Options::take(const QString &name) {
  std::optional<QString> value;
  for (int i = named_.size() - 1; i >= 0; --i) {
    if (named_[i].first != name) continue;
    if (!value) value = named_[i].second;
    named_.removeAt(i);
  }
  return value;
}

// An absent option gives the fallback with no error; only a value that does not parse records one.
double Options::takeNumber(const QString &name, double fallback) {
  const auto v = take(name);
  if (!v) return fallback;
  bool ok = false;
  const double d = v->toDouble(&ok);
  if (!ok) {
    fail(QStringLiteral("--%1 takes a number, not \"%2\"").arg(name, *v));
    return fallback;
  }
  return d;
}

int Options::takeInt(const QString &name, int fallback) {
  const auto v = take(name);
  if (!v) return fallback;
  bool ok = false;
  const int i = v->toInt(&ok);
  if (!ok) {
    fail(QStringLiteral("--%1 takes a whole number, not \"%2\"").arg(name, *v));
    return fallback;
  }
  return i;
}

// Both bounds are inclusive, so --repeat 0 passes a range of 0 to 1000000.
bool Options::checkRange(const QString &name, double value, double from, double to) {
  if (std::isfinite(value) && value >= from && value <= to) return true;
  fail(QStringLiteral("--%1 takes a number from %2 to %3, not %4").arg(name).arg(from).arg(to).arg(value));
  return false;
}

// The fallback is checked too, so it must lie within from..to, or even an absent option becomes an
// error.
double Options::takeNumber(const QString &name, double fallback, double from, double to) {
  const double d = takeNumber(name, fallback);
  return checkRange(name, d, from, to) ? d : fallback;
}

int Options::takeInt(const QString &name, int fallback, int from, int to) {
  const int i = takeInt(name, fallback);
  return checkRange(name, i, from, to) ? i : fallback;
}

// "1920x1080" split on 'x' gives (1920, 1080); "1,2,3" has three parts and an empty part does not
// parse, so both are errors.
std::optional<std::pair<double, double>> Options::takePair(const QString &name, QChar separator) {
  const auto v = take(name);
  if (!v) return std::nullopt;
  const QStringList parts = v->split(separator);
  bool ok1 = false, ok2 = false;
  if (parts.size() == 2) {
    const double a = parts[0].toDouble(&ok1), b = parts[1].toDouble(&ok2);
    if (ok1 && ok2) return std::make_pair(a, b);
  }
  fail(QStringLiteral("--%1 takes two numbers as A%2B, not \"%3\"").arg(name, QString(separator), *v));
  return std::nullopt;
}

void Options::fail(const QString &message) { errors_ << message; }

// Any option still in named_ was taken by no subcommand. Clearing the list keeps a second call
// from repeating those errors. error is written only when something failed.
bool Options::finish(QString *error) {
  for (const auto &n : named_) errors_ << QStringLiteral("unknown option --%1").arg(n.first);
  named_.clear();
  if (errors_.isEmpty()) return true;
  *error = errors_.join(QLatin1Char('\n'));
  return false;
}

// An empty output skips the check. Absolute paths are compared first, and then sameFile catches
// links. A refusal and a read failure both print a message and give a null picture.
platform::Image readPicture(const QString &path, const QString &output) {
  // The same file by device and inode: a hard or symbolic link to the input is the input.
  if (!output.isEmpty() && (QFileInfo(path).absoluteFilePath() == QFileInfo(output).absoluteFilePath() ||
                            platform::files::sameFile(path, output))) {
    std::fprintf(stderr, "The picture \"%s\" cannot be written over the picture it is made from\n",
                 qPrintable(QFileInfo(output).fileName()));
    return {};
  }
  QString error;
  platform::Image image = platform::Image::fromFile(path, &error);
  if (image.isNull()) std::fprintf(stderr, "%s\n", qPrintable(error));
  return image;
}

bool writePicture(const platform::Image &image, const QString &path) {
  QString error;
  if (image.writeToFile(path, 0.9, &error)) return true;
  std::fprintf(stderr, "%s\n", qPrintable(error));
  return false;
}

double medianMilliseconds(int repeat, const std::function<void()> &fn) { return timeRuns(repeat, fn).median; }

// Runs at least once even for a repeat of 0, so front() always has a value. first is taken before
// the sort, which reorders the times. With 3, 4, 5, 8 the median is (4+5)/2 = 4.5; with an odd
// count it is the middle value.
Runs timeRuns(int repeat, const std::function<void()> &fn) {
  std::vector<double> times;
  for (int i = 0; i < std::max(1, repeat); ++i) {
    QElapsedTimer timer;
    timer.start();
    fn();
    times.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  Runs runs;
  runs.first = times.front();
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  runs.median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  return runs;
}

void printMedian(double milliseconds) { std::printf("median_ms=%.3f\n", milliseconds); }

}  // namespace imagefilter

namespace {

// One table entry: the name is matched against the first argument, run receives the remaining
// options, and usage is printed by printUsage.
struct Subcommand {
  const char *name;
  int (*run)(imagefilter::Options &);
  const char *usage;
};

const Subcommand kSubcommands[] = {
    {"miniature", &runMiniature,
     "miniature IN OUT [--type rectangular|angular] [--blur B] [--center X,Y] [--width W] [--angle A] "
     "[--repeat N] [--prewarm 1]"},
    {"mask", &runMask, "mask OUT --size WxH [miniature options]"},
    {"look", &runLook, "look IN OUT --index K [--intensity I] [--repeat N]"},
};

void printUsage() {
  std::fprintf(stderr, "usage:\n");
  for (const Subcommand &s : kSubcommands) std::fprintf(stderr, "  imagefilter %s\n", s.usage);
  std::fprintf(stderr, "every subcommand also takes --threads N (default: all)\n");
}

}  // namespace

// Returns 2 for no arguments or an unknown subcommand, and otherwise whatever the subcommand
// returns.
int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);  // for Qt's image format plugins
  QStringList arguments = QCoreApplication::arguments().mid(1);
  if (arguments.isEmpty()) {
    printUsage();
    return 2;
  }
  // The subcommand name is removed here, so Options sees only that subcommand's own arguments.
  const QString name = arguments.takeFirst();
  for (const Subcommand &s : kSubcommands) {
    if (name != QLatin1String(s.name)) continue;
    imagefilter::Options options(arguments);
    // Taken here so the subcommand's finish() does not report it as unknown. Absent or 0 means no
    // limit; a value outside 0..4096 records an error that finish() reports later.
    const int threads = options.takeInt(QStringLiteral("threads"), 0, 0, 4096);
    std::unique_ptr<tbb::global_control> control;
    if (threads > 0)
      control = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, size_t(threads));
    // control stays alive until run returns, so the thread limit holds for the whole subcommand.
    return s.run(options);
  }
  std::fprintf(stderr, "unknown subcommand \"%s\"\n", qPrintable(name));
  printUsage();
  return 2;
}
