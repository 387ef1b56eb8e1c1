/*
 * Exercises Image's file handling end to end: files are built in memory or by Qt, libjpeg or
 * libheif, written into a temporary directory, and read back through Image::fromFile or
 * Image::previewFromFile. Orientation from JPEG EXIF blocks and from TIFF transformations is
 * checked against the stored size and against Qt's own auto-transforming reader. Writing is
 * checked for PNG alpha, JPEG quality, refused formats and missing folders, and repeated
 * highest-quality JPEG saves must not blur colour. Broken files must give no picture and an error
 * naming the file, and previews must pick the JPEG reduction that still meets the asked short
 * side.
 */
#include "platform/image/Image.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include "HeicFiles.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace {

using platform::Image;
using platform::ImageOrientation;

// 6 x 4 picture, red at the top-left corner, the rest blue.
QImage marked() {
  QImage image(6, 4, QImage::Format_RGB32);
  image.fill(qRgb(0, 0, 255));
  // The four red pixels make the 2 x 2 block at the top-left corner, which every turn or mirror
  // moves somewhere else.
  image.setPixel(0, 0, qRgb(255, 0, 0));
  image.setPixel(1, 0, qRgb(255, 0, 0));
  image.setPixel(0, 1, qRgb(255, 0, 0));
  image.setPixel(1, 1, qRgb(255, 0, 0));
  return image;
}

// A JPEG file of the picture with an EXIF block holding only the orientation tag.
QByteArray jpegWithExifOrientation(const QImage &image, int orientation) {
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  // Qt writes the whole JPEG at quality 100 first; the EXIF segment is spliced into these bytes
  // afterwards.
  image.save(&buffer, "jpeg", 100);
  // Little-endian TIFF header, one IFD with one entry: tag 0x0112, SHORT, count 1.
  QByteArray tiff("II\x2a\0\x08\0\0\0", 8);
  // Two bytes give the IFD one entry, then the entry's tag 0x0112, type SHORT (3) and count 1, all
  // little-endian as the header's II requires.
  tiff.append(QByteArray("\x01\0\x12\x01\x03\0\x01\0\0\0", 10));
  // The entry's four-byte value field holds the SHORT in its first two bytes, so the orientation
  // byte is followed by three zero bytes.
  tiff.append(char(orientation));
  tiff.append(QByteArray(3, '\0'));
  tiff.append(QByteArray(4, '\0'));  // no next IFD
  const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
  // A JPEG segment length counts its own two length bytes but not the marker: 6 mark bytes plus 26
  // TIFF bytes make a 32-byte payload and a length of 34, written big-endian as 0x00 0x22.
  const int length = int(payload.size()) + 2;
  QByteArray segment("\xff\xe1", 2);
  segment.append(char(length >> 8));
  segment.append(char(length & 0xff));
  segment.append(payload);
  // The APP1 segment goes right after the 2-byte start-of-image marker, ahead of every segment Qt
  // wrote.
  return jpeg.left(2) + segment + jpeg.mid(2);
}

// A nonzero exifOrientation selects the JPEG path with that EXIF value; zero selects Qt's TIFF
// writer with the given transformation.
struct OrientationFile {
  const char *format;
  int exifOrientation;  // JPEG: written into an EXIF block
  QImageIOHandler::Transformations transformation;  // TIFF: written by Qt's writer
  ImageOrientation expected;
};

class FileOrientation : public ::testing::TestWithParam<OrientationFile> {};

TEST_P(FileOrientation, IsKeptInTheOrientationField) {
  const OrientationFile c = GetParam();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("p.") + QString::fromLatin1(c.format));
  if (c.exifOrientation) {
    testing_support::writeFile(path, jpegWithExifOrientation(marked(), c.exifOrientation));
  } else {
    // For TIFF the orientation comes from Qt's writer recording the transformation in the file,
    // not from a block built here.
    QImageWriter writer(path, c.format);
    writer.setTransformation(c.transformation);
    ASSERT_TRUE(writer.write(marked())) << writer.errorString().toStdString();
  }

  QString error;
  const Image image = Image::fromFile(path, &error);
  ASSERT_FALSE(image.isNull()) << error.toStdString();
  EXPECT_EQ(image.orientation(), c.expected);
  EXPECT_EQ(image.pixelSize(), QSize(6, 4));  // stored as written
  const QImage upright = image.uprightPixels();
  // The four side-swapping orientations turn the 6 x 4 stored picture into a 4 x 6 upright one.
  EXPECT_EQ(upright.size(), platform::orientationSwapsSides(c.expected) ? QSize(4, 6) : QSize(6, 4));
  // The upright picture is the stored one turned as Qt's own reader would show it.
  QImageReader reference(path);
  // With auto-transform on, Qt applies the file's orientation itself, giving an independent
  // reference; only red is compared, within 8, since red alone marks the corner and JPEG is lossy.
  reference.setAutoTransform(true);
  const QImage shown = reference.read();
  ASSERT_EQ(shown.size(), upright.size());
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      EXPECT_LT(std::abs(qRed(shown.pixel(x, y)) - qRed(upright.pixel(x, y))), 8) << x << "," << y;
}

