#include "video/VideoTrim.h"

#include "platform/system/System.h"

#include <cmath>

using platform::media::AssetPtr;
using platform::media::MediaType;
using platform::media::MutableComposition;
using platform::media::Time;
using platform::media::TimeRange;

AssetPtr VideoTrim::trim(const AssetPtr &asset, double start, double end) {
  if (!asset) return nullptr;
  if (start == 0 && asset->duration().seconds() == end) {
    platform::consoleLine(QStringLiteral("No trim. Will use original asset"));
    return asset;
  }
  if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || end <= start) return nullptr;
  const platform::media::AssetTrack *video = asset->firstTrack(MediaType::Video);
  const platform::media::AssetTrack *audio = asset->firstTrack(MediaType::Audio);
  // Both ends on the player's timescale, each rounded on its own, so that the cut ends where the
  // player stops at the end of the range.
  const Time from = Time::fromSeconds(start), to = Time::fromSeconds(end);
  if (to <= from) return nullptr;
  const TimeRange range{from, to - from};

  MutableComposition composition;
  if (video) {
    const int track = composition.addMutableTrack(MediaType::Video);
    QString why;
    if (!composition.insertTimeRange(track, range, *video, Time::zero(), &why)) {
      platform::consoleLine(QStringLiteral("Cannot extract video track"));
      return nullptr;
    }
    composition.setPreferredTransform(track, video->preferredTransform);
  }
  // Sound that ends before the range (or starts after it) leaves the cut silent.
  if (audio && range.start < audio->timeRange.end() && range.end() > audio->timeRange.start) {
    const int track = composition.addMutableTrack(MediaType::Audio);
    const Time soundFrom = std::max(range.start, audio->timeRange.start);
    const TimeRange audioRange{soundFrom, range.end() - soundFrom};
    if (!composition.insertTimeRange(track, audioRange, *audio, soundFrom - range.start)) return nullptr;
  }
  if (!video && !(audio && composition.firstTrackID(MediaType::Audio))) return nullptr;
  return composition.asset();
}
