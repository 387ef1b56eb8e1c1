// The tools refuse options outside what they can use, with a message naming the option, before
// any work starts and without writing anything.
#include "platform/media/Asset.h"
#include "support/MovieFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// The outcome of one run. exitCode stays -1 when the tool timed out and is -2 when it crashed;
// errors holds standard error, or a note about the timeout.
struct ToolRun {
  int exitCode = -1;
  QString errors;
};

ToolRun run(const QString &program, const QStringList &arguments) {
  QProcess process;
  process.start(program, arguments);
  ToolRun result;
  // Generous: a refused option answers at once, an accepted one exports a small movie.
  if (!process.waitForFinished(300000)) {
    // A tool still running after five minutes is killed and waited for, so no process outlives the
    // test.
    process.kill();
    process.waitForFinished();
    result.errors = QStringLiteral("did not finish");
    return result;
  }
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  result.errors = QString::fromLocal8Bit(process.readAllStandardError());
  return result;
}

// One refused command line and the option its message must name.
struct Refusal {
  QStringList options;
  const char *named;  // what the message must name
};

class ImageFilterOptions : public ::testing::Test {
 protected:
  // A 24 by 16 picture with varying colors, saved as in.png in the test's own folder.
  void SetUp() override {
    QImage picture(24, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x) picture.setPixel(x, y, qRgb(10 * x, 15 * y, 128));
    input_ = dir_.filePath("in.png");
    ASSERT_TRUE(picture.save(input_));
  }
  QTemporaryDir dir_;
  QString input_;
};

TEST_F(ImageFilterOptions, RefusesNonFiniteAndAbsurdValues) {
  // Every case must end with status 2, name its option and leave no output file. The "1e6" and
  // "1e9" blur, the "1.5" intensity and the "1e9" mask side test the upper bounds; the other cases
  // are non-finite or negative.
  const Refusal cases[] = {
      {{"miniature", "IN", "OUT", "--blur", "inf"}, "--blur"},
      {{"miniature", "IN", "OUT", "--blur", "1e6"}, "--blur"},
      {{"miniature", "IN", "OUT", "--blur", "1e9"}, "--blur"},
      {{"miniature", "IN", "OUT", "--blur", "nan"}, "--blur"},
      {{"miniature", "IN", "OUT", "--blur", "-1"}, "--blur"},
      {{"miniature", "IN", "OUT", "--width", "nan"}, "--width"},
      {{"miniature", "IN", "OUT", "--angle", "-inf"}, "--angle"},
      {{"miniature", "IN", "OUT", "--center", "nan,0.5"}, "--center"},
      {{"miniature", "IN", "OUT", "--center", "0.5,1e300"}, "--center"},
      {{"miniature", "IN", "OUT", "--threads", "-3"}, "--threads"},
      {{"look", "IN", "OUT", "--index", "3", "--intensity", "nan"}, "--intensity"},
      {{"look", "IN", "OUT", "--index", "3", "--intensity", "inf"}, "--intensity"},
      {{"look", "IN", "OUT", "--index", "3", "--intensity", "1.5"}, "--intensity"},
      {{"mask", "OUT", "--size", "1e9x10"}, "--size"},
      {{"mask", "OUT", "--size", "nanx10"}, "--size"},
  };
  const QString output = dir_.filePath("out.png");
  for (const Refusal &c : cases) {
    QStringList arguments = c.options;
    arguments.replaceInStrings(QRegularExpression("^IN$"), input_);
    arguments.replaceInStrings(QRegularExpression("^OUT$"), output);
    const ToolRun r = run(IMAGEFILTER_PATH, arguments);
    EXPECT_EQ(r.exitCode, 2) << qPrintable(c.options.join(' ')) << ": " << qPrintable(r.errors);
    EXPECT_TRUE(r.errors.contains(c.named)) << qPrintable(c.options.join(' ')) << ": " << qPrintable(r.errors);
    // The same output path serves every case, so any case that did write a file would show up
    // here.
    EXPECT_FALSE(QFileInfo::exists(output)) << qPrintable(c.options.join(' '));
  }
}

