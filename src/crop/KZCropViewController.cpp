/*
 * Runs a crop editor that shows a picture on a canvas beside a tool bar, forwards the tool bar's
 * and navigation bar's actions to the canvas, and hands the result to a delegate, to callback
 * blocks, or to both. cropView() and toolbar() create the two views on first use, so property
 * setters work before the view loads, and viewDidLoad gives them the root view as parent and wires
 * their buttons through a weak pointer. finish() lets only one Done or Cancel through per
 * presentation and turns all input off. Done first reports the crop rectangle and angle, then cuts
 * the images on a serial worker queue and delivers them on the main thread no sooner than
 * kResultDelay. When nobody takes a result, leave() pops or dismisses the editor.
 */
#include "crop/KZCropViewController.h"

#include "crop/CropRotate.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/image/FloatImage.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSvgRenderer>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>

namespace {

const QColor kCanvasColour = QColor::fromRgbF(0.12, 0.12, 0.12, 1.0);
// Thickness of the tool bar: its width when it runs down the left edge, or its height (without the
// bottom padding) when it lies across the top or bottom; the canvas frame subtracts the same
// amount.
constexpr double kBarSide = 44;
// How long after Done the results arrive, at the soonest.
constexpr double kResultDelay = 0.03;

// The worker that cuts and turns the results of Done.
platform::dispatch::SerialQueue &cropQueue() {
  // The one queue shared by prepareResultMemory and doneButtonTapped, built on first use and kept
  // for the program's life.
  static platform::dispatch::SerialQueue queue(QStringLiteral("crop results"));
  return queue;
}

// What cuts the results: croppedImageWithFrame, unless a test has put something in its place.
// Set and read on the main thread only.
KZCropViewController::Cutter &cutterForTesting() {
  // Empty by default; cutter() treats an empty function as unset.
  static KZCropViewController::Cutter cutter;
  return cutter;
}
// doneButtonTapped calls this on the main thread and captures the result by value, so the worker
// never reads the static itself.
KZCropViewController::Cutter cutter() {
  if (cutterForTesting()) return cutterForTesting();
  return &croppedImageWithFrame;
}

// What mirrors the stored picture: the flips of CropRotate, unless a test has put something in
// their place. Set and read on the main thread only.
KZCropViewController::Mirror &mirrorForTesting() {
  static KZCropViewController::Mirror mirror;
  return mirror;
}
// leftRight true gives a left-right (horizontal) mirror, false a top-bottom one.
platform::Image mirrored(const platform::Image &image, bool leftRight) {
  if (mirrorForTesting()) return mirrorForTesting()(image, leftRight);
  return leftRight ? horizontalFlipImage(image) : verticalFlipImage(image);
}

// A 0 by 0 size means no fixed ratio (original); custom passes the stored ratio through unchanged.
QSizeF presetRatio(KZAspectRatioPreset preset, const QSizeF &custom) {
  switch (preset) {
    case KZAspectRatioPreset::original: return QSizeF(0, 0);
    case KZAspectRatioPreset::square: return QSizeF(1, 1);
    case KZAspectRatioPreset::ratio3x2: return QSizeF(3, 2);
    case KZAspectRatioPreset::ratio5x3: return QSizeF(5, 3);
    case KZAspectRatioPreset::ratio4x3: return QSizeF(4, 3);
    case KZAspectRatioPreset::ratio5x4: return QSizeF(5, 4);
    case KZAspectRatioPreset::ratio7x5: return QSizeF(7, 5);
    case KZAspectRatioPreset::ratio16x9: return QSizeF(16, 9);
    case KZAspectRatioPreset::custom: return custom;
  }
  // Reached only for a value outside the listed enumerators, which then gets no fixed ratio as
  // well.
  return QSizeF(0, 0);
}

// One of the application's pictures by name (an SVG or PNG under resources/images), or none.
platform::Image applicationImage(const QString &name, const QSizeF &size) {
  // An SVG wins over a PNG of the same name.
  const QString svg = platform::resourcePath(QStringLiteral("images/%1.svg").arg(name));
  if (QFile::exists(svg)) {
    QSvgRenderer renderer(svg);
    // Rendered at twice the requested size and marked with scale 2.0, so a 300 by 300 request
    // gives 600 by 600 pixels.
    QImage pixels((size * 2).toSize(), QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    QPainter painter(&pixels);
    renderer.render(&painter);
    return platform::Image(pixels, platform::ImageOrientation::Up, 2.0);
  }
  // No SVG: the PNG is loaded, and whatever fromFile returns for a missing file is passed on.
  return platform::Image::fromFile(platform::resourcePath(QStringLiteral("images/%1.png").arg(name)));
}

}  // namespace

// Passing an empty function restores croppedImageWithFrame.
void KZCropViewController::setCutterForTesting(Cutter cutter) { cutterForTesting() = std::move(cutter); }

// Passing an empty function restores the CropRotate flips.
void KZCropViewController::setMirrorForTesting(Mirror mirror) { mirrorForTesting() = std::move(mirror); }

// The default methods tell the editor that the delegate does not answer them.
void KZCropViewControllerDelegate::cropViewControllerDidCropImageToRect(KZCropViewController *controller,
                                                                        const QRectF &, int) {
  // Callers set delegateAnswered_ to true just before each delegate call and read it as the answer
  // afterwards; this call is how a method left at its default reports back.
  controller->delegateDidNotAnswer();
}
void KZCropViewControllerDelegate::cropViewControllerDidCropToImage(KZCropViewController *controller,
                                                                    const platform::Image &, const QRectF &, int) {
  controller->delegateDidNotAnswer();
}
void KZCropViewControllerDelegate::cropViewControllerDidCropToCircularImage(KZCropViewController *controller,
                                                                            const platform::Image &, const QRectF &,
                                                                            int) {
  controller->delegateDidNotAnswer();
}
void KZCropViewControllerDelegate::cropViewControllerDidFinishCancelled(KZCropViewController *controller, bool) {
  controller->delegateDidNotAnswer();
}

// Full screen with a cross-dissolve; leave() switches to cover-vertical just before dismissing.
KZCropViewController::KZCropViewController(KZCroppingStyle croppingStyle, const platform::Image &image, QObject *parent)
    : platform::ui::ViewController(parent), image_(image), croppingStyle_(croppingStyle) {
  setModalTransitionStyle(platform::ui::ModalTransitionStyle::CrossDissolve);
  setModalPresentationStyle(platform::ui::ModalPresentationStyle::FullScreen);
}

KZCropViewController::KZCropViewController(const platform::Image &image, QObject *parent)
    : KZCropViewController(KZCroppingStyle::standard, image, parent) {}

// A custom preset takes the primary screen's shape, for example 1920 by 1080, or 16:9 without a
// screen. It is stored after setAspectRatioPreset has run, and viewWillAppear applies the preset
// again with it.
KZCropViewController::KZCropViewController(const platform::Image &image, KZAspectRatioPreset aspectRatioPreset,
                                           QObject *parent)
    : KZCropViewController(KZCroppingStyle::standard, image, parent) {
  setAspectRatioPreset(aspectRatioPreset);
  if (aspectRatioPreset == KZAspectRatioPreset::custom) {
    const QScreen *screen = QGuiApplication::primaryScreen();
    customAspectRatio_ = screen ? QSizeF(screen->size()) : QSizeF(16, 9);
  } else if (aspectRatioPreset == KZAspectRatioPreset::square) {
    setCustomAspectRatio(QSizeF(100, 100));
  }
}

// Views made by cropView() or toolbar() but never placed by viewDidLoad have no parent and are
// deleted here; placed views belong to the root view. The canvas is detached first so it stops
// calling back into this object.
KZCropViewController::~KZCropViewController() {
  if (cropView_) {
    cropView_->setDelegate(nullptr);
    if (!cropView_->parent()) delete cropView_;
  }
  if (toolbar_ && !toolbar_->parent()) delete toolbar_;
}

// A QObject delegate is watched through delegateObject_, so once that object is destroyed nullptr
// is returned instead of the stale delegate_. A delegate that is not a QObject is returned as it
// was set.
KZCropViewControllerDelegate *KZCropViewController::delegate() const {
  if (delegateIsObject_ && !delegateObject_) {
    return nullptr;  // the delegate object is gone
  }
  return delegate_;
}

void KZCropViewController::setDelegate(KZCropViewControllerDelegate *delegate) {
  delegate_ = delegate;
  // Null for a null delegate and for one that is not a QObject.
  auto *object = dynamic_cast<QObject *>(delegate);
  delegateIsObject_ = object != nullptr;
  delegateObject_ = object;
}

// ---------------------------------------------------------------------------------------------
// The views

KZCropView *KZCropViewController::cropView() {
  // Made on first use by any forwarded setter, even before the view loads, and sized to the
  // primary screen until viewDidLoad gives it its real frame.
  if (!cropView_) {
    cropView_ = new KZCropView(croppingStyle_, image_);
    cropView_->setDelegate(this);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
      cropView_->resize(screen->size());
    }
  }
  return cropView_;
}