using T = QImageIOHandler;
// All eight EXIF values are covered for JPEG; the two TIFF rows check one turn and one mirror made
// by Qt's writer.
INSTANTIATE_TEST_SUITE_P(
    JpegAndTiff, FileOrientation,
    ::testing::Values(OrientationFile{"jpeg", 1, T::TransformationNone, ImageOrientation::Up},
                      OrientationFile{"jpeg", 2, T::TransformationNone, ImageOrientation::UpMirrored},
                      OrientationFile{"jpeg", 3, T::TransformationNone, ImageOrientation::Down},
                      OrientationFile{"jpeg", 4, T::TransformationNone, ImageOrientation::DownMirrored},
                      OrientationFile{"jpeg", 5, T::TransformationNone, ImageOrientation::LeftMirrored},
                      OrientationFile{"jpeg", 6, T::TransformationNone, ImageOrientation::Right},
                      OrientationFile{"jpeg", 7, T::TransformationNone, ImageOrientation::RightMirrored},
                      OrientationFile{"jpeg", 8, T::TransformationNone, ImageOrientation::Left},
                      OrientationFile{"tiff", 0, T::TransformationRotate90, ImageOrientation::Right},
                      OrientationFile{"tiff", 0, T::TransformationMirror, ImageOrientation::UpMirrored}));

TEST(ImageFile, PngKeepsAlphaAndJpegQualityMatters) {
  QTemporaryDir dir;
  // Every pixel has alpha 100, so a PNG write that dropped alpha would fail the exact pixel
  // comparison below.
  QImage image(64, 64, QImage::Format_ARGB32);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) image.setPixel(x, y, qRgba(x * 4, y * 4, (x * y) & 255, 100));
  const Image picture(image);
  ASSERT_TRUE(picture.writeToFile(dir.filePath("a.png")));
  const Image png = Image::fromFile(dir.filePath("a.png"));
  EXPECT_EQ(png.pixels().convertToFormat(QImage::Format_ARGB32).pixel(10, 20), image.pixel(10, 20));

  // Quality runs from 0 to 1 here; the lower setting must give the smaller file, and the
  // upper-case .JPEG suffix must still be written and read back as a JPEG.
  ASSERT_TRUE(picture.writeToFile(dir.filePath("low.jpg"), 0.1));
  ASSERT_TRUE(picture.writeToFile(dir.filePath("high.JPEG"), 1.0));
  EXPECT_LT(QFile(dir.filePath("low.jpg")).size(), QFile(dir.filePath("high.JPEG")).size());
  EXPECT_EQ(Image::fromFile(dir.filePath("high.JPEG")).pixelSize(), QSize(64, 64));

  QString error;
  // BMP is refused with a message and no file is left behind; a path into a missing folder fails
  // as well.
  EXPECT_FALSE(picture.writeToFile(dir.filePath("a.bmp"), 0.9, &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(QFile::exists(dir.filePath("a.bmp")));
  EXPECT_FALSE(picture.writeToFile(dir.filePath("missing/folder/a.png"), 0.9, &error));
}

// Saving at the highest quality must keep colour at full resolution: the undo history saves a
// picture again after every edit, and halved colour would bleed a little more each time.
TEST(ImageFile, HighestQualityJpegKeepsColourDetailThroughRepeatedSaves) {
  // Neighbouring pixels alternate red and blue, the finest colour detail a picture can hold, so
  // any colour shared between neighbours shows at once.
  QImage checker(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) checker.setPixel(x, y, (x + y) % 2 ? qRgb(230, 20, 20) : qRgb(20, 20, 230));
  Image picture(checker);
  // Five rounds of encoding at quality 1.0 and decoding again repeat what successive saves do to a
  // picture.
  for (int round = 0; round < 5; ++round) {
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(picture.jpegData(1.0), "jpeg"));
    picture = Image(decoded);
  }
  int worst = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const QRgb want = checker.pixel(x, y), got = picture.pixels().pixel(x, y);
      // Only red and blue are measured, the two channels the checkerboard alternates; green is 20
      // in both colours.
      worst = std::max({worst, std::abs(qRed(want) - qRed(got)), std::abs(qBlue(want) - qBlue(got))});
    }
  EXPECT_LT(worst, 24) << "red and blue neighbours ran into each other";

  QImage stripes(64, 64, QImage::Format_RGB32);
  stripes.fill(Qt::gray);
  QImage decoded;
  ASSERT_TRUE(decoded.loadFromData(Image(stripes).jpegData(0.5), "jpeg"));
  EXPECT_EQ(decoded.size(), QSize(64, 64)) << "lower qualities still encode";
}

