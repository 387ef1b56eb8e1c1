/*
 * Builds the spotlight model and drives the coach-mark overlay widget. setup() creates the text
 * label, the optional arrow and the tap recognizer, and installs an application-wide event filter.
 * start() fades the overlay in, then shows one spotlight per step or all of them at once. Each
 * step sets target cut-outs, and animateCutout interpolates shownCutouts_, which paintEvent
 * punches out of the dimming. Taps, Return or Space move to the next step, and after the last one
 * cleanUp fades the overlay out and deletes it. Opacity is kept as the overlay's alpha_ times a
 * per-child property, and the filter handles parent resizes, moves of a followed widget and clicks
 * that pass through a lit window.
 */
#include "shell/SpotlightView.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/system/System.h"
#include "platform/ui/Animation.h"
#include "platform/ui/gestures/GestureRecognizer.h"

#include <QApplication>
#include <QEasingCurve>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QVariantAnimation>

#include <cmath>

// The model ----------------------------------------------------------------------------------------

std::optional<SpotlightShape> spotlightShapeFromRaw(int raw) {
  // Only the three enumerator values map to a shape; any other integer, for example 3 or -1,
  // yields nullopt.
  switch (raw) {
    case 0: return SpotlightShape::rectangle;
    case 1: return SpotlightShape::roundedRectangle;
    case 2: return SpotlightShape::oval;
    default: return std::nullopt;
  }
}

Spotlight::Spotlight(QRectF rect, SpotlightShape shape, QString text, QMarginsF margin,
                     bool isAllowPassTouchesThroughSpotlight)
    : rect(rect), shape(shape), margin(margin),
      isAllowPassTouchesThroughSpotlight(isAllowPassTouchesThroughSpotlight), text(std::move(text)) {}

Spotlight Spotlight::withAttributedText(QRectF rect, SpotlightShape shape, QString attributedText, QMarginsF margin,
                                        bool isAllowPassTouchesThroughSpotlight) {
  // The plain text is left empty; placeTextLabel and fittedTextSize use attributedText whenever it
  // is set.
  Spotlight s(rect, shape, QString(), margin, isAllowPassTouchesThroughSpotlight);
  s.attributedText = std::move(attributedText);
  return s;
}

// The overlay --------------------------------------------------------------------------------------

namespace {

// Fonts and the last step's title are made once and shared by every overlay.
const QFont &systemFont(int pixelSize, bool bold) {
  // Each font is built once, on first use, from the application font at that moment; later changes
  // to the application font do not reach these copies.
  static const QFont regular13 = [] {
    QFont f = QApplication::font();
    f.setPixelSize(13);
    return f;
  }();
  static const QFont bold13 = [] {
    QFont f = QApplication::font();
    f.setPixelSize(13);
    f.setBold(true);
    return f;
  }();
  static const QFont regular20 = [] {
    QFont f = QApplication::font();
    f.setPixelSize(20);
    return f;
  }();
  // Any size other than 20 falls through to a 13 px font, so the bold flag matters only for the 13
  // px fonts.
  if (pixelSize == 20) return regular20;
  return bold ? bold13 : regular13;
}

const QString &doneTitle() {
  static const QString title = platform::localizedString("Done");
  return title;
}

// The ease-out curve of the cut-out animation.
QEasingCurve easeOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // Control points (0,0), (0.58,1) and (1,1) give a curve that starts fast and settles slowly.
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

// Animations follow the program's switch, so that they run instantly where it is off.
int milliseconds(double seconds) {
  if (!platform::ui::animationsEnabled()) return 0;
  // For example 0.3 s gives 300 ms; negative durations are clamped to 0, which callers treat as
  // "apply at once".
  return std::max(0, int(std::lround(seconds * 1000)));
}

// Linear interpolation of position and size; t = 0 gives a, t = 1 gives b, and t = 0.5 of
// (0,0,0,0) and (100,40,20,10) gives (50,20,10,5).
QRectF lerp(const QRectF &a, const QRectF &b, double t) {
  return QRectF(a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t, a.width() + (b.width() - a.width()) * t,
                a.height() + (b.height() - a.height()) * t);
}

// Dynamic property names set on child widgets: the child's own alpha before the overlay's alpha is
// applied, and its running fade animation.
const char *kAlpha = "spotlightAlpha";
const char *kAlphaAnimation = "spotlightAlphaAnimation";

}  // namespace