KZCropToolbar *KZCropViewController::toolbar() {
  if (!toolbar_) {
    toolbar_ = new KZCropToolbar;
    // The tool bar's own Done and Cancel buttons start fully transparent.
    toolbar_->doneTextButton()->setAlpha(0);
    toolbar_->doneIconButton()->setAlpha(0);
    toolbar_->cancelTextButton()->setAlpha(0);
    toolbar_->cancelIconButton()->setAlpha(0);
    toolbar_->setPalette(QPalette(Qt::black));
  }
  return toolbar_;
}

void KZCropViewController::viewDidLoad() {
  platform::ui::ViewController::viewDidLoad();
  if (platform::ui::NavigationController *navigation = navigationController()) {
    platform::ui::NavigationBar *bar = navigation->navigationBar();
    // Bar colours are applied only when they were set to valid colours.
    if (barTintColor_.isValid()) bar->setBarTintColor(barTintColor_);
    if (tintColor_.isValid()) {
      bar->setTintColor(tintColor_);
      bar->setTitleColor(tintColor_);
    }
  }

  platform::ui::View *root = view();
  const bool vertical = verticalLayout();
  KZCropView *canvas = cropView();
  // From here on the root view is the parent, which is what the destructor checks.
  canvas->setParent(root);
  platform::ui::setFrame(canvas, frameForCropViewWithVerticalLayout(vertical));
  canvas->show();
  KZCropToolbar *bar = toolbar();
  bar->setParent(root);
  platform::ui::setFrame(bar, frameForToolBarWithVerticalLayout(vertical));
  bar->show();

  // Every action goes through call(), so a button or bar item that outlives the editor does
  // nothing once the editor is destroyed.
  QPointer<KZCropViewController> weak(this);
  auto call = [weak](void (KZCropViewController::*action)()) {
    return [weak, action] {
      if (weak) (weak.data()->*action)();
    };
  };
  bar->doneButtonTapped = call(&KZCropViewController::doneButtonTapped);
  bar->cancelButtonTapped = call(&KZCropViewController::cancelButtonTapped);
  bar->resetButtonTapped = call(&KZCropViewController::resetCropViewLayout);
  bar->clampButtonTapped = call(&KZCropViewController::showAspectRatioDialog);
  bar->rotateCounterclockwiseButtonTapped = call(&KZCropViewController::rotateCropViewCounterclockwise);
  bar->rotateClockwiseButtonTapped = call(&KZCropViewController::rotateCropViewClockwise);
  bar->hFlipTapped = call(&KZCropViewController::flipHorizontally);
  bar->vFlipTapped = call(&KZCropViewController::flipVertically);

  const bool circular = croppingStyle_ == KZCroppingStyle::circular;
  // The ratio picker is always hidden for a circular crop.
  bar->setClampButtonHidden(aspectRatioPickerButtonHidden() || circular);
  // The clockwise button is hidden only when asked and the style is not circular.
  bar->setRotateClockwiseButtonHidden(rotateClockwiseButtonHidden_ && !circular);

  root->setBackgroundColor(kCanvasColour);

  platform::ui::NavigationItem *item = navigationItem();
  cancelItem_ = platform::ui::BarButtonItem::withSymbol(QStringLiteral("xmark.circle"),
                                                        platform::ui::BarButtonItem::Style::Plain,
                                                        call(&KZCropViewController::cancelButtonTapped));
  cancelItem_->setShortcut(QKeySequence(Qt::Key_Escape));
  cancelItem_->setToolTip(platform::localizedString("Cancel"));
  doneItem_ = platform::ui::BarButtonItem::withTitle(platform::localizedString("Done"),
                                                     platform::ui::BarButtonItem::Style::Done,
                                                     call(&KZCropViewController::doneButtonTapped));
  doneItem_->setShortcut(QKeySequence(Qt::Key_Return));
  item->setLeftBarButtonItem(cancelItem_);
  item->setRightBarButtonItem(doneItem_);
  item->setTitle(platform::localizedString("Crop"));
  setTitle(platform::localizedString("Crop"));

  // Queued early so the worker readies the result's memory while the user crops.
  prepareResultMemory();

  // The circle overlay starts transparent; viewDidLayoutSubviews places it on the crop box and
  // shows it.
  if (showCircle_) {
    const QString name = circleImageName_.isEmpty() ? QStringLiteral("face_outline") : circleImageName_;
    circleView_ = new platform::ui::ImageView(applicationImage(name, QSizeF(300, 300)), root);
    circleView_->setContentMode(platform::ui::ContentMode::ScaleToFill);
    platform::ui::setAlpha(circleView_, 0);
  }
}

