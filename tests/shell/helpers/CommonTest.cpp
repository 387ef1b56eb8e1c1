/*
 * Checks the shell's helper functions: duration text, alpha on colours, image cropping,
 * orientation, tinting, circle drawing and flattening, writing temporary files, the press pulse on
 * widgets, and removeObject. numbered() builds test pictures from their coordinates, and
 * uprightPosition is the reference for where each stored pixel must land in every orientation.
 * Pixel identity is checked through QImage cache keys: an equal key means the very same pixels
 * were handed back, not a copy. The temporary-file tests check names, that files are newly created
 * and never written through a link, that names cannot lead out of the folder, and that a failed
 * write gives a reason and leaves no file behind.
 */
#include "shell/Common.h"

#include "platform/system/System.h"
#include "platform/ui/Animation.h"

#include "support/FullDisk.h"
#include "support/TestSupport.h"
#include "support/Orientations.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <array>
#include <optional>

using platform::Image;
using platform::ImageOrientation;

namespace {

TEST(Common, DurationTexts) {
  // Seconds round to the nearest whole second before formatting, so 59.5 becomes 01:00 and 3599.6
  // reaches an hour and shows 01:00:00. The hour field appears only from 3600 seconds.
  const std::vector<std::pair<float, const char *>> cases = {
      {0, "00:00"},       {59.4f, "00:59"},   {59.5f, "01:00"},       {61, "01:01"},
      {3599, "59:59"},    {3599.6f, "01:00:00"}, {3600, "01:00:00"}, {3725, "01:02:05"},
      {36000, "10:00:00"}, {0.49f, "00:00"},
  };
  for (const auto &[seconds, text] : cases) EXPECT_EQ(formatDuration(seconds), QString(text)) << seconds;
  // A NaN duration shows as zero rather than as garbage text.
  EXPECT_EQ(formatDuration(std::nanf("")), QStringLiteral("00:00"));
}

TEST(Common, AlphaOfAClearColourStaysClear) {
  const QColor half = withAlphaKeepingClear(QColor(10, 20, 30), 0.5);
  // The RGB part is compared with the alpha masked off, so only the alpha may change.
  EXPECT_EQ(half.rgb() & 0xffffff, QColor(10, 20, 30).rgb() & 0xffffff);
  EXPECT_NEAR(half.alphaF(), 0.5, 1e-3);
  EXPECT_EQ(withAlphaKeepingClear(QColor(Qt::transparent), 0.5).alpha(), 0);
  // Only a colour that is fully clear stays clear; one with some alpha (100) still takes the new
  // alpha.
  EXPECT_NEAR(withAlphaKeepingClear(QColor(0, 0, 0, 100), 0.6).alphaF(), 0.6, 1e-3);
}

// A picture whose every pixel is different, so any misplaced pixel shows.
QImage numbered(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 10, y * 10, 100 + x + y * w));
  return image;
}

TEST(Common, SquareCropIsCentredOnTheLongerSideOfTheStoredPixels) {
  const QImage wide = numbered(30, 20);
  // 30 x 20 stored pixels crop to the middle 20 columns, starting at (30 - 20) / 2 = 5. The Right
  // orientation does not change which side counts as longer.
  const Image cropped = squareCropped(Image(wide, ImageOrientation::Right, 2.0));
  EXPECT_EQ(cropped.pixelSize(), QSize(20, 20));
  EXPECT_EQ(cropped.pixels(), wide.copy(5, 0, 20, 20));
  EXPECT_EQ(cropped.orientation(), ImageOrientation::Right);
  EXPECT_EQ(cropped.scale(), 2.0);

  const QImage tall = numbered(20, 30);
  // A tall picture crops rows instead: (30 - 20) / 2 = 5 gives rows 5 to 24.
  EXPECT_EQ(squareCropped(Image(tall)).pixels(), tall.copy(0, 5, 20, 20));
  const QImage square = numbered(7, 7);
  EXPECT_EQ(squareCropped(Image(square)).pixels(), square);
}

