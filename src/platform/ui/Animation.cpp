/*
 * Animates a widget's opacity, frame and scale, keeping alpha and scale as dynamic properties on
 * the widget. run first ends any active animation of the same property. It then either applies the
 * end value at once or creates a PropertyAnimation child of the widget. That child waits out its
 * delay, applies its start value, interpolates, and calls its completion at most once when it
 * ends. Scale resizes the frame around its centre from a remembered unscaled frame. Active
 * animations are found again by scanning the widget's children.
 */
#include "platform/ui/Animation.h"

#include "platform/ui/Geometry.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {

// The global switch read by run. While it is off, every animation jumps to its end value and
// completes at once.
bool gAnimationsEnabled = true;
// Names of the dynamic properties stored on each widget.
const char *kAlpha = "parvo_alpha";
const char *kScale = "parvo_scale";
const char *kIdentityFrame = "parvo_identity_frame";

// EaseInOut, and any value not listed, maps to InOutQuad.
QEasingCurve easing(AnimationCurve curve) {
  switch (curve) {
    case AnimationCurve::EaseIn: return QEasingCurve::InQuad;
    case AnimationCurve::EaseOut: return QEasingCurve::OutQuad;
    case AnimationCurve::Linear: return QEasingCurve::Linear;
    case AnimationCurve::EaseInOut: break;
  }
  return QEasingCurve::InOutQuad;
}

// One running animation of one property. It is a child of the widget, so it dies with it and
// never touches a destroyed widget or calls a completion for it.
class PropertyAnimation : public QVariantAnimation {
 public:
  PropertyAnimation(QWidget *widget, QByteArray key, std::function<void(const QVariant &)> apply,
                    AnimationCompletion completion)
      : QVariantAnimation(widget), key_(std::move(key)), apply_(std::move(apply)),
        completion_(std::move(completion)) {
    setObjectName(QString::fromLatin1("parvo_animation_" + key_));
    // Values reach the widget only while running, so changes emitted before the start or after
    // end() are dropped.
    connect(this, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
      if (running_) apply_(v);
    });
  }

  const QByteArray &key() const { return key_; }

  void begin(int delayMs) {
    waiting_ = delayMs > 0;
    if (delayMs <= 0) {
      startNow();
      return;
    }
    // The timer's context is this animation, so the timer is dropped if the animation is deleted.
    // waiting_ becomes false if end() runs first, so an ended animation never starts.
    QTimer::singleShot(delayMs, this, [this] {
      if (!waiting_) return;
      waiting_ = false;
      startNow();
    });
  }

  // Ends the animation: finished runs it to its end value, otherwise it stays where it is.
  void end(bool finished) {
    // The guard makes end() take effect only once, so the completion cannot run twice.
    if (ended_) return;
    ended_ = true;
    waiting_ = false;
    running_ = false;
    stop();
    // A finish jumps straight to the end value; a cancel leaves the last applied value.
    if (finished) apply_(endValue());
    // The completion is moved out and active() is already false before it runs. A completion that
    // animates the same widget again therefore does not find or end this animation.
    AnimationCompletion completion = std::move(completion_);
    deleteLater();
    if (completion) completion(finished);
  }

  bool active() const { return !ended_; }

 private:
  void startNow() {
    running_ = true;
    // A natural finish takes the same path as an explicit finish: end(true).
    connect(this, &QAbstractAnimation::finished, this, [this] { end(true); });
    // Values between start and end only, so a start value equal to the current one is harmless.
    apply_(startValue());
    start();
  }

  QByteArray key_;
  std::function<void(const QVariant &)> apply_;
  AnimationCompletion completion_;
  bool waiting_ = false;
  bool running_ = false;
  bool ended_ = false;
};

QList<PropertyAnimation *> animationsOf(const QWidget *widget) {
  QList<PropertyAnimation *> result;
  for (QObject *child : widget->children()) {
    // Ended animations still waiting for deleteLater are skipped, so they are neither counted nor
    // ended twice.
    if (auto *animation = dynamic_cast<PropertyAnimation *>(child); animation && animation->active()) {
      result.append(animation);
    }
  }
  return result;
}