void KZCropViewController::prepareResultMemory() {
  // The result's pixels, made and touched on the worker while the user crops, so that Done
  // meets no fresh memory. Skipped when the editor has closed first.
  const QSize size = image_.pixelSize();
  // Four bytes for each pixel, with a negative side counted as 0: a 4000 by 3000 picture gives
  // 48,000,000 bytes.
  const std::size_t bytes = std::size_t(std::max(0, size.width())) * std::size_t(std::max(0, size.height())) * 4;
  // The task holds alive_ only through a weak_ptr, so it sees it expired once the editor has been
  // destroyed.
  cropQueue().async([alive = std::weak_ptr<int>(alive_), bytes] {
    if (alive.expired()) return;
    // Only a preparation: when memory is short, Done meets fresh memory or none.
    try {
      // A failed allocation is swallowed; Done then works as it would without the preparation.
      platform::prewarmPoolBuffers({bytes});
    } catch (const std::bad_alloc &) {
    }
  });
}

void KZCropViewController::viewWillAppear(bool animated) {
  platform::ui::ViewController::viewWillAppear(animated);
  // Applied again without animation now that the canvas has a frame; original is skipped because
  // it sets no ratio.
  if (aspectRatioPreset_ != KZAspectRatioPreset::original) {
    setAspectRatioPreset(aspectRatioPreset_, false);
  }
}

