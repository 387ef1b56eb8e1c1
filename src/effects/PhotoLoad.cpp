#include "effects/PhotoLoad.h"

#include "shell/Common.h"
#include "platform/dispatch/Dispatch.h"

#include <QFileInfo>
#include <QThreadPool>

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

namespace {

std::mutex &readerMutex() {
  static std::mutex mutex;
  return mutex;
}

PhotoLoad::WholeReader &wholeReader() {
  static PhotoLoad::WholeReader reader;
  return reader;
}

QString outOfMemory(const QString &path) {
  return QStringLiteral("The picture \"%1\" could not be read: there is not enough memory")
      .arg(QFileInfo(path).fileName());
}

// The picture as the editor works on it; null when memory for the new pixels runs out.
platform::Image forEditing(const platform::Image &image) {
  if (image.isNull()) return image;
  return editorImage(image);
}

}  // namespace

// What the worker and the main thread share.
struct PhotoLoad::Shared {
  std::atomic<bool> cancelled{false};
};

PhotoLoad::~PhotoLoad() { shared_->cancelled = true; }

void PhotoLoad::setWholeReaderForTesting(WholeReader reader) {
  std::lock_guard lock(readerMutex());
  wholeReader() = std::move(reader);
}

std::shared_ptr<PhotoLoad> PhotoLoad::start(const QString &path, int previewShortSide, PreviewHandler onPreview,
                                            std::function<QString()> prepare) {
  std::shared_ptr<PhotoLoad> load(new PhotoLoad);
  load->shared_ = std::make_shared<Shared>();
  load->onPreview_ = std::move(onPreview);
  load->selfUntilPreview_ = load;
  WholeReader reader;
  {
    std::lock_guard lock(readerMutex());
    reader = wholeReader();
  }
  std::weak_ptr<PhotoLoad> weak = load;
  std::shared_ptr<Shared> shared = load->shared_;
  // The whole picture is read beside the screen-size one, on a second worker, when the first is
  // reduced: it is there far sooner than after it.
  const auto readWhole = [weak, shared, reader](const QString &file) {
    if (shared->cancelled) return;
    platform::Image whole;
    QString error;
    try {
      whole = forEditing(reader ? reader(file, &error) : platform::Image::fromFile(file, &error));
    } catch (const std::bad_alloc &) {
      whole = {};
    }
    if (whole.isNull() && error.isEmpty()) error = outOfMemory(file);
    platform::dispatch::async(nullptr, [weak, whole, error, file] {
      if (const std::shared_ptr<PhotoLoad> load = weak.lock()) load->deliverWhole(whole, error, file);
    });
  };
  QThreadPool::globalInstance()->start([weak, path, previewShortSide, readWhole, prepare] {
    Preview preview;
    const auto deliver = [&weak, &preview] {
      platform::dispatch::async(nullptr, [weak, preview] {
        if (const std::shared_ptr<PhotoLoad> load = weak.lock()) load->deliverPreview(preview);
      });
    };
    const QString file = prepare ? prepare() : path;
    if (file.isEmpty()) {
      preview.error = QStringLiteral("The picture \"%1\" could not be prepared for reading").arg(QFileInfo(path).fileName());
      deliver();
      return;
    }
    // A reduced first reading: the whole picture is read beside it, from the moment the header
    // (read once, by the first reading) tells that the first one is reduced.
    const auto readWholeIfReduced = [readWhole, file](int reduction) {
      if (reduction > 1) QThreadPool::globalInstance()->start([readWhole, file] { readWhole(file); });
    };
    try {
      QSize wholePixels;
      const platform::Image first =
          platform::Image::previewFromFile(file, previewShortSide, &wholePixels, &preview.error, readWholeIfReduced);
      if (!first.isNull()) {
        preview.whole = first.pixelSize() == wholePixels;
        QSizeF size(wholePixels);
        if (platform::orientationSwapsSides(first.orientation())) size.transpose();
        preview.wholeSize = size / first.scale();
        preview.image = forEditing(first);
        if (preview.image.isNull()) preview.error = outOfMemory(file);
      }
    } catch (const std::bad_alloc &) {
      preview.image = {};
      preview.error = outOfMemory(file);
    }
    deliver();
  });
  return load;
}

void PhotoLoad::deliverPreview(const Preview &preview) {
  // From here on the load lives as long as someone waiting for the whole picture holds it.
  const std::shared_ptr<PhotoLoad> keep = std::move(selfUntilPreview_);
  selfUntilPreview_ = {};
  if (cancelled_ || !onPreview_) return;
  const PreviewHandler handler = std::move(onPreview_);
  onPreview_ = {};
  handler(preview, keep);
}

void PhotoLoad::deliverWhole(const platform::Image &whole, const QString &error, const QString &file) {
  if (whole.isNull()) {
    unreadableFile_ = file;
    if (onWholeFailed_) std::exchange(onWholeFailed_, {})(file);
  }
  if (cancelled_) return;
  wholeArrived_ = true;
  whole_ = whole;
  wholeError_ = error;
  handOverWhole();
}

void PhotoLoad::whenWhole(WholeHandler fn) {
  if (cancelled_) return;
  onWhole_ = std::move(fn);
  if (!wholeArrived_) return;
  // Never from inside the caller (which may be a screen still being built): from the event loop.
  std::weak_ptr<PhotoLoad> weak = shared_from_this();
  platform::dispatch::async(nullptr, [weak] {
    if (const std::shared_ptr<PhotoLoad> load = weak.lock()) load->handOverWhole();
  });
}

void PhotoLoad::handOverWhole() {
  if (cancelled_ || !wholeArrived_ || !onWhole_) return;
  const std::shared_ptr<PhotoLoad> keep = shared_from_this();
  const WholeHandler fn = std::move(onWhole_);
  onWhole_ = {};
  // Handed over once; the load keeps no copy of the picture.
  const platform::Image whole = std::move(whole_);
  whole_ = {};
  cancelled_ = true;
  fn(whole, wholeError_);
}

void PhotoLoad::whenWholeFails(std::function<void(const QString &file)> fn) {
  if (unreadableFile_.isEmpty()) onWholeFailed_ = std::move(fn);
  else fn(unreadableFile_);
}

void PhotoLoad::cancel() {
  // Once nothing waits, the load may go when this call returns.
  const std::shared_ptr<PhotoLoad> drop = std::move(selfUntilPreview_);
  cancelled_ = true;
  shared_->cancelled = true;
  onPreview_ = {};
  onWhole_ = {};
  whole_ = {};
}
