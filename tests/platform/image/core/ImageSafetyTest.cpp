// Picture files on the paths a user meets when things go wrong: a full disk, links and special
// files at the output, pictures that declare a size no machine could edit.
#include "platform/image/Image.h"
#include "support/FullDisk.h"
#include "HeicFiles.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using platform::Image;

namespace {

QByteArray contents(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Noise compresses badly, so the encoded picture is larger than the small limits used here.
Image noisyPicture(int side) {
  QImage pixels(side, side, QImage::Format_RGB32);
  quint32 state = 12345;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      state = state * 1664525u + 1013904223u;
      pixels.setPixel(x, y, state >> 8);
    }
  return Image(pixels);
}

QStringList entries(const QString &folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool isFifo(const QString &path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

quint32 crc32(const QByteArray &bytes) {
  quint32 crc = 0xffffffffu;
  for (char c : bytes) {
    crc ^= quint8(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void putBigEndian(QByteArray &bytes, qsizetype at, quint32 value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = char((value >> (8 * (size - 1 - i))) & 0xff);
}

// A small, valid picture whose header declares side x side pixels (side x height when given).
QByteArray declaringSize(const char *format, int side, int height = 0) {
  if (height <= 0) height = side;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImage small(16, 16, QImage::Format_RGB32);
  small.fill(Qt::gray);
  small.save(&buffer, format);
  if (QByteArray(format) == "png") {
    // IHDR: width and height right after the chunk type, then the chunk's CRC.
    const qsizetype ihdr = bytes.indexOf("IHDR");
    putBigEndian(bytes, ihdr + 4, quint32(side), 4);
    putBigEndian(bytes, ihdr + 8, quint32(height), 4);
    putBigEndian(bytes, ihdr + 17, crc32(bytes.mid(ihdr, 17)), 4);
  } else {
    // Baseline frame header: FF C0, length, precision, height, width.
    const qsizetype sof = bytes.indexOf(QByteArray("\xff\xc0", 2));
    putBigEndian(bytes, sof + 5, quint32(height), 2);
    putBigEndian(bytes, sof + 7, quint32(side), 2);
  }
  return bytes;
}

// The JPEG with an EXIF block that cannot be made sense of (no byte order where one must be).
QByteArray withBrokenExif(const QByteArray &jpeg) {
  const QByteArray payload = QByteArray("Exif\0\0", 6) + QByteArray("XX\0\0\0\0\0\0", 8);
  QByteArray segment("\xff\xe1", 2);
  segment.append(char((payload.size() + 2) >> 8)).append(char((payload.size() + 2) & 0xff)).append(payload);
  return jpeg.left(2) + segment + jpeg.mid(2);
}

}  // namespace

TEST(ImageWrite, AFailedWriteKeepsTheFileThatWasThereAndLeavesNothingElse) {
  QTemporaryDir dir;
  const QString path = testing_support::writeFile(dir.filePath("holiday.png"), "the earlier picture");
  QString error;
  {
    testing_support::FileSizeLimit limit(4096);
    EXPECT_FALSE(noisyPicture(256).writeToFile(path, 0.9, &error));
  }
  EXPECT_EQ(contents(path), QByteArray("the earlier picture"));
  EXPECT_EQ(entries(dir.path()), QStringList{"holiday.png"}) << "no partial file is left";
  EXPECT_TRUE(error.contains("holiday.png")) << error.toStdString();
  EXPECT_FALSE(error.contains(".part")) << "the message names the user's file only: " << error.toStdString();

  // Once there is room the same write replaces it with the whole picture.
  ASSERT_TRUE(noisyPicture(256).writeToFile(path, 0.9, &error)) << error.toStdString();
  EXPECT_EQ(Image::fromFile(path).pixelSize(), QSize(256, 256));
  EXPECT_EQ(entries(dir.path()), QStringList{"holiday.png"});
}

TEST(ImageWrite, AFullDiskSaysSoAndKeepsTheFileThatWasThere) {
  QTemporaryDir dir;
  const QString disk = dir.filePath("disk");
  const int result = testing_support::runWithSmallDisk(disk, 256 * 1024, false, [&] {
    const QString path = QDir(disk).filePath("photo.jpg");
    if (!noisyPicture(32).writeToFile(path)) return 10;
    const QByteArray before = contents(path);
    // Fill what is left of the disk.
    QFile filler(QDir(disk).filePath("filler"));
    if (!filler.open(QIODevice::WriteOnly)) return 11;
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    QString error;
    if (noisyPicture(256).writeToFile(path, 0.9, &error)) return 12;
    std::fprintf(stderr, "%s\n", qPrintable(error));
    if (!error.contains("the disk is full") || !error.contains("photo.jpg")) return 13;
    if (contents(path) != before) return 14;
    if (entries(disk) != QStringList({"filler", "photo.jpg"})) return 15;
    return 0;
  });
  if (result == testing_support::kNoSmallDisk) GTEST_SKIP() << "no small disk can be mounted here";
  EXPECT_EQ(result, 0) << "10 writing, 11 filling, 12 success on a full disk, 13 message, 14 old file, 15 leftovers";
}

TEST(ImageWrite, LinksAtTheOutputAreReplacedAndWhatTheyPointToIsKept) {
  QTemporaryDir dir;
  const QString other = testing_support::writeFile(dir.filePath("other.png"), "another picture");
  const QString soft = dir.filePath("soft.png"), hard = dir.filePath("hard.png");
  ASSERT_TRUE(QFile::link(other, soft));
  ASSERT_EQ(::link(QFile::encodeName(other).constData(), QFile::encodeName(hard).constData()), 0);
  for (const QString &path : {soft, hard}) {
    QString error;
    ASSERT_TRUE(noisyPicture(8).writeToFile(path, 0.9, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(Image::fromFile(path).pixelSize(), QSize(8, 8));
    EXPECT_EQ(contents(other), QByteArray("another picture")) << path.toStdString();
  }
}

TEST(ImageWrite, OutputsThatAreNotFilesAreRefusedAndLeftAlone) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("pipe.png"), folder = dir.filePath("folder.png"), link = dir.filePath("link.png");
  const QString device = dir.filePath("device.png");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkdir(folder));
  ASSERT_TRUE(QFile::link(fifo, link));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), device));
  for (const QString &path : {fifo, folder, link, device}) {
    QString error;
    EXPECT_FALSE(noisyPicture(8).writeToFile(path, 0.9, &error)) << path.toStdString();
    EXPECT_TRUE(error.contains(QFileInfo(path).fileName())) << error.toStdString();
  }
  EXPECT_TRUE(isFifo(fifo));
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_TRUE(QFileInfo(device).isSymLink());
  EXPECT_EQ(entries(dir.path()).size(), 4) << entries(dir.path()).join(' ').toStdString();
}

TEST(ImageRead, SpecialFilesAreRefusedWithoutWaiting) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("pipe.jpg"), link = dir.filePath("link.jpg");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(fifo, link));
  for (const QString &path : {fifo, link, QStringLiteral("/dev/zero")}) {
    QString error;
    EXPECT_TRUE(Image::fromFile(path, &error).isNull()) << path.toStdString();
    EXPECT_FALSE(error.isEmpty());
  }
}

