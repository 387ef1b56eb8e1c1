/*
 * Reads when a picture or movie was taken, and how long a movie runs, from the file's headers
 * without decoding any pixels. JPEG files are walked segment by segment to their EXIF block, HEIF
 * files hand over their Exif block through libheif, and TIFF files are read as one TIFF block. All
 * three end in exifOriginalDateFromTiff, which follows IFD0's EXIF pointer to the DateTimeOriginal
 * tag. QuickTime-style movies give a creation date and duration from their mvhd box; other movies
 * get only a duration through media::Asset. Malformed or short input gives no value rather than an
 * error.
 */
#include "platform/photos/MediaMetadata.h"

#include "platform/media/Asset.h"

#include <QFile>
#include <QTimeZone>

#include <libheif/heif.h>

#include <memory>

namespace platform::photos {

namespace {

// Reads integers of a TIFF block in its byte order, refusing reads past its end.
class TiffReader {
 public:
  // A TIFF block opens with its byte order ("II" little-endian, "MM" big-endian), the number 42
  // and IFD0's offset, so fewer than 8 bytes leaves the reader invalid.
  explicit TiffReader(const QByteArray &bytes) : bytes_(bytes) {
    if (bytes.size() >= 8) {
      if (bytes.startsWith("II")) little_ = true, valid_ = true;
      else if (bytes.startsWith("MM")) little_ = false, valid_ = true;
    }
  }
  // The 42 is read in the block's own byte order: "II" followed by 2A 00 reads 42.
  bool valid() const { return valid_ && u16(2) == 42; }
  // Rejecting negative offsets lets a -1 from findTag fall through to zero reads instead of
  // touching memory before the block.
  bool has(qint64 offset, qint64 length) const {
    return offset >= 0 && length >= 0 && offset + length <= bytes_.size();
  }
  // Out of range gives 0, so a bad offset reads as an empty directory or an absent tag.
  quint32 u16(qint64 at) const {
    if (!has(at, 2)) return 0;
    const auto *p = reinterpret_cast<const uchar *>(bytes_.constData() + at);
    return little_ ? quint32(p[0] | (p[1] << 8)) : quint32((p[0] << 8) | p[1]);
  }
  quint32 u32(qint64 at) const {
    if (!has(at, 4)) return 0;
    const auto *p = reinterpret_cast<const uchar *>(bytes_.constData() + at);
    return little_ ? quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24
                   : quint32(p[3]) | quint32(p[2]) << 8 | quint32(p[1]) << 16 | quint32(p[0]) << 24;
  }
  // The entry of a tag in the directory at offset: the entry's offset, or -1.
  qint64 findTag(qint64 directory, quint32 tag) const {
    // Each entry is 12 bytes: tag, type, value count and a 4-byte value or offset. For example, 3
    // entries at offset 8 need has(8, 38).
    const quint32 count = u16(directory);
    if (!has(directory, 2 + qint64(count) * 12)) return -1;
    for (quint32 i = 0; i < count; ++i) {
      const qint64 entry = directory + 2 + qint64(i) * 12;
      if (u16(entry) == tag) return entry;
    }
    return -1;
  }
  QByteArray ascii(qint64 entry) const {
    // A string of 4 bytes or fewer sits in the entry's value field itself. A longer one is at an
    // offset counted from the start of the TIFF block. The text is cut at its first NUL.
    if (u16(entry + 2) != 2) return {};  // type ASCII
    const quint32 count = u32(entry + 4);
    const qint64 at = count <= 4 ? entry + 8 : qint64(u32(entry + 8));
    if (!has(at, count)) return {};
    QByteArray text = bytes_.mid(at, count);
    const int nul = text.indexOf('\0');
    return nul >= 0 ? text.left(nul) : text;
  }

