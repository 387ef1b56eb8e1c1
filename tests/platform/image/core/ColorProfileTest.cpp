/*
 * Checks that a colour profile read from a picture file is kept, passed on to the screen-size
 * reading and written into saved JPEGs without changing any pixel. Each row of kSources builds a
 * file from a ramp picture, and the parameterised test writes it to a temporary folder, reads it
 * with Image::fromFile and Image::previewFromFile, then re-encodes it and compares the profiles
 * and pixels. A second test checks how encodeJpeg splits long profiles over numbered APP2
 * segments, and kChecks feeds altered profile bytes to usableColorProfile.
 */
#include "platform/image/ColorProfile.h"
#include "platform/image/Image.h"
#include "platform/image/JpegReader.h"
#include "platform/image/JpegWriter.h"

#include "support/ColorProfileFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QTemporaryDir>

#include "HeicFiles.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include <libheif/heif.h>

namespace {

using platform::Image;
using namespace profile_files;

// Colour ramps, so that a change of any pixel value shows.
QImage ramps(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x + y) % 256));
  return image;
}

// A HEIC of the picture whose colour is described by an ICC profile, or by P3 primaries and
// sRGB's curve in the form phones write. Empty when this libheif cannot write HEIC.
QByteArray heic(const QImage &pixels, const QByteArray &profile, bool p3Description) {
  // An empty result makes the test that uses it skip rather than fail.
  if (!image_test::canWriteHeic()) return {};
  // RGB888 packs three bytes per pixel, matching the interleaved RGB chroma asked of libheif, so
  // each row can be copied as width * 3 bytes.
  const QImage rgb = pixels.convertToFormat(QImage::Format_RGB888);
  heif_context *context = heif_context_alloc();
  heif_encoder *encoder = nullptr;
  heif_image *image = nullptr;
  heif_color_profile_nclx *nclx = heif_nclx_color_profile_alloc();
  heif_encoding_options *options = heif_encoding_options_alloc();
  QByteArray bytes;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
    heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
    int stride = 0;
    std::uint8_t *p = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Rows are copied one at a time because libheif's stride and Qt's scan-line length may differ.
    for (int y = 0; y < rgb.height(); ++y) std::memcpy(p + y * stride, rgb.constScanLine(y), std::size_t(rgb.width()) * 3);
    // The raw profile is stored under the type "prof", as an ICC block.
    if (!profile.isEmpty()) heif_image_set_raw_color_profile(image, "prof", profile.constData(), std::size_t(profile.size()));
    // Besides P3 primaries and sRGB's curve, the description sets BT.601 matrix coefficients and
    // full range.
    if (p3Description) {
      heif_nclx_color_profile_set_color_primaries(nclx, heif_color_primaries_SMPTE_EG_432_1);
      heif_nclx_color_profile_set_transfer_characteristics(nclx, heif_transfer_characteristic_IEC_61966_2_1);
      heif_nclx_color_profile_set_matrix_coefficients(nclx, heif_matrix_coefficients_ITU_R_BT_601_6);
      nclx->full_range_flag = 1;
      heif_image_set_nclx_color_profile(image, nclx);
      // The encoding options point at the same description, so the encoder writes it into the
      // file.
      options->output_nclx_profile = nclx;
      options->macOS_compatibility_workaround_no_nclx_profile = 0;  // else no description is written
    }
    // Each chunk libheif hands over is appended to the QByteArray passed as userdata, here bytes.
    struct Writer {
      static heif_error write(heif_context *, const void *data, size_t size, void *userdata) {
        static_cast<QByteArray *>(userdata)->append(static_cast<const char *>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
      }
    };
    heif_writer writer{1, &Writer::write};
    // A failure in encoding or writing leaves bytes empty, so the caller skips as it does when
    // HEIC cannot be written.
    if (heif_context_encode_image(context, image, encoder, options, nullptr).code != heif_error_Ok ||
        heif_context_write(context, &writer, &bytes).code != heif_error_Ok)
      bytes.clear();
  }
  // Everything allocated above is freed on every path; the image and encoder only when they were
  // created.
  heif_encoding_options_free(options);
  heif_nclx_color_profile_free(nclx);
  if (image) heif_image_release(image);
  if (encoder) heif_encoder_release(encoder);
  heif_context_free(context);
  return bytes;
}

// One kind of file under test: name labels the test instance and suffix is the extension the file
// is saved with.
struct Source {
  const char *name;
  const char *suffix;
  // The file's bytes for a picture; empty when this machine cannot make such a file.
  std::function<QByteArray(const QImage &)> make;
  // The profile the picture is to keep: empty for none.
  std::function<QByteArray()> kept;
  // What the picture read must hold: the very pixels (a lossless file), those of the same JPEG
  // without any profile block (a JPEG of ours with blocks added), or anything (a lossy file).
  enum class Pixels { Exact, AsWithoutBlocks, Lossy } pixels;
};

