/*
 * Builds and runs a movie trim control: a thumbnail strip, two handles, a draggable middle area, a
 * time bubble and a playback marker, all laid out from two handle positions held in points. Pan
 * recognisers feed per-step deltas into the three handlers, which move the positions, undo any
 * step that breaks the range rules, ask for layout and report to an optional delegate;
 * layoutSubviews then places handles, borders, middle area, bubble and marker from those
 * positions. The bubble lives in the slider's parent and is re-placed whenever the slider moves or
 * changes parent. Thumbnails are made one by one on a serial background queue and posted back to
 * the main thread, which places each tile and emits thumbnailsFinished once every expected tile
 * has been accounted for.
 */
#include "video/QZVideoRangeSlider.h"

#include "video/QZSliderViews.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/media/ImageGenerator.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

using platform::media::Time;
using platform::ui::GestureRecognizer;
using platform::ui::GestureState;
using platform::ui::PanGestureRecognizer;
using platform::ui::frame;
using platform::ui::setFrame;

namespace {

// Handles closer than this to an end snap to it when let go.
constexpr double kSnapDistance = 8;
// Height of the yellow strips at the top and bottom; the bottom one starts at height minus 6.
constexpr double kBorderHeight = 6;
constexpr double kBubbleFade = 0.4;
// A tap shows the bubble for this many seconds before it starts the kBubbleFade-second fade.
constexpr double kTapBubbleTime = 1.0;

// The playback marker: a white rounded bar with a thin black edge.
class MarkerView : public platform::ui::View {
 public:
  using View::View;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 0.5-wide pen is centred on the path, so insetting by half of it keeps the whole stroke
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    painter.setPen(QPen(Qt::black, 0.5));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(r, 4, 4);
  }
};

// One thumbnail of the strip, filling its square (cut to it, keeping its proportions).
class ThumbnailTile : public platform::ui::View {
 public:
  ThumbnailTile(const QImage &image, QWidget *parent) : View(parent), image_(image) {
    setUserInteractionEnabled(false);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // aspectFillRect yields a rect that covers the whole tile, so the image keeps its proportions
    // and whatever falls outside the widget is cut off.
    painter.drawImage(platform::ui::aspectFillRect(QSizeF(image_.size()), QRectF(rect())), image_);
  }

 private:
  QImage image_;
};

PanGestureRecognizer *panOn(QWidget *view, QZVideoRangeSlider *slider,
                            void (QZVideoRangeSlider::*handler)(GestureState, double)) {
  auto *pan = new PanGestureRecognizer(view);
  QObject::connect(pan, &GestureRecognizer::triggered, slider, [slider, handler, pan, view] {
    // The translation is read in slider coordinates, so every handler works in the same points as
    // the positions.
    const double t = pan->translationInView(slider).x();
    // Each step reports the movement since the last one.
    pan->setTranslation(QPointF(0, 0), slider);
    (slider->*handler)(pan->state(), t);
    (void)view;
  });
  return pan;
}

// Only these states move a position; Ended and any other state only refresh the bubble or finish
// the gesture.
bool isMoving(GestureState state) { return state == GestureState::Began || state == GestureState::Changed; }

}  // namespace