SpotlightView::SpotlightView(const QRectF &frame, QWidget *parent) : QWidget(parent) {
  setGeometry(frame.toRect());
  // Black at 60 % opacity is the default dimming.
  maskColor_ = QColor(0, 0, 0);
  maskColor_.setAlphaF(0.6f);
  textFont_ = systemFont(20, false);
  continueButtonModel = {platform::localizedString("Continue"), systemFont(13, false), false, std::nullopt};
  skipButtonModel = {platform::localizedString("Skip"), systemFont(13, true), false, std::nullopt};
  skipButtonLastStepTitle = doneTitle();
  // The widget paints no background of its own, so only the dimming path drawn in paintEvent is
  // visible.
  setAttribute(Qt::WA_NoSystemBackground);
}

SpotlightView::SpotlightView(const QRectF &frame, std::vector<Spotlight> spotlights, QWidget *parent)
    : SpotlightView(frame, parent) {
  spotlightsArray = std::move(spotlights);
  setup();
}

SpotlightView::~SpotlightView() {
  // Removes the application-wide filter installed in setup() so that events stop reaching a
  // destroyed object; qApp may already be gone at shutdown.
  if (qApp) qApp->removeEventFilter(this);
}

void SpotlightView::setSpotlightMaskColor(const QColor &color) {
  maskColor_ = color;
  update();
}

void SpotlightView::setTextLabelFont(const QFont &font) {
  textFont_ = font;
  if (textLabel) textLabel->setFont(font);
}

void SpotlightView::setup() {
  // Running setup twice would create a second label, arrow and recognizer and install the filter
  // again, so later calls return early.
  if (isSetUp_) return;
  isSetUp_ = true;
  tap_ = new platform::ui::TapGestureRecognizer(this);
  connect(tap_, &platform::ui::GestureRecognizer::triggered, this, [this] {
    // The recognizer emits for several states; only a finished tap advances the overlay.
    if (tap_->state() == platform::ui::GestureState::Ended) userDidTap();
  });
  setupTextLabel();
  setupArrowDown();
  // Clicks that pass through a lit window never reach the overlay; they are noticed here.
  qApp->installEventFilter(this);
  // Stays hidden until start(), which fades it in.
  hide();
}

void SpotlightView::setupTextLabel() {
  textLabel = new QLabel(this);
  // Zero height until positionTextLabel sizes it for the first text.
  textLabel->setGeometry(0, 0, int(maxLabelWidth), 0);
  textLabel->setAttribute(Qt::WA_TranslucentBackground);
  textLabel->setStyleSheet(QStringLiteral("QLabel { color: white; background: transparent; }"));
  textLabel->setFont(textFont_);
  textLabel->setWordWrap(true);
  textLabel->setAlignment(Qt::AlignCenter);
  // The label ignores the mouse, so a click on the text reaches the overlay and counts as a tap.
  textLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Child alpha 0 also hides the widget (see applyChildAlpha) until showSpotlight fades it in.
  setChildAlpha(textLabel, 0);
}

void SpotlightView::setupArrowDown() {
  const QString path = platform::resourcePath(QStringLiteral("SpotlightViewBundle.bundle/arrowDownIcon.png"));
  // Without the image, arrowDownImageView stays null and placeArrow does nothing.
  if (!QFile::exists(path)) return;
  QPixmap arrow(path);
  if (arrow.isNull()) return;
  arrowDownImageView = new QLabel(this);
  arrowDownImageView->setPixmap(arrow);
  arrowDownImageView->setScaledContents(true);
  arrowDownImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
  setChildAlpha(arrowDownImageView, 0);
}

