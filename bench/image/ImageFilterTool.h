#pragma once

// Shared pieces of the imagefilter tool: option reading, picture files and timing.
#include "platform/image/Image.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace imagefilter {

// The options of one subcommand, read from its arguments: positional arguments in order and
// "--name value" pairs. Every option must be taken (take*) before finish() reports the unknown.
class Options {
 public:
  explicit Options(const QStringList &arguments);

  QString positional(int index) const;
  int positionalCount() const { return int(positional_.size()); }
  // The value of --name, if given; a flag given twice keeps the last value.
  std::optional<QString> take(const QString &name);
  // Numbers; on a malformed value records an error and returns the fallback.
  double takeNumber(const QString &name, double fallback);
  int takeInt(const QString &name, int fallback);
  // The same, refusing (as an error, giving the fallback) a value that is not finite or lies
  // outside from ... to.
  double takeNumber(const QString &name, double fallback, double from, double to);
  int takeInt(const QString &name, int fallback, int from, int to);
  // Records an error naming the option when value is not finite or lies outside from ... to;
  // true when it is within.
  bool checkRange(const QString &name, double value, double from, double to);
  // "X,Y" and "WxH".
  std::optional<std::pair<double, double>> takePair(const QString &name, QChar separator);

  // Reports malformed values and options nobody took; true when all is well.
  bool finish(QString *error);
  void fail(const QString &message);

 private:
  QStringList positional_;
  QList<std::pair<QString, QString>> named_;
  QStringList errors_;
};

// Reads a picture, or prints why not and returns a null one. With an output, refuses (as a null
// picture) an input that is that output file, so that writing the result cannot destroy it.
platform::Image readPicture(const QString &path, const QString &output = {});
// Writes PNG or JPEG by the extension; prints why not and returns false on failure.
bool writePicture(const platform::Image &image, const QString &path);

// Runs fn repeat times (at least once): the milliseconds of the first run (cold: the first in the
// process, or the first after other work) and the median of all runs.
struct Runs {
  double first = 0;
  double median = 0;
};
Runs timeRuns(int repeat, const std::function<void()> &fn);
// The median alone.
double medianMilliseconds(int repeat, const std::function<void()> &fn);
// Prints the timing lines; the last one is "median_ms=<number>".
void printMedian(double milliseconds);

}  // namespace imagefilter

// The subcommands, each in a file of its own; the table is in ImageFilterTool.cpp.
int runMiniature(imagefilter::Options &options);
int runMask(imagefilter::Options &options);
int runLook(imagefilter::Options &options);