void KZCropViewController::viewDidAppear(bool animated) {
  platform::ui::ViewController::viewDidAppear(animated);
  cropView()->setSimpleRenderMode(false);
  // Taken only at the first appearance, so later appearances do not move the baseline that
  // hasUnsavedChanges compares against.
  if (!openingSettings_) openingSettings_ = currentSettings();
  // A desktop window has no status bar, so the fade-ins that wait for one never run.
}

bool KZCropViewController::verticalLayout() const {
  const QWidget *root = const_cast<KZCropViewController *>(this)->view();
  // A square view counts as horizontal.
  return root->height() > root->width();
}

double KZCropViewController::bottomPadding() const { return safeAreaInsets().bottom; }

QRectF KZCropViewController::frameForToolBarWithVerticalLayout(bool verticalLayout) {
  const QSizeF size = QSizeF(view()->size());
  if (!verticalLayout) {
    // Horizontal: a kBarSide-wide column down the left edge, as tall as the view.
    return QRectF(0, 0, kBarSide, size.height());
  }
  const double padding = bottomPadding();
  // toolbarPosition_ 1 puts the bar at the bottom: in an 800-point view with 20 points of padding
  // it starts at 736 and is 64 high, ending at 800; any other value puts it at the top.
  const double y = toolbarPosition_ == 1 ? size.height() - kBarSide - padding : 0;
  return QRectF(0, y, size.width(), padding + kBarSide);
}

// The canvas fills what the tool bar leaves of the editor's view. A desktop window has no status
// bar and no home indicator to keep clear of, so the view is used to its edges.
QRectF KZCropViewController::frameForCropViewWithVerticalLayout(bool verticalLayout) {
  const QSizeF bounds = QSizeF(view()->size());
  const double padding = bottomPadding();
  if (verticalLayout) {
    // Vertical: with the bar at the bottom the canvas starts at 0, otherwise at 44, and is 44 plus
    // the padding shorter than the view; with 800 points and no padding it is 756 high.
    return QRectF(0, toolbarPosition_ == 1 ? 0 : kBarSide, bounds.width(), bounds.height() - kBarSide - padding);
  }
  // Horizontal: the canvas starts right of the 44-point column and gives up the padding on its
  // right.
  return QRectF(kBarSide, 0, bounds.width() - kBarSide - padding, bounds.height());
}

void KZCropViewController::viewDidLayoutSubviews() {
  platform::ui::ViewController::viewDidLayoutSubviews();
  const bool vertical = verticalLayout();
  KZCropView *canvas = cropView();
  platform::ui::setFrame(canvas, frameForCropViewWithVerticalLayout(vertical));
  // Each relayout centres the crop again; hasUnsavedChanges allows for the small shift this can
  // cause.
  canvas->moveCroppedContentToCenterAnimated(true);
  KZCropToolbar *bar = toolbar();
  bar->setStatusBarVisible(false);
  platform::ui::setFrame(bar, frameForToolBarWithVerticalLayout(vertical));
  bar->layoutSubviews();
  if (showCircle_) {
    // Each layout queues one more placement 0.2 seconds later onto the current crop box; the null
    // checks skip it when either view is gone.
    platform::dispatch::asyncAfter(0.2, this, [this] {
      if (!circleView_ || !cropView_) return;
      platform::ui::setAlpha(circleView_, 1);
      platform::ui::setFrame(circleView_, cropView_->cropBoxFrame());
      circleView_->raise();
    });
  }
}

// While the window is being resized the blur is switched off; it fades back once the size has
// rested for a moment. Which layout the new size gets is decided by the new size alone.
void KZCropViewController::viewWillTransitionToSize(const QSizeF &size) {
  platform::ui::ViewController::viewWillTransitionToSize(size);
  if (!cropView_) return;
  cropView_->setSimpleRenderMode(true);
  // One timer, found by its object name, is made once and restarted by every resize, so the full
  // rendering returns 300 ms after the last resize.
  auto *settle = findChild<QTimer *>(QStringLiteral("resizeSettle"));
  if (!settle) {
    settle = new QTimer(this);
    settle->setObjectName(QStringLiteral("resizeSettle"));
    settle->setSingleShot(true);
    settle->setInterval(300);
    connect(settle, &QTimer::timeout, this, [this] {
      if (cropView_) cropView_->setSimpleRenderMode(false, true);
    });
  }
  settle->start();
}