void SpotlightView::start() {
  // textLabel and the recognizer exist only after setup(); start() dereferences textLabel below.
  Q_ASSERT_X(isSetUp_, "SpotlightView::start", "setup() must run first");
  // An overlay that covers its parent keeps covering it when the window is resized.
  followsParent_ = parentWidget() && geometry() == parentWidget()->rect();
  setAlpha(0);
  show();
  raise();
  // It stands over the view it dims as a dialog does: the keyboard comes to it, so that a key
  // cannot press a control it covers, and Esc, Return or Space put it away.
  setFocusPolicy(Qt::StrongFocus);
  setFocus(Qt::OtherFocusReason);
  textLabel->setFont(textFont_);
  // The first step begins only after the fade-in finishes, or at once when animations are
  // disabled.
  animateAlpha(this, 1, animationDuration, 0, false, [this] {
    if (spotlightsArray.empty()) {
      cleanUp();
    } else if (showAllSpotlightsAtOnce) {
      showAllSpotlights();
    } else {
      showSpotlight(0);
    }
  });
}

// With collapsed, the result is a zero-size rect at the floored centre of the spotlight's rect,
// the starting point from which the first window grows.
SpotlightView::Cutout SpotlightView::cutoutFor(const Spotlight &spotlight, bool collapsed) const {
  const QRectF r = spotlight.rect;
  if (collapsed) return {QRectF(std::floor(r.center().x()), std::floor(r.center().y()), 0, 0), spotlight.shape};
  const QMarginsF m = spotlight.margin;
  // Each axis keeps the rect's centre: rect (10,20,100,40) with margins left 4, right 8, top 2,
  // bottom 6 gives x 10−6=4, y 20−4=16, width 112, height 48.
  return {QRectF(r.x() - (m.left() + m.right()) / 2, r.y() - (m.top() + m.bottom()) / 2,
                 r.width() + m.left() + m.right(), r.height() + m.top() + m.bottom()),
          spotlight.shape};
}

void SpotlightView::showSpotlight(int index) {
  currentIndex_ = index;
  // The spotlight is copied by value; index must be within spotlightsArray, which is not checked
  // here.
  const Spotlight spotlight = spotlightsArray[std::size_t(index)];
  if (delegate) delegate->spotlightViewWillNavigateToIndex(this, index);
  setChildAlpha(textLabel, 0);
  // The text is set before the fade-in starts, so it never shows the previous step's text at full
  // opacity.
  placeTextLabel(spotlight);
  animateAlpha(textLabel, 1, animationDuration, 0, false);
  if (enableArrowDown) placeArrow(spotlight);
  // On the first step the previous target is replaced by a collapsed one, so animateCutout starts
  // from a point; on later steps it starts from the previous window.
  if (currentIndex_ == 0) {
    // The lit window grows out of its centre.
    toCutouts_ = {cutoutFor(spotlight, true)};
    shownCutouts_ = toCutouts_;
  }
  updatePassThrough();
  animateCutout({cutoutFor(spotlight, false)});
  revealContinueLabel(index);
  revealSkipButton(index);
}

void SpotlightView::showAllSpotlights() {
  if (spotlightsArray.empty()) return;
  continueButtonModel.isEnable = false;
  skipButtonModel.isEnable = false;
  // The single collapsed start makes every target grow out of the first spotlight's centre (see
  // the choice of "from" in animateCutout).
  toCutouts_ = {cutoutFor(spotlightsArray.front(), true)};
  shownCutouts_ = toCutouts_;
  std::vector<Cutout> all;
  // Here each window is each spotlight's rect as it stands, without its margin.
  for (const auto &s : spotlightsArray) all.push_back({s.rect, s.shape});
  animateCutout(std::move(all));
  // An index one past the end makes the next tap end the overlay and turns off pass-through, since
  // passesThrough and updatePassThrough accept only indices within the list.
  currentIndex_ = int(spotlightsArray.size());
  updatePassThrough();
}

