/*
 * Exercises ColorLookupFilter, which recolours pictures through 3D colour tables read from .cube
 * text files. The tests cover the fixed list of 28 looks and their display names; the parser,
 * including what it accepts, what it refuses and the line-numbered reason it gives for refusing;
 * and the process-wide cache behind fetchCube with its switchable table folder. They also cover
 * applying a look to photos, linear float images and video frames at a given intensity, together
 * with how unusable intensities are handled. The last tests check that a composition's colour
 * change is captured when it is requested and that concurrent fetches and renders stay consistent
 * while the main thread changes the look.
 */
#include "effects/ColorLookupFilter.h"
#include "platform/image/ColorCube.h"
#include "platform/system/System.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using platform::FloatImage;
using platform::Image;

// The text of an inverting N=2 table, with the given line end.
QByteArray invertingText(const QByteArray &lineEnd = "\n") {
  // The header "LUT_3D_SIZE 2\n" is 14 bytes long, which is why tests use mid(14) to take only the
  // colour lines. Red varies fastest, then green, then blue, and each entry is 1 minus its corner,
  // so black maps to white.
  QByteArray text = "LUT_3D_SIZE 2" + lineEnd;
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) text += QByteArray::number(1 - r) + " " + QByteArray::number(1 - g) + ".0 " + QByteArray::number(1 - b) + lineEnd;
  return text;
}

// The same table as a hand-edited file may hold it: a title, tabs, blanks in runs and at the
// ends of lines, comments.
QByteArray spacedInvertingText() {
  // The same eight colours as invertingText, but separated by tabs and runs of blanks, with a
  // title, a comment line and trailing blanks. A tolerant parser must read the same data from it.
  QByteArray text = "TITLE \"spaced\"\nLUT_3D_SIZE\t2  \n# colours\n";
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r)
        text += QByteArray::number(1 - r) + "\t" + QByteArray::number(1 - g) + ".0   " + QByteArray::number(1 - b) + "  \n";
  return text;
}

// A square picture of one colour, 4 x 4 by default, which gives 16 pixels or 64 floats once made
// linear.
QImage solid(QRgb colour, int size = 4) {
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// Each test gets a folder of tables of its own; names are unique in the whole run (also when
// the tests are repeated), since the cache is process-wide and keeps what it read.
class CustomTables : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = ColorLookupFilter::tableFolder();
    // The folder is pointed at this test's temporary directory and restored in TearDown, so later
    // tests and the shipped tables are not affected.
    ColorLookupFilter::setTableFolder(dir_.path());
  }
  void TearDown() override { ColorLookupFilter::setTableFolder(previous_); }
  void write(const QString &name, const QByteArray &text) {
    testing_support::writeFile(QDir(dir_.path()).filePath(name + ".cube"), text);
  }
  QString unique(const char *stem) {
    // The name joins the stem, the current test's name and a counter shared by all fixtures.
    // Repeated runs therefore never reuse a name, and a cached table from an earlier run cannot
    // stand in for a new file.
    return QStringLiteral("%1_%2_%3").arg(stem, ::testing::UnitTest::GetInstance()->current_test_info()->name()).arg(++counter_);
  }
  QTemporaryDir dir_;
  QString previous_;
  // Static so that the counter keeps counting across fixtures and across repeats within the
  // process.
  static inline int counter_ = 0;
};

TEST(ColorLookupFilterNames, TwentyEightEntriesWithTheirDisplayNames) {
  const QStringList expected = {
      "Original", "Fuji", "Kodak", "Cinematic", "Cross Process", "Powerful Toning", "Boost Shadows",
      "Contrast", "Turquoise Tint", "Vintage", "Bright Light", "Blue Tint", "City Film", "Candle Light",
      "Sun Shine", "Warm Light", "Dusty Light", "Purple Shadow", "Saturation", "Colorful", "Color Matte",
      "Green Haze", "Matte", "Night From Day", "B&w 1", "B&w 2", "B&w 3", "B&w 4"};
  ASSERT_EQ(ColorLookupFilter::cubeNames().size(), 28);
  // Entry 0 has an empty cube name and the display name "Original": it is the look that applies no
  // table.
  EXPECT_TRUE(ColorLookupFilter::cubeNames().at(0).isEmpty());
  ColorLookupFilter filter;
  for (int i = 0; i < 28; ++i) {
    EXPECT_EQ(ColorLookupFilter::displayName(ColorLookupFilter::cubeNames().at(i)), expected.at(i)) << i;
    filter.setCurrentFilterIndex(i);
    EXPECT_EQ(filter.filterName(), expected.at(i));
    EXPECT_EQ(filter.currentCubeName(), ColorLookupFilter::cubeNames().at(i));
  }
  // displayName normalises case word by word and turns underscores into spaces, so "cROSS_pROCESS"
  // still comes out as "Cross Process".
  EXPECT_EQ(ColorLookupFilter::displayName("cROSS_pROCESS"), "Cross Process");
}

