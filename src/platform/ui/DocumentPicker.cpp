#include "platform/ui/DocumentPicker.h"

#include "platform/ui/AlertController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/system/Files.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include <cerrno>
#include <memory>
#include <thread>

#include <unistd.h>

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

// Extensions of the picture and movie formats, lower case; a name ending in one of them says
// which format the file holds.
const QStringList &movieSuffixes() {
  static const QStringList suffixes{"mov", "mp4", "m4v", "avi", "mkv", "webm", "3gp"};
  return suffixes;
}

const QStringList &mediaSuffixes() {
  static const QStringList suffixes = QStringList{"jpg",  "jpeg", "jpe", "png", "heic", "heif",
                                                  "tif",  "tiff", "gif", "bmp", "webp", "avif"} +
                                      movieSuffixes();
  return suffixes;
}

bool sameFormat(const QString &a, const QString &b) {
  auto canonical = [](const QString &suffix) {
    const QString lower = suffix.toLower();
    if (lower == QLatin1String("jpeg") || lower == QLatin1String("jpe")) return QStringLiteral("jpg");
    if (lower == QLatin1String("tif")) return QStringLiteral("tiff");
    return lower;
  };
  return canonical(a) == canonical(b);
}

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
      // Every picture type the program reads.
      p = patterns({"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "webp", "gif", "bmp"});
      name = localized("Images");
    } else if (type == QLatin1String("public.movie")) {
      p = patterns(movieSuffixes());
      name = localized("Movies");
    } else {
      continue;
    }
    all << p;
    filters << QStringLiteral("%1 (%2)").arg(name, p.join(' '));
  }
  if (filters.size() > 1) filters.prepend(QStringLiteral("%1 (%2)").arg(localized("All supported files"), all.join(' ')));
  // Last, so that a file of a type not listed can still be chosen.
  filters << QStringLiteral("%1 (*)").arg(localized("All files"));
  return filters;
}

namespace {

// The folder the user last chose a movie in, and the one for any other file, with either dialog
// during this run: the next dialog for that kind starts there, so that saving a photo does not
// send the next movie to the Pictures folder. Before any choice: the Videos folder for movies,
// else the Pictures folder.
QString &lastFolder(bool movies) {
  static QString folders[2];
  return folders[movies ? 1 : 0];
}

bool isMovie(const QString &path) { return movieSuffixes().contains(QFileInfo(path).suffix().toLower()); }

QString startFolder(bool movies) {
  const QString &last = lastFolder(movies);
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  return QStandardPaths::writableLocation(movies ? QStandardPaths::MoviesLocation : QStandardPaths::PicturesLocation);
}

}  // namespace