QZVideoRangeSlider::QZVideoRangeSlider(const QRectF &frameRect, platform::media::AssetPtr asset, QWidget *parent)
    : View(parent) {
  setObjectName(QStringLiteral("rangeSlider"));
  setFrame(this, frameRect);
  const double W = frameRect.width();
  const double H = frameRect.height();
  // Point-to-second conversions use this width taken at construction, not the current widget
  // width.
  frame_width = W;
  continuous = true;

  bgView = new View(this);
  bgView->setObjectName(QStringLiteral("thumbnailStrip"));
  bgView->setUserInteractionEnabled(false);
  // The strip is inset by one handle width on each side, so tile x positions count from the inner
  // edge of the left handle.
  setFrame(bgView, QRectF(kHandleWidth, 0, W - 2 * kHandleWidth, H));
  videoAsset = std::move(asset);

  progressBar = new MarkerView(this);
  progressBar->setObjectName(QStringLiteral("progressBar"));
  // The marker stays invisible until setShowProgress(true).
  platform::ui::setAlpha(progressBar, 0);

  auto *tap = new platform::ui::TapGestureRecognizer(this);
  connect(tap, &GestureRecognizer::triggered, this, [this](GestureRecognizer *recognizer) {
    if (recognizer->state() == GestureState::Ended) handleTap();
  });

  topBorder = new View(this);
  topBorder->setObjectName(QStringLiteral("topBorder"));
  topBorder->setBackgroundColor(rangeSliderPaleYellow());
  topBorder->setUserInteractionEnabled(false);
  setFrame(topBorder, QRectF(0, 0, W, kBorderHeight));
  bottomBorder = new View(this);
  bottomBorder->setObjectName(QStringLiteral("bottomBorder"));
  bottomBorder->setBackgroundColor(rangeSliderStrongYellow());
  bottomBorder->setUserInteractionEnabled(false);
  setFrame(bottomBorder, QRectF(0, H - kBorderHeight, W, kBorderHeight));

  leftThumb = new QZSliderLeft(this);
  leftThumb->setObjectName(QStringLiteral("leftThumb"));
  leftThumb->setCursor(Qt::SizeHorCursor);
  setFrame(leftThumb, QRectF(0, 0, kHandleWidth, H));
  rightThumb = new QZSliderRight(this);
  rightThumb->setObjectName(QStringLiteral("rightThumb"));
  rightThumb->setCursor(Qt::SizeHorCursor);
  setFrame(rightThumb, QRectF(0, 0, kHandleWidth, H));
  // Both handles start at the ends, so the whole movie is selected.
  rightPosition_ = W;
  leftPosition_ = 0;

  centerView = new View(this);
  centerView->setObjectName(QStringLiteral("centerView"));
  centerView->setCursor(Qt::OpenHandCursor);
  setFrame(centerView, QRectF(0, 0, W, H));

  // The middle area lies above the handles in stacking order, so the handles are raised over it
  // where they overlap: the middle area covers only the gap between them after layout anyway.
  panOn(leftThumb, this, &QZVideoRangeSlider::handleLeftPan);
  panOn(rightThumb, this, &QZVideoRangeSlider::handleRightPan);
  panOn(centerView, this, &QZVideoRangeSlider::handleCenterPan);

  // Parenting the bubble to the slider's parent keeps it from being clipped by the slider above
  // the slider's top edge.
  popoverBubble = new QZResizibleBubble(parent);
  popoverBubble->setObjectName(QStringLiteral("popoverBubble"));
  popoverBubble->setUserInteractionEnabled(false);
  // Default 100x50 bubble whose bottom edge touches the slider's top; layout sets its x.
  bubbleFrame_ = QRectF(0, -50, 100, 50);
  platform::ui::setAlpha(popoverBubble, 0);
  bubleText = new platform::ui::Label(QString(), popoverBubble);
  bubleText->setObjectName(QStringLiteral("bubleText"));
  bubleText->setTextColor(Qt::black);
  // Centred: right-aligned text in a label as wide as the bubble would run over its right edge.
  bubleText->setAlignment(Qt::AlignCenter);
  bubleText->setFontSize(13);
  setFrame(bubleText, bubbleFrame_);
  placeBubble();

  // Without an asset the duration stays 0, so the second getters return 0 and no thumbnails are
  // requested.
  durationSeconds = videoAsset ? videoAsset->duration().seconds() : 0;
  // Must follow the duration line: the thumbnail count and spacing are derived from
  // durationSeconds.
  getMovieFrame();
}

QZVideoRangeSlider::~QZVideoRangeSlider() {
  // The worker checks this flag between tiles, so at most the tile in progress is finished before
  // the queue is released.
  stopThumbnails_->store(true);
  thumbnailQueue_.reset();  // waits for a thumbnail being made
  // The bubble belongs to the slider's parent, so destroying the slider's own children would not
  // remove it.
  delete popoverBubble;
}

void QZVideoRangeSlider::setDelegate(QZVideoRangeSliderDelegate *delegate) {
  delegate_ = delegate;
  // A QObject delegate is tracked through a QPointer, which is cleared when the object is
  // destroyed; other delegates are kept as a bare pointer.
  delegateObject_ = dynamic_cast<QObject *>(delegate);
  delegateIsObject_ = delegateObject_ != nullptr;
}

QZVideoRangeSliderDelegate *QZVideoRangeSlider::delegate() const {
  // A QObject delegate that has been destroyed reads as none instead of as a dangling pointer.
  if (delegateIsObject_ && !delegateObject_) return nullptr;
  return delegate_;
}

double QZVideoRangeSlider::leftPosition() const {
  // Points scale to seconds by duration over width: with width 300 and a 60 s movie, 50 points
  // read as 10 s.
  return frame_width > 0 ? leftPosition_ * durationSeconds / frame_width : 0;
}

double QZVideoRangeSlider::rightPosition() const {
  return frame_width > 0 ? rightPosition_ * durationSeconds / frame_width : 0;
}

