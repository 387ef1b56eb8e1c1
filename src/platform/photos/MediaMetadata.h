#pragma once
// Quick reads of the dates and durations the library orders by, taken from the files' headers
// without decoding any picture or frame.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace platform::photos {

// The EXIF original date ("DateTimeOriginal") of a TIFF block (the bytes after "Exif\0\0"), read
// as local time; nullopt when absent or malformed.
std::optional<QDateTime> exifOriginalDateFromTiff(const QByteArray &tiff);

// The EXIF original date of a picture file: JPEG, TIFF and HEIF; nullopt for other kinds.
std::optional<QDateTime> pictureOriginalDate(const QString &path);

struct MovieHeader {
  std::optional<QDateTime> creationDate;  // UTC; absent when the file leaves it zero
  double duration = -1;                   // seconds; negative when unknown
};

// The creation time and duration of a QuickTime or MPEG-4 movie from its movie header box, or of
// any other movie through the demuxer.
MovieHeader readMovieHeader(const QString &path);

}  // namespace platform::photos
