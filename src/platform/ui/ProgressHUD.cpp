/*
 * Implements a modal progress overlay that covers a whole window. showHUD creates it as a direct
 * child of the window and sizes it to fill that window, starts the spinner, takes focus and ends
 * any presses already held. While shown, the HUD filters events for its window and for the whole
 * application: it swallows input aimed at any other widget of the same window, and turns Esc or
 * the close key into bezelTapped. bezelRect gives the bezel geometry that painting, layout and the
 * mouse handlers all share. hideHUD sets hiding_, which ends the blocking and drops the HUD from
 * hudsForWindow, then fades the HUD out and deletes it.
 */
#include "platform/ui/ProgressHUD.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/gestures/GestureRecognizer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace platform::ui {

namespace {
// Indicator diameter and bezel padding in pixels; kFade is the duration passed to animateAlpha for
// both fades.
constexpr double kIndicator = 37;
constexpr double kMargin = 20;
constexpr double kFade = 0.3;
// The object name lets hudsForWindow pick HUDs out of the window's direct children.
const char *kHudName = "progressHUD";
}  // namespace

ProgressHUD::ProgressHUD(QWidget *window) : View(window) {
  setObjectName(kHudName);
  setFocusPolicy(Qt::StrongFocus);
  // The detail line stays hidden until setDetailsText gives it text.
  details_ = new Label({}, this);
  details_->setFontSize(12);
  QFont f = details_->font();
  f.setBold(true);
  details_->setFont(f);
  details_->setAlignment(Qt::AlignCenter);
  details_->hide();
  // Each 80 ms tick moves the bright spoke one of twelve places, so a full turn takes 960 ms; only
  // the bezel is repainted.
  spin_.setInterval(80);
  connect(&spin_, &QTimer::timeout, this, [this] {
    spinStep_ = (spinStep_ + 1) % 12;
    update(bezelRect().toAlignedRect());
  });
  // The window filter catches Resize so the HUD keeps covering the window; the application filter
  // sees input sent to any widget, including the window's descendants.
  window->installEventFilter(this);
  qApp->installEventFilter(this);
}

ProgressHUD *ProgressHUD::showHUD(QWidget *widget, bool animated) {
  Q_ASSERT(widget);
  QWidget *window = widget->window();
  auto *hud = new ProgressHUD(window);
  setFrame(hud, QRectF(QPointF(0, 0), QSizeF(window->size())));
  hud->spin_.start();
  hud->show();
  hud->raise();
  hud->setFocus(Qt::OtherFocusReason);
  // From now on the HUD swallows the window's input, so the releases that would end earlier
  // presses never arrive.
  endHeldTouches(window);
  if (animated && animationsEnabled()) {
    setAlpha(hud, 0.01);
    animateAlpha(hud, 1, kFade);
  }
  return hud;
}

QList<ProgressHUD *> ProgressHUD::hudsForWindow(QWidget *widget) {
  QList<ProgressHUD *> result;
  for (ProgressHUD *hud : widget->window()->findChildren<ProgressHUD *>(kHudName, Qt::FindDirectChildrenOnly)) {
    // HUDs that are already fading out are left out.
    if (!hud->hiding_) result.append(hud);
  }
  return result;
}

void ProgressHUD::endHeldTouches(QWidget *widget) {
  QWidget *window = widget->window();
  endPointerGestures(window);
  // The pointer is taken away from whichever widget holds the press, as when another grabs it.
  // The HUD's own widgets take no part: a press on the bezel is its own.
  QList<QPointer<QWidget>> widgets{window};
  // findChildren is recursive, so every descendant gets the event, after the window itself.
  for (QWidget *child : window->findChildren<QWidget *>()) {
    if (!qobject_cast<ProgressHUD *>(child) && !qobject_cast<ProgressHUD *>(child->parentWidget())) widgets.append(child);
  }
  for (const QPointer<QWidget> &w : widgets) {
    if (!w) continue;  // a touch that ended may close what it was on
    // UngrabMouse is the event Qt sends to a widget that loses the mouse grab.
    QEvent lost(QEvent::UngrabMouse);
    QCoreApplication::sendEvent(w, &lost);
  }
}

void ProgressHUD::setMode(Mode mode) {
  mode_ = mode;
  // Only the spinner needs the timer; the ring repaints on setProgress.
  if (mode == Mode::Indeterminate) spin_.start();
  else spin_.stop();
  update();
}

void ProgressHUD::setProgress(float progress) {
  // For example, 1.3 becomes 1 and -0.2 becomes 0.
  progress_ = std::clamp(progress, 0.0f, 1.0f);
  update(bezelRect().toAlignedRect());
}

void ProgressHUD::setDetailsText(const QString &text) {
  details_->setText(text);
  details_->setVisible(!text.isEmpty());
  // The label's frame depends on the bezel, whose size depends on the text. The whole HUD is
  // repainted because the bezel may have grown or shrunk.
  layoutSubviews();
  update();
}

QString ProgressHUD::detailsText() const { return details_->text(); }

void ProgressHUD::setDetailsColor(const QColor &color) { details_->setTextColor(color); }

