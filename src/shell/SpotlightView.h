#pragma once
// The coach-mark overlay: it dims the widget it is added to, cuts lit windows out of the dimming
// one after the other (or all at once), shows a text beside each and goes away when clicked.
//
// Use, in this order:
//   auto *overlay = new SpotlightView(view->rect());
//   overlay->spotlightsArray = {Spotlight(rect, SpotlightShape::roundedRectangle, text)};
//   overlay->setup();
//   overlay->setSpotlightMaskColor(...);   // optional
//   overlay->setParent(view);              // the widget to dim
//   overlay->start();
// The overlay deletes itself once it has faded out after the last spotlight.

#include "shell/Spotlight.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <vector>

class QVariantAnimation;
class QGraphicsOpacityEffect;
class SpotlightView;

namespace platform::ui {
class TapGestureRecognizer;
}

// Told about the overlay's steps; every operation is optional.
class SpotlightViewDelegate {
 public:
  virtual ~SpotlightViewDelegate() = default;
  virtual void spotlightViewWillNavigateToIndex(SpotlightView *, int) {}
  virtual void spotlightViewDidNavigateToIndex(SpotlightView *, int) {}
  virtual void spotlightViewWillCleanup(SpotlightView *, int) {}
  virtual void spotlightViewDidCleanup(SpotlightView *) {}
};

class SpotlightView : public QWidget {
  Q_OBJECT
 public:
  // Sets the defaults only; the caller sets spotlightsArray and calls setup().
  explicit SpotlightView(const QRectF &frame, QWidget *parent = nullptr);
  // Sets the defaults, takes the spotlights and runs setup().
  SpotlightView(const QRectF &frame, std::vector<Spotlight> spotlights, QWidget *parent = nullptr);
  ~SpotlightView() override;

  // Prepares the dimming, the text and the tap, and hides the overlay.
  void setup();
  // Fades the overlay in and shows the first spotlight (or all of them).
  void start();
  // The click on the overlay: the next spotlight, or the end after the last one.
  void userDidTap();
  // The skip button's action: the end.
  void skipSpotlight();
  // Keeps the spotlight at index on anchor, a widget inside the overlay's parent (call it once the
  // overlay has its parent): whenever a new layout moves anchor, the spotlight moves by as much,
  // and its text goes with it.
  void followWidget(int index, QWidget *anchor);
  void setContinueButtonEnable(bool enable) { continueButtonModel.isEnable = enable; }
  void setSkipButtonEnable(bool enable) { skipButtonModel.isEnable = enable; }

  SpotlightViewDelegate *delegate = nullptr;  // not owned
  QLabel *continueLabel = nullptr;
  QPushButton *skipSpotlightButton = nullptr;
  QLabel *arrowDownImageView = nullptr;
  QSizeF arrowDownSize{12, 18};
  double delayTime = 0.35;
  std::vector<QPointF> hitTestPoints;
  std::vector<Spotlight> spotlightsArray;
  QLabel *textLabel = nullptr;
  double animationDuration = 0.3;
  double cutoutRadius = 4;
  double maxLabelWidth = 280;
  double labelSpacing = 35;
  bool enableArrowDown = false;
  bool showAllSpotlightsAtOnce = false;
  SpotlightTabButton continueButtonModel;
  SpotlightTabButton skipButtonModel;
  QString skipButtonLastStepTitle;

  QColor spotlightMaskColor() const { return maskColor_; }
  void setSpotlightMaskColor(const QColor &color);
  QFont textLabelFont() const { return textFont_; }
  void setTextLabelFont(const QFont &font);
  int currentIndex() const { return currentIndex_; }
  void setCurrentIndex(int index) { currentIndex_ = index; }
  bool isShowed() const { return currentIndex_ != 0; }

  // One cut-out of the dimming as it is drawn now, for those who need to know what is lit.
  struct Cutout {
    QRectF area;
    SpotlightShape shape;
  };
  const std::vector<Cutout> &cutouts() const { return shownCutouts_; }
  // The overlay's own opacity (0 hidden, 1 fully shown).
  double alpha() const { return alpha_; }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void setupTextLabel();
  void setupArrowDown();
  void setupContinueLabel();
  void setupSkipButton();
  void showSpotlight(int index);
  void showAllSpotlights();
  void cleanUp();
  void placeTextLabel(const Spotlight &spotlight);
  // Places the text, sized to fit, beside the spotlight in the overlay as large as it is now.
  void positionTextLabel(const Spotlight &spotlight);
  // Whether a single spotlight is shown and its text placed beside it.
  bool showsSingleSpotlight() const;
  void followAnchor();
  void placeArrow(const Spotlight &spotlight);
  void revealContinueLabel(int index);
  void revealSkipButton(int index);
  QSizeF fittedTextSize(const Spotlight &spotlight) const;
  Cutout cutoutFor(const Spotlight &spotlight, bool collapsed) const;
  void animateCutout(std::vector<Cutout> target);
  void updatePassThrough();
  bool passesThrough(QPointF point) const;

  // Opacity of the overlay and of its children, animated without nesting effects.
  void setAlpha(double alpha);
  void setChildAlpha(QWidget *child, double alpha);
  void applyChildAlpha(QWidget *child);
  void animateAlpha(QWidget *child, double to, double duration, double delay, bool linear,
                    std::function<void()> done = {});

  QColor maskColor_;
  QFont textFont_;
  int currentIndex_ = 0;
  double alpha_ = 1.0;
  bool isSetUp_ = false;
  bool cleaningUp_ = false;
  bool followsParent_ = false;
  std::vector<Cutout> shownCutouts_;
  std::vector<Cutout> fromCutouts_;
  std::vector<Cutout> toCutouts_;
  QPointer<QVariantAnimation> cutoutAnimation_;
  QPointer<QWidget> anchor_;
  int anchorIndex_ = -1;
  QPoint anchorOrigin_;
  platform::ui::TapGestureRecognizer *tap_ = nullptr;
};
