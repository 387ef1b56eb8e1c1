#pragma once

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <functional>

class QIODevice;

namespace platform {

// How the stored pixels must be turned to show the picture upright (the eight EXIF cases).
enum class ImageOrientation {
  Up = 0,             // as stored
  Down = 1,           // turned 180 degrees
  Left = 2,           // stored turned 90 degrees counter-clockwise; shown turned back clockwise
  Right = 3,          // stored turned 90 degrees clockwise; shown turned back counter-clockwise
  UpMirrored = 4,     // mirrored left to right
  DownMirrored = 5,   // mirrored top to bottom
  LeftMirrored = 6,   // mirrored, then as Left
  RightMirrored = 7,  // mirrored, then as Right
};

// The picture type of the program: shared (copy-on-write) pixels, the orientation in which they
// are shown, the scale of points to pixels and the colour profile the pixel values are meant in.
// Copies are cheap. Whatever makes a new picture out of one (a crop, a turn, a look) passes the
// profile on, as it passes on the orientation.
class Image {
 public:
  Image() = default;
  explicit Image(QImage pixels, ImageOrientation orientation = ImageOrientation::Up, double scale = 1.0,
                 QByteArray colorProfile = {});

  bool isNull() const { return pixels_.isNull(); }
  const QImage &pixels() const { return pixels_; }  // as stored, before the orientation
  ImageOrientation orientation() const { return orientation_; }
  double scale() const { return scale_; }
  // The ICC profile of the pixel values, as the file read held it (see usableColorProfile);
  // empty for sRGB. The JPEG encoding carries it.
  const QByteArray &colorProfile() const { return colorProfile_; }

  // Size of the stored pixels.
  QSize pixelSize() const { return pixels_.size(); }
  // Size in points as shown: the pixel size with the orientation applied, divided by the scale.
  QSizeF size() const;

  // The pixels turned upright (orientation applied), as a new or shared QImage.
  QImage uprightPixels() const;

  // Reads a picture file: JPEG, PNG and TIFF keep their EXIF orientation in orientation(); HEIC
  // comes upright (its own rotation and mirroring applied). The file's colour profile, unless it
  // is sRGB or unusable, is kept in colorProfile(). On failure returns a null image and,
  // if error is given, a message that names the file and the reason.
  // Only regular files are read; a picture whose declared size is above maxPixelCount() is
  // refused as too large before it is decoded.
  static Image fromFile(const QString &path, QString *error = nullptr);
  // Reads a picture file for showing before the whole picture is needed: a JPEG is decoded at
  // the smallest of 1/8, 1/4 and 1/2 of its size whose shorter side still has minShortSide
  // pixels, which is many times faster than reading it whole. Other formats, and JPEGs too small
  // to shrink, are read whole. wholePixelSize receives the stored size of the whole picture (the
  // result's own size when it is whole). Refuses and fails as fromFile does. For a JPEG,
  // decoding (if given) is told the reduction chosen (as previewReduction gives it) once the
  // header has been read and before the pixels are decoded; it is not called for a file refused,
  // unreadable or of another format, nor for a CMYK JPEG (read whole by the general reader).
  static Image previewFromFile(const QString &path, int minShortSide, QSize *wholePixelSize,
                               QString *error = nullptr, const std::function<void(int reduction)> &decoding = {});
  // How many times smaller (1, 2, 4 or 8) previewFromFile reads the picture at path: 1 when it
  // reads it whole, or cannot tell from the file's header.
  static int previewReduction(const QString &path, int minShortSide);
  // The most pixels a picture may have to be read: what this machine's memory can hold while the
  // picture is edited.
  static qint64 maxPixelCount();
  // Writes the upright picture as PNG (".png") or JPEG (".jpg", ".jpeg", at jpegQuality 0..1).
  // The file at path is replaced only once the new one is complete: on failure returns false,
  // leaves whatever was at path untouched and no partial file, and, if error is given, a
  // message naming path's file. An existing path that is not a regular file is refused.
  bool writeToFile(const QString &path, double jpegQuality = 0.9, QString *error = nullptr) const;

  // The upright picture encoded as JPEG, with its colour profile; quality runs from 0 to 1.
  // Empty on failure.
  QByteArray jpegData(double quality) const;
  // The upright picture encoded as PNG. Empty on failure.
  QByteArray pngData() const;

 private:
  QImage pixels_;
  ImageOrientation orientation_ = ImageOrientation::Up;
  double scale_ = 1.0;
  QByteArray colorProfile_;
};

// The QImage transformation that shows stored pixels upright for an orientation.
QImage applyOrientation(const QImage &pixels, ImageOrientation orientation);
bool orientationSwapsSides(ImageOrientation orientation);

// The EXIF orientation a PNG file (in an eXIf chunk before its pixels) or a WebP file (in its EXIF
// chunk) holds, which Qt's readers of these formats do not report. Up for other files, for a
// device that cannot seek, or when there is none or it cannot be read. Reads from the start of
// the device, at most one EXIF block of 64 KB, and leaves the device at its start.
ImageOrientation containerExifOrientation(QIODevice *device);

// Whether every pixel is fully opaque, its alpha taken at 8 bits as a conversion to ARGB32 gives
// it: at once for a format without alpha, else by looking at every pixel (in parallel, stopping
// at the first translucent one). A null picture counts as opaque; a picture that cannot be
// converted for want of memory does not.
bool isOpaque(const QImage &pixels);

}  // namespace platform