void SpotlightView::animateCutout(std::vector<Cutout> target) {
  if (cutoutAnimation_) {
    // A cut-out still on its way is replaced; its end is still reported.
    cutoutAnimation_->disconnect(this);
    cutoutAnimation_->stop();
    cutoutAnimation_->deleteLater();
    if (delegate) delegate->spotlightViewDidNavigateToIndex(this, currentIndex_);
  }
  // The old target becomes the start, even when an interrupted animation had not reached it, so
  // the new movement begins where the previous one was headed.
  fromCutouts_ = toCutouts_;
  toCutouts_ = std::move(target);
  // With animations disabled the window jumps straight to the target, and the navigation is still
  // reported.
  if (milliseconds(animationDuration) == 0) {
    shownCutouts_ = toCutouts_;
    update();
    if (delegate) delegate->spotlightViewDidNavigateToIndex(this, currentIndex_);
    return;
  }
  auto *animation = new QVariantAnimation(this);
  cutoutAnimation_ = animation;
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->setDuration(milliseconds(animationDuration));
  animation->setEasingCurve(easeOut());
  connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
    const double t = value.toDouble();
    shownCutouts_.clear();
    for (std::size_t i = 0; i < toCutouts_.size(); ++i) {
      // Cut-outs without a counterpart grow out of the first one.
      const QRectF from = fromCutouts_.empty()                ? QRectF(toCutouts_[i].area.center(), QSizeF())
                          : i < fromCutouts_.size() && fromCutouts_.size() == toCutouts_.size()
                              ? fromCutouts_[i].area
                              : fromCutouts_.front().area;
      shownCutouts_.push_back({lerp(from, toCutouts_[i].area, t), toCutouts_[i].shape});
    }
    update();
  });
  connect(animation, &QVariantAnimation::finished, this, [this, animation] {
    // The final frame is set exactly to the targets, so rounding in the last value from the easing
    // curve does not remain.
    shownCutouts_ = toCutouts_;
    update();
    animation->deleteLater();
    if (delegate) delegate->spotlightViewDidNavigateToIndex(this, currentIndex_);
  });
  animation->start();
}

QSizeF SpotlightView::fittedTextSize(const Spotlight &spotlight) const {
  QTextDocument doc;
  // The document mirrors the label: same font, no margin, and rich or plain text by the same test
  // as placeTextLabel.
  doc.setDefaultFont(textFont_);
  doc.setDocumentMargin(0);
  if (spotlight.attributedText) {
    doc.setHtml(*spotlight.attributedText);
  } else {
    doc.setPlainText(spotlight.text);
  }
  doc.setTextWidth(maxLabelWidth);
  // First laid out at the maximum width to find the widest line, which is rounded up and capped;
  // for example an ideal width of 143.2 with a 280 cap gives 144.
  const double width = std::min(maxLabelWidth, std::ceil(doc.idealWidth()));
  // The second layout at the narrower width gives the height, also rounded up.
  doc.setTextWidth(width);
  return {width, std::ceil(doc.size().height())};
}

void SpotlightView::placeTextLabel(const Spotlight &spotlight) {
  if (spotlight.attributedText) {
    textLabel->setTextFormat(Qt::RichText);
    textLabel->setText(*spotlight.attributedText);
  } else {
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setText(spotlight.text);
  }
  // labelSpacing itself is raised by 18, so the larger spacing remains for every later step and
  // placement.
  if (enableArrowDown && currentIndex_ == 0) labelSpacing += 18;
  positionTextLabel(spotlight);
}

void SpotlightView::positionTextLabel(const Spotlight &spotlight) {
  const QSizeF size = fittedTextSize(spotlight);
  const QMarginsF m = spotlight.margin;
  // top and bottom are the edges of the widened window computed as in cutoutFor, so the gap is
  // measured from the lit area and not from the bare rect.
  const double top = spotlight.rect.y() - (m.top() + m.bottom()) / 2;
  const double bottom = top + spotlight.rect.height() + m.top() + m.bottom();
  double y = bottom + labelSpacing;
  // If the text and its spacing would cross the bottom edge it goes above the window: with height
  // 600, bottom 500, spacing 35 and text height 80, 535+80+35=650>600, so y = top−35−80.
  if (y + size.height() + labelSpacing > height()) y = top - labelSpacing - size.height();
  // Horizontally centred in the overlay, not on the spotlight; the floor is taken before halving,
  // so width 375 and text width 144 give x 115.5.
  const double x = std::floor(width() - size.width()) * 0.5;
  textLabel->setGeometry(QRectF(QPointF(x, y), size).toAlignedRect());
}