// ---------------------------------------------------------------------------------------------
// Forwarded properties

bool KZCropViewController::aspectRatioLockEnabled() const { return cropView_ && cropView_->aspectRatioLockEnabled(); }

void KZCropViewController::setAspectRatioLockEnabled(bool enabled) {
  cropView()->setAspectRatioLockEnabled(enabled);
  toolbar()->setClampButtonGlowing(enabled);
  // The picker is hidden only while the ratio is locked and the canvas may not reset it.
  setAspectRatioPickerButtonHidden(enabled && !resetAspectRatioEnabled());
}

bool KZCropViewController::resetAspectRatioEnabled() const {
  // Before the canvas exists, reset is reported as allowed for every style except circular.
  return cropView_ ? cropView_->resetAspectRatioEnabled() : croppingStyle_ != KZCroppingStyle::circular;
}

void KZCropViewController::setResetAspectRatioEnabled(bool enabled) {
  cropView()->setResetAspectRatioEnabled(enabled);
  setAspectRatioPickerButtonHidden(!enabled && aspectRatioLockEnabled());
}

bool KZCropViewController::aspectRatioPickerButtonHidden() const {
  // False until the tool bar exists.
  return toolbar_ && toolbar_->clampButtonHidden();
}

void KZCropViewController::setAspectRatioPickerButtonHidden(bool hidden) { toolbar()->setClampButtonHidden(hidden); }

void KZCropViewController::setRotateClockwiseButtonHidden(bool hidden) {
  // Before the view loads only the flag is stored; viewDidLoad applies it to the tool bar.
  if (hidden == rotateClockwiseButtonHidden_) return;
  rotateClockwiseButtonHidden_ = hidden;
  if (isViewLoaded()) toolbar()->setRotateClockwiseButtonHidden(hidden);
}

bool KZCropViewController::rotateButtonsHidden() const {
  if (!toolbar_) return false;
  // Counted as hidden only when the counterclockwise button is hidden and the clockwise one is
  // hidden either by the flag or in the tool bar.
  return toolbar_->rotateCounterclockwiseButtonHidden() &&
         (rotateClockwiseButtonHidden_ || toolbar_->rotateClockwiseButtonHidden());
}

void KZCropViewController::setRotateButtonsHidden(bool hidden) {
  toolbar()->setRotateCounterClockwiseButtonHidden(hidden);
  // The clockwise button is left alone while the flag hides it, so showing the rotate buttons does
  // not reveal it.
  if (!rotateClockwiseButtonHidden_) toolbar()->setRotateClockwiseButtonHidden(hidden);
}

int KZCropViewController::angle() const { return cropView_ ? cropView_->angle() : 0; }

QRectF KZCropViewController::imageCropFrame() const {
  // Before the canvas exists: no turn and the whole picture as the crop.
  return cropView_ ? cropView_->imageCropFrame() : QRectF(QPointF(0, 0), image_.size());
}

void KZCropViewController::setImageCropFrame(const QRectF &frame) { cropView()->setImageCropFrame(frame); }

void KZCropViewController::setCustomAspectRatio(const QSizeF &ratio) {
  customAspectRatio_ = ratio;
  // Switches to the custom preset at once, without animation.
  setAspectRatioPreset(KZAspectRatioPreset::custom, false);
}

// ---------------------------------------------------------------------------------------------
// Actions

void KZCropViewController::setAspectRatioPreset(KZAspectRatioPreset preset, bool animated) {
  aspectRatioPreset_ = preset;
  KZCropView *canvas = cropView();
  QSizeF ratio = presetRatio(preset, customAspectRatio_);
  // "3:2" chosen on a portrait box means 2 : 3, unless the box is locked to its shape.
  if (preset != KZAspectRatioPreset::custom && canvas->cropBoxAspectRatioIsPortrait() &&
      !canvas->aspectRatioLockEnabled()) {
    // Example: 3:2 on a portrait box becomes 2:3. Custom is never transposed, and original's 0 by
    // 0 stays the same.
    ratio.transpose();
  }
  canvas->setAspectRatio(ratio, animated);
}

