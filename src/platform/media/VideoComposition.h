#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QSizeF>

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media/Asset.h"
#include "platform/media/MediaTypes.h"

namespace platform::media {

// What a per-frame handler gets: the source frame, upright (the track's preferred transform
// applied), Format_RGB32. Handlers describe places in it with the origin at the bottom-left and
// y upward (cropBottomLeft in FrameConvert.h cuts such rectangles).
struct VideoFrameRequest {
  const QImage &sourceImage;
  Time compositionTime;  // time of the frame in the output
  QSize renderSize;      // the composition's render size, in whole pixels
};

// A frame made only by cutting and turning the upright source frame: the part of it inside crop,
// then turned or mirrored by orientation. Such a frame can be made on the stored pixels as they
// are, without converting them to a picture and back.
struct VideoGeometry {
  // Whole pixels of the upright source frame, origin at the bottom-left (as handlers see their
  // pictures); empty for the whole frame.
  QRect crop;
  // The cut picture turned: output pixel (x, y) shows the cut picture's pixel (see Orientation).
  Orientation orientation;

  // The size of the frames made from an upright source frame of the given size.
  QSize outputSize(QSize upright) const;
};

// How the frames of a movie are drawn for playing and exporting: an output size, a frame rate
// and a handler that turns each upright source frame into the output picture. Handlers run on
// worker threads (the player's decoding thread, the exporter's), possibly several frames at once
// for different consumers; whatever they read that the main thread changes must be read under a
// lock, once per frame.
class VideoComposition {
 public:
  // The returned picture is shown or encoded at renderSize (scaled when it differs). A null
  // picture means the frame could not be made: an export fails, a player shows the source.
  using Handler = std::function<QImage(const VideoFrameRequest &)>;
  // Describes, once per frame, what the handler would draw for a full-size source frame when
  // that is nothing but a cut and a turn. Set beside the handler by compositions that do only
  // that; an exporter may then make the frame from the stored pixels instead of calling the
  // handler. Players keep calling the handler.
  using Geometry = std::function<VideoGeometry()>;
  // A change of every pixel's colour by its own colour alone, on rows of a Format_RGB32 picture
  // in place; false when it could not be made (memory ran out).
  using Recolor = std::function<bool(QImage &rows)>;
  // Describes, once per frame, what the handler does when that is nothing but such a change
  // (the picture's size kept, no pixel moved): the change for this frame, its parameters read
  // once, or an empty function when the handler would return the source unchanged. Set beside
  // the handler by compositions that do only that; an exporter may then run the change on bands
  // of rows between its own conversions instead of calling the handler with a whole picture.
  // Players keep calling the handler.
  using ColorChange = std::function<Recolor()>;
  // Receives one row of a frame drawn row by row: row y counted from the top, its pixels as in a
  // Format_RGB32 picture, valid only during the call.
  using RowSink = std::function<void(int y, const std::uint32_t *pixels)>;
  // Draws what the handler would for the request, a picture of the source frame's size, row by
  // row into sink instead of into a picture: each row once, from worker threads at once and in
  // any order. Returns false, having given no row, when the handler would pass the source frame
  // on as it is. Set beside the handler by compositions that can; an exporter may then convert
  // the rows for its encoder as they come, while they are in the cache, without a picture of the
  // whole frame in between. Players keep calling the handler.
  using RowHandler = std::function<bool(const VideoFrameRequest &, const RowSink &)>;

  // A composition for the asset's first video track: render size = its upright size, frame
  // duration = 1 / its frame rate (1/30 s when unknown), with the given handler.
  static std::shared_ptr<VideoComposition> withAsset(const AssetPtr &asset, Handler handler);

  // Kept as given (fractions allowed); renderPixelSize() rounds.
  QSizeF renderSize;
  Time frameDuration{1, 30};
  Handler handler;
  Geometry geometry;
  ColorChange colorChange;
  RowHandler rowHandler;

  QSize renderPixelSize() const;
  // What the frames are as a cut and a turn, or nothing when the handler draws more than that.
  // Without a handler the frames are the upright source frames.
  std::optional<VideoGeometry> frameGeometry() const;
  // Runs the handler for one frame; a missing handler passes the source through.
  QImage render(const QImage &source, Time compositionTime) const;
  // Runs the row handler for one frame (see RowHandler); false, with no row given, when there is
  // none or it passes the source on.
  bool renderRows(const QImage &source, Time compositionTime, const RowSink &sink) const;

  // Live changes. Call this right after storing new values that the handler reads (a slider
  // step, a new look): every player showing this composition draws again the frame on screen,
  // also while paused, and the frames it has decoded ahead, so the change shows from the next
  // frame on. Cheap (a counter and a wake-up, no drawing on the calling thread); any thread.
  void parametersChanged() const;
  // How many times parametersChanged() was called.
  quint64 parameterGeneration() const { return parameterGeneration_.load(std::memory_order_acquire); }
  // Calls fn on the thread of every later parametersChanged() until the returned token is
  // released; releasing it waits for a call under way. fn must not call back into this object.
  [[nodiscard]] std::shared_ptr<void> observeParameters(std::function<void()> fn) const;

  VideoComposition() = default;
  // A copy has the same size, rate and handler; its observers and counter start afresh.
  VideoComposition(const VideoComposition &other)
      : renderSize(other.renderSize),
        frameDuration(other.frameDuration),
        handler(other.handler),
        geometry(other.geometry),
        colorChange(other.colorChange),
        rowHandler(other.rowHandler) {}
  VideoComposition &operator=(const VideoComposition &) = delete;

 private:
  struct Observers {
    std::mutex mutex;
    std::vector<std::weak_ptr<std::function<void()>>> list;
  };
  mutable std::atomic<quint64> parameterGeneration_{0};
  std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

using VideoCompositionPtr = std::shared_ptr<const VideoComposition>;

}  // namespace platform::media