void SpotlightView::placeArrow(const Spotlight &spotlight) {
  if (!arrowDownImageView) return;
  arrowDownImageView->setGeometry(
      QRectF(width() / 2.0 - 6, spotlight.rect.y() - 34, arrowDownSize.width(), arrowDownSize.height()).toRect());
  setChildAlpha(arrowDownImageView, 0);
  animateAlpha(arrowDownImageView, 1, animationDuration, 0, false);
}

void SpotlightView::setupContinueLabel() {
  if (continueLabel) return;
  continueLabel = new QLabel(this);
  continueLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  continueLabel->setAlignment(Qt::AlignCenter);
  setChildAlpha(continueLabel, 0);
}

void SpotlightView::setupSkipButton() {
  if (skipSpotlightButton) return;
  skipSpotlightButton = new QPushButton(this);
  skipSpotlightButton->setFlat(true);
  connect(skipSpotlightButton, &QPushButton::clicked, this, &SpotlightView::skipSpotlight);
  setChildAlpha(skipSpotlightButton, 0);
}

void SpotlightView::revealContinueLabel(int index) {
  const int last = int(spotlightsArray.size()) - 1;
  // The continue hint is made and shown only on the first step and only when enabled; on later
  // steps it keeps whatever state it already has.
  if (index == 0 && continueButtonModel.isEnable) {
    setupContinueLabel();
    // When the skip button is also enabled both share the bottom 30 px strip: continue takes the
    // left 70 %, skip the right 30 %.
    const double w = skipButtonModel.isEnable ? width() * 0.7 : width();
    continueLabel->setGeometry(QRectF(0, height() - 30, w, 30).toRect());
    continueLabel->setFont(continueButtonModel.font);
    continueLabel->setText(continueButtonModel.title);
    const QColor background = continueButtonModel.backgroundColor.value_or(QColor(Qt::white));
    // HexArgb keeps the alpha of the chosen colour in the style sheet.
    continueLabel->setStyleSheet(QStringLiteral("QLabel { background: %1; }").arg(background.name(QColor::HexArgb)));
    // Faded in linearly after delayTime, so it appears after the spotlight has started to open.
    animateAlpha(continueLabel, 1, animationDuration, delayTime, true);
  }
  // On the last step the hint is removed; with a single spotlight, index 0 is also the last, so
  // the hint made above is removed at once.
  if (index == last && continueLabel) {
    continueLabel->hide();
    continueLabel->deleteLater();
    continueLabel = nullptr;
  }
}

void SpotlightView::revealSkipButton(int index) {
  const int last = int(spotlightsArray.size()) - 1;
  if (index == 0 && skipButtonModel.isEnable) {
    setupSkipButton();
    skipSpotlightButton->setGeometry(QRectF(width() * 0.7, height() - 30, width() * 0.3, 30).toRect());
    skipSpotlightButton->setText(skipButtonModel.title);
    skipSpotlightButton->setFont(skipButtonModel.font);
    const QColor background = skipButtonModel.backgroundColor.value_or(QColor(Qt::transparent));
    skipSpotlightButton->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; background: %1; }")
                                           .arg(background.name(QColor::HexArgb)));
    animateAlpha(skipSpotlightButton, 1, animationDuration, delayTime, true);
  }
  // On the last step the skip button keeps working but shows the last-step title, by default the
  // localized "Done".
  if (index == last && skipSpotlightButton) skipSpotlightButton->setText(skipButtonLastStepTitle);
}

void SpotlightView::userDidTap() {
  // Taps during the fade-out are ignored so they cannot start another step.
  if (cleaningUp_) return;
  // Advances while a later spotlight exists; after showAllSpotlights the index equals the count,
  // so the next tap ends the overlay.
  if (currentIndex_ + 1 < int(spotlightsArray.size())) {
    if (showAllSpotlightsAtOnce) {
      showAllSpotlights();
    } else {
      showSpotlight(currentIndex_ + 1);
    }
  } else {
    cleanUp();
  }
}

