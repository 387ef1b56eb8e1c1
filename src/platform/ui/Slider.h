#pragma once

#include "platform/image/Image.h"
#include "platform/ui/View.h"

#include <QTimer>

namespace platform::ui {

// A horizontal slider of float values. Its events follow a touch: touchDown when the pointer goes
// down on it, valueChanged while it moves (or only once at the end when not continuous), then
// touchUpInside or touchUpOutside when it is released near the slider or away from it.
// Setting the value in code reports no value change (only valueSetInCode). A click on the track
// moves the thumb there; the wheel moves it in steps of a hundredth of the range, reported like a
// short touch. Focused (by a click or Tab), the slider takes the keys: the arrows move it by a
// hundredth of the range, Page Up and Page Down by a tenth, Home and End to its ends, each
// reported like a wheel step.
class Slider : public View {
  Q_OBJECT

 public:
  explicit Slider(QWidget *parent = nullptr);

  float value() const { return value_; }
  // Clamped to the range; never reported as a value change. Emits valueSetInCode, so that whoever
  // holds back a change of the user's knows that the program has replaced it.
  void setValue(float value);
  float minimumValue() const { return minimum_; }
  void setMinimumValue(float minimum);
  float maximumValue() const { return maximum_; }
  void setMaximumValue(float maximum);
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool continuous) { continuous_ = continuous; }
  bool isTracking() const { return tracking_; }

  // A picture for the thumb in place of the standard white disc; a null picture restores it.
  void setThumbImage(const platform::Image &image);
  platform::Image thumbImage() const { return thumbImage_; }
  // Colours of the track left and right of the thumb; invalid colours take the tint colour and a
  // translucent grey.
  void setMinimumTrackTintColor(const QColor &color);
  void setMaximumTrackTintColor(const QColor &color);

  // Where the thumb's centre lies for a value, in the slider's coordinates.
  QPointF thumbCenter(float value) const;
  QPointF thumbCenter() const { return thumbCenter(value_); }
  QSizeF thumbSize() const;

  QSize sizeHint() const override { return QSize(200, 34); }

 Q_SIGNALS:
  void touchDown();
  void valueChanged(float value);
  void touchUpInside();
  void touchUpOutside();
  // The program set the value (setValue), whether or not it changed.
  void valueSetInCode(float value);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void changeEvent(QEvent *event) override;
  bool event(QEvent *event) override;

 private:
  float valueAt(double x) const;
  void clampValue();
  void trackTo(double x);
  void endTouch(bool inside);
  // A step of the wheel or a key: a short touch that ends once the steps stop.
  void step(float next);
  void endStepTouch();

  float value_ = 0;
  float minimum_ = 0;
  float maximum_ = 1;
  bool continuous_ = true;
  bool tracking_ = false;
  bool changedWhileTracking_ = false;
  double grabOffset_ = 0;
  platform::Image thumbImage_;
  QColor minimumTrack_;
  QColor maximumTrack_;
  QTimer wheelIdle_;
  bool wheelTouch_ = false;
};

}  // namespace platform::ui