// Animates one property of the widget from its current value (from) to the given one, setting
// each step with set. A newer animation of the same property takes over from a running one.
template <typename T, typename Set>
void run(QWidget *widget, const QByteArray &key, const T &from, const T &to, Set set,
         double duration, double delay, AnimationCurve curve, AnimationCompletion completion) {
  Q_ASSERT(widget);
  QPointer<QWidget> target(widget);
  // The QPointer turns each step into a no-op once the widget is gone.
  std::function<void(const QVariant &)> apply = [target, set](const QVariant &v) {
    if (target) set(target, v.value<T>());
  };
  // The old animation is ended without a jump and its completion gets false. The new one starts
  // from the value already read into from.
  for (PropertyAnimation *other : animationsOf(widget)) {
    if (other->key() == key) other->end(false);
  }
  // With animations off, or with no duration and no delay, the value is set directly and
  // completion(true) runs synchronously. A zero duration with a delay still animates.
  if (!gAnimationsEnabled || (duration <= 0 && delay <= 0)) {
    apply(QVariant::fromValue(to));
    if (completion) completion(true);
    return;
  }
  auto *animation = new PropertyAnimation(widget, key, std::move(apply), std::move(completion));
  animation->setStartValue(QVariant::fromValue(from));
  animation->setEndValue(QVariant::fromValue(to));
  // Seconds become milliseconds with a minimum of 1 ms. For example, 0.25 s gives 250 ms, and 0 s
  // with a delay gives 1 ms.
  animation->setDuration(std::max(1, int(std::lround(duration * 1000))));
  animation->setEasingCurve(easing(curve));
  animation->begin(int(std::lround(delay * 1000)));
}

}  // namespace

void setAnimationsEnabled(bool enabled) { gAnimationsEnabled = enabled; }
bool animationsEnabled() { return gAnimationsEnabled; }

double alpha(const QWidget *widget) {
  const QVariant value = widget->property(kAlpha);
  if (value.isValid()) return value.toDouble();
  // Without a stored alpha, a hidden widget counts as 0 and a visible one as 1.
  return widget->isHidden() ? 0.0 : 1.0;
}

void setAlpha(QWidget *widget, double value) {
  value = std::clamp(value, 0.0, 1.0);
  widget->setProperty(kAlpha, value);
  auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
  // Zero hides the widget instead of painting it fully transparent. The stored property still
  // records 0.
  if (value <= 0.0) {
    widget->setVisible(false);
    return;
  }
  if (value >= 1.0) {
    // At full opacity the effect is removed; setGraphicsEffect deletes the old effect.
    if (effect) widget->setGraphicsEffect(nullptr);
  } else {
    if (!effect) {
      effect = new QGraphicsOpacityEffect(widget);
      widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(value);
  }
  // Any alpha above zero shows a hidden widget.
  if (widget->isHidden()) widget->setVisible(true);
}

double viewScale(const QWidget *widget) {
  const QVariant value = widget->property(kScale);
  return value.isValid() ? value.toDouble() : 1.0;
}

void setViewScale(QWidget *widget, double scale) {
  // The unscaled frame is saved at the first scale other than 1, and every later scale applies to
  // it, so scales do not compound. A scale of 2 followed by 0.5 gives half the original size.
  QVariant identity = widget->property(kIdentityFrame);
  if (!identity.isValid()) {
    if (scale == 1.0) return;
    identity = frame(widget);
    widget->setProperty(kIdentityFrame, identity);
  }
  const QRectF base = identity.toRectF();
  // Scale 1 restores the saved frame and clears both properties, so a later frame change becomes
  // the new base.
  if (scale == 1.0) {
    widget->setProperty(kIdentityFrame, QVariant());
    widget->setProperty(kScale, QVariant());
    setFrame(widget, base);
    return;
  }
  widget->setProperty(kScale, scale);
  QRectF scaled(0, 0, base.width() * scale, base.height() * scale);
  // For example, a 100x50 base centred at (60,45) scaled by 1.2 becomes 120x60 around the same
  // centre.
  scaled.moveCenter(base.center());
  setFrame(widget, scaled);
}

void animateAlpha(QWidget *widget, double value, double duration, AnimationCompletion completion,
                  AnimationCurve curve, double delay) {
  // The current alpha is read before run ends any older alpha animation, so the new one continues
  // from where that one stopped.
  run(widget, "alpha", alpha(widget), value, setAlpha, duration, delay, curve, std::move(completion));
}

void animateFrame(QWidget *widget, const QRectF &to, double duration, AnimationCompletion completion,
                  AnimationCurve curve, double delay) {
  run(widget, "frame", frame(widget), to, setFrame, duration, delay, curve, std::move(completion));
}

void animateCenter(QWidget *widget, const QPointF &center, double duration, AnimationCompletion completion,
                   AnimationCurve curve, double delay) {
  // Only the position changes; the frame keeps its size.
  QRectF to = frame(widget);
  to.moveCenter(center);
  animateFrame(widget, to, duration, std::move(completion), curve, delay);
}

void animateScale(QWidget *widget, double scale, double duration, AnimationCompletion completion,
                  AnimationCurve curve, double delay) {
  run(widget, "scale", viewScale(widget), scale, setViewScale, duration, delay, curve, std::move(completion));
}

bool isAnimating(const QWidget *widget) { return !animationsOf(widget).isEmpty(); }

void cancelAnimations(QWidget *widget) {
  // A cancel leaves values where they are and runs completions with false, while finishAnimations
  // jumps to end values and runs them with true.
  for (PropertyAnimation *animation : animationsOf(widget)) animation->end(false);
}

void finishAnimations(QWidget *widget) {
  for (PropertyAnimation *animation : animationsOf(widget)) animation->end(true);
}

}  // namespace platform::ui