 private:
  // Only a reference is held, so the reader must not outlive the array it was given.
  const QByteArray &bytes_;
  bool little_ = true;
  bool valid_ = false;
};

std::optional<QDateTime> parseExifDate(const QByteArray &text) {
  // "YYYY:MM:DD HH:MM:SS"; cameras without a clock write blanks or zeros.
  const QDateTime date = QDateTime::fromString(QString::fromLatin1(text.left(19)), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
  // A blank or all-zero date fails to parse, and a year before 1900 is refused as well.
  if (!date.isValid() || date.date().year() < 1900) return std::nullopt;
  return date;
}

std::optional<QDateTime> jpegOriginalDate(QFile &file) {
  // The EXIF block sits in an APP1 segment near the start; segments before the picture data are
  // walked without reading the picture.
  uchar marker[4];
  // The file must begin with the start-of-image marker FF D8.
  if (file.read(reinterpret_cast<char *>(marker), 2) != 2 || marker[0] != 0xFF || marker[1] != 0xD8) return std::nullopt;
  // Each segment header is FF, a type and a big-endian length that counts its own two bytes. FF E1
  // 00 10 therefore has 14 payload bytes. The walk gives up after 64 segments.
  for (int segments = 0; segments < 64; ++segments) {
    if (file.read(reinterpret_cast<char *>(marker), 4) != 4 || marker[0] != 0xFF) return std::nullopt;
    const int type = marker[1];
    const int length = (marker[2] << 8) | marker[3];
    // Start of scan (DA) or end of image (D9) means no EXIF came before the picture data.
    if (type == 0xDA || type == 0xD9 || length < 2) return std::nullopt;  // picture data: no EXIF
    if (type == 0xE1) {
      // Reading the APP1 segment already moves past it. An APP1 without the "Exif\0\0" mark is
      // skipped this way and the walk goes on.
      const QByteArray segment = file.read(length - 2);
      if (segment.size() == length - 2 && segment.startsWith(QByteArrayLiteral("Exif\0\0"))) {
        return exifOriginalDateFromTiff(segment.mid(6));
      }
    } else if (!file.seek(file.pos() + length - 2)) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<QDateTime> heifOriginalDate(const QString &path) {
  // The owning pointers free the context and handle on every early return.
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), &heif_context_free);
  if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok) {
    return std::nullopt;
  }
  heif_image_handle *raw = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok) return std::nullopt;
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(raw, &heif_image_handle_release);
  heif_item_id id = 0;
  // Only the first Exif block is looked at.
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1) return std::nullopt;
  const size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
  // Blocks under 4 bytes or over 16 MiB (1 << 24) are refused before allocating.
  if (size < 4 || size > (1u << 24)) return std::nullopt;
  QByteArray block(qsizetype(size), Qt::Uninitialized);
  if (heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok) return std::nullopt;
  // The block starts with the offset of the TIFF header after its first four bytes.
  const quint32 skip = quint32(uchar(block[0])) << 24 | quint32(uchar(block[1])) << 16 |
                       quint32(uchar(block[2])) << 8 | quint32(uchar(block[3]));
  // For example, a block of 100 bytes with skip 6 puts the TIFF block at byte 10, leaving 90
  // bytes. A skip of exactly size − 4 leaves an empty, invalid block.
  if (qsizetype(skip) > block.size() - 4) return std::nullopt;
  return exifOriginalDateFromTiff(block.mid(4 + skip));
}