TEST(ImageFile, BrokenFilesGiveAClearErrorAndNoPicture) {
  QTemporaryDir dir;
  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    marked().save(&buffer, "jpeg");
  }
  // A HEIC file type box of 24 bytes, as its leading size field says, followed by 40 filler bytes
  // and no picture data.
  QByteArray heif("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
  heif.append(QByteArray(40, '\x07'));
  const struct {
    const char *name;
    QByteArray bytes;
  } cases[] = {
      {"empty.jpg", QByteArray()},
      {"noise.png", QByteArray(500, '\x5a')},
      {"text.jpg", QByteArray("not a picture at all")},
      {"cut.jpg", jpeg.left(20)},
      {"cut.heic", heif},
  };
  for (const auto &c : cases) {
    const QString path = testing_support::writeFile(dir.filePath(c.name), c.bytes);
    QString error;
    const Image image = Image::fromFile(path, &error);
    EXPECT_TRUE(image.isNull()) << c.name;
    // The error must contain the file's name.
    EXPECT_TRUE(error.contains(QString::fromLatin1(c.name))) << error.toStdString();
    // The quick first reading fails the same way.
    QString previewError;
    // whole starts as a valid size so the test can see previewFromFile set it to an invalid one on
    // failure.
    QSize whole(1, 1);
    EXPECT_TRUE(Image::previewFromFile(path, 2, &whole, &previewError).isNull()) << c.name;
    // The preview's error must be word for word the one fromFile gave.
    EXPECT_EQ(previewError, error);
    EXPECT_FALSE(whole.isValid());
  }
  QString error;
  EXPECT_TRUE(Image::fromFile(dir.filePath("absent.jpg"), &error).isNull());
  EXPECT_TRUE(error.contains("does not exist")) << error.toStdString();
  // A directory is not a picture either and must give a null Image.
  EXPECT_TRUE(Image::fromFile(dir.path(), &error).isNull());
}

TEST(ImageFile, APreviewReadsAJpegReducedJustEnoughAndOtherFormatsWhole) {
  QTemporaryDir dir;
  // Stored 800 x 600 and turned right by its EXIF orientation: shown 600 x 800.
  QImage stored(800, 600, QImage::Format_RGB32);
  stored.fill(qRgb(30, 160, 90));
  // The stored short side is 600, so successive halvings of the reading give short sides of 300,
  // 150 and 75.
  const QString jpeg = testing_support::writeFile(dir.filePath("turned.jpg"), jpegWithExifOrientation(stored, 6));
  const struct {
    int minShortSide;
    QSize size;  // stored size of the preview
  } cases[] = {
      {0, {800, 600}},   {1, {100, 75}},   {75, {100, 75}},  {76, {200, 150}}, {150, {200, 150}},
      {151, {400, 300}}, {300, {400, 300}}, {301, {800, 600}}, {5000, {800, 600}},
  };
  // The reduction chosen is the largest of 2, 4 and 8 whose short side still reaches minShortSide:
  // 75 allows 8 (600 / 8 = 75), 76 falls back to 4 (150), 301 and 5000 get the whole 800 x 600,
  // and 0 also reads whole.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.minShortSide);
    QSize whole;
    const Image preview = Image::previewFromFile(jpeg, c.minShortSide, &whole);
    EXPECT_EQ(preview.pixelSize(), c.size);
    EXPECT_EQ(whole, QSize(800, 600));
    // The preview keeps the file's orientation while its pixel size stays the stored, unturned
    // one.
    EXPECT_EQ(preview.orientation(), ImageOrientation::Right);
    // previewReduction must predict the same divisor the preview used, for example 800 / 100 = 8.
    EXPECT_EQ(Image::previewReduction(jpeg, c.minShortSide), 800 / c.size.width());
    // Integer division by 10 accepts a centre green of 160 to 169, room for JPEG noise and reduced
    // decoding.
    EXPECT_EQ(qGreen(preview.pixels().pixel(preview.pixelSize().width() / 2, preview.pixelSize().height() / 2)) / 10,
              16);
  }
  // A PNG has no reduced reading: it comes whole.
  const QString png = dir.filePath("flat.png");
  ASSERT_TRUE(stored.save(png));
  QSize whole;
  // A PNG is read whole whatever the minimum, and previewReduction reports 1 for it and for an
  // absent file.
  EXPECT_EQ(Image::previewFromFile(png, 10, &whole).pixelSize(), QSize(800, 600));
  EXPECT_EQ(whole, QSize(800, 600));
  EXPECT_EQ(Image::previewReduction(png, 10), 1);
  EXPECT_EQ(Image::previewReduction(dir.filePath("absent.jpg"), 10), 1);
}

