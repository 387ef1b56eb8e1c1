#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "platform/media/MediaTypes.h"

namespace platform::media {

// One piece of a track: a time range of a stream of a movie file, shown from targetStart on in
// the asset's timeline. A movie file's track has one segment covering the whole stream; a
// composition's tracks have the segments inserted into them.
struct TrackSegment {
  QString path;          // the movie file
  int streamIndex = -1;  // the stream in that file
  TimeRange source;      // in the file's own times
  Time targetStart;      // where the range starts in the asset's timeline
  Time targetEnd() const { return targetStart + source.duration; }
};

// A video or audio track as probed from the file (or as built by a composition).
struct AssetTrack {
  int trackID = 0;  // 1, 2, ... in the asset
  MediaType mediaType = MediaType::Video;
  // Video: the stored frame size (before the preferred transform), and the display matrix of the
  // track as stored in the file (exactly; identity when the file has none).
  QSize naturalSize;
  Transform preferredTransform;
  // Frames per second as the file states it (0 when unknown).
  double nominalFrameRate = 0;
  // Exact frame rate as a fraction (0/1 when unknown).
  int frameRateNum = 0, frameRateDen = 1;
  // Video: how the stored colours are described (FFmpeg's AVColorSpace, AVColorPrimaries,
  // AVColorTransferCharacteristic and AVColorRange values; 2, 2, 2, 0 when unspecified).
  int colorSpace = 2, colorPrimaries = 2, colorTransfer = 2, colorRange = 0;
  // Audio.
  int sampleRate = 0;
  int channelCount = 0;
  QString codecName;
  // Where the track lies in the asset's timeline.
  TimeRange timeRange;
  std::vector<TrackSegment> segments;
};

// A movie: a file (Asset::load) or a composition of ranges of other movies (MutableComposition).
// Immutable once made, so it can be shared across threads; a file is probed once per process and
// the result cached (the cache notices when the file has been replaced).
class Asset {
 public:
  // Probes a movie file (synchronous; may take a few milliseconds). Never null: an unreadable
  // file gives an asset without tracks, isReadable() false and the reason in error().
  static std::shared_ptr<const Asset> load(const QString &path);
  // Forgets cached probes (for tests that rewrite files in place within the same second).
  static void clearCache();

  bool isReadable() const { return readable_; }
  const QString &error() const { return error_; }
  // The file, for a movie file; empty for a composition.
  const QString &path() const { return path_; }
  bool isComposition() const { return composition_; }

  // The end of the longest track (zero without tracks).
  Time duration() const { return duration_; }
  const std::vector<AssetTrack> &tracks() const { return tracks_; }
  std::vector<AssetTrack> tracksWithMediaType(MediaType type) const;
  const AssetTrack *firstTrack(MediaType type) const;
  const AssetTrack *track(int trackID) const;

  // The first video track's natural size with its preferred transform applied, as positive
  // pixel sizes ((0, 0) without video).
  QSize uprightVideoSize() const;
  // Frame duration from the first video track's frame rate; 1/30 s when unknown.
  Time nominalFrameDuration() const;

 private:
  friend class MutableComposition;
  Asset() = default;
  bool readable_ = false;
  bool composition_ = false;
  QString path_;
  QString error_;
  Time duration_;
  std::vector<AssetTrack> tracks_;
};

using AssetPtr = std::shared_ptr<const Asset>;

// The first track of a kind that has something to decode, or null with the reason in error
// (no movie, or no such track); what the decoders check before they open anything.
const AssetTrack *trackToDecode(const AssetPtr &asset, MediaType type, QString *error);

// Builds an asset from time ranges of other assets' tracks (the trim tool inserts one range).
class MutableComposition {
 public:
  // Adds an empty track; returns its trackID.
  int addMutableTrack(MediaType type);
  // Inserts the part `range` (in the source asset's timeline) of a source track at time `at` of
  // the composition's track. Inserting at the end appends; inserting before later material
  // moves that material on. A range that begins before the source track's first media (a track
  // whose pictures start after a delay) keeps that delay as a gap at the start of what is
  // inserted. Fails (false, with a reason) for an empty range, one that does not meet the source
  // track, or a type mismatch.
  bool insertTimeRange(int trackID, const TimeRange &range, const AssetTrack &sourceTrack, Time at,
                       QString *error = nullptr);
  void setPreferredTransform(int trackID, const Transform &transform);
  // The first track of a type, or 0.
  int firstTrackID(MediaType type) const;
  // A snapshot of the composition as it stands.
  AssetPtr asset() const;

 private:
  AssetTrack *find(int trackID);
  std::vector<AssetTrack> tracks_;
};

}  // namespace platform::media
