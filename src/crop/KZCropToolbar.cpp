/*
 * Builds the crop editor's bar of buttons and lays them out for the bar's shape.
 * KZCropToolbarButton paints one button, either an image tinted through a source-in fill or a text
 * title, dimmed by its alpha and by its disabled, pressed or hovered state, and shows itself only
 * while its alpha is above zero and the layout has not hidden it. KZCropToolbar creates the
 * buttons in its constructor, routes each click through buttonTapped to the matching
 * std::function, and on every resize, direction change or hidden-flag change calls layoutSubviews.
 * That picks icon or text Done and Cancel by whether the bar is taller than wide and spreads the
 * remaining tools with layoutToolbarButtons.
 */
#include "crop/KZCropToolbar.h"

#include "platform/system/System.h"

#include <QEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>

namespace {

// The string table name passed to platform::localizedString with every title and tool tip.
const char *kStrings = "KZCropViewControllerLocalizable";
const QColor kDoneYellow = QColor::fromRgbF(1.0, 0.8, 0.0, 1.0);

QImage blankIcon(double width, double height, double scale) {
  // With width 17, height 14 and scale 2 the image is 34 x 28 pixels; the device pixel ratio makes
  // painters and drawImage treat it as 17 x 14 points, and ceil keeps fractional sizes from being
  // cut short.
  QImage image(static_cast<int>(std::ceil(width * scale)), static_cast<int>(std::ceil(height * scale)),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(scale);
  return image;
}

// One of the application's pictures, drawn white at the given size in points.
QImage applicationIcon(const QString &name, const QSizeF &size, double scale) {
  QImage image = blankIcon(size.width(), size.height(), scale);
  QSvgRenderer renderer(platform::resourcePath(QStringLiteral("images/%1.svg").arg(name)));
  // A missing or unreadable file leaves the transparent blank image, so the button shows nothing
  // but still takes its place in the layout.
  if (renderer.isValid()) {
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), size));
  }
  return image;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// KZCropToolbarButton

KZCropToolbarButton::KZCropToolbarButton(QWidget *parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
}

// Used by paintEvent whenever a button's tint is invalid; setClampButtonGlowing relies on this to
// colour the clamp button.
QColor KZCropToolbarButton::defaultTintColor() { return QColor(10, 132, 255); }

void KZCropToolbarButton::setImage(const QImage &image) {
  image_ = image;
  update();
}

void KZCropToolbarButton::setTintColor(const QColor &color) {
  tint_ = color;
  update();
}

void KZCropToolbarButton::setAlpha(double alpha) {
  alpha_ = alpha;
  updateVisibility();
}

void KZCropToolbarButton::setLayoutHidden(bool hidden) {
  layoutHidden_ = hidden;
  updateVisibility();
}

// Both must hold: alpha 0 keeps the button hidden whatever layoutSubviews sets, and the layout's
// flag hides it at any alpha.
void KZCropToolbarButton::updateVisibility() { setVisible(alpha_ > 0 && !layoutHidden_); }

QSize KZCropToolbarButton::sizeHint() const { return QSize(44, 44); }

