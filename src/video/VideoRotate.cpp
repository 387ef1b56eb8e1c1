#include "video/VideoRotate.h"

#include "platform/media/FrameConvert.h"

#include <numbers>

using platform::media::Orientation;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = std::numbers::pi / 2;

// An orientation as the 2 x 2 matrix that takes a picture's pixel (x, y) to the pixel it shows of
// the picture before the step.
struct Matrix {
  int xx = 1, xy = 0, yx = 0, yy = 1;
  // This step after `first`: the combined matrix reads first's source through this one.
  Matrix then(const Matrix &next) const {
    // result(p) = this(next(p)).
    return {xx * next.xx + xy * next.yx, xx * next.xy + xy * next.yy, yx * next.xx + yy * next.yx,
            yx * next.xy + yy * next.yy};
  }
};

constexpr Matrix kMirrorLeftRight{-1, 0, 0, 1};
constexpr Matrix kMirrorTopBottom{1, 0, 0, -1};
// A quarter turn clockwise: the result's (x, y) shows the source's (y, H - 1 - x).
constexpr Matrix kTurnRight{0, 1, -1, 0};
// A quarter turn counter-clockwise: (x, y) shows (W - 1 - y, x).
constexpr Matrix kTurnLeft{0, -1, 1, 0};

}  // namespace

double VideoRotate::radian() const {
  std::lock_guard lock(mutex_);
  return state_.radian;
}

void VideoRotate::setRadian(double radian) {
  std::lock_guard lock(mutex_);
  state_.radian = radian;
}

bool VideoRotate::horizontallyFlipped() const {
  std::lock_guard lock(mutex_);
  return state_.horizontallyFlipped;
}

void VideoRotate::setHorizontallyFlipped(bool flipped) {
  std::lock_guard lock(mutex_);
  state_.horizontallyFlipped = flipped;
}

bool VideoRotate::verticallyFlipped() const {
  std::lock_guard lock(mutex_);
  return state_.verticallyFlipped;
}

void VideoRotate::setVerticallyFlipped(bool flipped) {
  std::lock_guard lock(mutex_);
  state_.verticallyFlipped = flipped;
}

VideoRotate::State VideoRotate::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void VideoRotate::turnLeft() {
  std::lock_guard lock(mutex_);
  double r = state_.radian - kHalfPi;
  if (r == -kPi - kHalfPi) r = kHalfPi;
  state_.radian = r;
}

void VideoRotate::turnRight() {
  std::lock_guard lock(mutex_);
  double r = state_.radian + kHalfPi;
  if (r == kPi + kHalfPi) r = -kHalfPi;
  state_.radian = r;
}

bool VideoRotate::isQuarterTurn(double radian) { return radian == kHalfPi || radian == -kHalfPi; }

Orientation VideoRotate::orientation(const State &state) {
  Matrix m;
  if (state.horizontallyFlipped) m = m.then(kMirrorLeftRight);
  if (state.verticallyFlipped) m = m.then(kMirrorTopBottom);
  if (state.radian == -kHalfPi) {
    m = m.then(kTurnLeft);
  } else if (state.radian == -kPi || state.radian == kPi) {
    m = m.then(kTurnLeft).then(kTurnLeft);
  } else if (state.radian == kHalfPi) {
    m = m.then(kTurnRight);
  }
  Orientation o;
  o.xx = m.xx;
  o.xy = m.xy;
  o.yx = m.yx;
  o.yy = m.yy;
  return o;
}

QImage VideoRotate::apply(const State &state, const QImage &frame) {
  if (frame.isNull()) return frame;
  // All steps in one pass over the pixels (a half turn and both mirrors cost one copy).
  return platform::media::reoriented(frame, orientation(state));
}

std::shared_ptr<platform::media::VideoComposition> VideoRotate::buildVideoComposition(
    const std::shared_ptr<const VideoRotate> &rotate, const platform::media::AssetPtr &asset) {
  if (!rotate || !asset) return nullptr;
  const platform::media::AssetTrack *track = asset->firstTrack(platform::media::MediaType::Video);
  if (!track) return nullptr;
  auto composition = platform::media::VideoComposition::withAsset(
      asset, [rotate](const platform::media::VideoFrameRequest &request) {
        return apply(rotate->state(), request.sourceImage);
      });
  // The same turn as data, read anew for every frame like the handler does.
  composition->geometry = [rotate] { return platform::media::VideoGeometry{QRect(), orientation(rotate->state())}; };
  // The frames reach the handler upright, so the picture turned a quarter has the upright size's
  // sides swapped. (For the usual tracks this is the stored size, swapped when exactly one of
  // "stored turned a quarter" and "turned a quarter here" holds; it also stays right for a track
  // whose display matrix turns and mirrors at once.)
  const QSize upright = asset->uprightVideoSize();
  composition->renderSize = QSizeF(isQuarterTurn(rotate->radian()) ? upright.transposed() : upright);
  return composition;
}
