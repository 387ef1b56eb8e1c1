#include "import/FileImport.h"

#include "effects/PhotoEditorMainViewController.h"
#include "effects/PhotoLoad.h"
#include "effects/PhotoScreenSupport.h"
#include "video/VideoEditorMainViewController.h"
#include "platform/media/Asset.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/image/Image.h"
#include "platform/system/Files.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

const QStringList &imageFileExtensions() {
  static const QStringList extensions{"jpg", "png", "jpeg", "heic", "tiff", "heif", "tif", "webp", "gif", "bmp"};
  return extensions;
}

namespace {

MovieEditorFactory &movieEditorFactory() {
  static MovieEditorFactory factory;
  return factory;
}

}  // namespace

void setMovieEditorFactory(MovieEditorFactory factory) { movieEditorFactory() = std::move(factory); }

namespace {

// The copies this program has made in the temporary folder. A copy that opens nothing is removed
// again, but only one of these: a file that was opened as it was is never deleted.
std::mutex &copiesMutex() {
  static std::mutex mutex;
  return mutex;
}

QSet<QString> &madeCopies() {
  static QSet<QString> copies;
  return copies;
}

// The n-th name tried for a copy of a file called name: the name itself, then "name-2.ext",
// "name-3.ext"... (the extension stays last, as it tells what the file is).
QString copyName(const QString &name, int n) {
  if (n == 1) return name;
  const QFileInfo info(name);
  const QString base = info.completeBaseName();
  const QString suffix = info.suffix();
  // One substitution for all parts: a "%1" in the name itself stays as it is.
  if (base.isEmpty() || suffix.isEmpty()) return QStringLiteral("%1-%2").arg(name, QString::number(n));
  return QStringLiteral("%1-%2.%3").arg(base, QString::number(n), suffix);
}

// Set when the program quits: copies stop at their next chunk, and later ones are not made.
std::atomic<bool> copiesStopped{false};

bool stopped(QString *reason) {
  if (!copiesStopped) return false;
  *reason = QStringLiteral("the program is quitting");
  return true;
}

// Copies everything from one open file to another, in the kernel where it can, in chunks, so
// that a quit stops a long copy soon.
bool copyContents(int from, int to, QString *reason) {
  for (;;) {
    if (stopped(reason)) return false;
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t(64) << 20, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Not offered between these two files: copied through a buffer from where it stopped.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) break;
    *reason = platform::files::errorText(errno);
    return false;
  }
  std::vector<char> buffer(std::size_t(1) << 20);
  for (;;) {
    if (stopped(reason)) return false;
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = platform::files::errorText(errno);
      return false;
    }
    if (!platform::files::writeAll(to, QByteArray::fromRawData(buffer.data(), n), reason)) return false;
  }
}

}  // namespace

void stopTemporaryCopies() { copiesStopped = true; }

std::optional<QUrl> copyToTemporaryDirectory(const QUrl &url) {
  if (!url.isLocalFile() || copiesStopped) return std::nullopt;
  // A name in another encoding than UTF-8 is read through a path that opens it, and the copy gets
  // the name as text, its odd letters shown as replacement marks.
  const QString source = platform::files::localFilePath(url);
  if (source.isEmpty()) return std::nullopt;
  const QString name = QFileInfo(url.toLocalFile()).fileName();
  if (name.isEmpty() || name == "." || name == "..") return std::nullopt;
  const QDir folder(platform::temporaryDirectory());
  // A copy opened again is used as it is (the same file, whatever path leads to it).
  const QString sameName = folder.filePath(name);
  if (platform::files::sameFile(source, sameName)) {
    // From now on that file is never removed for an opening that failed.
    std::lock_guard lock(copiesMutex());
    madeCopies().remove(sameName);
    return QUrl::fromLocalFile(sameName);
  }
  QString reason;
  // Only a regular file is copied: reading a pipe or a device would block or never end.
  const int from = platform::files::openRegularFile(source, &reason);
  if (from < 0) return std::nullopt;
  // Every copy gets a name of its own, taken by creating the file: two files of one name dropped
  // at once, or one after the other, never share a copy, and an older copy an editor may still
  // be reading is left alone. The copy is ours to change and delete, whatever the user's file
  // allowed.
  QString destination;
  int to = -1;
  for (int n = 1; to < 0 && n <= 10000; ++n) {
    destination = folder.filePath(copyName(name, n));
    to = platform::files::createExclusive(destination, 0600);
    if (to < 0 && errno != EEXIST) break;
  }
  if (to < 0) {
    ::close(from);
    return std::nullopt;
  }
  const bool copied = copyContents(from, to, &reason);
  ::close(from);
  if (::close(to) != 0 || !copied) {
    QFile::remove(destination);
    return std::nullopt;
  }
  std::lock_guard lock(copiesMutex());
  madeCopies().insert(destination);
  return QUrl::fromLocalFile(destination);
}