void KZCropViewController::showAspectRatioDialog() {
  if (finished_) return;
  KZCropView *canvas = cropView();
  // While the ratio is locked, the button unlocks instead of opening the menu; the next press
  // opens it.
  if (canvas->aspectRatioLockEnabled()) {
    canvas->setAspectRatioLockEnabled(false);
    toolbar()->setClampButtonGlowing(false);
    return;
  }
  // Only one menu is open at a time.
  if (aspectRatioMenu_) aspectRatioMenu_->close();

  QStringList items = {platform::localizedString("Original"), platform::localizedString("Square")};
  // Labels follow the box's shape, but each index means the same preset; setAspectRatioPreset does
  // the transposing.
  if (canvas->cropBoxAspectRatioIsPortrait()) {
    items << QStringLiteral("2:3") << QStringLiteral("3:5") << QStringLiteral("3:4") << QStringLiteral("4:5")
          << QStringLiteral("5:7") << QStringLiteral("9:16");
  } else {
    items << QStringLiteral("3:2") << QStringLiteral("5:3") << QStringLiteral("4:3") << QStringLiteral("5:4")
          << QStringLiteral("7:5") << QStringLiteral("16:9");
  }
  auto *menu = new QMenu(view());
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<KZCropViewController> weak(this);
  for (int i = 0; i < items.size(); ++i) {
    // A choice made after Done or Cancel, or after the editor is destroyed, does nothing.
    menu->addAction(items[i], this, [weak, i] {
      if (!weak || weak->finished_) return;
      // The item's index is cast straight to a preset, so the label order relies on the enum's
      // numbering.
      weak->setAspectRatioPreset(static_cast<KZAspectRatioPreset>(i), true);
      // Choosing a ratio also locks it, which makes the clamp button glow.
      weak->setAspectRatioLockEnabled(true);
    });
  }
  aspectRatioMenu_ = menu;

  // The menu opens beside the button, towards the canvas.
  KZCropToolbar *bar = toolbar();
  const QRect anchor = bar->clampButtonFrame().toRect();
  const QSize size = menu->sizeHint();
  QPoint at;
  // A tall tool bar is the left column, so the menu opens to the button's right, vertically
  // centred on it: for a menu 200 high and a button centred at y 300 its top is at 200. Otherwise
  // it opens above the button, horizontally centred.
  if (bar->height() > bar->width()) {
    at = bar->mapToGlobal(QPoint(anchor.right() + 1, anchor.center().y() - size.height() / 2));
  } else {
    at = bar->mapToGlobal(QPoint(anchor.center().x() - size.width() / 2, anchor.top() - size.height()));
  }
  menu->popup(at);
}

void KZCropViewController::rotateCropViewClockwise() {
  if (finished_) return;
  // The second argument picks the direction: true here, false for counterclockwise.
  cropView()->rotateImageNinetyDegreesAnimated(true, true);
}

void KZCropViewController::rotateCropViewCounterclockwise() {
  if (finished_) return;
  cropView()->rotateImageNinetyDegreesAnimated(true, false);
}

platform::Image KZCropViewController::horizontalFlipImage(const platform::Image &image) {
  return ::horizontalFlipImage(image);
}

platform::Image KZCropViewController::verticalFlipImage(const platform::Image &image) {
  return ::verticalFlipImage(image);
}

void KZCropViewController::flipHorizontally() { flip(true); }

void KZCropViewController::flipVertically() { flip(false); }

// The stored picture is unturned; the canvas shows it turned. On its side, a left-right mirror
// on screen is a top-bottom mirror of the stored picture.
void KZCropViewController::flip(bool leftRightOnScreen) {
  if (finished_) return;
  KZCropView *canvas = cropView();
  // Sideways for 90 or 270 degrees, including negative angles such as -90, whose remainder is -90.
  const bool sideways = canvas->angle() % 180 != 0;
  // Example: at 90 degrees a left-right mirror on screen becomes a top-bottom mirror of the stored
  // picture.
  const bool leftRightStored = leftRightOnScreen != sideways;
  platform::Image flipped;
  try {
    flipped = mirrored(canvas->image(), leftRightStored);
  } catch (const std::bad_alloc &) {
    // A throwing allocation becomes a null picture, so both kinds of failure reach the same alert.
    flipped = platform::Image();
  }
  if (flipped.isNull()) {
    // Memory ran out: the picture stays as it was (Done still gives the crop shown), and the
    // user is told why the mirror did not happen.
    present(platform::ui::makeOkAlert(platform::localizedString("Oops!"),
                                      platform::localizedString("The photo could not be mirrored: there is not "
                                                                "enough memory. Close other programs and try again.")),
            true);
    return;
  }
  canvas->changeImage(flipped);
  // image_ follows the canvas so that Done cuts the mirrored picture.
  image_ = canvas->image();
  // Each flag flips on every mirror, so mirroring twice returns it to its starting value.
  if (leftRightStored) {
    mirroredLeftRight_ = !mirroredLeftRight_;
  } else {
    mirroredTopBottom_ = !mirroredTopBottom_;
  }
}

KZCropViewController::Settings KZCropViewController::currentSettings() const {
  // Default settings until the canvas exists.
  if (!cropView_) return {};
  return Settings{cropView_->imageCropFrame(), cropView_->angle(), mirroredLeftRight_, mirroredTopBottom_};
}