void DocumentPickerViewController::forgetLastFolder() {
  lastFolder(false).clear();
  lastFolder(true).clear();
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
    dialog->setDirectory(startFolder(contentTypes_ == QStringList{QStringLiteral("public.movie")}));
  } else if (urls_.size() == 1) {
    dialog->setWindowTitle(localized("Save a Copy"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    const QFileInfo source(urls_.first().toLocalFile());
    dialog->setDirectory(startFolder(isMovie(source.fileName())));
    dialog->selectFile(source.fileName());
    if (!source.suffix().isEmpty()) dialog->setDefaultSuffix(source.suffix());
  } else {
    dialog->setWindowTitle(localized("Save Copies"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setDirectory(startFolder(!urls_.isEmpty() && isMovie(urls_.first().toLocalFile())));
  }
  connect(dialog, &QDialog::finished, this, &DocumentPickerViewController::finished);
  dialog->open();
}

void DocumentPickerViewController::closeOwnWindow() {
  if (!dialog_) return;
  disconnect(dialog_, nullptr, this, nullptr);
  dialog_->reject();
}

QString DocumentPickerViewController::exportPath(const QString &chosen, const QString &sourceSuffix) {
  if (sourceSuffix.isEmpty() || chosen.isEmpty()) return chosen;
  const QFileInfo info(chosen);
  const QString suffix = info.suffix();
  if (!suffix.isEmpty() && sameFormat(suffix, sourceSuffix)) return chosen;
  if (!suffix.isEmpty() && mediaSuffixes().contains(suffix.toLower())) {
    return chosen.left(chosen.size() - suffix.size()) + sourceSuffix;
  }
  return chosen + QLatin1Char('.') + sourceSuffix;
}

QString DocumentPickerViewController::copyFile(const QString &from, const QString &to) {
  if (platform::files::sameFile(from, to)) return {};
  const QFileInfo target(to);
  auto failure = [&target](const QString &reason) {
    return localized("“%1” could not be saved in “%2”: %3.")
        .arg(target.fileName(), QDir::toNativeSeparators(target.absolutePath()), reason);
  };
  QString reason;
  const int source = platform::files::openRegularFile(from, &reason);
  if (source < 0) return failure(reason);
  // The dialog already asked whether an existing file may be replaced. The copy goes into a new
  // file beside it and replaces it only once complete, so a failed copy never destroys the file
  // that was there, nor any other file of the folder.
  std::unique_ptr<platform::files::NewFile> copy = platform::files::NewFile::create(to, &reason);
  bool ok = copy != nullptr;
  QByteArray chunk(1 << 20, Qt::Uninitialized);
  while (ok) {
    const ssize_t n = ::read(source, chunk.data(), size_t(chunk.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = platform::files::errorText(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      ok = copy->write(QByteArray::fromRawData(chunk.constData(), qsizetype(n)), &reason);
    }
  }
  ::close(source);
  if (ok) ok = copy->commit(&reason);
  return ok ? QString() : failure(reason);
}

QString DocumentPickerViewController::copyFileWhileDrawing(const QString &from, const QString &to) {
  // A large movie copied to a slow disk takes a while: the copy runs on a worker while the window
  // goes on drawing under a HUD. The user's input waits until it is done, so nothing can change
  // under the copy, and the caller gets its answer as from a plain copy.
  QPointer<ProgressHUD> hud = presenter_ && presenter_->isViewLoaded() ? ProgressHUD::showHUD(presenter_->view(), false) : nullptr;
  QEventLoop loop;
  QString error;
  std::thread worker([&] {
    error = copyFile(from, to);
    // Queued, so that a copy finished before the loop starts still ends it once it runs.
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  if (hud) hud->hideHUD(false);
  return error;
}

bool DocumentPickerViewController::confirmReplace(const QString &path) {
  QMessageBox box(QMessageBox::Question, localized("Replace the file?"),
                  localized("“%1” already exists in “%2”. Do you want to replace it?")
                      .arg(QFileInfo(path).fileName(), QDir::toNativeSeparators(QFileInfo(path).absolutePath())),
                  QMessageBox::Yes | QMessageBox::Cancel, QApplication::activeWindow());
  box.button(QMessageBox::Yes)->setText(localized("Replace"));
  box.setDefaultButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Yes;
}

void DocumentPickerViewController::finished(int result) {
  QFileDialog *dialog = dialog_;
  QList<QUrl> picked;
  QString error;
  if (result == QDialog::Accepted && dialog) {
    const QStringList chosen = dialog->selectedFiles();
    if (!chosen.isEmpty()) {
      const QFileInfo first(chosen.first());
      // A save keeps the kind of what it saves, whatever name was typed; an open the kind of the
      // file chosen.
      const bool movies = mode_ == Mode::ExportToService ? !urls_.isEmpty() && isMovie(urls_.first().toLocalFile())
                                                         : isMovie(first.fileName());
      lastFolder(movies) = first.isDir() && mode_ == Mode::ExportToService && urls_.size() > 1 ? first.absoluteFilePath()
                                                                                               : first.absolutePath();
    }
    if (mode_ == Mode::Import) {
      for (const QString &path : chosen) picked.append(QUrl::fromLocalFile(path));
    } else if (!chosen.isEmpty()) {
      // The replace question and the copy run event loops, whose timers and queued calls may
      // close this picker and so delete it: then it stops and reports nothing.
      const QPointer<DocumentPickerViewController> self(this);
      const QList<QUrl> urls = urls_;
      for (const QUrl &url : urls) {
        const QString from = url.toLocalFile();
        QString to = urls.size() == 1 ? chosen.first() : QDir(chosen.first()).filePath(QFileInfo(from).fileName());
        if (urls.size() == 1) {
          // The name says what the file holds: a JPEG is never saved as "photo.png".
          to = exportPath(to, QFileInfo(from).suffix());
          const bool refused = to != chosen.first() && QFileInfo::exists(to) && !confirmReplace(to);
          if (!self) return;
          if (refused) break;
        }
        error = copyFileWhileDrawing(from, to);
        if (!self) return;
        if (!error.isEmpty()) break;
        picked.append(QUrl::fromLocalFile(to));
      }
    }
  }
  QPointer<ViewController> presenter = presenter_;
  DocumentPickerDelegate *delegate = delegate_;
  auto pick = onPick;
  auto cancel = onCancel;
  auto fail = onFail;
  endOwnPresentation();
  if (!error.isEmpty()) {
    if (fail) {
      fail(error);
    } else if (presenter) {
      presenter->present(makeOkAlert(localized("Could not save the file"), error), true);
    }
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
