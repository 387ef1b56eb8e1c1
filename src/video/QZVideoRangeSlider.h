#pragma once

#include "platform/media/Asset.h"
#include "platform/ui/View.h"
#include "platform/ui/gestures/GestureRecognizer.h"

#include <QImage>
#include <QPointer>

#include <atomic>
#include <memory>

namespace platform::dispatch {
class SerialQueue;
}
namespace platform::ui {
class Label;
}

class QZResizibleBubble;
class QZSliderLeft;
class QZSliderRight;
class QZVideoRangeSlider;

// What the range slider tells its owner; positions are in seconds. Both calls are optional.
class QZVideoRangeSliderDelegate {
 public:
  virtual ~QZVideoRangeSliderDelegate() = default;
  // The range changed (every drag step while continuous, and at gesture ends).
  virtual void videoRangeDidChangeLeftPosition(QZVideoRangeSlider *slider, double left, double right) {
    (void)slider, (void)left, (void)right;
  }
  // A gesture ended (sent when the time bubble starts to fade).
  virtual void videoRangeDidGestureStateEndedLeftPosition(QZVideoRangeSlider *slider, double left, double right) {
    (void)slider, (void)left, (void)right;
  }
};

// The trim control: a strip of frame thumbnails of one movie, a handle at each end marking the
// start and the end of the kept range, a middle area that moves the whole range, a time bubble
// above the strip that shows the range while the user drags, and a marker that follows playback.
// Handle positions are kept in points along the slider and read back in seconds.
class QZVideoRangeSlider : public platform::ui::View {
  Q_OBJECT

 public:
  // Width of each handle, in points.
  static constexpr double kHandleWidth = 20;

  QZVideoRangeSlider(const QRectF &frame, platform::media::AssetPtr videoAsset, QWidget *parent = nullptr);
  ~QZVideoRangeSlider() override;

  // The delegate is not owned; one that is a QObject is never called once it is gone.
  void setDelegate(QZVideoRangeSliderDelegate *delegate);
  QZVideoRangeSliderDelegate *delegate() const;

  // The handle positions in seconds.
  double leftPosition() const;
  double rightPosition() const;
  // In points from the slider's left edge.
  double leftPositionPoints() const { return leftPosition_; }
  double rightPositionPoints() const { return rightPosition_; }
  // Sets both positions from seconds, without layout or messages.
  void applyLeftPostion(double left, double right);

  // The largest and smallest range lengths in seconds (0: no limit). Setting either resets the
  // range to start at 0 and to be that long.
  double maxGap() const { return maxGap_; }
  void setMaxGap(double gap);
  double minGap() const { return minGap_; }
  void setMinGap(double gap);
  // The bubble's size; it sits directly above the slider.
  void setPopoverBubbleSize(double width, double height);
  bool showProgress() const { return showProgress_; }
  void setShowProgress(bool show);
  double currentTime() const { return currentTime_; }
  void setCurrentTime(double seconds);

  // What the user dragged last: 0 left handle, 1 right handle, 2 middle area.
  int trimDirection = 0;
  // Whether every drag step is reported (true) or only gesture ends.
  bool continuous = true;

  // The range length in whole seconds, as text.
  QString trimDurationStr() const;
  // "mm:ss" from whole minutes and seconds, cut (not rounded).
  static QString timeToStr(double seconds);

  // The drag steps, as the recognisers deliver them (translation in points since the last
  // step); public so that the rules can be exercised exactly.
  void handleLeftPan(platform::ui::GestureState state, double translation);
  void handleRightPan(platform::ui::GestureState state, double translation);
  void handleCenterPan(platform::ui::GestureState state, double translation);
  void handleTap();

  // Subviews.
  platform::ui::View *bgView = nullptr;
  platform::ui::View *progressBar = nullptr;
  platform::ui::View *topBorder = nullptr;
  platform::ui::View *bottomBorder = nullptr;
  QZSliderLeft *leftThumb = nullptr;
  QZSliderRight *rightThumb = nullptr;
  platform::ui::View *centerView = nullptr;
  // The bubble lies above the slider, so it is placed in the slider's parent (clipping would
  // hide it otherwise); its frame is kept in the slider's coordinates.
  QZResizibleBubble *popoverBubble = nullptr;
  platform::ui::Label *bubleText = nullptr;
  QRectF bubbleFrame() const { return bubbleFrame_; }

  double frame_width = 0;
  double durationSeconds = 0;
  platform::media::AssetPtr videoAsset;

  // The thumbnails placed so far, and the frame times they were asked for.
  int thumbnailCount() const { return thumbnails_; }
  int expectedThumbnailCount() const;

 Q_SIGNALS:
  // Every thumbnail has been placed (or could not be made).
  void thumbnailsFinished();

 protected:
  void layoutSubviews() override;
  bool event(QEvent *event) override;

 private:
  void adjustProgress();
  void setTimeLabel();
  void hideBubble();
  void showBubble();
  void placeBubble();
  void reportChange();
  bool rejectsRange() const;
  void getMovieFrame();
  void placeThumbnail(int index, const QImage &image);

  double leftPosition_ = 0;
  double rightPosition_ = 0;
  double maxGap_ = 0;
  double minGap_ = 0;
  bool showProgress_ = false;
  double currentTime_ = 0;
  QRectF bubbleFrame_;
  int thumbnails_ = 0;
  int thumbnailsDone_ = 0;
  QZVideoRangeSliderDelegate *delegate_ = nullptr;
  QPointer<QObject> delegateObject_;
  bool delegateIsObject_ = false;
  std::shared_ptr<std::atomic<bool>> stopThumbnails_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<platform::dispatch::SerialQueue> thumbnailQueue_;
};