// Big-endian integers of a QuickTime box header.
quint64 bigEndian(const uchar *p, int bytes) {
  quint64 value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// Finds the box of the given type among the boxes from begin to end; gives its payload's range.
bool findBox(QFile &file, qint64 begin, qint64 end, const char *type, qint64 *payload, qint64 *payloadEnd) {
  // A box starts with a 4-byte size and a 4-byte type. Size 1 means a 64-bit size follows, and
  // size 0 means the box runs to end. A size smaller than its header, or past end, stops the
  // search, so the walk always advances. At most 4096 boxes are tried.
  qint64 at = begin;
  for (int boxes = 0; at + 8 <= end && boxes < 4096; ++boxes) {
    uchar header[16];
    if (!file.seek(at) || file.read(reinterpret_cast<char *>(header), 8) != 8) return false;
    quint64 size = bigEndian(header, 4);
    qint64 headerSize = 8;
    if (size == 1) {
      if (file.read(reinterpret_cast<char *>(header + 8), 8) != 8) return false;
      size = bigEndian(header + 8, 8);
      headerSize = 16;
    } else if (size == 0) {
      size = quint64(end - at);
    }
    if (size < quint64(headerSize) || qint64(size) > end - at) return false;
    if (std::memcmp(header + 4, type, 4) == 0) {
      *payload = at + headerSize;
      *payloadEnd = at + qint64(size);
      return true;
    }
    at += qint64(size);
  }
  return false;
}

std::optional<MovieHeader> quickTimeHeader(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  qint64 moov = 0, moovEnd = 0, mvhd = 0, mvhdEnd = 0;
  // mvhd is searched for only inside the top-level moov box's payload.
  if (!findBox(file, 0, file.size(), "moov", &moov, &moovEnd)) return std::nullopt;
  if (!findBox(file, moov, moovEnd, "mvhd", &mvhd, &mvhdEnd)) return std::nullopt;
  uchar box[32];
  // At most 32 bytes are read, enough for either version. Version 0 needs 20.
  const qint64 length = std::min<qint64>(mvhdEnd - mvhd, sizeof box);
  if (!file.seek(mvhd) || file.read(reinterpret_cast<char *>(box), length) != length || length < 20) return std::nullopt;
  quint64 created = 0, timescale = 0, duration = 0;
  // After a version byte and 3 flag bytes, version 1 holds 8-byte creation and modification times,
  // a 4-byte timescale at 20 and an 8-byte duration at 24. Version 0 uses 4-byte times, so
  // timescale is at 12 and duration at 16.
  if (box[0] == 1) {
    if (length < 32) return std::nullopt;
    created = bigEndian(box + 4, 8);
    timescale = bigEndian(box + 20, 4);
    duration = bigEndian(box + 24, 8);
  } else {
    created = bigEndian(box + 4, 4);
    timescale = bigEndian(box + 12, 4);
    duration = bigEndian(box + 16, 4);
  }
  MovieHeader header;
  // Seconds since 1904-01-01 UTC; zero means the writer left it out.
  constexpr qint64 k1904To1970 = 2082844800;
  if (created > quint64(k1904To1970)) {
    header.creationDate = QDateTime::fromSecsSinceEpoch(qint64(created) - k1904To1970, QTimeZone::utc());
  }
  // Duration is in timescale units, so 3000 at timescale 600 is 5.0 seconds. Zero or all ones
  // leaves it unset.
  if (timescale > 0 && duration != 0 && duration != 0xFFFFFFFFu) header.duration = double(duration) / double(timescale);
  return header;
}

}  // namespace

// Offsets inside the block count from its start. Offset 4 holds IFD0's offset. Tag 0x8769's value
// is the EXIF directory's offset, and 0x9003 is DateTimeOriginal.
std::optional<QDateTime> exifOriginalDateFromTiff(const QByteArray &tiff) {
  TiffReader reader(tiff);
  if (!reader.valid()) return std::nullopt;
  const qint64 ifd0 = reader.u32(4);
  const qint64 exifPointer = reader.findTag(ifd0, 0x8769);
  if (exifPointer < 0) return std::nullopt;
  const qint64 exifIfd = reader.u32(exifPointer + 8);
  const qint64 original = reader.findTag(exifIfd, 0x9003);
  if (original < 0) return std::nullopt;
  return parseExifDate(reader.ascii(original));
}

std::optional<QDateTime> pictureOriginalDate(const QString &path) {
  // The lowercased text after the last dot picks the reader. A path with no dot yields the whole
  // path, which matches no suffix.
  const QString suffix = path.section(QLatin1Char('.'), -1).toLower();
  if (suffix == QLatin1String("heic") || suffix == QLatin1String("heif")) return heifOriginalDate(path);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) return jpegOriginalDate(file);
  if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff")) {
    // The EXIF directory of a TIFF file is usually near its start; 256 KB covers it.
    return exifOriginalDateFromTiff(file.read(256 * 1024));
  }
  return std::nullopt;
}

MovieHeader readMovieHeader(const QString &path) {
  const QString suffix = path.section(QLatin1Char('.'), -1).toLower();
  if (suffix == QLatin1String("mov") || suffix == QLatin1String("mp4") || suffix == QLatin1String("m4v")) {
    if (std::optional<MovieHeader> header = quickTimeHeader(path)) {
      // A header is only taken when its duration is not negative. Otherwise, like any other
      // container, the file goes to the demuxer.
      if (header->duration >= 0) return *header;
    }
  }
  // Other containers: the duration through the demuxer; their dates stay with the file's time.
  MovieHeader header;
  // This fallback sets only the duration, leaving the creation date unset.
  const std::shared_ptr<const media::Asset> asset = media::Asset::load(path);
  if (asset->isReadable()) header.duration = asset->duration().seconds();
  return header;
}

}  // namespace platform::photos