void SpotlightView::skipSpotlight() { cleanUp(); }

void SpotlightView::cleanUp() {
  // Later calls during the fade-out are ignored, so the delegate hears about cleanup once.
  if (cleaningUp_) return;
  cleaningUp_ = true;
  if (delegate) delegate->spotlightViewWillCleanup(this, currentIndex_);
  animateAlpha(this, 0, animationDuration, 0, false, [this] {
    // Detaching from the parent removes the overlay from the dimmed widget before the delegate is
    // told it has been cleaned up.
    setParent(nullptr);
    hide();
    currentIndex_ = 0;
    setChildAlpha(textLabel, 0);
    if (continueLabel) setChildAlpha(continueLabel, 0);
    if (skipSpotlightButton) setChildAlpha(skipSpotlightButton, 0);
    hitTestPoints.clear();
    if (delegate) delegate->spotlightViewDidCleanup(this);
    // Nobody holds the overlay once it is off the screen.
    deleteLater();
  });
}

bool SpotlightView::passesThrough(QPointF point) const {
  // Only the current step's window lets clicks through; out-of-range indices, as after
  // showAllSpotlights, never do.
  if (currentIndex_ < 0 || currentIndex_ >= int(spotlightsArray.size())) return false;
  const Spotlight &s = spotlightsArray[std::size_t(currentIndex_)];
  // The test uses the bare rect, without margin, matching the hole cut by updatePassThrough.
  return s.isAllowPassTouchesThroughSpotlight && s.rect.contains(point);
}

void SpotlightView::updatePassThrough() {
  // Clicks inside a pass-through window go to the widgets below it.
  if (currentIndex_ >= 0 && currentIndex_ < int(spotlightsArray.size()) &&
      spotlightsArray[std::size_t(currentIndex_)].isAllowPassTouchesThroughSpotlight) {
    // The mask removes the window's area from the overlay, so Qt delivers presses there to the
    // widgets below; the painted dimming is unaffected.
    setMask(QRegion(rect()).subtracted(
        QRegion(spotlightsArray[std::size_t(currentIndex_)].rect.toAlignedRect())));
  } else {
    clearMask();
  }
}

bool SpotlightView::showsSingleSpotlight() const {
  return !showAllSpotlightsAtOnce && !cleaningUp_ && !shownCutouts_.empty() && currentIndex_ >= 0 &&
         currentIndex_ < int(spotlightsArray.size());
}

void SpotlightView::followWidget(int index, QWidget *anchor) {
  anchor_ = anchor;
  anchorIndex_ = index;
  // The origin is recorded in parent coordinates, so followAnchor can compare later positions; an
  // anchor outside the parent is stored but never followed.
  if (anchor && parentWidget() && parentWidget()->isAncestorOf(anchor))
    anchorOrigin_ = anchor->mapTo(parentWidget(), QPoint(0, 0));
}

void SpotlightView::followAnchor() {
  if (!anchor_ || !parentWidget() || !parentWidget()->isAncestorOf(anchor_)) return;
  if (anchorIndex_ < 0 || anchorIndex_ >= int(spotlightsArray.size())) return;
  const QPoint origin = anchor_->mapTo(parentWidget(), QPoint(0, 0));
  // Only the change is applied: an anchor that moved from (100,50) to (100,80) shifts the
  // spotlight and its cut-outs by (0,30).
  const QPointF delta = origin - anchorOrigin_;
  if (delta.isNull()) return;
  anchorOrigin_ = origin;
  spotlightsArray[std::size_t(anchorIndex_)].rect.translate(delta);
  // The light already cut, or on its way, moves as well.
  if (showAllSpotlightsAtOnce) {
    // In the all-at-once mode, cut-outs match spotlights by index, so only the followed one moves;
    // fromCutouts_ holds the collapsed start and is left as it is.
    for (std::vector<Cutout> *cutouts : {&toCutouts_, &shownCutouts_}) {
      if (std::size_t(anchorIndex_) < cutouts->size()) (*cutouts)[std::size_t(anchorIndex_)].area.translate(delta);
    }
  } else if (currentIndex_ == anchorIndex_) {
    // In single-step mode every cut-out belongs to the current spotlight, so all three lists move,
    // including an animation still under way.
    for (std::vector<Cutout> *cutouts : {&fromCutouts_, &toCutouts_, &shownCutouts_}) {
      for (Cutout &cutout : *cutouts) cutout.area.translate(delta);
    }
  }
  if (showsSingleSpotlight() && currentIndex_ == anchorIndex_)
    positionTextLabel(spotlightsArray[std::size_t(currentIndex_)]);
  updatePassThrough();
  update();
}