// Where stored pixel (x, y) of a w x h picture lands when the picture is shown upright, for each
// orientation as photo files define them.
QPoint uprightPosition(ImageOrientation o, int x, int y, int w, int h) {
  // Example: for Right with w = 4 and h = 3, stored (0, 0) lands at (2, 0), so the top-left stored
  // pixel becomes the top-right of a picture 3 wide.
  switch (o) {
    case ImageOrientation::Up: return {x, y};
    case ImageOrientation::Down: return {w - 1 - x, h - 1 - y};
    case ImageOrientation::Left: return {y, w - 1 - x};           // shown turned a quarter counter-clockwise
    case ImageOrientation::Right: return {h - 1 - y, x};          // shown turned a quarter clockwise
    case ImageOrientation::UpMirrored: return {w - 1 - x, y};
    case ImageOrientation::DownMirrored: return {x, h - 1 - y};
    case ImageOrientation::LeftMirrored: return {y, x};           // transposed
    case ImageOrientation::RightMirrored: return {h - 1 - y, w - 1 - x};
  }
  // Reached only for a value that matches no enumerator.
  return {};
}

class FixedOrientation : public ::testing::TestWithParam<ImageOrientation> {};

TEST_P(FixedOrientation, TurnsEveryPixelUpright) {
  const ImageOrientation o = GetParam();
  const int w = 4, h = 3;
  const QImage stored = numbered(w, h);
  const Image fixed = fixedOrientation(Image(stored, o, 1.0));
  EXPECT_EQ(fixed.orientation(), ImageOrientation::Up);
  const bool swaps = platform::orientationSwapsSides(o);
  // The four orientations that turn a quarter swap width and height, giving h x w.
  ASSERT_EQ(fixed.pixelSize(), swaps ? QSize(h, w) : QSize(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QPoint p = uprightPosition(o, x, y, w, h);
      EXPECT_EQ(fixed.pixels().pixel(p), stored.pixel(x, y)) << "stored " << x << "," << y;
    }
}

// Runs the test once for each orientation listed in kAllOrientations.
INSTANTIATE_TEST_SUITE_P(Common, FixedOrientation, ::testing::ValuesIn(testing_support::kAllOrientations));

TEST(Common, FixedOrientationOfAnUprightPictureIsThePictureItselfAndKeepsResolution) {
  const QImage stored = numbered(8, 6);
  const Image up(stored, ImageOrientation::Up, 2.0);
  // An equal cache key shows that an upright picture is returned without copying.
  EXPECT_EQ(fixedOrientation(up).pixels().cacheKey(), stored.cacheKey());

  // A portrait photo stored sideways comes out portrait, at its full pixel size and scale.
  const Image right(QImage(400, 300, QImage::Format_RGB32), ImageOrientation::Right, 2.0);
  const Image upright = fixedOrientation(right);
  EXPECT_EQ(upright.pixelSize(), QSize(300, 400));
  EXPECT_EQ(upright.size(), QSizeF(150, 200));
}

TEST(Common, TintKeepsAlphaAndTakesTheColour) {
  QImage icon(4, 4, QImage::Format_ARGB32);
  icon.fill(Qt::transparent);
  icon.setPixelColor(1, 1, QColor(255, 0, 0, 255));
  icon.setPixelColor(2, 2, QColor(0, 255, 0, 128));
  const Image out = tinted(Image(icon), QColor(Qt::white), false);
  ASSERT_EQ(out.pixelSize(), QSize(4, 4));
  const QImage px = out.pixels().convertToFormat(QImage::Format_ARGB32);
  // The opaque red pixel takes the tint colour in full.
  EXPECT_EQ(px.pixelColor(1, 1), QColor(255, 255, 255, 255));
  // The half-clear green pixel keeps alpha 128 but takes the white of the tint.
  EXPECT_EQ(px.pixelColor(2, 2).alpha(), 128);
  EXPECT_EQ(px.pixelColor(2, 2).red(), 255);
  EXPECT_EQ(px.pixelColor(0, 0).alpha(), 0);

  // At the screen's scale the size in points stays the same.
  const Image screen = tinted(Image(icon), QColor(Qt::white), true);
  EXPECT_EQ(screen.size(), QSizeF(4, 4));
  EXPECT_EQ(screen.scale(), qGuiApp->devicePixelRatio());
}

TEST(Common, CircleImageHasAOnePointBorderAndTheOvalInside) {
  const Image circle = circleImage(Qt::white, Qt::black, 20, 20, 2);
  EXPECT_EQ(circle.size(), QSizeF(22, 22));
  const QImage px = circle.pixels().convertToFormat(QImage::Format_ARGB32);
  const double s = circle.scale();
  // Converts a position in points to a pixel by the image's scale, so the checks hold at any
  // device pixel ratio.
  auto at = [&](double x, double y) { return px.pixelColor(int(x * s), int(y * s)); };
  EXPECT_EQ(at(11, 11), QColor(Qt::white));                 // filled centre
  EXPECT_EQ(at(0.5, 0.5).alpha(), 0);                      // corners clear
  // The oval is (2, 2, 18, 18); its stroke, centred on it, reaches from 1 to 3.
  EXPECT_EQ(at(0.5, 11).alpha(), 0);
  // x = 2 is the centre of the stroke, so that pixel is dark and nearly opaque.
  EXPECT_LT(at(2, 11).red(), 60);
  EXPECT_GT(at(2, 11).alpha(), 200);
  EXPECT_EQ(at(11, 21.5).alpha(), 0);
}

TEST(Common, TemporaryFileNamesCarryPrefixDateAndExtension) {
  const QString dir = platform::temporaryDirectory();
  const auto plain = writeTemporaryFile(QString(), QStringLiteral("jpg"), "one");
  ASSERT_TRUE(plain.has_value());
  const QFileInfo plainInfo(plain->toLocalFile());
  EXPECT_EQ(plainInfo.absolutePath(), QDir(dir).absolutePath());
  // With no prefix, the name is only the 14-digit timestamp and the extension, with no underscore.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{14}\\.jpg$")).match(plainInfo.fileName()).hasMatch())
      << plainInfo.fileName().toStdString();

  const auto first = writeTemporaryFile(QStringLiteral("a"), QStringLiteral("jpg"), "first");
  // Two writes with the same prefix can fall within the same second, yet they must get different
  // names.
  const auto second = writeTemporaryFile(QStringLiteral("a"), QStringLiteral("jpg"), "second");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^a_\\d{14}\\.jpg$")).match(first->fileName()).hasMatch());
  QFile file(second->toLocalFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("second"));
  EXPECT_NE(*first, *second) << "a second write never replaces the first";
  QFile firstFile(first->toLocalFile());
  ASSERT_TRUE(firstFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(firstFile.readAll(), QByteArray("first"));
}

TEST(Common, TemporaryFilesAreCreatedNewAndNeverWrittenThroughALink) {
  const QDir dir(platform::temporaryDirectory());
  QTemporaryDir outside;
  const QString victim = testing_support::writeFile(outside.filePath("victim.txt"), "keep me");
  // Links planted at the names the next writes would take, for this second and the next.
  const QDateTime now = QDateTime::currentDateTime();
  // Links are planted for this second and the next, so a write that crosses a second boundary
  // still meets a link at the name it would take.
  for (const QDateTime &when : {now, now.addSecs(1)}) {
    const QString name = QStringLiteral("b_%1.jpg").arg(when.toString(QStringLiteral("yyyyMMddHHmmss")));
    ASSERT_TRUE(QFile::link(victim, dir.filePath(name)));
  }
  const auto written = writeTemporaryFile(QStringLiteral("b"), QStringLiteral("jpg"), "new bytes");
  ASSERT_TRUE(written.has_value());
  EXPECT_FALSE(QFileInfo(written->toLocalFile()).isSymLink());
  QFile victimFile(victim);
  ASSERT_TRUE(victimFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(victimFile.readAll(), QByteArray("keep me")) << "the link's target must not be written";
  QFile writtenFile(written->toLocalFile());
  ASSERT_TRUE(writtenFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(writtenFile.readAll(), QByteArray("new bytes"));
}

TEST(Common, TemporaryFileNamesCannotLeaveTheFolder) {
  QTemporaryDir outside;
  // A relative path from the temporary folder to a file in another temporary folder, so it starts
  // by climbing out of the folder.
  const QString escape = QDir(platform::temporaryDirectory()).relativeFilePath(outside.filePath("x"));
  const struct {
    QString prefix, extension;
  } cases[] = {
      {QStringLiteral("missing/folder"), QStringLiteral("jpg")},
      {escape, QStringLiteral("jpg")},
      {QStringLiteral(".."), QStringLiteral("jpg")},
      {QStringLiteral("a"), QStringLiteral("jpg/../../x")},
  };
  for (const auto &c : cases)
    EXPECT_FALSE(writeTemporaryFile(c.prefix, c.extension, "x").has_value()) << c.prefix.toStdString();
  // Checked as a whole: none of the four names put a file in the outside folder.
  EXPECT_TRUE(QDir(outside.path()).isEmpty()) << "nothing was written outside";
}

// A temporary file that cannot be written says why, in words for the user, and leaves nothing.
TEST(Common, ATemporaryFileThatCannotBeWrittenSaysWhy) {
  const QDir dir(platform::temporaryDirectory());
  const struct {
    const char *name;
    QString prefix;
    bool fullDisk;
    QString reason;
  } cases[] = {
      {"a full disk", QStringLiteral("c"), true, QStringLiteral("the file is larger than the disk or the system allows")},
      {"a name leading out", QStringLiteral("c/.."), false, QStringLiteral("the file name is not allowed")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList before = dir.entryList(QDir::Files);
    QString reason;
    std::optional<QUrl> written;
    {
      // The size limit lasts only inside the braces, so it is lifted before the checks and before
      // the next case.
      std::optional<testing_support::FileSizeLimit> full;
      if (c.fullDisk) full.emplace(16);
      written = writeTemporaryFile(c.prefix, QStringLiteral("jpg"), QByteArray(1024, 'x'), &reason);
    }
    EXPECT_FALSE(written.has_value());
    EXPECT_EQ(reason, c.reason);
    // Comparing listings before and after shows that a failed write removes any partial file.
    EXPECT_EQ(dir.entryList(QDir::Files), before) << "no file is left";
  }
}

TEST(Common, PressPulseScalesAboutTheCentreAndReturnsToTheExactFrame) {
  QWidget parent;
  auto *cell = new QWidget(&parent);
  cell->setGeometry(10, 20, 100, 60);
  setScale(cell, 0.9);
  // Scaling by 0.9 keeps the centre (60, 50): 100 x 60 becomes 90 x 54, and the left edge is 60 -
  // 45 = 15 and the top is 50 - 27 = 23.
  EXPECT_EQ(cell->geometry(), QRect(15, 23, 90, 54));
  animateToIdentity(cell, 0.2);
  ASSERT_TRUE(testing_support::waitUntil([&] { return cell->geometry() == QRect(10, 20, 100, 60); }, 30000));

  platform::ui::setAnimationsEnabled(false);
  setScale(cell, 1.2);
  // At 1.2 the widget is 120 x 72 about the same centre: left 60 - 60 = 0, top 50 - 36 = 14.
  EXPECT_EQ(cell->geometry(), QRect(0, 14, 120, 72));
  animateToIdentity(cell, 0.2);
  // With animations off, the return to the exact frame happens before the call returns.
  EXPECT_EQ(cell->geometry(), QRect(10, 20, 100, 60));
  // This is a plain TEST, not the window fixture, so the global animation switch is restored by
  // hand.
  platform::ui::setAnimationsEnabled(true);
}

// Flattening: a picture without an alpha channel, or with one that is opaque everywhere, keeps
// its colours (an 8-bit one comes back without an alpha channel, a deep one as it is); a single
// translucent pixel, even the last one, lays the whole picture onto white.
TEST(Common, FlattenedImageLaysOnlyTranslucentPicturesOntoWhite) {
  const QColor colour(200, 40, 90);
  auto filled = [&](QImage::Format format) {
    QImage q(37, 23, format);
    q.fill(colour);
    return q;
  };
  QImage lastClear = filled(QImage::Format_ARGB32);
  // The very last pixel, (36, 22), is the only clear one, so a check that stopped early would miss
  // it.
  lastClear.setPixelColor(36, 22, QColor(0, 0, 0, 0));
  QImage halfClear = filled(QImage::Format_ARGB32_Premultiplied);
  // Half-clear blue over white gives about 255 * 0.5 = 127 for red and green, with blue staying
  // 255.
  halfClear.setPixelColor(5, 5, QColor(0, 0, 255, 128));
  const struct {
    const char *name;
    QImage pixels;
    bool samePixels;        // handed back as they are
    QImage::Format format;  // of the result
    QPoint translucent;     // where the picture was translucent, or (-1, -1)
    QColor flattened;       // what that pixel became
  } cases[] = {
      {"no alpha channel", filled(QImage::Format_RGB32), true, QImage::Format_RGB32, {-1, -1}, {}},
      {"opaque ARGB", filled(QImage::Format_ARGB32), false, QImage::Format_RGB32, {-1, -1}, {}},
      {"opaque premultiplied", filled(QImage::Format_ARGB32_Premultiplied), false, QImage::Format_RGB32, {-1, -1}, {}},
      {"opaque RGBA8888", filled(QImage::Format_RGBA8888), false, QImage::Format_RGB32, {-1, -1}, {}},
      {"opaque deep colour", filled(QImage::Format_RGBA64), true, QImage::Format_RGBA64, {-1, -1}, {}},
      {"last pixel clear", lastClear, false, QImage::Format_RGB32, {36, 22}, QColor(255, 255, 255)},
      {"one pixel half clear", halfClear, false, QImage::Format_RGB32, {5, 5}, QColor(127, 127, 255)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Image flat = flattenedImage(Image(c.pixels, ImageOrientation::Right, 2.0));
    // An equal cache key means the same pixels were handed back untouched, not a converted copy.
    EXPECT_EQ(flat.pixels().cacheKey() == c.pixels.cacheKey(), c.samePixels);
    EXPECT_EQ(flat.pixels().format(), c.format);
    EXPECT_EQ(flat.orientation(), ImageOrientation::Right);
    EXPECT_EQ(flat.scale(), 2.0);
    ASSERT_EQ(flat.pixels().size(), c.pixels.size());
    // (20, 10) is opaque in every case, so it must keep its colour after flattening.
    EXPECT_EQ(flat.pixels().pixelColor(20, 10), colour);
    if (c.translucent.x() >= 0) {
      const QColor got = flat.pixels().pixelColor(c.translucent);
      // A tolerance of 2 allows for rounding in premultiplied alpha.
      EXPECT_NEAR(got.red(), c.flattened.red(), 2);
      EXPECT_NEAR(got.green(), c.flattened.green(), 2);
      EXPECT_NEAR(got.blue(), c.flattened.blue(), 2);
    }
  }
}

TEST(Common, RemoveObjectTakesTheLastEqualElement) {
  std::vector<int> list = {1, 2, 3, 2, 4};
  // The 2 at index 3 goes, not the one at index 1.
  removeObject(list, 2);
  EXPECT_EQ(list, (std::vector<int>{1, 2, 3, 4}));
  // A value not in the list leaves it unchanged.
  removeObject(list, 9);
  EXPECT_EQ(list, (std::vector<int>{1, 2, 3, 4}));
  int a = 0, b = 0;
  QList<int *> players = {&a, &b, &a};
  // Works on a QList of pointers too: the later &a is the one removed.
  removeObject(players, &a);
  EXPECT_EQ(players, (QList<int *>{&a, &b}));
}

}  // namespace