TEST(ColorLookupFilterNames, DefaultsAreNoLookAtFullIntensity) {
  const ColorLookupFilter filter;
  EXPECT_EQ(filter.currentFilterIndex(), 0);
  EXPECT_EQ(filter.intensity(), 1.0);
  // The constant's name is used as declared.
  EXPECT_EQ(ColorLookupFilter::DEFAULT_INENSITY, 1.0);
}

struct ParseCase {
  const char *what;
  QByteArray text;
  // Whether parseCube is expected to report having found a LUT_3D_SIZE header.
  bool header;
  int colours;  // colours of the table, or 0 for no table
};

TEST(ColorLookupFilterParser, ReadsTablesAsTheFilesAreWritten) {
  const QByteArray inverting = invertingText();
  const ParseCase cases[] = {
      {"line feeds", inverting, true, 8},
      {"carriage returns", invertingText("\r"), true, 8},
      {"carriage return and line feed", invertingText("\r\n"), true, 8},
      {"Unicode line separators", invertingText("\u2028"), true, 8},
      {"four-part and short lines skipped",
       "LUT_3D_SIZE 2\nDOMAIN_MIN 0.0 0.0 0.0\nTITLE x\n\n0.5\n" + inverting.mid(14) + "1 2 3 4\n", true, 8},
      {"tabs, repeated and trailing blanks", spacedInvertingText(), true, 8},
      {"a TITLE line first", "TITLE \"inverting\"\r\n" + invertingText("\r\n"), true, 8},
      {"three words that are not numbers skipped", inverting + "# a comment\n1,0 1 1\n", true, 8},
      {"exponents and signs", "LUT_3D_SIZE 2\n" + QByteArray("1e0 +0.5 -0.0\n").repeated(8), true, 8},
      {"a comment first", "# made by hand\n" + inverting, false, 0},
      {"a blank line first", "\n" + inverting, false, 0},
      {"empty file", "", false, 0},
      {"no dimension", "LUT_3D_SIZE\n" + inverting.mid(14), true, 0},
      {"dimension not an integer", "LUT_3D_SIZE 2.0\n" + inverting.mid(14), true, 0},
      {"no colours", "LUT_3D_SIZE 2\n", true, 0},
      {"too few colours for N", "LUT_3D_SIZE 3\n" + inverting.mid(14), true, 0},
      {"too many colours for N", inverting + "0 0 0\n", true, 0},
      {"N of 1", "LUT_3D_SIZE 1\n0 0 0\n", true, 0},
      {"N of 0", "LUT_3D_SIZE 0\n0 0 0\n", true, 0},
      {"N negative", "LUT_3D_SIZE -2\n" + inverting.mid(14), true, 0},
      {"N too large", "LUT_3D_SIZE 100000\n" + inverting.mid(14), true, 0},
      {"not UTF-8", "LUT_3D_SIZE 2\n\xff\xfe" + inverting.mid(14), false, 0},
  };
  // Each case checks the header flag. When colours is 0 it checks only that no table was produced;
  // otherwise it checks dimension 2 and four floats (RGBA) per colour.
  for (const ParseCase &c : cases) {
    const ColorLookupFilter::ParseResult result = ColorLookupFilter::parseCube(c.text);
    EXPECT_EQ(result.hasHeader, c.header) << c.what;
    if (c.colours == 0) {
      EXPECT_FALSE(result.cube) << c.what;
      continue;
    }
    ASSERT_TRUE(result.cube) << c.what;
    EXPECT_EQ(result.cube->dimension, 2) << c.what;
    // Eight colours of four floats each give 32 values.
    ASSERT_EQ(result.cube->data.size(), size_t(c.colours) * 4) << c.what;
  }
}