bool KZCropViewController::hasUnsavedChanges() const {
  // Nothing counts as unsaved once finished, before the first appearance has taken the baseline,
  // or without a canvas.
  if (finished_ || !openingSettings_ || !cropView_) return false;
  const Settings now = currentSettings();
  const Settings &opening = *openingSettings_;
  // Turns are compared modulo 360, so -90 and 270 match.
  const auto turn = [](int angle) { return ((angle % 360) + 360) % 360; };
  if (turn(now.angle) != turn(opening.angle) || now.mirroredLeftRight != opening.mirroredLeftRight ||
      now.mirroredTopBottom != opening.mirroredTopBottom) {
    return true;
  }
  // The crop comes from the box on screen, whose sides are whole points: a relayout (a window
  // resized, the box centred again) may move an edge by up to a point's worth of pixels without
  // the user doing anything, and no edit can be finer than that.
  const QSizeF shown = cropView_->imageViewFrame().size();
  const QSizeF pixels = cropView_->imageSize();
  const double pixelsPerPoint = shown.width() > 0 ? pixels.width() / shown.width() : 1.0;
  // Example: 4000 pixels shown across 800 points gives a tolerance of 5 pixels; a picture shown
  // larger than its pixels still gets at least 1.
  const double tolerance = std::max(1.0, pixelsPerPoint);
  const auto near = [tolerance](double a, double b) { return std::abs(a - b) <= tolerance; };
  return !near(now.crop.left(), opening.crop.left()) || !near(now.crop.top(), opening.crop.top()) ||
         !near(now.crop.right(), opening.crop.right()) || !near(now.crop.bottom(), opening.crop.bottom());
}

std::optional<platform::ui::ViewController::PendingResult> KZCropViewController::pendingResult() const {
  // Only while Done's results are on their way; the predicate checks again at each call and turns
  // false once they are delivered or the editor is gone.
  if (!resultsComing_) return std::nullopt;
  const QPointer<const KZCropViewController> self(this);
  return PendingResult{[self] { return self && self->resultsComing_; }};
}

void KZCropViewController::resetCropViewLayout() {
  if (finished_) return;
  KZCropView *canvas = cropView();
  // The ratio lock is lifted only when the canvas may reset it.
  if (canvas->resetAspectRatioEnabled()) {
    setAspectRatioLockEnabled(false);
  }
  // The reset animates only when the picture is not turned.
  canvas->resetLayoutToDefaultAnimated(canvas->angle() == 0);
}

// The tool bar's reset button follows whether the canvas can be reset.
void KZCropViewController::cropViewDidBecomeResettable(KZCropView *) { toolbar()->setResetButtonEnabled(true); }

void KZCropViewController::cropViewDidBecomeNonResettable(KZCropView *) { toolbar()->setResetButtonEnabled(false); }

// ---------------------------------------------------------------------------------------------
// Results

bool KZCropViewController::finish() {
  // Done and Cancel both pass through here, so the second of them, or a repeat, is ignored.
  if (finished_) return false;  // one result per presentation
  finished_ = true;
  if (doneItem_) doneItem_->setEnabled(false);
  if (cancelItem_) cancelItem_->setEnabled(false);
  if (cropView_) cropView_->setEnabled(false);
  if (toolbar_) toolbar_->setEnabled(false);
  if (aspectRatioMenu_) aspectRatioMenu_->close();
  return true;
}

