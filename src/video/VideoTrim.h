#pragma once

#include "platform/media/Asset.h"

// Cuts a movie down to a time range for export.
class VideoTrim {
 public:
  // The part [start, end) seconds of the asset, as a composition of its first video track and
  // its first audio track (the video keeps its orientation); further tracks are dropped. The
  // whole range (start exactly 0 and end exactly the duration) gives the asset itself. A range
  // that cannot be cut out (not a number, empty, outside the movie) gives null, which the export
  // reports as a failure rather than silently writing the whole movie.
  static platform::media::AssetPtr trim(const platform::media::AssetPtr &asset, double start, double end);
};
