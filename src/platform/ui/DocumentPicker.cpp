#include "platform/ui/DocumentPicker.h"

#include "platform/ui/AlertController.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

namespace platform::ui {

namespace {

QStringList patterns(const QStringList &extensions) {
  QStringList result;
  for (const QString &ext : extensions) {
    result << QStringLiteral("*.") + ext << QStringLiteral("*.") + ext.toUpper();
  }
  return result;
}

QString localized(const char *text) { return QCoreApplication::translate("Localizable", text); }

}  // namespace

DocumentPickerViewController::DocumentPickerViewController(const QStringList &contentTypes, Mode mode, QObject *parent)
    : ViewController(parent), mode_(mode), contentTypes_(contentTypes) {}

DocumentPickerViewController::DocumentPickerViewController(const QList<QUrl> &urls, Mode mode, QObject *parent)
    : ViewController(parent), mode_(mode), urls_(urls) {}

QStringList DocumentPickerViewController::nameFilters(const QStringList &contentTypes) {
  QStringList filters;
  QStringList all;
  for (const QString &type : contentTypes) {
    QStringList p;
    QString name;
    if (type == QLatin1String("public.image")) {
      // The picture types the editor opens as pictures.
      p = patterns({"jpg", "jpeg", "png", "heic", "tiff"});
      name = localized("Images");
    } else if (type == QLatin1String("public.movie")) {
      p = patterns({"mov", "mp4", "m4v", "avi", "mkv", "webm", "3gp"});
      name = localized("Movies");
    } else {
      continue;
    }
    all << p;
    filters << QStringLiteral("%1 (%2)").arg(name, p.join(' '));
  }
  if (filters.size() > 1) filters.prepend(QStringLiteral("%1 (%2)").arg(localized("All supported files"), all.join(' ')));
  if (filters.isEmpty()) filters << QStringLiteral("%1 (*)").arg(localized("All files"));
  return filters;
}

void DocumentPickerViewController::showOwnWindow(QWidget *mainWindow) {
  presenter_ = presentingViewController();
  auto *dialog = new QFileDialog(mainWindow);
  dialog_ = dialog;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The offscreen platform of the tests has no native dialogs to drive.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) dialog->setOption(QFileDialog::DontUseNativeDialog);
  if (mode_ == Mode::Import) {
    dialog->setWindowTitle(localized("Open"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(multiple_ ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setNameFilters(nameFilters(contentTypes_));
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
  } else if (urls_.size() == 1) {
    dialog->setWindowTitle(localized("Save a Copy"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    const QFileInfo source(urls_.first().toLocalFile());
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    dialog->selectFile(source.fileName());
    if (!source.suffix().isEmpty()) dialog->setDefaultSuffix(source.suffix());
  } else {
    dialog->setWindowTitle(localized("Save Copies"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
  }
  connect(dialog, &QDialog::finished, this, &DocumentPickerViewController::finished);
  dialog->open();
}

void DocumentPickerViewController::closeOwnWindow() {
  if (!dialog_) return;
  disconnect(dialog_, nullptr, this, nullptr);
  dialog_->reject();
}

QString DocumentPickerViewController::copyFile(const QString &from, const QString &to) {
  if (QFileInfo(from).canonicalFilePath() == QFileInfo(to).canonicalFilePath()) return {};
  // The dialog already asked whether an existing file may be replaced. Copy beside it first, so a
  // failed copy never destroys the file that was there.
  const QString partial = to + QStringLiteral(".part");
  QFile::remove(partial);
  QFile source(from);
  if (!source.copy(partial)) return source.errorString();
  QFile::remove(to);
  if (!QFile::rename(partial, to)) {
    QFile::remove(partial);
    return localized("The file could not be written.");
  }
  return {};
}

void DocumentPickerViewController::finished(int result) {
  QFileDialog *dialog = dialog_;
  QList<QUrl> picked;
  QString error;
  if (result == QDialog::Accepted && dialog) {
    const QStringList chosen = dialog->selectedFiles();
    if (mode_ == Mode::Import) {
      for (const QString &path : chosen) picked.append(QUrl::fromLocalFile(path));
    } else if (!chosen.isEmpty()) {
      for (const QUrl &url : urls_) {
        const QString from = url.toLocalFile();
        const QString to = urls_.size() == 1 ? chosen.first()
                                             : QDir(chosen.first()).filePath(QFileInfo(from).fileName());
        error = copyFile(from, to);
        if (!error.isEmpty()) break;
        picked.append(QUrl::fromLocalFile(to));
      }
    }
  }
  QPointer<ViewController> presenter = presenter_;
  DocumentPickerDelegate *delegate = delegate_;
  auto pick = onPick;
  auto cancel = onCancel;
  endOwnPresentation();
  if (!error.isEmpty()) {
    if (presenter) presenter->present(makeOkAlert(localized("Could not save the file"), error), true);
    return;
  }
  if (!picked.isEmpty()) {
    if (delegate) delegate->documentPickerDidPickDocuments(this, picked);
    if (pick) pick(picked);
  } else {
    if (delegate) delegate->documentPickerWasCancelled(this);
    if (cancel) cancel();
  }
}

}  // namespace platform::ui
