#pragma once

#include "platform/image/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QUrl>

#include <functional>

// Set once the first base screen has loaded its view, and never cleared; the tool bars read it
// to pick their background.
extern bool isDarkAppearance;

// The standard bottom tool bar of the screens: opaque black, white items, no hairline.
platform::ui::Toolbar *createToolbar();

// The base of the program's screens: the dark background, the opaque navigation bar, the dark
// overlay of the photo screens, the hidden thumbnail of the original picture, the result
// callback, and saving a picture to a file of the user's choice.
class CommonViewController : public platform::ui::ViewController {
  Q_OBJECT

 public:
  explicit CommonViewController(QObject *parent = nullptr);

  // The picture behind a photo screen (set by the photo screens before the view loads). Its
  // presence at view load builds the dark overlay; its aspect ratio sizes the thumbnail.
  platform::Image imageForBackground;
  QPointer<platform::ui::View> blurDarkView;
  QPointer<platform::ui::ImageView> originalImageView;
  // Height kept free at the bottom for the screen's tool bar.
  double toolbarHeight = 150;
  // The result of the screen, set by the presenter and called by the screen with its picture.
  std::function<void(const platform::Image &)> onComplete;

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  // The system's light or dark look changed.
  virtual void traitCollectionDidChange();
  virtual void updateAppearance();
  virtual void createOriginalImageView();
  // The thumbnail's tap action: fades it out.
  void hideOrigial();

  // Writes the picture as a JPEG file into the temporary folder and offers to save a copy where
  // the user chooses; onSaved runs once the copy is saved. Does nothing when the picture cannot be
  // encoded or written, except call onFailed, when given, with a sentence for the user saying why.
  // onFailed is for a caller that no longer holds the picture, which would otherwise be lost: for
  // it a save that fails in the dialog is also kept and offered again (see offerFileForSaving).
  void saveImageToFiles(const platform::Image &image, std::function<void()> onSaved = {},
                        std::function<void(const QString &message)> onFailed = {});
  // Offers a file in the save dialog; onSaved runs once the copy is saved. A file of the temporary
  // folder is there only for the dialog and goes once the dialog has ended. With keepUntilSaved
  // (for a caller that holds nothing else of it), a save that fails (a full disk, a folder that
  // cannot be written) says why and then opens the dialog again, so that the file goes only once
  // it is saved or the dialog is cancelled.
  void offerFileForSaving(const QUrl &file, std::function<void()> onSaved = {}, bool keepUntilSaved = false);
};