// A refused table says which line is wrong and why.
TEST(ColorLookupFilterParser, ARefusedTableNamesTheLineAndWhy) {
  // Line numbers in the messages count from 1. The inverting text has nine lines: the header and
  // eight colours.
  const QByteArray inverting = invertingText();
  const struct {
    QByteArray text;
    const char *problem;
  } cases[] = {
      {"# made by hand\n" + inverting, "line 1: the table does not begin with LUT_3D_SIZE"},
      {"TITLE \"x\"\n# by hand\n" + inverting, "line 2: the table does not begin with LUT_3D_SIZE"},
      {"", "line 1: the table does not begin with LUT_3D_SIZE"},
      {"LUT_3D_SIZE\n" + inverting.mid(14), "line 1: LUT_3D_SIZE gives no size"},
      {"LUT_3D_SIZE 2.0\n" + inverting.mid(14), "line 1: the size \"2.0\" is not a whole number"},
      {"LUT_3D_SIZE 100000\n" + inverting.mid(14), "line 1: the size 100000 is outside 2 to 64"},
      {"LUT_3D_SIZE 3\n" + inverting.mid(14), "line 9: the table ends after 8 of the 27 colours that LUT_3D_SIZE 3 on line 1 gives"},
      {inverting + "# end\n0 0 0\n", "line 11: more colours than the 8 that LUT_3D_SIZE 2 on line 1 gives"},
      {"LUT_3D_SIZE 2\n" + inverting.mid(14, 20) + "\xff\xfe\n", "line 4: not UTF-8 text"},
  };
  for (const auto &c : cases) {
    const ColorLookupFilter::ParseResult result = ColorLookupFilter::parseCube(c.text);
    EXPECT_FALSE(result.cube) << c.problem;
    EXPECT_EQ(result.problem, QString::fromUtf8(c.problem));
  }
  // A table that is accepted carries an empty problem.
  EXPECT_TRUE(ColorLookupFilter::parseCube(inverting).problem.isEmpty());
}

TEST(ColorLookupFilterParser, KeepsTheColoursInFileOrderWithAlphaOne) {
  // Carriage-return line ends must be split into lines just as line feeds are.
  const ColorLookupFilter::ParseResult result = ColorLookupFilter::parseCube(invertingText("\r"));
  ASSERT_TRUE(result.cube);
  const std::vector<float> &d = result.cube->data;
  // The first three entries (000, 100, 010 in red-green-blue order) invert to 1 1 1, 0 1 1 and 1 0
  // 1, each followed by alpha 1.
  const std::vector<float> first = {1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  EXPECT_EQ(std::vector<float>(d.begin(), d.begin() + 12), first);
  // The last entry, white, inverts to black with alpha 1.
  EXPECT_EQ(std::vector<float>(d.end() - 4, d.end()), (std::vector<float>{0, 0, 0, 1}));
}

TEST_F(CustomTables, FetchCubePrintsItsLinesAndCachesTheTable) {
  const QString name = unique("inverting");
  write(name, invertingText());
  EXPECT_FALSE(ColorLookupFilter::isCubeCached(name));
  testing::internal::CaptureStdout();
  // The second call must come from the cache: the printed text holds only one fetch sequence, and
  // both pointers are equal.
  const ColorLookupFilter::CubePtr cube = ColorLookupFilter::fetchCube(name);
  const ColorLookupFilter::CubePtr again = ColorLookupFilter::fetchCube(name);
  const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
  ASSERT_TRUE(cube);
  EXPECT_EQ(cube, again) << "the second fetch comes from the cache";
  EXPECT_TRUE(ColorLookupFilter::isCubeCached(name));
  // The data array of 32 is 8 colours × 4 floats.
  EXPECT_EQ(printed, QStringLiteral("\"fetching cube = \" \"%1\"\n"
                                    "\"lut dimension = \" 2\n"
                                    "\"cube fetched. dimension = \" 2 \", data array = \" 32\n")
                         .arg(name));
}

TEST_F(CustomTables, ACommentFirstLineGivesNoDimensionInfoAndAnUnchangedPicture) {
  const QString name = unique("comment");
  // A comment as the first line means there is no header, even though the comment mentions
  // LUT_3D_SIZE. The file is reported as giving no dimension information, and it is not cached.
  write(name, "# LUT_3D_SIZE 2\n" + invertingText());
  FloatImage image = platform::toLinear(Image(solid(qRgb(10, 200, 30))));
  const FloatImage before = image.copy();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ColorLookupFilter::applyLookup(image, name, 1.0));
  const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
  EXPECT_EQ(printed, QStringLiteral("\"fetching cube = \" \"%1\"\n\"no dimension info\"\n").arg(name));
  EXPECT_FALSE(ColorLookupFilter::isCubeCached(name));
  // All 64 floats of the 4 × 4 picture must be unchanged bit for bit.
  for (int i = 0; i < 4 * 16; ++i) ASSERT_EQ(image.data()[i], before.data()[i]);
}