// Expected profile for sources whose picture keeps none.
QByteArray none() { return {}; }

// The rows after "Broken profiles" build JPEGs whose APP2 blocks are damaged in one way each, and
// all expect no profile with unchanged pixels.
const Source kSources[] = {
    {"P3Jpeg", "jpg", [](const QImage &p) { return writtenByQt(p, "jpeg", QColorSpace::DisplayP3); }, displayP3, Source::Pixels::Lossy},
    {"AdobeJpeg", "jpg", [](const QImage &p) { return writtenByQt(p, "jpeg", QColorSpace::AdobeRgb); }, adobeRgb, Source::Pixels::Lossy},
    {"ProfileOverTwoSegments", "jpg",
     [](const QImage &p) { return withApp2(plainJpeg(p), iccPayloads(longProfile(100000), 65519)); },
     [] { return longProfile(100000); }, Source::Pixels::AsWithoutBlocks},
    {"SegmentsStoredInReverse", "jpg",
     [](const QImage &p) {
       std::vector<QByteArray> payloads = iccPayloads(longProfile(150000), 60000);
       // With the segments in reverse order, a reader must join them by their sequence numbers
       // rather than by their position in the file.
       std::reverse(payloads.begin(), payloads.end());
       return withApp2(plainJpeg(p), payloads);
     },
     [] { return longProfile(150000); }, Source::Pixels::AsWithoutBlocks},
    {"P3Png", "png", [](const QImage &p) { return writtenByQt(p, "png", QColorSpace::DisplayP3); }, displayP3, Source::Pixels::Exact},
    {"P3Webp", "webp",
     [](const QImage &p) {
       // Without a WebP writer plugin the row yields an empty file and is skipped.
       return QImageWriter::supportedImageFormats().contains("webp") ? writtenByQt(p, "webp", QColorSpace::DisplayP3)
                                                                     : QByteArray();
     },
     displayP3, Source::Pixels::Lossy},
    {"AdobeTiff", "tif", [](const QImage &p) { return writtenByQt(p, "tiff", QColorSpace::AdobeRgb); }, adobeRgb, Source::Pixels::Exact},
    {"P3HeicProfile", "heic", [](const QImage &p) { return heic(p, displayP3(), false); }, displayP3, Source::Pixels::Lossy},
    {"P3HeicDescription", "heic", [](const QImage &p) { return heic(p, {}, true); }, displayP3, Source::Pixels::Lossy},
    {"SrgbJpeg", "jpg", [](const QImage &p) { return writtenByQt(p, "jpeg", QColorSpace::SRgb); }, none, Source::Pixels::Lossy},
    {"SrgbPng", "png", [](const QImage &p) { return writtenByQt(p, "png", QColorSpace::SRgb); }, none, Source::Pixels::Exact},
    {"GammaPng", "png", [](const QImage &p) { return writtenByQt(p, "png", QColorSpace(QColorSpace::Primaries::SRgb, 2.2f)); },
     none, Source::Pixels::Exact},
    {"NoProfileJpeg", "jpg", plainJpeg, none, Source::Pixels::AsWithoutBlocks},
    // Broken profiles: the picture loads, without a profile.
    {"SecondSegmentMissing", "jpg",
     [](const QImage &p) { return withApp2(plainJpeg(p), {iccPayloads(longProfile(100000), 65519)[0]}); }, none, Source::Pixels::AsWithoutBlocks},
    {"SegmentRepeated", "jpg",
     [](const QImage &p) {
       const std::vector<QByteArray> parts = iccPayloads(longProfile(100000), 65519);
       // The first part appears twice, so a second segment numbered 1 is present.
       return withApp2(plainJpeg(p), {parts[0], parts[0], parts[1]});
     },
     none, Source::Pixels::AsWithoutBlocks},
    {"CountsDisagree", "jpg",
     [](const QImage &p) {
       const QByteArray profile = longProfile(100000);
       // The first segment says it is one of two and the second says it is two of three.
       return withApp2(plainJpeg(p), {iccPayload(1, 2, profile.left(50000)), iccPayload(2, 3, profile.mid(50000))});
     },
     none, Source::Pixels::AsWithoutBlocks},
    {"SegmentNumberedZero", "jpg",
     [](const QImage &p) { return withApp2(plainJpeg(p), {iccPayload(0, 1, displayP3())}); }, none, Source::Pixels::AsWithoutBlocks},
    {"ProfileCutShort", "jpg", [](const QImage &p) { return withApp2(plainJpeg(p), {iccPayload(1, 1, displayP3().left(300))}); },
     none, Source::Pixels::AsWithoutBlocks},
    {"ProfileTooLong", "jpg",
     [](const QImage &p) {
       // One byte over the limit, so the profile must be dropped rather than kept.
       return withApp2(plainJpeg(p), iccPayloads(longProfile(platform::kMaxColorProfileBytes + 1), 65519));
     },
     none, Source::Pixels::AsWithoutBlocks},
    {"GreyProfile", "jpg",
     [](const QImage &p) { return withApp2(plainJpeg(p), {iccPayload(1, 1, withSignature(displayP3(), 16, "GRAY"))}); },
     none, Source::Pixels::AsWithoutBlocks},
    {"TagOutsideTheProfile", "jpg",
     [](const QImage &p) { return withApp2(plainJpeg(p), {iccPayload(1, 1, withTagOutside(displayP3()))}); }, none, Source::Pixels::AsWithoutBlocks},
    {"NoProfileBehindTheMark", "jpg", [](const QImage &p) { return withApp2(plainJpeg(p), {iccPayload(1, 1, {})}); }, none,
     Source::Pixels::AsWithoutBlocks},
    {"MarkCutShort", "jpg", [](const QImage &p) { return withApp2(plainJpeg(p), {QByteArray("ICC_PROF")}); }, none, Source::Pixels::AsWithoutBlocks},
};

