#pragma once

#include "platform/ui/ViewController.h"

#include <QFileDialog>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace platform::ui {

class DocumentPickerViewController;

class DocumentPickerDelegate {
 public:
  virtual ~DocumentPickerDelegate() = default;
  virtual void documentPickerDidPickDocuments(DocumentPickerViewController *picker, const QList<QUrl> &urls) = 0;
  virtual void documentPickerWasCancelled(DocumentPickerViewController *picker) { (void)picker; }
};

// Picks files through the system's file dialog, opened over the main window when the picker is
// presented; it ends its presentation itself when the dialog closes.
//  - Import: the user picks files of the given content types ("public.image", "public.movie");
//    the delegate gets their URLs.
//  - Export: the user chooses a folder and a name (the file's own name offered) and a copy of the
//    file is saved there; the original stays where it is. The copy keeps the extension that says
//    what it holds (see exportPath). A failed copy is reported in an alert naming the file.
class DocumentPickerViewController : public ViewController {
  Q_OBJECT

 public:
  enum class Mode { Import, ExportToService };

  // Import of files of the given types.
  DocumentPickerViewController(const QStringList &contentTypes, Mode mode, QObject *parent = nullptr);
  // Export of the given files.
  DocumentPickerViewController(const QList<QUrl> &urls, Mode mode, QObject *parent = nullptr);

  Mode mode() const { return mode_; }
  QStringList contentTypes() const { return contentTypes_; }
  QList<QUrl> exportedUrls() const { return urls_; }
  void setAllowsMultipleSelection(bool allows) { multiple_ = allows; }
  bool allowsMultipleSelection() const { return multiple_; }
  // Not owned.
  void setDelegate(DocumentPickerDelegate *delegate) { delegate_ = delegate; }
  // Called with the picked files (import) or the saved copies (export).
  std::function<void(const QList<QUrl> &)> onPick;
  std::function<void()> onCancel;
  // When set, a copy that could not be saved is reported here, with the reason, instead of in the
  // picker's own alert; the picker has ended its presentation by then.
  std::function<void(const QString &error)> onFail;

  // The open dialog while the picker is presented.
  QFileDialog *dialog() const { return dialog_; }

  // The file-name filters of the dialog for content types, each type's extensions in lower and
  // upper case (Qt's own dialog also matches them in any case), then "All files".
  static QStringList nameFilters(const QStringList &contentTypes);
  // Where a copy of a file with the extension sourceSuffix goes when the user chose the path
  // chosen: a picture or movie extension that names another format is replaced by sourceSuffix
  // ("photo.png" for a JPEG gives "photo.jpg"; "jpg" and "jpeg" name the same format), and a
  // name without one gets it added ("photo", "my.trip" give "photo.jpg", "my.trip.jpg").
  static QString exportPath(const QString &chosen, const QString &sourceSuffix);
  // Dialogs start in the folder the user last chose a file of the same kind in during this run,
  // movies and everything else each their own; before any choice, movies start in the Videos
  // folder and everything else in Pictures. This forgets the last choices, as at the start of a
  // run.
  static void forgetLastFolder();

 protected:
  bool presentsInOwnWindow() const override { return true; }
  void showOwnWindow(QWidget *mainWindow) override;
  void closeOwnWindow() override;

 private:
  void finished(int result);
  // Copies a file to a chosen place, replacing what the user agreed to replace. Returns an
  // error text naming the file, empty on success.
  static QString copyFile(const QString &from, const QString &to);
  // The same on a worker thread, the window drawing meanwhile under a HUD; returns when done.
  QString copyFileWhileDrawing(const QString &from, const QString &to);
  // Asks whether an existing file that the user did not choose by its name may be replaced.
  bool confirmReplace(const QString &path);

  Mode mode_;
  QStringList contentTypes_;
  QList<QUrl> urls_;
  bool multiple_ = false;
  DocumentPickerDelegate *delegate_ = nullptr;
  QPointer<QFileDialog> dialog_;
  QPointer<ViewController> presenter_;
};

}  // namespace platform::ui