bool SpotlightView::eventFilter(QObject *watched, QEvent *event) {
  // The filter is installed on the whole application, so it sees the parent's resize events and
  // keeps the overlay covering it; returning false lets the parent handle the event too.
  if (event->type() == QEvent::Resize && followsParent_ && watched == parentWidget()) {
    setGeometry(parentWidget()->rect());
    // The text stays beside its light in the view as large as it is now.
    if (showsSingleSpotlight()) positionTextLabel(spotlightsArray[std::size_t(currentIndex_)]);
    updatePassThrough();
    return false;
  }
  // A new layout moved the widget a spotlight follows, or a widget that holds it.
  if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && anchor_ && watched->isWidgetType() &&
      (watched == anchor_ || static_cast<QWidget *>(watched)->isAncestorOf(anchor_))) {
    followAnchor();
    return false;
  }
  // Everything other than a press on a widget goes on as usual while the overlay is shown.
  if (event->type() != QEvent::MouseButtonPress || !isVisible() || !watched->isWidgetType()) {
    return QWidget::eventFilter(watched, event);
  }
  auto *w = static_cast<QWidget *>(watched);
  // Presses in other top-level windows are ignored.
  if (w->window() != window()) return false;
  auto *me = static_cast<QMouseEvent *>(event);
  // A press passes the filter once for every widget it propagates through; count it once.
  static quint64 lastTimestamp = 0;
  static QPointF lastGlobal;
  if (me->timestamp() == lastTimestamp && me->globalPosition() == lastGlobal) return false;
  lastTimestamp = me->timestamp();
  lastGlobal = me->globalPosition();

  const QPointF point = mapFromGlobal(me->globalPosition());
  // Presses outside the overlay's area are not recorded.
  if (!rect().contains(point.toPoint())) return false;
  hitTestPoints.push_back(point);
  if (passesThrough(point) &&
      std::count(hitTestPoints.begin(), hitTestPoints.end(), point) == 1) {
    platform::dispatch::asyncAfter(0.15, this, [this] { cleanUp(); });
  }
  // The filter never consumes the press, so the widget under the pointer still gets it.
  return false;
}

void SpotlightView::mousePressEvent(QMouseEvent *event) {
  // The overlay takes every click that lands on it.
  event->accept();
}

void SpotlightView::keyPressEvent(QKeyEvent *event) {
  // The keypad modifier is ignored so keypad Enter counts as a plain key; any other modifier sends
  // the key to the default handling.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  switch (plain ? event->key() : Qt::Key_unknown) {
    case Qt::Key_Escape:
      // Held keys are accepted but do not repeat the action, so holding Esc or Space acts once.
      if (!event->isAutoRepeat()) skipSpotlight();
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // As a click on the overlay: the next spotlight, or the end after the last one.
      if (!event->isAutoRepeat()) userDidTap();
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void SpotlightView::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // With the odd-even rule, every shape added inside the full rectangle becomes a hole in the
  // dimming.
  path.setFillRule(Qt::OddEvenFill);
  path.addRect(rect());
  for (const auto &c : shownCutouts_) {
    switch (c.shape) {
      case SpotlightShape::rectangle: path.addRect(c.area); break;
      case SpotlightShape::roundedRectangle: path.addRoundedRect(c.area, cutoutRadius, cutoutRadius); break;
      case SpotlightShape::oval: path.addEllipse(c.area); break;
    }
  }
  // The overlay's own fade is applied through the painter; its children get their share through
  // applyChildAlpha.
  painter.setOpacity(alpha_);
  painter.fillPath(path, maskColor_);
}