void KZCropToolbarButton::enterEvent(QEnterEvent *event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void KZCropToolbarButton::leaveEvent(QEvent *event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void KZCropToolbarButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  double opacity = alpha_;
  // Only one state factor applies, disabled first: a disabled button at alpha 1 paints at 0.35
  // even while hovered or pressed.
  if (!isEnabled()) {
    opacity *= 0.35;
  } else if (isDown()) {
    opacity *= 0.3;
  } else if (hovered_) {
    opacity *= 0.75;
  }
  painter.setOpacity(opacity);
  const QColor colour = tint_.isValid() ? tint_ : defaultTintColor();
  // A thin translucent rounded ring marks keyboard focus, inset 2.5 points so the 1-point pen
  // falls on whole pixels.
  if (hasFocus()) {
    painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 6, 6);
  }
  if (!image_.isNull()) {
    QImage shown = image_;
    // SourceIn keeps each pixel's alpha and replaces its colour with the tint, so a white drawing
    // takes the tint exactly; painting on the copy leaves image_ white for later tint changes.
    // Non-template images keep their own colours.
    if (templateImage_) {
      QPainter tint(&shown);
      tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
      tint.fillRect(QRectF(0, 0, shown.width(), shown.height()), colour);
    }
    // Divides by the device pixel ratio to get points: a 48-pixel image at ratio 2 is 24 points
    // and sits 10 points in from each side of a 44-point button.
    const QSizeF size = QSizeF(shown.size()) / shown.devicePixelRatio();
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.drawImage(target, shown);
    return;
  }
  // Buttons without an image draw their text in the tint colour, centred.
  painter.setPen(colour);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---------------------------------------------------------------------------------------------
// KZCropToolbar

KZCropToolbar::KZCropToolbar(QWidget *parent) : QWidget(parent) {
  // paintEvent fills every pixel with the palette's Window colour, so Qt need not erase the
  // background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
  setPalette(QPalette(QColor::fromRgbF(0.12, 0.12, 0.12, 1.0)));
  reverseContentLayout_ = layoutDirection() == Qt::RightToLeft;
  rotateClockwiseButtonHidden_ = false;  // the flag only; the button comes when it is set

  // Icons are rendered at a scale of at least 2, and at the screen's ratio above that; a
  // non-positive ratio falls back to 2.
  const double scale = devicePixelRatioF() > 0 ? std::max(2.0, devicePixelRatioF()) : 2.0;
  QFont textFont = font();
  textFont.setPointSizeF(17 * 0.75);  // 17 points of the bar are 17 pixels at scale 1

  // Done and Cancel exist twice each; layoutSubviews shows one of each pair according to the bar's
  // shape.
  doneTextButton_ = makeButton(QImage(), QString());
  doneTextButton_->setText(platform::localizedString("Done", kStrings));
  doneTextButton_->setTintColor(kDoneYellow);
  doneTextButton_->setFont(textFont);

  doneIconButton_ = makeButton(doneImage(scale), platform::localizedString("Done", kStrings));
  doneIconButton_->setTintColor(kDoneYellow);

  cancelTextButton_ = makeButton(QImage(), QString());
  cancelTextButton_->setText(platform::localizedString("Cancel", kStrings));
  cancelTextButton_->setTintColor(Qt::white);
  cancelTextButton_->setFont(textFont);

  cancelIconButton_ = makeButton(cancelImage(scale), platform::localizedString("Cancel", kStrings));
  cancelIconButton_->setTintColor(Qt::white);

  clampButton_ = makeButton(clampImage(scale), platform::localizedString("Aspect Ratio", kStrings));
  clampButton_->setTintColor(Qt::white);

  rotateCounterclockwiseButton_ =
      makeButton(rotateCCWImage(scale), platform::localizedString("Rotate Left", kStrings));
  rotateCounterclockwiseButton_->setTintColor(Qt::white);

  hFlipButton_ = makeButton(applicationIcon("icon_horizontal", QSizeF(24, 24), scale),
                            platform::localizedString("Flip Horizontally", kStrings));
  hFlipButton_->setTintColor(Qt::white);
  // These pictures keep their own colours instead of being flooded with the tint in paintEvent.
  hFlipButton_->setTemplateImage(false);

  vFlipButton_ = makeButton(applicationIcon("icon_vertical", QSizeF(24, 24), scale),
                            platform::localizedString("Flip Vertically", kStrings));
  vFlipButton_->setTintColor(Qt::white);
  vFlipButton_->setTemplateImage(false);

  // Parented to the bar so it lives and dies with it, but alpha 0 keeps it invisible and
  // layoutSubviews never places it; its clicks still reach resetButtonTapped through buttonTapped.
  resetButton_ = new KZCropToolbarButton(nullptr);  // never added to the bar
  resetButton_->setParent(this);
  resetButton_->setImage(resetImage(scale));
  resetButton_->setTintColor(Qt::white);
  resetButton_->setEnabled(false);
  resetButton_->setAlpha(0);
  connect(resetButton_, &QAbstractButton::clicked, this, [this] { buttonTapped(resetButton_); });
}

KZCropToolbarButton *KZCropToolbar::makeButton(const QImage &image, const QString &toolTip) {
  auto *button = new KZCropToolbarButton(this);
  button->setImage(image);
  button->setToolTip(toolTip);
  button->setAccessibleName(toolTip);
  // Matches sizeHint; layoutSubviews sets the real geometry later.
  button->resize(44, 44);
  // Captures the button itself so buttonTapped can find its block by comparing pointers with the
  // members.
  connect(button, &QAbstractButton::clicked, this, [this, button] { buttonTapped(button); });
  return button;
}

void KZCropToolbar::buttonTapped(QAbstractButton *sender) {
  // An unknown sender or an empty block does nothing; each comparison is by pointer, so a deleted
  // clockwise button (its QPointer reads null) can never match a live sender.
  std::function<void()> *block = nullptr;
  if (sender == cancelTextButton_ || sender == cancelIconButton_) {
    block = &cancelButtonTapped;
  } else if (sender == doneTextButton_ || sender == doneIconButton_) {
    block = &doneButtonTapped;
  } else if (sender == resetButton_) {
    block = &resetButtonTapped;
  } else if (sender == rotateCounterclockwiseButton_) {
    block = &rotateCounterclockwiseButtonTapped;
  } else if (sender == rotateClockwiseButton_) {
    block = &rotateClockwiseButtonTapped;
  } else if (sender == clampButton_) {
    block = &clampButtonTapped;
  } else if (sender == hFlipButton_) {
    block = &hFlipTapped;
  } else if (sender == vFlipButton_) {
    block = &vFlipTapped;
  }
  if (block && *block) {
    const std::function<void()> call = *block;  // the block may replace itself
    call();
  }
}

void KZCropToolbar::setClampButtonHidden(bool hidden) {
  // An unchanged value returns without a relayout.
  if (hidden == clampButtonHidden_) {
    return;
  }
  clampButtonHidden_ = hidden;
  layoutSubviews();
}

void KZCropToolbar::setRotateCounterClockwiseButtonHidden(bool hidden) {
  if (hidden == rotateCounterclockwiseButtonHidden_) {
    return;
  }
  rotateCounterclockwiseButtonHidden_ = hidden;
  layoutSubviews();
}

void KZCropToolbar::setRotateClockwiseButtonHidden(bool hidden) {
  // Unlike the other setters this always relayouts. Hiding deletes the button and the QPointer
  // member then reads null, which layoutSubviews checks; showing creates it anew and calls show
  // because a child made after its parent is visible stays hidden until shown.
  rotateClockwiseButtonHidden_ = hidden;
  if (hidden) {
    delete rotateClockwiseButton_;
  } else if (!rotateClockwiseButton_) {
    const double scale = std::max(2.0, devicePixelRatioF());
    rotateClockwiseButton_ = makeButton(rotateCWImage(scale), platform::localizedString("Rotate Right", kStrings));
    rotateClockwiseButton_->setTintColor(Qt::white);
    rotateClockwiseButton_->show();
  }
  layoutSubviews();
}

void KZCropToolbar::setClampButtonGlowing(bool glowing) {
  if (glowing == clampButtonGlowing_) {
    return;
  }
  clampButtonGlowing_ = glowing;
  // Glowing stores an invalid colour, so paintEvent falls back to defaultTintColor; otherwise the
  // button is white again.
  clampButton_->setTintColor(glowing ? QColor() : QColor(Qt::white));
}

void KZCropToolbar::setStatusBarVisible(bool visible) {
  statusBarVisible_ = visible;
  layoutSubviews();
}

bool KZCropToolbar::resetButtonEnabled() const { return resetButton_->isEnabled(); }

void KZCropToolbar::setResetButtonEnabled(bool enabled) { resetButton_->setEnabled(enabled); }

QRectF KZCropToolbar::clampButtonFrame() const { return QRectF(clampButton_->geometry()); }

QRectF KZCropToolbar::doneButtonFrame() const {
  // Gives the icon's frame when the icon is visible within the bar or the text button is hidden,
  // otherwise the text button's frame.
  return QRectF(doneIconButton_->isVisibleTo(this) || doneTextButton_->isHidden() ? doneIconButton_->geometry()
                                                                                   : doneTextButton_->geometry());
}

void KZCropToolbar::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  layoutSubviews();
}