// Runs the test below once for each entry of kSources.
class ProfileSource : public ::testing::TestWithParam<Source> {};

// A picture keeps the profile it was read with, through a reading reduced for the screen too;
// its JPEG carries that profile and the very pixels it would have without one.
TEST_P(ProfileSource, IsReadKeptAndWrittenWithTheSamePixels) {
  const Source &source = GetParam();
  const QImage pixels = ramps(96, 64);
  // An empty file means this machine cannot produce that format.
  const QByteArray file = source.make(pixels);
  if (file.isEmpty()) GTEST_SKIP() << "this machine cannot write " << source.suffix << " files";
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("photo.") + QString::fromLatin1(source.suffix));
  testing_support::writeFile(path, file);
  const QByteArray kept = source.kept();

  QString error;
  // The error text is printed only when reading fails.
  const Image image = Image::fromFile(path, &error);
  ASSERT_FALSE(image.isNull()) << error.toStdString();
  EXPECT_EQ(image.pixelSize(), QSize(96, 64));
  EXPECT_EQ(image.colorProfile(), kept) << image.colorProfile().size() << " bytes kept, " << kept.size() << " expected";
  // Only lossless files must give back the exact pixels; lossy ones are checked only for size and
  // profile.
  if (source.pixels == Source::Pixels::Exact) {
    QImage read = image.pixels().convertToFormat(QImage::Format_RGB32);
    read.setColorSpace(QColorSpace());  // the pixels alone are compared
    EXPECT_EQ(read, pixels);
  } else if (source.pixels == Source::Pixels::AsWithoutBlocks) {
    // Decoding the same JPEG with no blocks added gives the reference, so the added APP2 blocks
    // must not change decoding.
    EXPECT_EQ(image.pixels(), platform::decodeJpeg(plainJpeg(pixels)));
  }
  QSize whole;
  // The preview is asked for at 16 pixels; whole receives the full size but is not checked here.
  const Image preview = Image::previewFromFile(path, 16, &whole, &error);
  ASSERT_FALSE(preview.isNull()) << error.toStdString();
  EXPECT_EQ(preview.colorProfile(), kept) << "the screen-size reading";

  const QByteArray saved = image.jpegData(1.0);
  platform::JpegHeader header;
  // header is filled with what the decoder found, including the profile joined from the APP2
  // segments.
  const QImage savedPixels = platform::decodeJpeg(saved, [](const platform::JpegHeader &) { return 1; }, &header);
  EXPECT_EQ(header.colorProfile, kept);
  // A picture built from the pixels alone gives the JPEG to compare against, so any difference
  // comes from the profile.
  const QImage withoutProfile = platform::decodeJpeg(Image(image.pixels()).jpegData(1.0));
  EXPECT_EQ(savedPixels, withoutProfile) << "the profile changes no pixel";
  if (kept.isEmpty()) {
    // sRGB and broken sources must leave no APP2 block in the saved file.
    EXPECT_TRUE(app2Payloads(saved).empty()) << "no profile block at all";
  }
}

// Each instance is named after its row's name, for example Files/ProfileSource.P3Png.
INSTANTIATE_TEST_SUITE_P(Files, ProfileSource, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source> &info) { return std::string(info.param.name); });