void QZVideoRangeSlider::applyLeftPostion(double left, double right) {
  // A zero duration would divide by zero, so the positions are left unchanged.
  if (durationSeconds <= 0) return;
  leftPosition_ = left * frame_width / durationSeconds;
  rightPosition_ = right * frame_width / durationSeconds;
}

void QZVideoRangeSlider::setMaxGap(double gap) {
  maxGap_ = gap;
  leftPosition_ = 0;
  // Same scaling, reversed and capped at the full width: width 300, duration 60 and a 15 s gap put
  // the right handle at 75 points; a 120 s gap stops at 300.
  rightPosition_ = durationSeconds > 0 ? std::min(frame_width, frame_width * gap / durationSeconds) : frame_width;
  setNeedsLayout();
}

void QZVideoRangeSlider::setMinGap(double gap) {
  minGap_ = gap;
  leftPosition_ = 0;
  rightPosition_ = durationSeconds > 0 ? std::min(frame_width, frame_width * gap / durationSeconds) : frame_width;
  setNeedsLayout();
}

void QZVideoRangeSlider::setPopoverBubbleSize(double width, double height) {
  // The x set by layout is kept; y becomes minus the height, so the bubble's bottom still meets
  // the slider's top.
  bubbleFrame_ = QRectF(bubbleFrame_.x(), -height, width, height);
  setFrame(bubleText, QRectF(0, 0, width, height));
  placeBubble();
}

void QZVideoRangeSlider::setShowProgress(bool show) {
  showProgress_ = show;
  platform::ui::setAlpha(progressBar, show ? 1 : 0);
}

void QZVideoRangeSlider::setCurrentTime(double seconds) {
  // NaN or infinite times fall back to 0 so the marker position stays finite.
  currentTime_ = std::isfinite(seconds) ? seconds : 0;
  adjustProgress();
}

QString QZVideoRangeSlider::trimDurationStr() const {
  // The int cast truncates: a 14.9 s range reads "14".
  return QString::number(int(rightPosition() - leftPosition()));
}

QString QZVideoRangeSlider::timeToStr(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const int m = int(std::floor(seconds / 60));
  // Seconds are the remainder after whole minutes, also truncated: 125.7 gives 2 and 5, shown as
  // "02:05"; 100 minutes or more show three digits.
  const int s = int(std::floor(seconds - 60.0 * m));
  auto part = [](int v) { return v > 9 ? QString::number(v) : QStringLiteral("0%1").arg(v); };
  return part(m) + QStringLiteral(":") + part(s);
}

bool QZVideoRangeSlider::rejectsRange() const {
  // The handles are each 20 wide, so the positions must stay more than 40 points apart or the
  // handles would overlap.
  if (rightPosition_ - leftPosition_ <= 2 * kHandleWidth) return true;
  const double length = rightPosition() - leftPosition();
  // The second limits apply only when set above 0.
  if (maxGap_ > 0 && length > maxGap_) return true;
  if (minGap_ > 0 && length < minGap_) return true;
  return false;
}

void QZVideoRangeSlider::reportChange() {
  if (QZVideoRangeSliderDelegate *d = delegate()) d->videoRangeDidChangeLeftPosition(this, leftPosition(), rightPosition());
}

// The whole step is applied, checked and undone if any rule fails, not clamped, so a quick drag
// can stop short of the limit. Only 0 bounds the left side directly; the gap rule in rejectsRange
// bounds it on the right.
void QZVideoRangeSlider::handleLeftPan(GestureState state, double t) {
  trimDirection = 0;
  if (isMoving(state) && std::isfinite(t)) {
    const double previous = leftPosition_;
    leftPosition_ = std::max(0.0, leftPosition_ + t);
    if (rejectsRange()) leftPosition_ = previous;
    setNeedsLayout();
    if (continuous) reportChange();
  }
  showBubble();
  if (state == GestureState::Ended) {
    // The change message carries the position before the snap, the end message the snapped one.
    reportChange();
    // Letting go within 8 points of the start snaps the handle to 0.
    if (leftPosition_ < kSnapDistance) leftPosition_ = 0;
    setNeedsLayout();
    hideBubble();
  }
}

void QZVideoRangeSlider::handleRightPan(GestureState state, double t) {
  trimDirection = 1;
  if (isMoving(state) && std::isfinite(t)) {
    const double previous = rightPosition_;
    // Unlike the left handle, this one is clamped to the slider width before the rules are
    // checked.
    rightPosition_ = std::min(frame_width, std::max(0.0, rightPosition_ + t));
    if (rejectsRange()) rightPosition_ = previous;
    setNeedsLayout();
    if (continuous) reportChange();
  }
  showBubble();
  if (state == GestureState::Ended) {
    // The snap is measured against the current widget width and happens before the report, so the
    // change and end messages carry the same snapped position.
    if (rightPosition_ > width() - kSnapDistance) {
      rightPosition_ = width();
      setNeedsLayout();
    }
    reportChange();
    hideBubble();
  }
}

