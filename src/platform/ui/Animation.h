#pragma once

#include <QRectF>

#include <functional>

class QWidget;

namespace platform::ui {

// Called when an animation ends: finished is false when it was replaced by another animation of
// the same property or cut short. An animation belongs to its widget: when the widget is
// destroyed first, the animation stops and its completion never runs.
using AnimationCompletion = std::function<void(bool finished)>;

enum class AnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

// One switch for the whole program: when off, every animation jumps to its end value and runs its
// completion at once, before the animating call returns. Tests switch animations off.
void setAnimationsEnabled(bool enabled);
bool animationsEnabled();

// Opacity of a widget from 0 to 1. Alpha 0 hides the widget (invisible and not clickable); any
// larger alpha shows it again.
double alpha(const QWidget *widget);
void setAlpha(QWidget *widget, double alpha);

// Scale of a widget about its centre. The frame the widget had at scale 1 is remembered while it
// is scaled, and restored exactly when the scale returns to 1.
double viewScale(const QWidget *widget);
void setViewScale(QWidget *widget, double scale);

// Animations of one property of a widget over duration seconds, after an optional delay.
// A new animation of the same property of the same widget replaces a running one.
void animateAlpha(QWidget *widget, double alpha, double duration, AnimationCompletion completion = {},
                  AnimationCurve curve = AnimationCurve::EaseInOut, double delay = 0);
void animateFrame(QWidget *widget, const QRectF &frame, double duration, AnimationCompletion completion = {},
                  AnimationCurve curve = AnimationCurve::EaseInOut, double delay = 0);
void animateCenter(QWidget *widget, const QPointF &center, double duration, AnimationCompletion completion = {},
                   AnimationCurve curve = AnimationCurve::EaseInOut, double delay = 0);
void animateScale(QWidget *widget, double scale, double duration, AnimationCompletion completion = {},
                  AnimationCurve curve = AnimationCurve::EaseInOut, double delay = 0);

// Whether any animation of the widget is running or waiting for its delay.
bool isAnimating(const QWidget *widget);
// Stops the widget's animations where they are; their completions run with finished false.
void cancelAnimations(QWidget *widget);
// Ends the widget's animations at once at their end values; their completions run with finished
// true.
void finishAnimations(QWidget *widget);

}  // namespace platform::ui