// A profile longer than one segment is spread over as many as it needs, each within a JPEG
// segment's length, numbered in order; read back it is the same to the byte.
TEST(JpegColorProfile, IsSpreadOverNumberedSegmentsAndReadBackWhole) {
  const QImage pixels = ramps(32, 24);
  // The sizes cover one segment (465 bytes), exactly one full segment (65519), one byte over
  // (65520, two segments) and a four-segment profile.
  for (const qsizetype size : {qsizetype(465), qsizetype(65519), qsizetype(65520), qsizetype(3 * 65519 + 7)}) {
    SCOPED_TRACE(size);
    const QByteArray profile = size == 465 ? displayP3() : longProfile(size);
    ASSERT_EQ(profile.size(), size);
    const QByteArray jpeg = platform::encodeJpeg(pixels, 90, profile);
    const std::vector<QByteArray> payloads = app2Payloads(jpeg);
    // This rounds up: 65520 gives (65520 + 65518) / 65519 = 2, 465 gives 1.
    const int count = int((size + 65518) / 65519);
    ASSERT_EQ(int(payloads.size()), count);
    QByteArray joined;
    for (int i = 0; i < count; ++i) {
      // Each payload begins with the 12-byte mark including its NUL, then a sequence number from 1
      // at byte 12, the count at byte 13, and profile data from byte 14.
      EXPECT_TRUE(payloads[i].startsWith(QByteArray("ICC_PROFILE", 12)));
      EXPECT_EQ(int(uchar(payloads[i][12])), i + 1);
      EXPECT_EQ(int(uchar(payloads[i][13])), count);
      // A full payload is 14 + 65519 = 65533 bytes; with the 2-byte length field it is 65535, the
      // most a segment can hold.
      EXPECT_LE(payloads[i].size() + 2, 0xFFFF);
      joined += payloads[i].mid(14);
    }
    EXPECT_EQ(joined, profile);
    platform::JpegHeader header;
    ASSERT_FALSE(platform::decodeJpeg(jpeg, [](const platform::JpegHeader &) { return 1; }, &header).isNull());
    EXPECT_EQ(header.colorProfile, profile);
  }
  // More than 255 segments cannot be numbered: such a picture is not written at all rather than
  // written with a profile viewers would misread.
  EXPECT_TRUE(platform::encodeJpeg(pixels, 90, longProfile(255 * 65519 + 1)).isEmpty());
}

// A profile to pass to usableColorProfile and the bytes it must return, empty when the profile is
// to be dropped.
struct ProfileCheck {
  const char *name;
  QByteArray (*profile)();
  QByteArray (*expected)();
};

// withSignature overwrites four bytes of the ICC header: at offset 12 the device class, 16 the
// colour space, 20 the connection space, 36 the file signature.
const ProfileCheck kChecks[] = {
    {"DisplayP3", displayP3, displayP3},
    {"AdobeRgb", adobeRgb, adobeRgb},
    {"PaddedAfterItsLength", [] { return displayP3() + QByteArray(40, '\0'); }, displayP3},
    {"LabConnection", [] { return withSignature(displayP3(), 20, "Lab "); },
     [] { return withSignature(displayP3(), 20, "Lab "); }},
    {"Srgb", [] { return QColorSpace(QColorSpace::SRgb).iccProfile(); }, none},
    {"Cmyk", [] { return withSignature(displayP3(), 16, "CMYK"); }, none},
    {"DeviceLink", [] { return withSignature(displayP3(), 12, "link"); }, none},
    {"NoSignature", [] { return withSignature(displayP3(), 36, "abcd"); }, none},
    {"CutShort", [] { return displayP3().left(400); }, none},
    {"HeaderOnly", [] { return displayP3().left(128); }, none},
    {"DeclaresTooLittle", [] {
       QByteArray p = displayP3();
       // The declared length of 100 is shorter than the 128-byte header.
       setBigEndian32(p, 0, 100);
       return p;
     }, none},
    {"TagOutside", [] { return withTagOutside(displayP3()); }, none},
    {"TooManyTags", [] {
       QByteArray p = displayP3();
       // The tag count right after the header claims far more tags than the bytes could hold.
       setBigEndian32(p, 128, 0xFFFFFFFFu);
       return p;
     }, none},
    {"Empty", none, none},
};

class ProfileBytes : public ::testing::TestWithParam<ProfileCheck> {};

// Each row's input is checked against its expected output byte for byte.
TEST_P(ProfileBytes, AreKeptOnlyWhenWholeAndOfRgbPixels) {
  EXPECT_EQ(platform::usableColorProfile(GetParam().profile()), GetParam().expected());
}

// Instances are named after each row, for example Checks/ProfileBytes.Cmyk.
INSTANTIATE_TEST_SUITE_P(Checks, ProfileBytes, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<ProfileCheck> &info) { return std::string(info.param.name); });

}  // namespace
