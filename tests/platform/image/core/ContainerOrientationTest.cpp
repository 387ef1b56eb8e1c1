// The EXIF orientation of PNG and WebP files, which Qt's readers of these formats leave out.

#include "platform/image/Image.h"

#include "support/ExifFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QTemporaryDir>

#include <functional>

namespace {

using platform::Image;
using platform::ImageOrientation;
using namespace exif_files;

// 6 x 4, red at the top-left corner, the rest blue.
QImage marked() {
  // One red 2 x 2 corner on a 6 x 4 picture gives each of the eight orientations a different
  // upright result, so a wrong turn or mirror cannot match.
  QImage image(6, 4, QImage::Format_RGB32);
  image.fill(qRgb(0, 0, 255));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) image.setPixel(x, y, qRgb(255, 0, 0));
  return image;
}

// One parameter row: name is also the instance name, suffix becomes the temporary file's
// extension, make builds the whole file from the marked picture, and expected is what both readers
// must report.
struct OrientedFile {
  const char *name;
  const char *suffix;
  std::function<QByteArray(const QImage &)> make;
  ImageOrientation expected;
};

// EXIF values map 6 to Right, 8 to Left, 3 to Down, 2 to UpMirrored, 5 to LeftMirrored and 7 to
// RightMirrored; the six-byte Exif mark is optional, and late, broken or absent blocks read as Up.
const OrientedFile kFiles[] = {
    {"PngTurnedRight", "png", [](const QImage &p) { return pngWithExif(p, orientationBlock(6)); }, ImageOrientation::Right},
    {"PngTurnedLeft", "png", [](const QImage &p) { return pngWithExif(p, orientationBlock(8)); }, ImageOrientation::Left},
    {"PngUpsideDown", "png", [](const QImage &p) { return pngWithExif(p, orientationBlock(3)); }, ImageOrientation::Down},
    {"PngMirrored", "png", [](const QImage &p) { return pngWithExif(p, orientationBlock(2)); },
     ImageOrientation::UpMirrored},
    {"PngWithExifMark", "png",
     [](const QImage &p) { return pngWithExif(p, QByteArray("Exif\0\0", 6) + orientationBlock(5)); },
     ImageOrientation::LeftMirrored},
    {"WebpTurnedRight", "webp", [](const QImage &p) { return webpWithExif(p, orientationBlock(6)); },
     ImageOrientation::Right},
    {"WebpWithExifMark", "webp",
     [](const QImage &p) { return webpWithExif(p, QByteArray("Exif\0\0", 6) + orientationBlock(7)); },
     ImageOrientation::RightMirrored},
    // Viewers take the orientation only from before the pixels.
    {"PngExifAfterThePixels", "png", [](const QImage &p) { return pngWithExif(p, orientationBlock(6), true); },
     ImageOrientation::Up},
    {"PngWithout", "png", [](const QImage &p) { return encoded(p, "png"); }, ImageOrientation::Up},
    // Broken blocks: the picture is read as stored.
    {"PngBlockCutShort", "png", [](const QImage &p) { return pngWithExif(p, orientationBlock(6).left(12)); },
     ImageOrientation::Up},
    {"PngBlockOfNoise", "png", [](const QImage &p) { return pngWithExif(p, QByteArray(40, '\xA5')); }, ImageOrientation::Up},
    {"PngOrientationOutOfRange", "png", [](const QImage &p) { return pngWithExif(p, orientationBlock(9)); },
     ImageOrientation::Up},
    {"WebpBlockCutShort", "webp", [](const QImage &p) { return webpWithExif(p, orientationBlock(6).left(10)); },
     ImageOrientation::Up},
};

class ContainerOrientation : public ::testing::TestWithParam<OrientedFile> {};

TEST_P(ContainerOrientation, IsKeptInTheOrientationField) {
  const OrientedFile &c = GetParam();
  // An empty result means the format's writer is absent here, so the case is skipped instead of
  // failed.
  const QByteArray bytes = c.make(marked());
  if (bytes.isEmpty()) GTEST_SKIP() << "this machine cannot write " << c.suffix << " files";
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("p.") + QString::fromLatin1(c.suffix));
  testing_support::writeFile(path, bytes);
  QString error;
  const Image image = Image::fromFile(path, &error);
  ASSERT_FALSE(image.isNull()) << error.toStdString();
  EXPECT_EQ(image.orientation(), c.expected);
  EXPECT_EQ(image.pixelSize(), QSize(6, 4)) << "stored as written";
  // The expected orientation is applied to a fresh marked picture for comparison; the format is
  // unified and any colour space the reader attached is cleared so only the pixels decide.
  QImage upright = image.uprightPixels().convertToFormat(QImage::Format_RGB32);
  upright.setColorSpace({});
  EXPECT_EQ(upright, platform::applyOrientation(marked(), c.expected));

  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  // Starting at an offset checks that containerExifOrientation reads from the device's start
  // whatever its position.
  buffer.seek(5);
  EXPECT_EQ(platform::containerExifOrientation(&buffer), c.expected);
  EXPECT_EQ(buffer.pos(), 0) << "left at its start";
}

// Each instance is named after its row, so names must stay unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ContainerOrientation, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<OrientedFile> &info) { return std::string(info.param.name); });

// A chunk whose length leads past the end, or a file that ends inside a chunk's header, ends the
// walk; an EXIF chunk claiming more than the file holds is read only as far as the file goes.
TEST(ContainerOrientationBytes, LengthsLeadingAnywhereEndTheWalk) {
  // A PNG's first 33 bytes are the 8-byte signature and the 25-byte IHDR chunk (4 length, 4 type,
  // 13 data, 4 CRC), so the cases splice a chunk in right after IHDR, and a cut at 37 leaves only
  // the next chunk's length.
  const QByteArray png = encoded(marked(), "png");
  const QByteArray webp = webpWithExif(marked(), orientationBlock(6));
  const struct {
    const char *name;
    QByteArray bytes;
    ImageOrientation expected;
  } cases[] = {
      {"chunk past the end", png.left(33) + bigEndian(0xFFFFFFF0u) + QByteArray("tEXt", 4) + png.mid(33), ImageOrientation::Up},
      {"eXIf past the end", png.left(33) + bigEndian(0x7FFFFFFFu) + QByteArray("eXIf", 4) + orientationBlock(6),
       ImageOrientation::Right},
      {"ends in a chunk header", png.left(37), ImageOrientation::Up},
      {"WebP cut inside its EXIF", webp.left(webp.size() - 20), ImageOrientation::Up},
      {"nothing", QByteArray(), ImageOrientation::Up},
  };
  // Each case gets its own buffer opened at position 0; the empty case checks an open device with
  // nothing to read.
  for (const auto &c : cases) {
    QBuffer buffer;
    buffer.setData(c.bytes);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(platform::containerExifOrientation(&buffer), c.expected) << c.name;
  }
  // A null device reads as Up rather than failing.
  EXPECT_EQ(platform::containerExifOrientation(nullptr), ImageOrientation::Up);
}

}  // namespace
