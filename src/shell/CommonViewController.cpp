#include "shell/CommonViewController.h"

#include "shell/Common.h"
#include "shell/DataManager.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DocumentPicker.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/gestures/GestureRecognizer.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>

#include <memory>

using namespace platform::ui;

bool isDarkAppearance = false;

namespace {

// Turns the view's palette and theme changes into traitCollectionDidChange.
class AppearanceWatcher : public QObject {
 public:
  AppearanceWatcher(CommonViewController *screen) : QObject(screen), screen_(screen) {}
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::ThemeChange || event->type() == QEvent::ApplicationPaletteChange) {
      screen_->traitCollectionDidChange();
    }
    return false;
  }

 private:
  CommonViewController *screen_;
};

}  // namespace

Toolbar *createToolbar() {
  auto *toolbar = new Toolbar;
  toolbar->setBarTintColor(Qt::black);
  setTintColor(toolbar, Qt::white);
  return toolbar;
}

CommonViewController::CommonViewController(QObject *parent) : ViewController(parent) {}

void CommonViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  updateAppearance();
  view()->installEventFilter(new AppearanceWatcher(this));
  if (!imageForBackground.isNull()) {
    blurDarkView = new View(view());
    blurDarkView->setObjectName(QStringLiteral("blurDarkView"));
    blurDarkView->setBackgroundColor(QColor(0, 0, 0, 102));
    blurDarkView->setUserInteractionEnabled(false);
    blurDarkView->show();
  }
}

void CommonViewController::traitCollectionDidChange() { updateAppearance(); }

void CommonViewController::updateAppearance() {
  view()->setBackgroundColor(QColor(40, 41, 42));
  isDarkAppearance = true;
  if (NavigationController *nav = navigationController()) {
    // The opaque bar: a solid black background with white text.
    nav->navigationBar()->setBarTintColor(Qt::black);
    nav->navigationBar()->setTitleColor(Qt::white);
  }
}

void CommonViewController::viewDidLayoutSubviews() {
  ViewController::viewDidLayoutSubviews();
  if (blurDarkView) setFrame(blurDarkView, view()->bounds());
  if (!imageForBackground.isNull() && originalImageView) {
    const QSizeF size = imageForBackground.size();
    const double h = size.width() > 0 ? 100 * size.height() / size.width() : 0;
    setFrame(originalImageView, QRectF(8, view()->height() - toolbarHeight - 8 - h, 100, h));
  }
}

void CommonViewController::createOriginalImageView() {
  originalImageView = new ImageView(imageForBackground, view());
  originalImageView->setObjectName(QStringLiteral("originalImageView"));
  originalImageView->setContentMode(ContentMode::AspectFit);
  originalImageView->setUserInteractionEnabled(true);
  auto *shadow = new QGraphicsDropShadowEffect(originalImageView);
  shadow->setColor(QColor(0, 0, 0, 128));
  shadow->setBlurRadius(20);
  shadow->setOffset(0, 0);
  originalImageView->setGraphicsEffect(shadow);
  // Alpha 0: hidden until something shows it (nothing does yet).
  setAlpha(originalImageView, 0);
  auto *tap = new TapGestureRecognizer;
  tap->attach(originalImageView);
  QPointer<CommonViewController> self(this);
  QObject::connect(tap, &GestureRecognizer::triggered, this, [self](GestureRecognizer *recognizer) {
    if (self && recognizer->state() == GestureState::Ended) self->hideOrigial();
  });
}

void CommonViewController::hideOrigial() {
  if (originalImageView) animateAlpha(originalImageView, 0, 0.25);
}

void CommonViewController::saveImageToFiles(const platform::Image &image, std::function<void()> onSaved,
                                            std::function<void(const QString &message)> onFailed) {
  const auto fail = [&onFailed](const QString &why) {
    if (onFailed) onFailed(platform::localizedString("The photo could not be saved: %1").arg(why));
  };
  // A picture of the undo history already has its JPEG at quality 1.0: the file offered is a
  // second name of that snapshot, so nothing is encoded or copied while the user waits.
  std::optional<QUrl> url;
  if (DataManager::hasInstance()) {
    const QString snapshot = DataManager::instance().completedSnapshotFile(image);
    if (!snapshot.isEmpty()) url = linkTemporaryFile(QString(), QStringLiteral("jpg"), snapshot);
  }
  if (!url) {
    const QByteArray jpeg = image.jpegData(1.0);
    if (jpeg.isEmpty()) {
      fail(platform::localizedString("it could not be made into a JPEG file."));
      return;
    }
    QString reason;
    url = writeTemporaryFile(QString(), QStringLiteral("jpg"), jpeg, &reason);
    if (!url) {
      fail(platform::localizedString("the temporary folder cannot be written (%1).").arg(reason));
      return;
    }
  }
  offerFileForSaving(*url, std::move(onSaved), bool(onFailed));
}

void CommonViewController::offerFileForSaving(const QUrl &file, std::function<void()> onSaved, bool keepUntilSaved) {
  auto *picker = new DocumentPickerViewController(QList<QUrl>{file}, DocumentPickerViewController::Mode::ExportToService);
  if (onSaved) {
    picker->onPick = [onSaved](const QList<QUrl> &) { onSaved(); };
  }
  // The file offered goes once the save has finished or been cancelled (the picker is deleted
  // when its presentation has ended), unless it is offered again.
  const QString offered = file.toLocalFile();
  auto offeredAgain = std::make_shared<bool>(false);
  QObject::connect(picker, &QObject::destroyed, [offered, offeredAgain] {
    if (!*offeredAgain) platform::removeIfTemporary(offered);
  });
  if (keepUntilSaved) {
    QPointer<CommonViewController> self(this);
    picker->onFail = [self, file, onSaved, offeredAgain](const QString &error) {
      if (!self) return;
      // Nothing else holds what this file holds: once the user has read why the save failed, the
      // dialog opens again for another place; its Cancel lets the file go.
      *offeredAgain = true;
      auto *alert = new AlertController(platform::localizedString("Could not save the file"), error);
      alert->addAction({platform::localizedString("OK"), AlertAction::Style::Cancel, [self, file, onSaved] {
                          if (self)
                            self->offerFileForSaving(file, onSaved, true);
                          else
                            platform::removeIfTemporary(file.toLocalFile());
                        }});
      self->presentMessage(alert, true);
    };
  }
  present(picker, true);
}
