#include "import/FileImport.h"

#include "effects/PhotoEditorMainViewController.h"
#include "effects/PhotoLoad.h"
#include "effects/PhotoScreenSupport.h"
#include "video/VideoEditorMainViewController.h"
#include "platform/media/Asset.h"
#include "platform/image/Image.h"
#include "platform/system/Files.h"
#include "platform/system/System.h"
#include "platform/ui/NavigationController.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>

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

std::optional<QUrl> copyToTemporaryDirectory(const QUrl &url) {
  if (!url.isLocalFile()) return std::nullopt;
  const QString source = url.toLocalFile();
  const QString name = QFileInfo(source).fileName();
  if (name.isEmpty() || name == "." || name == "..") return std::nullopt;
  // Only a regular file is copied: reading a pipe or a device would block or never end.
  if (!platform::files::notReadableReason(source).isEmpty()) return std::nullopt;
  const QString destination = QDir(platform::temporaryDirectory()).filePath(name);
  // Opening the copy itself again must not delete it before copying.
  const QString canonicalSource = QFileInfo(source).canonicalFilePath();
  if (!canonicalSource.isEmpty() && canonicalSource == QFileInfo(destination).canonicalFilePath()) {
    return QUrl::fromLocalFile(destination);
  }
  if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink()) QFile::remove(destination);
  if (!QFile::copy(source, destination)) return std::nullopt;
  // The copy is ours to change and delete, whatever the user's file allowed.
  QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return QUrl::fromLocalFile(destination);
}

void openPhotoFile(const QString &path, platform::ui::NavigationController *navigation,
                   std::function<void(bool opened)> opened, std::function<bool()> prepare) {
  QPointer<platform::ui::NavigationController> target(navigation);
  auto busy = std::make_shared<photo_screen::BusyCursor>();
  PhotoLoad::start(path, photo_screen::previewShortSide(),
                   [target, busy, opened](const PhotoLoad::Preview &preview, const std::shared_ptr<PhotoLoad> &load) {
                     bool pushed = false;
                     if (preview.image.isNull()) {
                       platform::consoleLine(preview.error);
                     } else if (target) {
                       target->pushViewController(new PhotoEditorMainViewController(preview, load), true);
                       pushed = true;
                     }
                     if (opened) opened(pushed);
                   },
                   std::move(prepare));
}

bool openFile(const QUrl &url, platform::ui::NavigationController *navigation, std::function<void(bool opened)> opened) {
  const auto answer = [&opened](bool result) {
    if (opened) opened(result);
    return result;
  };
  if (!navigation || !url.isLocalFile()) return answer(false);
  const QString extension = QFileInfo(url.path()).suffix().toLower();
  if (imageFileExtensions().contains(extension)) {
    openPhotoFile(url.toLocalFile(), navigation, std::move(opened));
    return true;
  }
  // Anything else is taken for a movie; one without pictures to play opens nothing, and neither
  // does a still picture under another name (the decoder would read it as a one-frame movie).
  if (!QImageReader::imageFormat(url.toLocalFile()).isEmpty()) return answer(false);
  const platform::media::AssetPtr movie = platform::media::Asset::load(url.toLocalFile());
  if (!movie->isReadable() || !movie->firstTrack(platform::media::MediaType::Video) ||
      movie->duration() <= platform::media::Time::zero()) {
    platform::consoleLine(QStringLiteral("Cannot open the movie: ") + movie->error());
    return answer(false);
  }
  const MovieEditorFactory &factory = movieEditorFactory();
  navigation->pushViewController(factory ? factory(url) : new VideoEditorMainViewController(url), true);
  return answer(true);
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
  const auto forget = [chosen, opened](const QString &copyPath) {
    return [copyPath, chosen, opened](bool result) {
      // A copy nothing opened is not kept (unless the chosen file was that copy itself).
      if (!result && QFileInfo(copyPath).canonicalFilePath() != QFileInfo(chosen.toLocalFile()).canonicalFilePath()) {
        QFile::remove(copyPath);
      }
      if (opened) opened(result);
    };
  };
  const QString name = QFileInfo(chosen.toLocalFile()).fileName();
  if (navigation && chosen.isLocalFile() && imageFileExtensions().contains(QFileInfo(name).suffix().toLower())) {
    // A large picture takes a while to copy: that happens on the worker that then reads it.
    const QString copyPath = QDir(platform::temporaryDirectory()).filePath(name);
    openPhotoFile(copyPath, navigation, forget(copyPath), [chosen, copyPath] {
      const std::optional<QUrl> copy = copyToTemporaryDirectory(chosen);
      return copy && copy->toLocalFile() == copyPath;
    });
    return true;
  }
  const std::optional<QUrl> copy = copyToTemporaryDirectory(chosen);
  if (!copy) {
    if (opened) opened(false);
    return false;
  }
  return openFile(*copy, navigation, forget(copy->toLocalFile()));
}