TEST_F(CustomTables, ARefusedTableIsNamedWithItsProblemAndASpacedOneIsRead) {
  const QString refused = unique("short"), spaced = unique("spaced");
  write(refused, "LUT_3D_SIZE 3\n" + invertingText().mid(14));
  write(spaced, spacedInvertingText());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ColorLookupFilter::fetchCube(refused));
  const ColorLookupFilter::CubePtr cube = ColorLookupFilter::fetchCube(spaced);
  const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
  // The refusal is printed with the cube's name and the parser's problem text, exactly as
  // parseCube reports it for the same content.
  EXPECT_TRUE(printed.contains(QStringLiteral("\"cube refused = \" \"%1\" \"line 9: the table ends after 8 of the 27 "
                                              "colours that LUT_3D_SIZE 3 on line 1 gives\"\n")
                                   .arg(refused)))
      << qPrintable(printed);
  ASSERT_TRUE(cube);
  const ColorLookupFilter::ParseResult plain = ColorLookupFilter::parseCube(invertingText());
  // The spaced file must produce exactly the same data as the plain inverting table.
  EXPECT_EQ(cube->data, plain.cube->data);
}

TEST_F(CustomTables, MissingAndMismatchedTablesLeaveThePictureUnchanged) {
  const QString mismatched = unique("mismatched");
  // The header asks for 33 × 33 × 33 colours but only eight follow, so the table is refused, just
  // as a missing file is.
  write(mismatched, "LUT_3D_SIZE 33\n" + invertingText().mid(14));
  for (const QString &name : {unique("missing"), mismatched}) {
    FloatImage image = platform::toLinear(Image(solid(qRgb(10, 200, 30))));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ColorLookupFilter::applyLookup(image, name, 1.0)) << qPrintable(name);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ColorLookupFilter::isCubeCached(name));
    // After the round trip through linear light, the pixel comes back exactly as it went in.
    EXPECT_EQ(platform::fromLinear(image).pixels().pixel(0, 0), qRgb(10, 200, 30));
  }
}

TEST_F(CustomTables, BlackThroughTheInvertingTableAtThreeQuartersIsLightGrey) {
  const QString name = unique("inverting");
  write(name, invertingText());
  FloatImage image = platform::toLinear(Image(solid(qRgb(0, 0, 0))));
  testing::internal::CaptureStdout();
  // The inverting table turns black into white. At intensity 0.75 the blend is done in linear
  // light, and linear 0.75 converts to sRGB of about 0.881, which is 225 out of 255.
  EXPECT_TRUE(ColorLookupFilter::applyLookup(image, name, 0.75));
  testing::internal::GetCapturedStdout();
  const QRgb out = platform::fromLinear(image).pixels().pixel(0, 0);
  EXPECT_NEAR(qRed(out), 225, 2);
  EXPECT_EQ(qRed(out), qGreen(out));
  EXPECT_EQ(qRed(out), qBlue(out));
}