void discardTemporaryCopy(const QUrl &copy) {
  const QString path = copy.toLocalFile();
  {
    std::lock_guard lock(copiesMutex());
    if (!madeCopies().remove(path)) return;
  }
  QFile::remove(path);
}

void openPhotoFile(const QString &path, platform::ui::NavigationController *navigation,
                   std::function<void(bool opened)> opened, std::function<QString()> prepare) {
  QPointer<platform::ui::NavigationController> target(navigation);
  auto busy = std::make_shared<photo_screen::BusyCursor>();
  // The file read: path, or what prepare gives on the worker before the preview is handed over.
  auto file = std::make_shared<QString>(path);
  if (prepare) {
    prepare = [prepare = std::move(prepare), file] {
      *file = prepare();
      return *file;
    };
  }
  PhotoLoad::start(path, photo_screen::previewShortSide(),
                   [target, busy, opened, file](const PhotoLoad::Preview &preview, const std::shared_ptr<PhotoLoad> &load) {
                     bool pushed = false;
                     if (preview.image.isNull()) {
                       platform::consoleLine(preview.error);
                     } else if (target) {
                       // An editor that cannot read the whole picture closes again: a copy made
                       // for it goes at once.
                       load->whenWholeFails([](const QString &file) { discardTemporaryCopy(QUrl::fromLocalFile(file)); });
                       auto *editor = new PhotoEditorMainViewController(preview, load);
                       // The editor keeps its photo in its history: a copy made for it is of no
                       // use once it has gone, and would otherwise stay until the next launch.
                       QObject::connect(editor, &QObject::destroyed,
                                        [copy = *file] { discardTemporaryCopy(QUrl::fromLocalFile(copy)); });
                       target->pushViewController(editor, true);
                       pushed = true;
                     }
                     if (opened) opened(pushed);
                   },
                   std::move(prepare));
}

bool isEditableMovie(const QString &path, QString *reason) {
  const auto refuse = [reason](const QString &why) {
    if (reason) *reason = why;
    return false;
  };
  if (!QImageReader::imageFormat(path).isEmpty()) return refuse(QStringLiteral("the file is a still picture"));
  const platform::media::AssetPtr movie = platform::media::Asset::load(path);
  if (!movie->isReadable()) {
    // The decoder's own words name the file by its path, which may be an internal copy: they go
    // to the console, the user reads a plain sentence.
    platform::consoleLine(movie->error());
    return refuse(QStringLiteral("the file is damaged or is not a movie"));
  }
  if (!movie->firstTrack(platform::media::MediaType::Video)) return refuse(QStringLiteral("the file has no pictures"));
  if (movie->duration() <= platform::media::Time::zero()) return refuse(QStringLiteral("the movie has no length"));
  return true;
}

namespace {

// Whether a regular file holds a picture the program reads, whatever its name says: a photo saved
// as ".jfif" or without an extension, say. A pipe or a device is never opened to find out.
bool isPictureFile(const QString &path) {
  return platform::files::notReadableReason(path).isEmpty() && !QImageReader::imageFormat(path).isEmpty();
}

}  // namespace

void showUnopenableMovie(platform::ui::ViewController *screen, const QString &reason) {
  if (!screen) return;
  const QString message = platform::localizedString("The movie cannot be opened: %1.").arg(reason);
  screen->presentMessage(platform::ui::makeOkAlert(platform::localizedString("Oops!"), message), true);
}