void QZVideoRangeSlider::handleCenterPan(GestureState state, double t) {
  trimDirection = 2;
  if (isMoving(state) && std::isfinite(t)) {
    leftPosition_ += t;
    rightPosition_ += t;
    // If either end would leave the strip the step is undone for both, so the range never changes
    // length.
    if (rightPosition_ > frame_width || leftPosition_ < 0) {
      leftPosition_ -= t;
      rightPosition_ -= t;
    }
    setNeedsLayout();
    if (continuous) reportChange();
  }
  showBubble();
  // Here the end message (through hideBubble) comes before the final change message, the reverse
  // of the handle handlers.
  if (state == GestureState::Ended) {
    hideBubble();
    reportChange();
  }
}

void QZVideoRangeSlider::handleTap() {
  showBubble();
  QPointer<QZVideoRangeSlider> self(this);
  // The QPointer keeps the delayed hide from touching a slider destroyed within the second; the
  // hide also sends the gesture-ended message to the delegate.
  platform::dispatch::asyncAfter(kTapBubbleTime, this, [self] {
    if (self) self->hideBubble();
  });
}

void QZVideoRangeSlider::showBubble() {
  platform::ui::setAlpha(popoverBubble, 1);
  // Raising keeps the bubble above siblings added to the parent after it.
  popoverBubble->raise();
  setTimeLabel();
}

void QZVideoRangeSlider::hideBubble() {
  platform::ui::animateAlpha(popoverBubble, 0, kBubbleFade);
  if (QZVideoRangeSliderDelegate *d = delegate()) {
    d->videoRangeDidGestureStateEndedLeftPosition(this, leftPosition(), rightPosition());
  }
}

void QZVideoRangeSlider::setTimeLabel() {
  bubleText->setText(timeToStr(leftPosition()) + QStringLiteral(" - ") + timeToStr(rightPosition()));
}

void QZVideoRangeSlider::placeBubble() {
  // event() may run before the constructor has made the bubble.
  if (!popoverBubble) return;
  QWidget *host = parentWidget();
  if (popoverBubble->parentWidget() != host) {
    popoverBubble->setParent(host);
    // A new parent hides it; its alpha decides whether it shows.
    platform::ui::setAlpha(popoverBubble, platform::ui::alpha(popoverBubble));
  }
  // bubbleFrame_ is in slider coordinates, so it is offset by the slider's position in the parent:
  // a slider at (10, 200) puts the default bubble at (10, 150, 100, 50).
  setFrame(popoverBubble, host ? bubbleFrame_.translated(frame(this).topLeft()) : bubbleFrame_);
  if (host) popoverBubble->raise();
}

bool QZVideoRangeSlider::event(QEvent *e) {
  const bool handled = View::event(e);
  // The base handler runs first; re-placing on parent changes and moves keeps the bubble over the
  // slider.
  if (e->type() == QEvent::ParentChange || e->type() == QEvent::Move) placeBubble();
  return handled;
}

void QZVideoRangeSlider::layoutSubviews() {
  const QRectF L0 = frame(leftThumb);
  const QRectF R0 = frame(rightThumb);
  // Centring at half a handle width puts the left handle's left edge at leftPosition_ and the
  // right handle's right edge at rightPosition_: positions 0 and 300 give handles at 0-20 and
  // 280-300.
  setCenter(leftThumb, QPointF(leftPosition_ + L0.width() / 2, L0.height() / 2));
  setCenter(rightThumb, QPointF(rightPosition_ - L0.width() / 2, R0.height() / 2));
  const QRectF L = frame(leftThumb);
  const QRectF R = frame(rightThumb);
  const double stripHeight = frame(bgView).height();
  setFrame(topBorder, QRectF(L.x() + L.width(), 0, std::max(0.0, R.x() - L.x() - L.width() / 2), kBorderHeight));
  setFrame(bottomBorder, QRectF(L.x() + L.width(), stripHeight - kBorderHeight,
                                std::max(0.0, R.x() - L.x() - L.width() / 2), kBorderHeight));
  const QRectF middle = frame(centerView);
  // The middle area fills exactly the gap between the handles, so drags on a handle reach the
  // handle and drags between them move the range; max() keeps the width from going negative.
  setFrame(centerView, QRectF(L.x() + L.width(), middle.y(), std::max(0.0, R.x() - L.x() - L.width()), middle.height()));
  // The bubble is centred over the middle area, so it follows the selected range.
  bubbleFrame_.moveLeft(frame(centerView).center().x() - bubbleFrame_.width() / 2);
  placeBubble();
  adjustProgress();
}