TEST_F(CustomTables, ALoadedTableIsPreparedOnceForPhotosAndFrames) {
  const QString name = unique("inverting");
  write(name, invertingText());
  testing::internal::CaptureStdout();
  const ColorLookupFilter::CubePtr cube = ColorLookupFilter::fetchCube(name);
  ASSERT_TRUE(cube);
  QImage picture(9, 3, QImage::Format_RGB32);
  for (int x = 0; x < 9; ++x)
    for (int y = 0; y < 3; ++y) picture.setPixel(x, y, qRgb(28 * x, 90 * y, 200 - 20 * x));
  for (const double intensity : {1.0, 0.4, 0.7, 1.0}) {
    // lookedImage takes the look by name and must match applyColorCube given the raw table data at
    // the same intensity.
    const Image still = ColorLookupFilter::lookedImage(Image(picture), name, intensity);
    ASSERT_FALSE(still.isNull());
    const QImage expected = platform::applyColorCube(Image(picture), platform::ColorCube{2, cube->data.data()},
                                                     float(intensity)).pixels();
    EXPECT_EQ(still.pixels(), expected) << intensity;
    QImage frame = picture.copy();
    // The same result must come out when the frame is recoloured in place through the table's
    // prepared form.
    ASSERT_TRUE(platform::applyColorCube(frame, frame, *cube->prepared, float(intensity)));
    EXPECT_EQ(frame, expected) << intensity;
  }
  testing::internal::GetCapturedStdout();
  // Four renders at three intensities (1.0 twice) through the prepared form cause a single
  // preparation, so it is made once per loaded table and then reused.
  EXPECT_EQ(cube->prepared->preparations(), 1);
}

TEST(ColorLookupFilterImage, EntryZeroReturnsTheVerySameImage) {
  const Image image(solid(qRgb(1, 2, 3)));
  ColorLookupFilter filter;
  filter.setIntensity(0.5);
  const Image out = filter.filterImage(image);
  // Entry 0 gives back the same pixel buffer (equal cacheKey) even at intensity 0.5, and a frame
  // is reported as unchanged.
  EXPECT_EQ(out.pixels().cacheKey(), image.pixels().cacheKey());
  FloatImage frame = platform::toLinear(image);
  EXPECT_FALSE(filter.filterVideoFrame(frame));
}