QRectF ProgressHUD::bezelRect() const {
  // The base bezel is a square of 37 + 2*20 = 77 px. Text widens it to the text width + 40 and
  // adds the text height + 8 to its height. Width is then raised to at least the height. For a
  // 200x15 text: w = 240, h = 100.
  double w = kIndicator + 2 * kMargin;
  double h = w;
  if (!details_->text().isEmpty()) {
    const QSizeF text = details_->sizeThatFits(0);
    w = std::max(w, text.width() + 2 * kMargin);
    h += text.height() + 8;
  }
  w = std::max(w, h);
  QRectF rect(0, 0, w, h);
  rect.moveCenter(QPointF(width() / 2.0, height() / 2.0));
  return rect;
}

void ProgressHUD::layoutSubviews() {
  const QRectF bezel = bezelRect();
  if (!details_->text().isEmpty()) {
    const QSizeF text = details_->sizeThatFits(0);
    // The label spans the bezel's width and sits 8 px below the indicator.
    setFrame(details_, QRectF(bezel.left(), bezel.top() + kMargin + kIndicator + 8, bezel.width(), text.height()));
  }
}

void ProgressHUD::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bezel = bezelRect();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(28, 28, 30, 235));
  painter.drawRoundedRect(bezel, 10, 10);
  // The indicator centre is 20 + 18.5 = 38.5 px below the bezel's top.
  const QPointF c(bezel.center().x(), bezel.top() + kMargin + kIndicator / 2);
  if (mode_ == Mode::Indeterminate) {
    // Twelve spokes, the brightest one turning.
    for (int i = 0; i < 12; ++i) {
      const double angle = i * M_PI / 6;
      // Age 0 is the spoke at spinStep_ and is fully opaque; each older spoke loses 1/12, down to
      // 0.2. With spinStep_ 3, spoke 1 has age 2 and alpha of about 0.83.
      const int age = (spinStep_ - i + 12) % 12;
      QColor color = Qt::white;
      color.setAlphaF(std::max(0.2, 1.0 - age / 12.0));
      painter.setPen(QPen(color, 3.5, Qt::SolidLine, Qt::RoundCap));
      // Angles run clockwise from twelve o'clock because y grows downward; each spoke spans radius
      // 9 to 17.
      const QPointF d(std::sin(angle), -std::cos(angle));
      painter.drawLine(c + d * 9, c + d * 17);
    }
    return;
  }
  const QRectF ring(c.x() - kIndicator / 2 + 2, c.y() - kIndicator / 2 + 2, kIndicator - 4, kIndicator - 4);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(255, 255, 255, 40), 3));
  painter.drawEllipse(ring);
  painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::FlatCap));
  // Qt angles are in 1/16 degree. The arc starts at twelve o'clock, and a negative span runs
  // clockwise: progress 0.25 gives -1440, a quarter turn.
  painter.drawArc(ring, 90 * 16, -int(std::lround(progress_ * 360 * 16)));
}

void ProgressHUD::mousePressEvent(QMouseEvent *event) {
  event->accept();
  pressedOnBezel_ = event->button() == Qt::LeftButton && bezelRect().contains(event->position());
}

void ProgressHUD::mouseReleaseEvent(QMouseEvent *event) {
  event->accept();
  // A tap needs a left press inside the bezel and a release inside it too.
  const bool tap = pressedOnBezel_ && bezelRect().contains(event->position());
  pressedOnBezel_ = false;
  if (tap && !hiding_) Q_EMIT bezelTapped();
}

void ProgressHUD::wheelEvent(QWheelEvent *event) { event->accept(); }

bool ProgressHUD::eventFilter(QObject *watched, QEvent *event) {
  // Returning false lets the window handle its own resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setFrame(this, QRectF(QPointF(0, 0), QSizeF(parentWidget()->size())));
    return false;
  }
  if (hiding_ || !watched->isWidgetType()) return false;
  auto *widget = static_cast<QWidget *>(watched);
  // Only this HUD's window is blocked; other windows stay usable.
  if (widget->window() != window()) return false;
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // The quit key still reaches the window, whose close asks about unsaved work (and so may
      // cancel what the HUD waits for) instead of being lost until the work ends.
      if (WindowHost::isQuitKey(static_cast<QKeyEvent *>(event))) return false;
      // Accepting the override keeps the window's shortcuts from firing.
      event->accept();
      return true;
    case QEvent::KeyPress: {
      auto *key = static_cast<QKeyEvent *>(event);
      if (WindowHost::isQuitKey(key)) return false;
      // The window's close key closes what is in front as Esc does: here, the work the HUD waits for.
      const bool closes = key->key() == Qt::Key_Escape || WindowHost::isCloseKey(key);
      // The key is swallowed either way. Ignoring auto-repeat makes a held Esc emit once.
      if (closes && !key->isAutoRepeat() && isSignalConnected(QMetaMethod::fromSignal(&ProgressHUD::bezelTapped))) {
        Q_EMIT bezelTapped();
      }
      return true;
    }
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::NativeGesture:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      // Input for the HUD itself goes on; everything else in the window stops here.
      if (widget == this || isAncestorOf(widget)) return false;
      return true;
    // Paint, focus, resize and other events pass through.
    default: return false;
  }
}

void ProgressHUD::hideHUD(bool animated) {
  if (hiding_) return;
  hiding_ = true;
  spin_.stop();
  qApp->removeEventFilter(this);
  // The HUD may be deleted, for example with its window, before the fade ends.
  QPointer<ProgressHUD> self(this);
  auto finish = [self](bool) {
    if (!self) return;
    self->hide();
    self->deleteLater();
  };
  if (animated && animationsEnabled()) animateAlpha(this, 0, kFade, finish);
  else finish(true);
}

}  // namespace platform::ui
