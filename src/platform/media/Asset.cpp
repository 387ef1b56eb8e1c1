/*
 * Probes movie files with FFmpeg into immutable Asset objects and builds compositions from ranges
 * of them. Asset::load resolves the path and returns a cached probe while the file's size and
 * modification time still match. Otherwise it opens the file, rejects still pictures and turns
 * each video and audio stream into an AssetTrack with one segment covering that stream. Readable
 * results go into a process-wide cache guarded by a mutex. MutableComposition splices source
 * tracks' segments into its own tracks in insertTimeRange, and asset() copies the non-empty ones
 * into a new Asset that readers share.
 */
#include "platform/media/Asset.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/media/FFmpeg.h"

namespace platform::media {

namespace {

// Whether FFmpeg read the file as a still picture (the image demuxers: "image2" and the
// "..._pipe" readers of single JPEG, PNG, TIFF, WebP and other pictures).
bool isPictureFormat(const AVInputFormat *format) {
  // A null format, or one without a name, counts as not a picture, so the caller goes on probing
  // it as a movie.
  if (!format || !format->name) return false;
  const QByteArray name(format->name);
  return name == "image2" || name == "image2pipe" || name.endsWith("_pipe");
}

// A probe together with the file size and modification time it was made from; load reuses the
// asset only while both still match.
struct CacheEntry {
  qint64 size = 0;
  QDateTime modified;
  AssetPtr asset;
};

// These are function-local statics, so the mutex and the map exist on first use. Every access to
// the map in this file holds the mutex.
std::mutex &cacheMutex() {
  static std::mutex m;
  return m;
}
std::map<QString, CacheEntry> &cache() {
  static std::map<QString, CacheEntry> c;
  return c;
}

Transform transformFromStream(const AVStream *stream) {
  size_t size = 0;
  const uint8_t *data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // Side data shorter than nine 32-bit entries is ignored, so a stream without a display matrix,
  // or with a short one, gets the identity.
  if (!data || size < 9 * sizeof(int32_t)) return Transform::identity();
  int32_t m[9];
  std::memcpy(m, data, sizeof m);
  // Row-major 3x3 as in the file: a b u / c d v / tx ty w, 16.16 fixed point except u, v, w.
  Transform t;
  // Only the six affine entries are kept, each divided by 65536 to undo the fixed point: 65536
  // becomes 1.0 and -65536 becomes -1.0.
  t.a = m[0] / 65536.0;
  t.b = m[1] / 65536.0;
  t.c = m[3] / 65536.0;
  t.d = m[4] / 65536.0;
  t.tx = m[6] / 65536.0;
  t.ty = m[7] / 65536.0;
  return t;
}

// Where each stream's packets end, read from the packets themselves to the end of the file. For
// files that give no duration at all: recordings written as they went, such as browsers' WebM and
// screen recorders' Matroska, whose length is only known from their last packets.
std::map<int, Time> packetEnds(AVFormatContext *format) {
  std::map<int, Time> ends;
  ff::PacketPtr packet = ff::makePacket();
  // This reads every packet, leaving the format at the end of the file; load calls it before
  // looking at the streams and reads no packets from this format afterwards.
  while (av_read_frame(format, packet.get()) >= 0) {
    const AVStream *stream = format->streams[packet->stream_index];
    // A packet's end is its pts, or its dts when it has no pts, plus its duration, with a negative
    // duration counted as 0; packets with neither timestamp are skipped. For example, pts 90000
    // with duration 3000 in a 1/90000 time base ends at 31/30 s.
    const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (at != AV_NOPTS_VALUE) {
      const Time end = ff::timeFromTicks(at + std::max<int64_t>(0, packet->duration), stream->time_base);
      auto it = ends.find(packet->stream_index);
      // Only the latest end per stream is kept, so packets whose ends come out of order cannot
      // shorten a stream.
      if (it == ends.end() || it->second < end) ends[packet->stream_index] = end;
    }
    av_packet_unref(packet.get());
  }
  return ends;
}

}  // namespace

AssetPtr Asset::load(const QString &path) {
  const QFileInfo info(path);
  // The absolute path is both the cache key and the asset's path, so two spellings of one file
  // share one probe.
  const QString key = info.absoluteFilePath();
  {
    std::lock_guard lock(cacheMutex());
    auto it = cache().find(key);
    // A hit needs the file to still exist with the same size and modification time as when probed;
    // otherwise the file is probed again.
    if (it != cache().end() && info.exists() && it->second.size == info.size() &&
        it->second.modified == info.lastModified())
      return it->second.asset;
  }

  // Plain new is used because Asset's constructor is private, and std::make_shared could not reach
  // it.
  std::shared_ptr<Asset> asset(new Asset);
  asset->path_ = key;
  QString error;
  // A missing file is never opened; its error names the path as the caller passed it.
  ff::FormatPtr format = info.exists() ? ff::openInput(key, &error) : nullptr;
  if (!info.exists()) error = QStringLiteral("No such file: %1").arg(path);
  if (format && isPictureFormat(format->iformat)) {
    // A single picture (often one renamed by hand) opens as a one-frame "movie" of no length.
    error = QStringLiteral("The file is a picture, not a movie");
    format.reset();
  }
  if (format) {
    // The container's duration is in AV_TIME_BASE units; zero or negative means unknown and leaves
    // Time().
    const Time fileDuration =
        format->duration > 0 ? ff::timeFromTicks(format->duration, AVRational{1, AV_TIME_BASE}) : Time();
    // Without a duration of the file or of a stream, the packets tell where the streams end.
    std::map<int, Time> measuredEnds;
    bool unknownLength = false;
    // The costly scan through all packets runs only when the file states no duration and at least
    // one stream lacks its own.
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (format->streams[i]->duration <= 0) unknownLength = true;
    if (fileDuration <= Time::zero() && unknownLength) measuredEnds = packetEnds(format.get());
    // Track IDs count only the streams kept, starting from 1, while each segment keeps the file's
    // stream index i. For example, cover art at stream 0, video at 1 and audio at 2 give track 1
    // for stream 1 and track 2 for stream 2.
    int nextID = 1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream *stream = format->streams[i];
      const AVCodecParameters *par = stream->codecpar;
      if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
      // Subtitle, data and other kinds of stream are skipped.
      if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      AssetTrack track;
      track.trackID = nextID++;
      track.codecName = QString::fromUtf8(avcodec_get_name(par->codec_id));
      if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        track.mediaType = MediaType::Video;
        track.naturalSize = QSize(par->width, par->height);
        track.preferredTransform = transformFromStream(stream);
        track.colorSpace = par->color_space;
        track.colorPrimaries = par->color_primaries;
        track.colorTransfer = par->color_trc;
        track.colorRange = par->color_range;
        AVRational rate = stream->avg_frame_rate;
        // avg_frame_rate is preferred, with r_frame_rate as the fallback; a track with neither
        // keeps 0 and 0/1.
        if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0) {
          track.frameRateNum = rate.num;
          track.frameRateDen = rate.den;
          track.nominalFrameRate = av_q2d(rate);
        }
      } else {
        track.mediaType = MediaType::Audio;
        track.sampleRate = par->sample_rate;
        track.channelCount = par->ch_layout.nb_channels;
      }
      // A missing start time counts as 0 and a negative one is clamped to 0, so a track never
      // starts before the asset does.
      const int64_t startTicks = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
      Time start = ff::timeFromTicks(startTicks, stream->time_base);
      if (start < Time::zero()) start = Time::zero();
      // The duration falls back from the stream's own, to the file's minus the start, to the
      // measured packet end minus the start. With none of these the result is at most 0, and the
      // clamp below makes it 0.
      Time duration = stream->duration > 0 ? ff::timeFromTicks(stream->duration, stream->time_base)
                                           : fileDuration - start;
      if (stream->duration <= 0 && fileDuration <= Time::zero()) {
        const auto measured = measuredEnds.find(int(i));
        if (measured != measuredEnds.end()) duration = measured->second - start;
      }
      if (duration < Time::zero()) duration = Time::zero();
      track.timeRange = TimeRange{start, duration};
      // The file track's single segment maps the stream's own times onto the same times in the
      // asset's timeline.
      track.segments.push_back(TrackSegment{key, int(i), track.timeRange, start});
      // The asset's duration is the latest track end, start included: a track starting at 1 s and
      // lasting 4 s makes it at least 5 s.
      asset->duration_ = std::max(asset->duration_, track.timeRange.end());
      asset->tracks_.push_back(std::move(track));
    }
    // Readable means the file opened as a movie, even when no video or audio track was kept.
    asset->readable_ = true;
  }
  asset->error_ = error;

  std::lock_guard lock(cacheMutex());
  // Only readable probes are cached, so a missing or unreadable file is probed again on the next
  // load.
  if (asset->readable_) cache()[key] = CacheEntry{info.size(), info.lastModified(), asset};
  return asset;
}