TEST(ColorLookupFilterImage, IntensityRunsFromTheUntouchedPictureToTheFullLook) {
  // b&w_2 is a hard black and white: a saturated red turns into a grey.
  const Image red(solid(qRgb(200, 40, 30)));
  ColorLookupFilter filter;
  // Entry 25 is "B&w 2" in the names list.
  filter.setCurrentFilterIndex(25);
  testing::internal::CaptureStdout();
  // Setting intensity 0 must leave the input pixel exactly as it was.
  filter.setIntensity(0.0);
  const QRgb none = filter.filterImage(red).pixels().pixel(0, 0);
  filter.setIntensity(1.0);
  const QRgb full = filter.filterImage(red).pixels().pixel(0, 0);
  filter.setIntensity(0.5);
  const QRgb half = filter.filterImage(red).pixels().pixel(0, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(none, qRgb(200, 40, 30));
  EXPECT_EQ(qRed(full), qGreen(full));
  EXPECT_EQ(qRed(full), qBlue(full));
  // Halfway in linear light between the two.
  auto channel = [](QRgb c, int k) { return k == 0 ? qRed(c) : k == 1 ? qGreen(c) : qBlue(c); };
  for (int k = 0; k < 3; ++k) {
    const float expected = platform::linearToSrgb((platform::srgbToLinear(channel(none, k) / 255.0f) +
                                                   platform::srgbToLinear(channel(full, k) / 255.0f)) / 2);
    EXPECT_NEAR(channel(half, k), expected * 255.0f, 1.0f) << k;
  }
  // An input with Right orientation and scale 2 comes out at scale 1 with Up orientation.
  const Image out = filter.filterImage(Image(solid(qRgb(200, 40, 30)), platform::ImageOrientation::Right, 2.0));
  EXPECT_EQ(out.scale(), 1.0);
  EXPECT_EQ(out.orientation(), platform::ImageOrientation::Up);
}

// The look's composition describes its frames as a change of colours: in bands of rows in place,
// the change gives what the handler draws, with the parameters of the moment it was asked for;
// no look gives no change.
TEST(ColorLookupFilterVideo, TheColourChangeDrawsWhatTheHandlerDraws) {
  QImage picture(24, 20, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(10 * x, 12 * y, 255 - 7 * x - 3 * y));
  auto filter = std::make_shared<ColorLookupFilter>();
  // With entry 0 the composition still has a colourChange member, but calling it yields an empty
  // change.
  const auto composition = ColorLookupFilter::filterVideo(filter, nullptr);
  ASSERT_TRUE(composition->colorChange);
  EXPECT_FALSE(composition->colorChange()) << "entry 0 changes nothing";

  testing::internal::CaptureStdout();
  filter->setCurrentFilterIndex(3);
  filter->setIntensity(0.6);
  // The change is requested after the look was set to entry 3 at intensity 0.6, and it keeps those
  // parameters.
  const platform::media::VideoComposition::Recolor change = composition->colorChange();
  const QImage drawn = composition->render(picture, {});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(change);
  // Raising the intensity after the change was requested must not alter what that change draws.
  filter->setIntensity(1.0);  // later changes are for later frames
  QImage banded = picture.copy();
  for (int first = 0; first < banded.height(); first += 8) {
    // Each band is a QImage over the same row memory as banded, so recolouring it writes straight
    // into banded. The 20 rows split into bands of 8, 8 and 4.
    QImage rows(banded.scanLine(first), banded.width(), std::min(8, banded.height() - first), banded.bytesPerLine(),
                QImage::Format_RGB32);
    ASSERT_TRUE(change(rows));
  }
  EXPECT_NE(banded, picture);
  // The banded in-place result must match the handler's full-frame render exactly.
  EXPECT_EQ(banded, drawn.convertToFormat(QImage::Format_RGB32));
}

// An intensity that is not a finite number is the default (the full look), one outside 0 ... 1
// the nearest end, on photos and on movie frames alike; none reads outside the tables.
TEST(ColorLookupFilterImage, NonFiniteAndOutOfRangeIntensitiesAreTakenAsUsableOnes) {
  QImage picture(16, 4, QImage::Format_RGB32);
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 4; ++y) picture.setPixel(x, y, qRgb(16 * x, 60 * y, 255 - 16 * x));
  const Image photo(picture);
  auto render = [&](double intensity) {
    ColorLookupFilter filter;
    filter.setCurrentFilterIndex(3);
    filter.setIntensity(intensity);
    testing::internal::CaptureStdout();
    const QImage still = filter.filterImage(photo).pixels().convertToFormat(QImage::Format_RGB32);
    const QImage frame = filter.filterVideoFrame({picture, {}, picture.size()}).convertToFormat(QImage::Format_RGB32);
    testing::internal::GetCapturedStdout();
    // The stored intensity is returned too, so the test can check which value setIntensity kept in
    // place of the one given.
    return std::make_tuple(filter.intensity(), still, frame);
  };
  const auto full = render(1.0), none = render(0.0);
  ASSERT_NE(std::get<1>(full), picture);  // the look changes the picture
  const struct {
    double given;
    const std::tuple<double, QImage, QImage> &expected;
  } cases[] = {{NAN, full}, {INFINITY, full}, {-INFINITY, full}, {1e300, full}, {5.0, full}, {-3.0, none}};
  for (const auto &c : cases) {
    const auto got = render(c.given);
    EXPECT_EQ(std::get<0>(got), std::get<0>(c.expected)) << c.given;
    EXPECT_EQ(std::get<1>(got), std::get<1>(c.expected)) << c.given;
    EXPECT_EQ(std::get<2>(got), std::get<2>(c.expected)) << c.given;
  }
  // A render given its intensity directly takes the same care.
  FloatImage linear = platform::toLinear(photo), reference = platform::toLinear(photo);
  testing::internal::CaptureStdout();
  // applyLookup given NaN directly must render like intensity 1.0.
  ASSERT_TRUE(ColorLookupFilter::applyLookup(linear, "cinematic", NAN));
  ASSERT_TRUE(ColorLookupFilter::applyLookup(reference, "cinematic", 1.0));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(platform::fromLinear(linear).pixels(), platform::fromLinear(reference).pixels());
}