void KZCropViewController::doneButtonTapped() {
  if (!finish()) return;

  const QRectF rect = cropView()->imageCropFrame();
  const int angle = cropView()->angle();
  bool handled = false;
  if (KZCropViewControllerDelegate *d = delegate()) {
    delegateAnswered_ = true;
    d->cropViewControllerDidCropImageToRect(this, rect, angle);
    // An answer is taken from the delegate's report, and a rect block always counts as one.
    handled = delegateAnswered_;
  }
  if (onDidCropImageToRect) {
    onDidCropImageToRect(rect, angle);
    handled = true;
  }
  resultTaken_ = handled;

  // A circular image is made only for the circular style, and only when a delegate or a circle
  // block can take it.
  const bool circularWanted = croppingStyle_ == KZCroppingStyle::circular && (delegate() || onDidCropToCircleImage);
  const bool imageWanted = delegate() || onDidCropToRect;
  if (!circularWanted && !imageWanted) {
    // With no image to make, the editor leaves at once unless the rectangle was taken.
    if (!handled) leave();
    return;
  }
  // From here on pendingResult reports results as coming, until deliverResults runs.
  resultsComing_ = true;
  // Whole picture, no turn and no circle: the pixels are reused at scale 1.0 and delivered after
  // kResultDelay on the main thread.
  if (!circularWanted && angle == 0 && rect == QRectF(QPointF(0, 0), image_.size())) {
    // Nothing cut or turned: the same pixels, nothing drawn again.
    const platform::Image same(image_.pixels(), image_.orientation(), 1.0, image_.colorProfile());
    platform::dispatch::asyncAfter(kResultDelay, this,
                                   [this, same, rect, angle] { deliverResults(std::nullopt, same, rect, angle); });
    return;
  }
  // Cutting and turning a large photo takes a moment: it is done on a worker while the window
  // keeps painting, with the busy pointer shown (input has ended with finish()). The results
  // come no sooner than they always did.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Measures the cutting time, so only the rest of kResultDelay is waited for afterwards.
  QElapsedTimer since;
  since.start();
  QPointer<KZCropViewController> weak(this);
  // The picture is copied as it stands at Done; the cutter is picked here, on the main thread.
  cropQueue().async([weak, since, picture = image_, rect, angle, circularWanted, imageWanted, cut = cutter()] {
    std::optional<platform::Image> circular, image;
    // Memory that runs out while cutting may show as an allocation that throws: then the crop
    // could not be made, as when a cut comes back null, and whoever takes the result says so.
    try {
      if (circularWanted) circular = cut(picture, rect, angle, true);
      if (imageWanted) {
        // The same whole-picture shortcut as above applies when a circle is cut as well.
        image = angle == 0 && rect == QRectF(QPointF(0, 0), picture.size())
                    ? platform::Image(picture.pixels(), picture.orientation(), 1.0, picture.colorProfile())
                    : cut(picture, rect, angle, false);
      }
    } catch (const std::bad_alloc &) {
      // Each wanted result becomes a null image, so a failed cut still reaches the receivers.
      if (circularWanted) circular = platform::Image();
      if (imageWanted) image = platform::Image();
    }
    // The weak pointer is only read on the main thread.
    platform::dispatch::async(nullptr, [weak, since, circular, image, rect, angle] {
      QApplication::restoreOverrideCursor();
      if (!weak) return;
      // Example: a cut that took 10 ms waits 20 ms more; one that took 50 ms waits 0.
      const double remaining = std::max(0.0, kResultDelay - double(since.elapsed()) / 1000.0);
      platform::dispatch::asyncAfter(remaining, weak, [weak, circular, image, rect, angle] {
        if (weak) weak->deliverResults(circular, image, rect, angle);
      });
    });
  });
}

void KZCropViewController::deliverResults(const std::optional<platform::Image> &circular,
                                          const std::optional<platform::Image> &image, const QRectF &rect,
                                          int angle) {
  // Cleared first, so pendingResult no longer waits on a delivery that is already under way.
  resultsComing_ = false;
  // The circular image goes out before the plain one.
  if (circular) deliverImage(*circular, rect, angle, true);
  if (image) {
    deliverImage(*image, rect, angle, false);
    // Leaving is decided only once a plain image has been delivered, after every receiver has had
    // its turn.
    if (!resultTaken_) {
      leave();  // nobody takes the result: the editor goes away by itself
    }
  }
}

void KZCropViewController::deliverImage(const platform::Image &image, const QRectF &rect, int angle, bool circular) {
  if (KZCropViewControllerDelegate *d = delegate()) {
    delegateAnswered_ = true;
    if (circular) {
      d->cropViewControllerDidCropToCircularImage(this, image, rect, angle);
    } else {
      d->cropViewControllerDidCropToImage(this, image, rect, angle);
    }
    // Once true, resultTaken_ stays true, whatever the later receivers answer.
    resultTaken_ = resultTaken_ || delegateAnswered_;
  }
  // The delegate and the matching block are both called when both are set.
  const auto &block = circular ? onDidCropToCircleImage : onDidCropToRect;
  if (block) {
    block(image, rect, angle);
    resultTaken_ = true;
  }
}

void KZCropViewController::cancelButtonTapped() {
  if (!finish()) return;

  bool handled = false;
  if (KZCropViewControllerDelegate *d = delegate()) {
    delegateAnswered_ = true;
    // true is passed to the delegate and to the block as their flag.
    d->cropViewControllerDidFinishCancelled(this, true);
    handled = delegateAnswered_;
  }
  if (onDidFinishCancelled) {
    onDidFinishCancelled(true);
    handled = true;
  }
  // With no delegate answer and no block, the editor leaves by itself.
  if (!handled) {
    leave();
  }
}

// Without anyone to answer, the editor leaves by itself: popped when it was pushed, otherwise
// dismissed by whoever presented it.
void KZCropViewController::leave() {
  platform::ui::NavigationController *navigation = navigationController();
  // Popped only when it is the top of a stack of more than one controller.
  if (navigation && navigation->viewControllers().size() > 1 && navigation->topViewController() == this) {
    navigation->popViewController(true);
    return;
  }
  if (ViewController *presenter = presentingViewController()) {
    // If it was neither pushed nor presented, nothing happens and the editor stays on screen.
    setModalTransitionStyle(platform::ui::ModalTransitionStyle::CoverVertical);
    presenter->dismiss(true);
  }
}