void QZVideoRangeSlider::adjustProgress() {
  const QRectF strip = frame(bgView);
  QRectF marker(0, 0, 8, std::max(0.0, strip.height() - 12));
  // The marker's centre moves across the strip in proportion to time: strip x 20 and width 260, a
  // 60 s movie at 30 s gives x 150.
  const double x = durationSeconds > 0 ? strip.x() + currentTime_ * strip.width() / durationSeconds : strip.x();
  marker.moveCenter(QPointF(x, strip.y() + strip.height() / 2));
  const QRectF L = frame(leftThumb);
  const QRectF R = frame(rightThumb);
  // The marker is pulled back inside the handles: its left edge is moved to the left handle's x if
  // it lies left of it, and to the right handle's x if it would run past it.
  if (L.x() > marker.x()) marker.moveLeft(L.x());
  if (marker.x() + marker.width() > R.x()) marker.moveLeft(R.x());
  setFrame(progressBar, marker);
}

int QZVideoRangeSlider::expectedThumbnailCount() const {
  const QRectF strip = frame(bgView);
  const int p = int(strip.height());
  if (p <= 0 || durationSeconds <= 0 || !videoAsset || !videoAsset->firstTrack(platform::media::MediaType::Video)) return 0;
  // Tiles are squares as tall as the strip, rounded up to cover its width: 260 by 50 needs 6. It
  // is 0 with no height, no duration or no video track.
  return int(std::ceil(strip.width() / p));
}

void QZVideoRangeSlider::getMovieFrame() {
  const int count = expectedThumbnailCount();
  if (count <= 0) {
    // Emitting later, not at once, lets code that connects after the constructor still get the
    // signal.
    platform::dispatch::async(this, [this] { Q_EMIT thumbnailsFinished(); });
    return;
  }
  const QRectF strip = frame(bgView);
  const int p = int(strip.height());
  const double scale = devicePixelRatioF();
  // Tiles are decoded at device pixels: 50 points at ratio 2 gives 100-pixel tiles.
  const int side = int(std::ceil(p * scale));
  // Seconds covered by each tile: 50 * 60 / 260 is about 11.5, so tile i shows the time i * 11.5.
  const double step = p * durationSeconds / strip.width();
  thumbnails_ = 0;
  thumbnailsDone_ = 0;
  // The strip is made away from the main thread, one tile after another; each tile is placed as
  // soon as it is ready. A tile may show the key frame just before its time: decoding on to the
  // exact frame would cost far more and shows no difference at this size.
  thumbnailQueue_ = std::make_unique<platform::dispatch::SerialQueue>(QStringLiteral("thumbnails"));
  auto stop = stopThumbnails_;
  QPointer<QZVideoRangeSlider> self(this);
  const platform::media::AssetPtr asset = videoAsset;
  // The worker captures copies and a shared flag, not the slider, since it runs on another thread;
  // results go back through the main-thread dispatch guarded by the QPointer.
  thumbnailQueue_->async([self, stop, asset, count, side, step] {
    platform::media::AssetImageGenerator generator(asset);
    generator.maximumSize = QSize(side, side);
    generator.appliesPreferredTrackTransform = true;
    // Allows a frame up to one tile's span before the requested time.
    generator.requestedTimeToleranceBefore = Time::fromSeconds(step);
    for (int i = 0; i < count && !stop->load(); ++i) {
      const QImage image = generator.copyImage(Time::fromSeconds(i * step));
      platform::dispatch::async(self.data(), [self, i, image] {
        if (self) self->placeThumbnail(i, image);
      });
    }
  });
}

void QZVideoRangeSlider::placeThumbnail(int index, const QImage &image) {
  const int p = int(frame(bgView).height());
  if (!image.isNull()) {
    QImage tile = image;
    tile.setDevicePixelRatio(1);
    auto *view = new ThumbnailTile(tile, bgView);
    view->setObjectName(QStringLiteral("thumbnail%1").arg(index));
    // Tile index i sits at x = i * p within the strip.
    setFrame(view, QRectF(index * p, 0, p, p));
    view->show();
    ++thumbnails_;
  }
  // Failed tiles count as done but place nothing, so the signal still comes when some frames could
  // not be made.
  if (++thumbnailsDone_ == expectedThumbnailCount()) Q_EMIT thumbnailsFinished();
}