TEST(ColorLookupFilterImage, ThumbnailsAreTheLooksOfEveryEntry) {
  const Image sample = Image::fromFile(platform::resourcePath("images/effect_thumb_1.jpg"));
  ASSERT_FALSE(sample.isNull()) << "the sample picture ships with the program";
  testing::internal::CaptureStdout();
  const std::vector<Image> thumbs = ColorLookupFilter::thumbnails(sample);
  ASSERT_EQ(thumbs.size(), 28u);
  // The thumbnail for entry 0 is the sample's own buffer; the other entries are rendered with each
  // look.
  EXPECT_EQ(thumbs[0].pixels().cacheKey(), sample.pixels().cacheKey());
  ColorLookupFilter filter;
  // A sample of entries is checked against filterImage and must differ from the sample.
  for (int i : {1, 4, 23, 27}) {
    filter.setCurrentFilterIndex(i);
    EXPECT_EQ(thumbs[size_t(i)].pixels(), filter.filterImage(sample).pixels()) << i;
    EXPECT_NE(thumbs[size_t(i)].pixels(), sample.pixels()) << i;
  }
  testing::internal::GetCapturedStdout();
}

TEST(ColorLookupFilterCache, ConcurrentFetchesAndRendersWhileTheMainThreadChangesTheLook) {
  // The shipped tables, read from their folder before it is switched below.
  for (qsizetype i = 1; i < ColorLookupFilter::cubeNames().size(); ++i)
    ASSERT_TRUE(ColorLookupFilter::fetchCube(ColorLookupFilter::cubeNames().at(i)));
  // Tables of our own that no thread has read yet, so that threads miss the cache together.
  QTemporaryDir dir;
  QStringList fresh;
  for (int i = 0; i < 8; ++i) {
    fresh << QStringLiteral("concurrent_%1").arg(i);
    // All eight new files hold the same inverting table, so any thread fetching any of them
    // expects dimension 2 and 32 floats.
    testing_support::writeFile(QDir(dir.path()).filePath(fresh.last() + ".cube"), invertingText());
  }
  const QString previous = ColorLookupFilter::tableFolder();
  ColorLookupFilter::setTableFolder(dir.path());

  ColorLookupFilter filter;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // Each thread starts on a different name, (round + t) % 8, so several threads miss the cache
    // for different tables at the same moment.
    threads.emplace_back([&, t] {
      FloatImage frame(8, 8);
      // Thread 0 keeps going until stop is set, so renders carry on for as long as the main thread
      // is changing the look.
      for (int round = 0; round < 40 || (t == 0 && !stop); ++round) {
        const ColorLookupFilter::CubePtr cube = ColorLookupFilter::fetchCube(fresh.at((round + t) % 8));
        if (!cube || cube->dimension != 2 || cube->data.size() != 32) ++failures;
        // Filling the frame with a single colour means that any single render leaves every pixel
        // equal. A pixel that differs from the first shows a render that mixed two looks or
        // intensities.
        frame.fill(0.2f, 0.3f, 0.4f, 1.0f);
        filter.filterVideoFrame(frame);
        // Whatever the look, the frame is one render: every pixel the same.
        for (int i = 4; i < 64 * 4; ++i)
          if (frame.data()[i] != frame.data()[i % 4]) {
            ++failures;
            break;
          }
      }
    });
  }
  // The main thread cycles through all 28 entries and six intensities while the threads are
  // rendering with the same filter.
  for (int i = 0; i < 200; ++i) {
    filter.setCurrentFilterIndex(i % 28);
    filter.setIntensity(0.5 + (i % 6) * 0.1);
  }
  stop = true;
  for (std::thread &t : threads) t.join();
  testing::internal::GetCapturedStdout();
  // The table folder is restored only after every thread has been joined, so no fetch sees it
  // change part-way through.
  ColorLookupFilter::setTableFolder(previous);
  EXPECT_EQ(failures.load(), 0);
  for (const QString &name : fresh) {
    EXPECT_TRUE(ColorLookupFilter::isCubeCached(name));
    // Even though threads raced to load each table, every name ends up with a single cached
    // object, and repeated fetches return the same pointer.
    EXPECT_EQ(ColorLookupFilter::fetchCube(name), ColorLookupFilter::fetchCube(name));
  }
}

}  // namespace