namespace {

// A CMYK JPEG (as pictures prepared for print are) of one flat colour, written by libjpeg itself.
QByteArray cmykJpeg(int width, int height) {
  // libjpeg writes into a buffer that jpeg_mem_dest allocates; it is copied into a QByteArray and
  // then released with free.
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(std::size_t(width) * 4);
  // Only the second of each pixel's four components, magenta, is set; the vector starts zeroed, so
  // cyan, yellow and black are 0.
  for (int x = 0; x < width; ++x) row[std::size_t(x) * 4 + 1] = 255;  // full magenta
  // The same row is written until libjpeg's next_scanline reaches the image height.
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  const QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
  std::free(buffer);
  return bytes;
}

}  // namespace

// A CMYK JPEG is read whole by the general reader: no reduced reading is announced for it, so
// nobody starts a second whole reading beside the one under way.
TEST(ImageFile, APreviewOfACmykJpegIsReadWholeOnce) {
  QTemporaryDir dir;
  const QString path = testing_support::writeFile(dir.filePath("print.jpg"), cmykJpeg(640, 480));
  QSize whole;
  std::vector<int> announced;
  // The callback records every reduction previewFromFile announces; for CMYK the list must stay
  // empty while the preview comes back at the full 640 x 480.
  const Image preview = Image::previewFromFile(path, 60, &whole, nullptr, [&](int reduction) { announced.push_back(reduction); });
  ASSERT_FALSE(preview.isNull());
  EXPECT_EQ(preview.pixelSize(), QSize(640, 480));
  EXPECT_EQ(whole, QSize(640, 480));
  EXPECT_EQ(announced, std::vector<int>{}) << "no reduction is announced";
  EXPECT_EQ(Image::previewReduction(path, 60), 1);
}

TEST(ImageFile, HeicIsReadUpright) {
  // Without an HEVC encoder no HEIC file can be made, so the test skips rather than fails.
  if (!image_test::canWriteHeic()) GTEST_SKIP() << "no HEVC encoder";
  QTemporaryDir dir;
  const QString path = dir.filePath("p.heic");
  // Red above, blue below.
  QImage halves(64, 48, QImage::Format_RGB32);
  halves.fill(qRgb(20, 40, 230));
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 64; ++x) halves.setPixel(x, y, qRgb(230, 40, 20));
  ASSERT_TRUE(image_test::writeHeic(path, halves, 90));
  QString error;
  const Image image = Image::fromFile(path, &error);
  ASSERT_FALSE(image.isNull()) << error.toStdString();
  EXPECT_EQ(image.orientation(), ImageOrientation::Up);
  EXPECT_EQ(image.pixelSize(), QSize(64, 48));
  // Red is checked in the top half and blue in the bottom, so a picture read upside down would
  // fail; the 180 threshold leaves room for lossy coding at quality 90.
  EXPECT_GT(qRed(image.pixels().pixel(32, 5)), 180);
  EXPECT_GT(qBlue(image.pixels().pixel(32, 42)), 180);
}

}  // namespace