// Opacity ------------------------------------------------------------------------------------------

void SpotlightView::setAlpha(double alpha) {
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  // Each existing child is refreshed so its effective opacity follows the overlay's.
  for (QWidget *child : {static_cast<QWidget *>(textLabel), static_cast<QWidget *>(continueLabel),
                         static_cast<QWidget *>(skipSpotlightButton), static_cast<QWidget *>(arrowDownImageView)}) {
    if (child) applyChildAlpha(child);
  }
  update();
}

void SpotlightView::setChildAlpha(QWidget *child, double alpha) {
  // The requested alpha is stored on the child, so later changes to the overlay's alpha can be
  // applied to it again.
  child->setProperty(kAlpha, std::clamp(alpha, 0.0, 1.0));
  applyChildAlpha(child);
}

void SpotlightView::applyChildAlpha(QWidget *child) {
  // The effective opacity is the product: a child at 1 under an overlay at 0.5 is drawn at 0.5.
  const double alpha = child->property(kAlpha).toDouble() * alpha_;
  auto *effect = qobject_cast<QGraphicsOpacityEffect *>(child->graphicsEffect());
  if (!effect) {
    // The effect is parented to the child and reused on later calls, so repeated fades do not pile
    // up effects.
    effect = new QGraphicsOpacityEffect(child);
    child->setGraphicsEffect(effect);
  }
  effect->setOpacity(alpha);
  // Invisible means not there: it takes no clicks either.
  child->setVisible(alpha > 0);
}

void SpotlightView::animateAlpha(QWidget *target, double to, double duration, double delay, bool linear,
                                 std::function<void()> done) {
  if (auto *old = target->property(kAlphaAnimation).value<QVariantAnimation *>()) {
    // A fade still running on the same target is dropped, callbacks included, so its done handler
    // never runs and only the newest fade decides the final value.
    old->disconnect();
    old->stop();
    old->deleteLater();
  }
  if (milliseconds(duration) == 0) {
    if (target == this) {
      setAlpha(to);
    } else {
      setChildAlpha(target, to);
    }
    if (done) done();
    return;
  }
  // The fade starts from the current value, so a fade that replaces another continues from where
  // that one stopped.
  const double from = target == this ? alpha_ : target->property(kAlpha).toDouble();
  // Parented to the target, the animation is destroyed with it; the QPointer guard below covers
  // the callbacks in that case.
  auto *animation = new QVariantAnimation(target);
  target->setProperty(kAlphaAnimation, QVariant::fromValue(animation));
  animation->setStartValue(from);
  animation->setEndValue(to);
  animation->setDuration(milliseconds(duration));
  animation->setEasingCurve(linear ? QEasingCurve::Linear : QEasingCurve::InOutQuad);
  QPointer<QWidget> guard(target);
  connect(animation, &QVariantAnimation::valueChanged, this, [this, guard](const QVariant &v) {
    if (!guard) return;
    if (guard == this) {
      setAlpha(v.toDouble());
    } else {
      setChildAlpha(guard, v.toDouble());
    }
  });
  // done is still called after the target is gone, so a chain such as start's next step or
  // cleanUp's deletion is not lost.
  connect(animation, &QVariantAnimation::finished, this, [this, guard, to, animation, done = std::move(done)] {
    if (guard) {
      if (guard == this) {
        setAlpha(to);
      } else {
        setChildAlpha(guard, to);
      }
      guard->setProperty(kAlphaAnimation, QVariant());
    }
    animation->deleteLater();
    if (done) done();
  });
  if (delay > 0) {
    QPointer<QVariantAnimation> pending(animation);
    // The delayed start is tied to the animation's lifetime; if the animation was replaced and
    // deleted meanwhile, the QPointer is null and nothing starts.
    platform::dispatch::asyncAfter(delay, animation, [pending] {
      if (pending) pending->start();
    });
  } else {
    animation->start();
  }
}
