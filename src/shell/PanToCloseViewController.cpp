#include "shell/PanToCloseViewController.h"

#include "platform/ui/Animation.h"

using namespace platform::ui;

PanToCloseViewController::PanToCloseViewController(QObject *parent) : CommonViewController(parent) {}

void PanToCloseViewController::viewDidLoad() {
  CommonViewController::viewDidLoad();
  if (!enablePanToClose) return;
  panGestureRecognizer = new PanGestureRecognizer;
  panGestureRecognizer->attach(view());
  QPointer<PanToCloseViewController> self(this);
  connect(panGestureRecognizer, &GestureRecognizer::triggered, this, [self](GestureRecognizer *recognizer) {
    if (self) self->panGestureAction(static_cast<PanGestureRecognizer *>(recognizer));
  });
}

void PanToCloseViewController::panGestureAction(PanGestureRecognizer *recognizer) {
  View *v = view();
  const QPointF translation = recognizer->translationInView(v);
  switch (recognizer->state()) {
    case GestureState::Began:
      // A drag that catches the screen still springing back or sliding out takes it from where it
      // is, but its place stays the one it was springing back to: the centre it has now is only
      // a step of the animation.
      if (!isAnimating(v) || !originalPosition) originalPosition = center(v);
      cancelAnimations(v);
      currentPositionTouched = recognizer->locationInView(v);
      originalOrigin_ = frame(v).topLeft();
      break;
    case GestureState::Changed: {
      // The view follows the pointer on both axes from where it stood when the drag began.
      QRectF moved = frame(v);
      moved.moveTopLeft(originalOrigin_ + translation);
      setFrame(v, moved);
      break;
    }
    case GestureState::Ended: {
      const double velocity = recognizer->velocityInView(v).y();
      const double threshold = v->height() / 5.0;
      if (velocity >= threshold) {
        // Slides out below the bottom edge of the area the view is shown in, then closes.
        QRectF out = frame(v);
        const double bottom = v->parentWidget() ? v->parentWidget()->height() : out.height();
        out.moveTop(std::max(bottom, out.height()));
        QPointer<PanToCloseViewController> self(this);
        animateFrame(v, out, 0.2, [self](bool finished) {
          if (self && finished) self->dismiss(false);
        });
      } else if (originalPosition) {
        animateCenter(v, *originalPosition, 0.2);
      }
      break;
    }
    default: break;
  }
}