void KZCropToolbar::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) {
    reverseContentLayout_ = layoutDirection() == Qt::RightToLeft;
    layoutSubviews();
  }
}

void KZCropToolbar::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
}

void KZCropToolbar::layoutSubviews() {
  const double w = width();
  const double h = height();
  // A square bar counts as wide: 300 x 300 gives the text layout, 44 x 600 the icon column.
  const bool tall = h > w;

  doneIconButton_->setLayoutHidden(!tall);
  cancelIconButton_->setLayoutHidden(!tall);
  doneTextButton_->setLayoutHidden(tall);
  cancelTextButton_->setLayoutHidden(tall);

  QList<KZCropToolbarButton *> buttons;
  // The list order is the on-screen order, left to right or top to bottom; it is not reversed for
  // right-to-left layouts.
  if (!rotateCounterclockwiseButtonHidden_) buttons << rotateCounterclockwiseButton_;
  if (!rotateClockwiseButtonHidden_ && rotateClockwiseButton_) buttons << rotateClockwiseButton_;
  buttons << hFlipButton_ << vFlipButton_;
  if (!clampButtonHidden_) buttons << clampButton_;
  // Buttons left out of the list keep their old geometry, so their layout flag hides them; the
  // clockwise button is deleted instead.
  rotateCounterclockwiseButton_->setLayoutHidden(rotateCounterclockwiseButtonHidden_);
  clampButton_->setLayoutHidden(clampButtonHidden_);

  if (tall) {
    cancelIconButton_->setGeometry(0, static_cast<int>(h - 44), 44, 44);
    doneIconButton_->setGeometry(0, 0, 44, 44);
    // QRect::bottom is top + height - 1, so the + 1 gives 44 here and the tools start right under
    // Done.
    const double top = doneIconButton_->geometry().bottom() + 1;
    const double bottom = cancelIconButton_->geometry().top();
    layoutToolbarButtons(buttons, QSizeF(44, 44), QRectF(0, top, 44, bottom - top), false);
    return;
  }

  // Reserves 20 points at the top for the status bar when it shows.
  const double y0 = statusBarVisible_ ? 20 : 0;
  const QFontMetricsF cancelMetrics(cancelTextButton_->font());
  // Each text button is its title's width plus 10, set 10 in from its edge; in a 400-wide bar with
  // 50-point titles, Cancel spans 10 to 70 and Done 330 to 390.
  const double cancelWidth = cancelMetrics.horizontalAdvance(cancelTextButton_->text()) + 10;
  const double cancelX = reverseContentLayout_ ? w - (cancelWidth + 10) : 10;
  cancelTextButton_->setGeometry(QRectF(cancelX, y0, cancelWidth, 44).toRect());
  const QFontMetricsF doneMetrics(doneTextButton_->font());
  const double doneWidth = doneMetrics.horizontalAdvance(doneTextButton_->text()) + 10;
  const double doneX = reverseContentLayout_ ? 10 : w - (10 + doneWidth);
  doneTextButton_->setGeometry(QRectF(doneX, y0, doneWidth, 44).toRect());

  // Left and right swap under right-to-left, so the tools always fill the gap between the two text
  // buttons: with the numbers above, x0 is 70 and the gap is 260 wide.
  const QRectF left = QRectF(reverseContentLayout_ ? doneTextButton_->geometry() : cancelTextButton_->geometry());
  const QRectF right = QRectF(reverseContentLayout_ ? cancelTextButton_->geometry() : doneTextButton_->geometry());
  const double x0 = left.x() + left.width();
  layoutToolbarButtons(buttons, QSizeF(44, 44), QRectF(x0, y0, right.x() - x0, 44), true);
}

