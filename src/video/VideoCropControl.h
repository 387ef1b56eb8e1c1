#pragma once

#include "platform/ui/View.h"
#include "platform/ui/gestures/GestureRecognizer.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <utility>
#include <vector>

class QPainter;

// The crop rectangle over the picture of the video crop screen. It lies exactly over the picture
// and keeps the rectangle normalised to its own size (0...1, origin at the top-left, y downwards),
// so the rectangle is one of the picture. It dims the outside, draws a white border and a bracket
// at each corner; dragging a corner resizes the rectangle (freely or at the chosen ratio),
// dragging inside moves it, a click inside is handed to onTap. Every change is reported through
// onChange.
//
// Only the rectangle and the squares around its corners take the pointer: elsewhere clicks and
// drags reach the view below (the player). The dimming is drawn by a companion view stacked right
// under the control, which lets the pointer through everywhere.
class VideoCropControl : public platform::ui::View, public platform::ui::GestureRecognizerDelegate {
  Q_OBJECT

 public:
  enum class PanMode { none = 0, resize = 1, move = 2 };
  // Corner identifiers as bit values.
  static constexpr int kTopLeft = 1, kTopRight = 2, kBottomLeft = 4, kBottomRight = 8;
  static constexpr int kNoCorner = -1;

  VideoCropControl();
  ~VideoCropControl() override;

  QRectF cropRect{0.2, 0.2, 0.6, 0.6};
  QColor fillColor;
  double cornerSize = 20;
  double lineWidth = 2;
  double cornerWidth = 10;
  QPointF panPrevPoint;
  int selectedCorner = kNoCorner;
  PanMode panMode = PanMode::none;
  int selectedRatioIndex = 0;
  std::function<void()> onChange = [] {};
  std::function<void(platform::ui::GestureRecognizer *)> onTap = [](platform::ui::GestureRecognizer *) {};

  // The ratios offered, as (width part, height part); (0, 0) is free. Shared with the crop screen.
  static const std::vector<std::pair<int, int>> &ratios();

  // The crop rectangle in the control's points.
  QRectF pointRect() const;
  // The four corners of pointRect in the order top-left, top-right, bottom-right, bottom-left.
  QList<QPointF> cornerPoints() const;
  // The corner identifiers in the same order.
  static const QList<int> &cornerOrder();

  // Reshapes the rectangle to the selected ratio, centred in the control, and reports it. Does
  // nothing for "free" or before the control has a size.
  void applySelectedRatio();
  // Whether a normalised rectangle lies in the unit square with both sides at least 0.1.
  static bool isValidCropRect(const QRectF &rect);
  // The rectangle a resize drag of the corner to the point (in points) asks for, normalised,
  // following the selected ratio; not yet checked for validity.
  QRectF resizedRect(int corner, QPointF location) const;

  void pan(platform::ui::PanGestureRecognizer *recognizer);
  void tap(platform::ui::GestureRecognizer *recognizer);

  // Whether a point (in the control's points) takes the pointer: inside the rectangle or in a
  // square of side 2 x cornerSize around one of its corners.
  bool pointInside(QPointF point) const;
  // The corner whose square holds the point (first in list order), or kNoCorner.
  int cornerAt(QPointF point) const;

  // Draws the dimming, the border and the corner brackets for the control's current size.
  void drawRect(QPainter &painter) const;

  bool gestureRecognizerShouldRecognizeSimultaneously(platform::ui::GestureRecognizer *,
                                                      platform::ui::GestureRecognizer *) override {
    return true;
  }

  // The companion view that draws the dimming (for tests).
  QWidget *shadeView() const { return shade_; }

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void moveEvent(QMoveEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  bool event(QEvent *event) override;

 private:
  void changed();
  void syncShade();

  QPointer<QWidget> shade_;
  platform::ui::PanGestureRecognizer *panRecognizer_ = nullptr;
  platform::ui::TapGestureRecognizer *tapRecognizer_ = nullptr;
};