TEST(ImageRead, APictureDeclaringAnUneditableSizeIsRefusedBeforeDecoding) {
  QTemporaryDir dir;
  const struct {
    const char *format;
    int side;
  } cases[] = {{"jpeg", 22000}, {"jpeg", 65000}, {"png", 30000}, {"png", 1000000}};
  for (const auto &c : cases) {
    const QString path = testing_support::writeFile(dir.filePath(QStringLiteral("huge.%1").arg(c.format)),
                                                    declaringSize(c.format, c.side));
    QString error;
    EXPECT_TRUE(Image::fromFile(path, &error).isNull()) << c.format << " " << c.side;
    EXPECT_TRUE(error.contains("too large")) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("%1 x %1").arg(c.side))) << error.toStdString();
    // A quick first reading at a reduced scale is refused just the same.
    QString previewError;
    QSize whole;
    EXPECT_TRUE(Image::previewFromFile(path, 100, &whole, &previewError).isNull());
    EXPECT_EQ(previewError, error);
    EXPECT_EQ(Image::previewReduction(path, 100), 1);
  }
  // A declared size within the limit still reads.
  const QString fine = testing_support::writeFile(dir.filePath("fine.jpg"), declaringSize("jpeg", 16));
  EXPECT_EQ(Image::fromFile(fine).pixelSize(), QSize(16, 16));
}