void Asset::clearCache() {
  std::lock_guard lock(cacheMutex());
  cache().clear();
}

std::vector<AssetTrack> Asset::tracksWithMediaType(MediaType type) const {
  std::vector<AssetTrack> result;
  for (const auto &t : tracks_)
    if (t.mediaType == type) result.push_back(t);
  return result;
}

const AssetTrack *Asset::firstTrack(MediaType type) const {
  for (const auto &t : tracks_)
    if (t.mediaType == type) return &t;
  return nullptr;
}

const AssetTrack *trackToDecode(const AssetPtr &asset, MediaType type, QString *error) {
  if (!asset) {
    if (error) *error = QStringLiteral("No movie");
    return nullptr;
  }
  const AssetTrack *track = asset->firstTrack(type);
  // A track without segments counts as absent, like a composition track that nothing was inserted
  // into.
  if (!track || track->segments.empty()) {
    if (error)
      *error = type == MediaType::Audio ? QStringLiteral("The movie has no audio track")
                                        : QStringLiteral("The movie has no video track");
    return nullptr;
  }
  return track;
}

const AssetTrack *Asset::track(int trackID) const {
  for (const auto &t : tracks_)
    if (t.trackID == trackID) return &t;
  return nullptr;
}

QSize Asset::uprightVideoSize() const {
  const AssetTrack *video = firstTrack(MediaType::Video);
  if (!video) return {};
  return Orientation::fromTransform(video->preferredTransform).uprightSize(video->naturalSize);
}

