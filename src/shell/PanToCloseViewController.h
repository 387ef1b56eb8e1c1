#pragma once

#include "shell/CommonViewController.h"
#include "platform/ui/gestures/GestureRecognizer.h"

#include <optional>

// A screen that follows the pointer when dragged and closes when the drag is released moving
// downwards fast enough; otherwise it springs back.
class PanToCloseViewController : public CommonViewController {
  Q_OBJECT

 public:
  explicit PanToCloseViewController(QObject *parent = nullptr);

  QPointer<platform::ui::PanGestureRecognizer> panGestureRecognizer;
  // The view's centre when the current drag began: where it springs back to.
  std::optional<QPointF> originalPosition;
  // Where the pointer was in the view when the current drag began.
  std::optional<QPointF> currentPositionTouched;
  // Read once when the view loads: off, the screen cannot be dragged.
  bool enablePanToClose = true;

  void viewDidLoad() override;
  // The drag recogniser's action.
  virtual void panGestureAction(platform::ui::PanGestureRecognizer *recognizer);

 private:
  // The view's frame origin when the current drag began; the drag moves the view from there.
  QPointF originalOrigin_;
};