void KZCropToolbar::layoutToolbarButtons(const QList<KZCropToolbarButton *> &buttons, const QSizeF &sameButtonSize,
                                         const QRectF &containerRect, bool horizontally) {
  const int n = buttons.size();
  // An empty list places nothing.
  if (n == 0) {
    return;
  }
  const double side = horizontally ? sameButtonSize.width() : sameButtonSize.height();
  const double length = horizontally ? containerRect.width() : containerRect.height();
  // With length 260, four buttons and side 44, padding = (260 - 176) / 5 = 16.8, so the left edges
  // fall at x0 + 16.8, x0 + 77.6, x0 + 138.4 and x0 + 199.2.
  const double padding = (length - n * side) / (n + 1);
  for (int i = 0; i < n; ++i) {
    QRectF frame(QPointF(0, 0), sameButtonSize);
    if (horizontally) {
      frame.moveLeft(containerRect.x() + padding + i * (side + padding));
      // The cross position ignores the container's origin: it is the size difference (0 for 44 in
      // 44) plus the status bar's 20 when that shows.
      frame.moveTop(std::abs(containerRect.height() - sameButtonSize.height()) + (statusBarVisible_ ? 20 : 0));
    } else {
      // Vertically the left edge is the width difference, 0 for a 44-wide column.
      frame.moveLeft(std::abs(containerRect.width() - sameButtonSize.width()));
      frame.moveTop(containerRect.y() + padding + i * (side + padding));
    }
    // Positions are rounded to the nearest pixel, sizes truncated, so equal gaps stay within half
    // a pixel.
    buttons[i]->setGeometry(QRect(static_cast<int>(std::lround(frame.x())), static_cast<int>(std::lround(frame.y())),
                                  static_cast<int>(frame.width()), static_cast<int>(frame.height())));
  }
}

