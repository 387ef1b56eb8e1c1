#pragma once

#include "platform/media/Asset.h"
#include "platform/media/VideoComposition.h"

#include <QImage>

#include <memory>
#include <mutex>

// Turns a movie by quarter turns and mirrors it. Holds the angle and the two mirror flags and
// builds video compositions that apply them to every frame. A composition keeps the object and
// reads the three values anew for every frame, so a mirror change shows in the next frames without
// a new composition; a change of the angle needs a new one, since the render size follows it.
//
// The values are changed on the main thread while rendering threads read them: each frame reads
// them once, as one consistent set, under a small lock.
class VideoRotate {
 public:
  // The angle in radians: one of -pi, -pi/2, 0, pi/2, pi (exactly; pi and -pi are both a half
  // turn). Positive turns clockwise as the picture is seen.
  struct State {
    double radian = 0;
    bool horizontallyFlipped = false;  // mirrored left to right
    bool verticallyFlipped = false;    // mirrored top to bottom
    bool operator==(const State &) const = default;
  };

  VideoRotate() = default;
  VideoRotate(const VideoRotate &) = delete;
  VideoRotate &operator=(const VideoRotate &) = delete;

  double radian() const;
  void setRadian(double radian);
  bool horizontallyFlipped() const;
  void setHorizontallyFlipped(bool flipped);
  bool verticallyFlipped() const;
  void setVerticallyFlipped(bool flipped);
  State state() const;

  // A quarter turn to the left (counter-clockwise) or right, wrapping so that the angle stays one
  // of the five values: from 0, left gives -pi/2, -pi, pi/2, 0 and right gives pi/2, pi, -pi/2, 0.
  void turnLeft();
  void turnRight();
  // Whether the angle is a quarter turn either way (sides swapped).
  static bool isQuarterTurn(double radian);

  // A composition of the asset's first video track that turns and mirrors every frame with the
  // values current when the frame is drawn. Its render size is the track's stored size, with the
  // sides swapped when exactly one of "the track is stored turned a quarter" and "the angle is a
  // quarter turn" holds. Null for an asset without a video track.
  static std::shared_ptr<platform::media::VideoComposition> buildVideoComposition(
      const std::shared_ptr<const VideoRotate> &rotate, const platform::media::AssetPtr &asset);

  // One upright frame turned and mirrored: first mirrored left to right, then top to bottom,
  // then turned by the angle.
  static QImage apply(const State &state, const QImage &frame);
  // What apply does, as the orientation it gives the frame.
  static platform::media::Orientation orientation(const State &state);

 private:
  mutable std::mutex mutex_;
  State state_;
};