Time Asset::nominalFrameDuration() const {
  const AssetTrack *video = firstTrack(MediaType::Video);
  if (!video || video->frameRateNum <= 0 || video->frameRateDen <= 0) return Time(1, 30);
  // Frame rates like 30000/1001 give the exact duration 1001/30000 s.
  if (video->frameRateNum > 0x7fffffff) return Time(1, 30);
  // The rate's fraction is inverted, so 25/1 gives exactly 1/25 s.
  return Time(video->frameRateDen, video->frameRateNum);
}

// Composition.

AssetTrack *MutableComposition::find(int trackID) {
  // The pointer into tracks_ stays good only until addMutableTrack grows the vector.
  for (auto &t : tracks_)
    if (t.trackID == trackID) return &t;
  return nullptr;
}

int MutableComposition::addMutableTrack(MediaType type) {
  AssetTrack track;
  // Tracks are only appended, so IDs run 1, 2, ... and each ID is the vector index plus one.
  track.trackID = int(tracks_.size()) + 1;
  track.mediaType = type;
  tracks_.push_back(track);
  return track.trackID;
}

bool MutableComposition::insertTimeRange(int trackID, const TimeRange &range, const AssetTrack &source,
                                         Time at, QString *error) {
  auto fail = [&](const QString &why) {
    if (error) *error = why;
    return false;
  };
  AssetTrack *track = find(trackID);
  if (!track) return fail(QStringLiteral("No such track"));
  if (track->mediaType != source.mediaType) return fail(QStringLiteral("The track types differ"));
  if (range.duration <= Time::zero()) return fail(QStringLiteral("The range is empty"));
  // A range may begin before the track's first media: that part stays a gap, as the track has
  // nothing to show there either.
  if (range.end() <= source.timeRange.start || range.start >= source.timeRange.end())
    return fail(QStringLiteral("The range lies outside the source track"));
  if (at < Time::zero()) return fail(QStringLiteral("Negative insertion time"));
  // Clip the range to the source track's end.
  TimeRange wanted = range;
  // For example, with a source track from 2 s to 12 s, a range from 10 s to 15 s becomes 10 s to
  // 12 s. The start is not clipped, so a range from 0 s keeps the 2 s before the media.
  if (wanted.end() > source.timeRange.end()) wanted.duration = source.timeRange.end() - wanted.start;

  // Map the wanted range through the source track's own segments (a composition of a
  // composition resolves to file ranges).
  std::vector<TrackSegment> pieces;
  for (const auto &seg : source.segments) {
    // Example: a segment with targetStart 2 s and source 2 to 12 s, with wanted 0 to 5 s and at 0.
    // The overlap is 2 to 5 s, so the piece reads from source 2 s for 3 s and lands at 2 s,
    // leaving 0 to 2 s as a gap.
    const Time segStart = std::max(seg.targetStart, wanted.start);
    const Time segEnd = std::min(seg.targetEnd(), wanted.end());
    if (segEnd <= segStart) continue;
    TrackSegment piece = seg;
    piece.source.start = seg.source.start + (segStart - seg.targetStart);
    piece.source.duration = segEnd - segStart;
    piece.targetStart = at + (segStart - wanted.start);
    pieces.push_back(piece);
  }
  if (pieces.empty()) return fail(QStringLiteral("The source track has no media in the range"));

  // Material at or after the insertion point moves on by the inserted duration.
  for (auto &seg : track->segments)
    if (seg.targetStart >= at) seg.targetStart = seg.targetStart + wanted.duration;
  // Existing segments shift by the whole wanted duration, gap included. The new pieces then go in,
  // and sorting by start keeps the segments in timeline order, which the decoders walk in turn.
  for (auto &p : pieces) track->segments.push_back(p);
  std::sort(track->segments.begin(), track->segments.end(),
            [](const TrackSegment &x, const TrackSegment &y) { return x.targetStart < y.targetStart; });

  // Equal counts mean the track was empty before this insert, so only the first insert gives it
  // the source's format fields; later inserts keep them.
  if (track->segments.size() == pieces.size()) {
    track->naturalSize = source.naturalSize;
    track->nominalFrameRate = source.nominalFrameRate;
    track->frameRateNum = source.frameRateNum;
    track->frameRateDen = source.frameRateDen;
    track->sampleRate = source.sampleRate;
    track->channelCount = source.channelCount;
    track->codecName = source.codecName;
    track->colorSpace = source.colorSpace;
    track->colorPrimaries = source.colorPrimaries;
    track->colorTransfer = source.colorTransfer;
    track->colorRange = source.colorRange;
  }
  // The track's range runs from its earliest segment start, not from 0, to its latest segment end;
  // in the example above it is 2 s to 5 s.
  Time start = track->segments.front().targetStart;
  Time end = Time::zero();
  for (const auto &seg : track->segments) end = std::max(end, seg.targetEnd());
  track->timeRange = TimeRange{start, end - start};
  return true;
}

void MutableComposition::setPreferredTransform(int trackID, const Transform &transform) {
  if (AssetTrack *track = find(trackID)) track->preferredTransform = transform;
}

int MutableComposition::firstTrackID(MediaType type) const {
  for (const auto &t : tracks_)
    if (t.mediaType == type) return t.trackID;
  return 0;
}

// Tracks without segments are left out. The snapshot holds copies of the tracks and an empty path,
// so later edits to the composition do not change it.
AssetPtr MutableComposition::asset() const {
  std::shared_ptr<Asset> asset(new Asset);
  asset->readable_ = true;
  asset->composition_ = true;
  for (const auto &t : tracks_) {
    if (t.segments.empty()) continue;
    asset->tracks_.push_back(t);
    asset->duration_ = std::max(asset->duration_, t.timeRange.end());
  }
  return asset;
}

}  // namespace platform::media
