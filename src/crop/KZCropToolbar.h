#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

// A button of the crop tool bar: an icon (white, tinted when shown) or a text title. Pressed it
// dims, as a plain bar button does.
class KZCropToolbarButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit KZCropToolbarButton(QWidget *parent = nullptr);

  void setImage(const QImage &image);
  QImage image() const { return image_; }
  // The colour the icon or title takes; an invalid colour means the default tint.
  void setTintColor(const QColor &color);
  QColor tintColor() const { return tint_; }
  // Icon buttons of the custom kind show their picture's own colours.
  void setTemplateImage(bool templateImage) { templateImage_ = templateImage; }

  // Alpha 0 hides the button for good (the bar's layout never shows it again); 1 lets the
  // layout decide.
  void setAlpha(double alpha);
  double alpha() const { return alpha_; }
  // Shown or hidden by the bar's layout (still invisible at alpha 0).
  void setLayoutHidden(bool hidden);

  QSize sizeHint() const override;

  // The default tint of the bar's buttons.
  static QColor defaultTintColor();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;

 private:
  void updateVisibility();

  QImage image_;
  QColor tint_;
  bool templateImage_ = true;
  double alpha_ = 1.0;
  bool layoutHidden_ = false;
  bool hovered_ = false;
};

// The bar of tool buttons beside or under the crop canvas: turn left, turn right, mirror
// left-right, mirror top-bottom and the aspect-ratio button, spread evenly; plus Done and Cancel
// in text form (wide bar) and icon form (tall bar), which the editor keeps invisible. Taps are
// reported through the blocks.
class KZCropToolbar : public QWidget {
  Q_OBJECT

 public:
  explicit KZCropToolbar(QWidget *parent = nullptr);

  KZCropToolbarButton *doneTextButton() const { return doneTextButton_; }
  KZCropToolbarButton *doneIconButton() const { return doneIconButton_; }
  KZCropToolbarButton *cancelTextButton() const { return cancelTextButton_; }
  KZCropToolbarButton *cancelIconButton() const { return cancelIconButton_; }
  KZCropToolbarButton *clampButton() const { return clampButton_; }
  KZCropToolbarButton *rotateCounterclockwiseButton() const { return rotateCounterclockwiseButton_; }
  KZCropToolbarButton *rotateButton() const { return rotateCounterclockwiseButton_; }
  // Exists only while not hidden.
  KZCropToolbarButton *rotateClockwiseButton() const { return rotateClockwiseButton_; }
  KZCropToolbarButton *hFlipButton() const { return hFlipButton_; }
  KZCropToolbarButton *vFlipButton() const { return vFlipButton_; }
  // Created disabled and never shown.
  KZCropToolbarButton *resetButton() const { return resetButton_; }

  std::function<void()> cancelButtonTapped;
  std::function<void()> doneButtonTapped;
  std::function<void()> rotateCounterclockwiseButtonTapped;
  std::function<void()> rotateClockwiseButtonTapped;
  std::function<void()> clampButtonTapped;
  std::function<void()> resetButtonTapped;
  std::function<void()> hFlipTapped;
  std::function<void()> vFlipTapped;

  bool clampButtonHidden() const { return clampButtonHidden_; }
  void setClampButtonHidden(bool hidden);
  bool rotateCounterclockwiseButtonHidden() const { return rotateCounterclockwiseButtonHidden_; }
  void setRotateCounterClockwiseButtonHidden(bool hidden);
  bool rotateClockwiseButtonHidden() const { return rotateClockwiseButtonHidden_; }
  void setRotateClockwiseButtonHidden(bool hidden);
  bool clampButtonGlowing() const { return clampButtonGlowing_; }
  void setClampButtonGlowing(bool glowing);
  bool statusBarVisible() const { return statusBarVisible_; }
  void setStatusBarVisible(bool visible);
  bool reverseContentLayout() const { return reverseContentLayout_; }
  bool resetButtonEnabled() const;
  void setResetButtonEnabled(bool enabled);

  // Frame of the aspect-ratio button (the anchor of its menu) and of the visible Done button.
  QRectF clampButtonFrame() const;
  QRectF doneButtonFrame() const;

  // Lays the buttons out now (also done on every resize).
  void layoutSubviews();
  void layoutToolbarButtons(const QList<KZCropToolbarButton *> &buttons, const QSizeF &sameButtonSize,
                            const QRectF &containerRect, bool horizontally);

  // The icons, drawn in code in white at the given scale (pixels per point).
  static QImage rotateCCWImage(double scale = 2.0);
  static QImage rotateCWImage(double scale = 2.0);
  static QImage clampImage(double scale = 2.0);
  static QImage doneImage(double scale = 2.0);
  static QImage cancelImage(double scale = 2.0);
  static QImage resetImage(double scale = 2.0);

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  KZCropToolbarButton *makeButton(const QImage &image, const QString &toolTip);
  void buttonTapped(QAbstractButton *sender);

  KZCropToolbarButton *doneTextButton_ = nullptr;
  KZCropToolbarButton *doneIconButton_ = nullptr;
  KZCropToolbarButton *cancelTextButton_ = nullptr;
  KZCropToolbarButton *cancelIconButton_ = nullptr;
  KZCropToolbarButton *clampButton_ = nullptr;
  KZCropToolbarButton *rotateCounterclockwiseButton_ = nullptr;
  QPointer<KZCropToolbarButton> rotateClockwiseButton_;
  KZCropToolbarButton *hFlipButton_ = nullptr;
  KZCropToolbarButton *vFlipButton_ = nullptr;
  KZCropToolbarButton *resetButton_ = nullptr;

  bool clampButtonHidden_ = false;
  bool rotateCounterclockwiseButtonHidden_ = false;
  bool rotateClockwiseButtonHidden_ = true;
  bool clampButtonGlowing_ = false;
  bool statusBarVisible_ = false;
  bool reverseContentLayout_ = false;
};