// ---------------------------------------------------------------------------------------------
// Icons

QImage KZCropToolbar::rotateCCWImage(double scale) {
  // An 18 x 21 point icon: a solid 12-point square at the lower left, a triangular head at the top
  // and a 1-point curve from the head down the right side.
  QImage image = blankIcon(18, 21, scale);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(QRectF(0, 9, 12, 12), Qt::white);
  QPainterPath arrow;
  arrow.moveTo(5, 3);
  arrow.lineTo(10, 6);
  arrow.lineTo(10, 0);
  arrow.closeSubpath();
  painter.fillPath(arrow, Qt::white);
  QPainterPath curve;
  curve.moveTo(10, 3);
  curve.cubicTo(15, 3, 17.5, 5.91, 17.5, 11);
  painter.setPen(QPen(Qt::white, 1));
  painter.drawPath(curve);
  return image;
}

QImage KZCropToolbar::rotateCWImage(double scale) {
  // Mirroring left to right makes the clockwise icon, so the pair always matches.
  return rotateCCWImage(scale).mirrored(true, false);
}

QImage KZCropToolbar::clampImage(double scale) {
  QImage image = blankIcon(22, 16, scale);
  QPainter painter(&image);
  // A solid 13-point square with paler bands to its right and a pale outline along the top and
  // right edge.
  painter.fillRect(QRectF(0, 3, 13, 13), Qt::white);
  const QColor outer = QColor::fromRgbF(1, 1, 1, 0.553);
  painter.fillRect(QRectF(0, 0, 22, 2), outer);
  painter.fillRect(QRectF(19, 2, 3, 14), outer);
  painter.fillRect(QRectF(14, 3, 4, 13), QColor::fromRgbF(1, 1, 1, 0.773));
  return image;
}

QImage KZCropToolbar::doneImage(double scale) {
  QImage image = blankIcon(17, 14, scale);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::white, 2));
  // A 2-point tick through three points of the 17 x 14 box, antialiased.
  const QPointF tick[] = {QPointF(1, 7), QPointF(6, 12), QPointF(16, 1)};
  painter.drawPolyline(tick, 3);
  return image;
}

QImage KZCropToolbar::cancelImage(double scale) {
  QImage image = blankIcon(16, 16, scale);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::white, 2));
  // Two diagonals from 1 to 15 in a 16-point box, so the 2-point pen's ends stay inside the image.
  painter.drawLine(QPointF(15, 15), QPointF(1, 1));
  painter.drawLine(QPointF(1, 15), QPointF(15, 1));
  return image;
}

QImage KZCropToolbar::resetImage(double scale) {
  QImage image = blankIcon(22, 18, scale);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // An open ring turning back to its start, with the arrow head at its left end.
  QPainterPath ring;
  ring.moveTo(5, 9);
  ring.cubicTo(5, 4.6, 8.6, 1, 13, 1);
  ring.cubicTo(17.4, 1, 21, 4.6, 21, 9);
  ring.cubicTo(21, 13.4, 17.4, 17, 13, 17);
  ring.cubicTo(10.8, 17, 8.8, 16.1, 7.3, 14.7);
  ring.lineTo(8.7, 13.3);
  ring.cubicTo(9.8, 14.4, 11.3, 15, 13, 15);
  ring.cubicTo(16.3, 15, 19, 12.3, 19, 9);
  ring.cubicTo(19, 5.7, 16.3, 3, 13, 3);
  ring.cubicTo(9.7, 3, 7, 5.7, 7, 9);
  ring.closeSubpath();
  // The outer arcs have radius 8 and the inner ones radius 6 about (13, 9), so the filled path is
  // a 2-point band.
  painter.fillPath(ring, Qt::white);
  QPainterPath head;
  // A triangle with its base on y = 9 from x 0 to 10 and its tip at (5, 15), under the band's open
  // end.
  head.moveTo(5, 15);
  head.lineTo(10, 9);
  head.lineTo(0, 9);
  head.closeSubpath();
  painter.fillPath(head, Qt::white);
  return image;
}