// A JPEG's size is checked on the header libjpeg decodes it from (Qt's reader, which may not be
// able to read a header libjpeg reads, is not asked), before any pixel is decoded; a broken EXIF
// block is no reason to refuse a picture.
TEST(ImageRead, AJpegIsRefusedOnTheHeaderItWouldBeDecodedFrom) {
  QTemporaryDir dir;
  // Just over the limit, so that a missing check would take no more memory than needed to show.
  const int width = 65000, height = int(Image::maxPixelCount() / width) + 1;
  const QString path =
      testing_support::writeFile(dir.filePath("huge.jpg"), withBrokenExif(declaringSize("jpeg", width, height)));
  QString error;
  EXPECT_TRUE(Image::fromFile(path, &error).isNull());
  EXPECT_TRUE(error.contains("too large") && error.contains(QStringLiteral("%1 x %2").arg(width).arg(height)))
      << error.toStdString();
  QString previewError;
  QSize whole;
  int decodings = 0;
  EXPECT_TRUE(Image::previewFromFile(path, 100, &whole, &previewError, [&](int) { ++decodings; }).isNull());
  EXPECT_EQ(previewError, error);
  EXPECT_EQ(decodings, 0) << "nothing is decoded";
  EXPECT_EQ(Image::previewReduction(path, 100), 1);

  // Within the limit the same kind of file reads, upright as it has no orientation.
  const QString fine = testing_support::writeFile(dir.filePath("fine.jpg"), withBrokenExif(declaringSize("jpeg", 16)));
  const Image read = Image::fromFile(fine);
  EXPECT_EQ(read.pixelSize(), QSize(16, 16));
  EXPECT_EQ(read.orientation(), platform::ImageOrientation::Up);
}

// A JPEG header declaring no pixels at all, or the largest size a JPEG can declare (whose product
// overflows 32 bits), gives no picture and a reason, at full and at reduced scale, with nothing
// decoded.
TEST(ImageRead, AJpegDeclaringNoPixelsOrTheLargestSizeGivesNoPicture) {
  QTemporaryDir dir;
  const QSize sizes[] = {QSize(0, 16), QSize(16, 0), QSize(0, 0), QSize(65535, 65535)};
  for (const QSize size : sizes) {
    SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
    QByteArray bytes = declaringSize("jpeg", 16);
    const qsizetype sof = bytes.indexOf(QByteArray("\xff\xc0", 2));
    ASSERT_GT(sof, 0);
    putBigEndian(bytes, sof + 5, quint32(size.height()), 2);
    putBigEndian(bytes, sof + 7, quint32(size.width()), 2);
    const QString path = testing_support::writeFile(dir.filePath("declared.jpg"), bytes);
    QString error;
    EXPECT_TRUE(Image::fromFile(path, &error).isNull());
    EXPECT_FALSE(error.isEmpty());
    QString previewError;
    QSize whole;
    int decodings = 0;
    EXPECT_TRUE(Image::previewFromFile(path, 4, &whole, &previewError, [&](int) { ++decodings; }).isNull());
    EXPECT_FALSE(previewError.isEmpty());
    EXPECT_EQ(decodings, 0);
    EXPECT_EQ(Image::previewReduction(path, 4), 1);
  }
}

TEST(ImageRead, AHeicDeclaringAnUneditableSizeIsRefusedBeforeDecoding) {
  if (!image_test::canWriteHeic()) GTEST_SKIP() << "no HEVC encoder";
  QTemporaryDir dir;
  const QString path = dir.filePath("huge.heic");
  QImage grey(16, 16, QImage::Format_RGB32);
  grey.fill(qRgb(128, 128, 128));
  ASSERT_TRUE(image_test::writeHeic(path, grey));
  // The picture's size lives in its "ispe" property: width and height after version and flags.
  QByteArray bytes = contents(path);
  for (qsizetype at = bytes.indexOf("ispe"); at >= 0; at = bytes.indexOf("ispe", at + 4)) {
    putBigEndian(bytes, at + 8, 20000, 4);
    putBigEndian(bytes, at + 12, 20000, 4);
  }
  testing_support::writeFile(path, bytes);
  QString error;
  EXPECT_TRUE(Image::fromFile(path, &error).isNull());
  EXPECT_TRUE(error.contains("too large") && error.contains("20000 x 20000")) << error.toStdString();
}