TEST_F(ImageFilterOptions, TakesValuesWithinTheRanges) {
  const QString output = dir_.filePath("out.png");
  // Values near the edges are still accepted: a blur of 1000 (while 1e6 is refused), a center
  // outside 0..1, a zero width and a negative angle. The result keeps the input's 24 by 16 size.
  const ToolRun r = run(IMAGEFILTER_PATH, {"miniature", input_, output, "--blur", "1000", "--center", "-2,3", "--width",
                                       "0", "--angle", "-7"});
  ASSERT_EQ(r.exitCode, 0) << qPrintable(r.errors);
  EXPECT_EQ(QImage(output).size(), QSize(24, 16));
}

class VideoToolOptions : public ::testing::Test {
 protected:
  // All calls share one 64 by 36, 15-frame silent movie, which moviePath makes once and reuses in
  // every test and every loop round.
  static QString movie() {
    testing_support::movies::MovieRecipe recipe;
    recipe.size = QSize(64, 36);
    recipe.frames = 15;
    recipe.audio = false;
    return testing_support::moviePath("small", recipe);
  }
  QTemporaryDir dir_;
};

// These cases run on the shared movie; the "5,6" trim relies on that movie being shorter than 5 s.
TEST_F(VideoToolOptions, RefusesNonFiniteAndAbsurdValues) {
  const Refusal cases[] = {
      {{"--crop", "0,0,10,10"}, "--crop"},          // would blow the picture up a hundred times
      {{"--crop", "nan,0,0.5,0.5"}, "--crop"},
      {{"--crop", "0.5,0.5,0.6,0.2"}, "--crop"},    // reaches beyond the right edge
      {{"--crop", "0,0,0.01,0.5"}, "--crop"},       // less than 2 pixels wide
      {{"--trim", "0,1.5e16"}, "--trim"},
      {{"--trim", "nan,1"}, "--trim"},
      {{"--trim", "-1,0.2"}, "--trim"},
      {{"--trim", "5,6"}, "--trim"},                // starts after the movie's end
      {{"--miniature", "--blur", "inf"}, "--blur"},
      {{"--miniature", "--blur", "1e6"}, "--blur"},
      {{"--miniature", "--blur", "1e9"}, "--blur"},
      {{"--miniature", "--width", "nan"}, "--width"},
      {{"--look", "3", "--intensity", "nan"}, "--intensity"},
      {{"--look", "3", "--intensity", "inf"}, "--intensity"},
      {{"--crf", "99"}, "--crf"},
  };
  const QString output = dir_.filePath("out.mov");
  for (const Refusal &c : cases) {
    // Each case passes the movie and the output path first, then its options.
    const ToolRun r = run(VIDEOTOOL_PATH, QStringList{movie(), output} + c.options);
    EXPECT_EQ(r.exitCode, 2) << qPrintable(c.options.join(' ')) << ": " << qPrintable(r.errors);
    EXPECT_TRUE(r.errors.contains(c.named)) << qPrintable(c.options.join(' ')) << ": " << qPrintable(r.errors);
    EXPECT_FALSE(QFileInfo::exists(output)) << qPrintable(c.options.join(' '));
  }
}

// A crop inside the picture and a trim reaching past the movie's end are used: the trim ends
// with the movie.
TEST_F(VideoToolOptions, TakesACropInsideThePictureAndATrimPastTheEnd) {
  const QString output = dir_.filePath("out.mov");
  // Going by the refused cases, a crop is x,y,width,height in fractions of the picture, and a trim
  // is start,end.
  const ToolRun r = run(VIDEOTOOL_PATH, {movie(), output, "--crop", "0.25,0.25,0.5,0.5", "--trim", "0.2,90"});
  ASSERT_EQ(r.exitCode, 0) << qPrintable(r.errors);
  const platform::media::AssetPtr result = platform::media::Asset::load(output);
  ASSERT_TRUE(result->isReadable()) << qPrintable(result->error());
  // A centered half-size crop of 64 by 36 gives 32 by 18.
  EXPECT_EQ(result->uprightVideoSize(), QSize(32, 18));
  // 0.3 s is expected: the trim runs from 0.2 s to the movie's end, since 90 lies past it.
  EXPECT_NEAR(result->duration().seconds(), 0.3, 0.05);
}

}  // namespace