bool openFile(const QUrl &url, platform::ui::NavigationController *navigation, std::function<void(bool opened)> opened) {
  const auto answer = [&opened](bool result) {
    if (opened) opened(result);
    return result;
  };
  if (!navigation || !url.isLocalFile()) return answer(false);
  const QString path = url.toLocalFile();
  const QString extension = QFileInfo(url.path()).suffix().toLower();
  if (imageFileExtensions().contains(extension) || (!platform::photos::movieExtensions().contains(extension) && isPictureFile(path))) {
    openPhotoFile(path, navigation, std::move(opened));
    return true;
  }
  // Anything else is taken for a movie; one without pictures to play opens nothing, and the user
  // is told why rather than left wondering whether the choice was taken at all.
  QString reason;
  if (!isEditableMovie(path, &reason)) {
    platform::consoleLine(QStringLiteral("Cannot open the movie: ") + reason);
    showUnopenableMovie(navigation, reason);
    return answer(false);
  }
  const MovieEditorFactory &factory = movieEditorFactory();
  navigation->pushViewController(factory ? factory(url) : new VideoEditorMainViewController(url), true);
  return answer(true);
}

bool openTemporaryCopy(const QUrl &copy, platform::ui::NavigationController *navigation,
                       std::function<void(bool opened)> opened) {
  return openFile(copy, navigation, [copy, opened](bool result) {
    if (!result) discardTemporaryCopy(copy);
    if (opened) opened(result);
  });
}

bool openChosenFiles(const QList<QUrl> &urls, platform::ui::NavigationController *navigation,
                     std::function<void(bool opened)> opened) {
  if (urls.isEmpty()) {
    if (opened) opened(false);
    return false;
  }
  QStringList described;
  for (const QUrl &url : urls) described << url.toString();
  platform::consoleLine("assets files = [" + described.join(", ") + "]");
  const QUrl chosen = urls.first();
  const QString name = QFileInfo(chosen.toLocalFile()).fileName();
  if (navigation && chosen.isLocalFile() && imageFileExtensions().contains(QFileInfo(name).suffix().toLower())) {
    // A large picture takes a while to copy: that happens on the worker that then reads it. The
    // worker sets the copy before the outcome is told on the main thread.
    auto copy = std::make_shared<std::optional<QUrl>>();
    openPhotoFile(
        chosen.toLocalFile(), navigation,
        [copy, opened](bool result) {
          if (!result && *copy) discardTemporaryCopy(**copy);
          if (opened) opened(result);
        },
        [chosen, copy] {
          *copy = copyToTemporaryDirectory(chosen);
          return *copy ? (*copy)->toLocalFile() : QString();
        });
    return true;
  }
  if (!navigation || !chosen.isLocalFile()) {
    if (opened) opened(false);
    return false;
  }
  QPointer<platform::ui::NavigationController> target(navigation);
  copyInBackground(chosen, navigation->view(), navigation, [target, opened](const std::optional<QUrl> &copy) {
    if (!copy) {
      if (opened) opened(false);
      return;
    }
    openTemporaryCopy(*copy, target, opened);
  });
  return true;
}

void copyInBackground(const QUrl &url, QWidget *hudView, QObject *context,
                      std::function<void(const std::optional<QUrl> &copy)> done) {
  QPointer<platform::ui::ProgressHUD> hud = hudView ? platform::ui::ProgressHUD::showHUD(hudView, true) : nullptr;
  QPointer<QObject> receiver(context);
  const bool hadContext = context != nullptr;
  QThreadPool::globalInstance()->start([url, hud, receiver, hadContext, done = std::move(done)] {
    const std::optional<QUrl> copy = copyToTemporaryDirectory(url);
    platform::dispatch::async(nullptr, [copy, hud, receiver, hadContext, done] {
      if (hud) hud->hideHUD(true);
      if (hadContext && !receiver) {
        // The screen that asked has gone: nothing will open the copy.
        if (copy) discardTemporaryCopy(*copy);
        return;
      }
      if (done) done(copy);
    });
  });
}
