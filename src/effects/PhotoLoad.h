#pragma once
// Reading a photo file for the editor without holding up the window. A worker thread reads a
// screen-size version of the picture first (a JPEG decoded at a reduced scale), then the whole
// picture; each is turned upright and flattened there, as the editor works on it, and handed to
// the main thread. The screen can show the first one at once while the second is still being
// read.

#include "platform/image/Image.h"

#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>

class PhotoLoad : public std::enable_shared_from_this<PhotoLoad> {
 public:
  // What arrives first: the screen-size picture, or an error when the file cannot be read.
  struct Preview {
    platform::Image image;  // upright and flattened; null when the file cannot be read
    QSizeF wholeSize;       // the whole picture's size in points, upright
    bool whole = false;     // image already is the whole picture: nothing more follows
    QString error;
  };
  // Receives the load itself too, to hand on to whoever waits for the whole picture.
  using PreviewHandler = std::function<void(const Preview &preview, const std::shared_ptr<PhotoLoad> &load)>;
  // The whole picture (upright and flattened), or a null picture and the reason it could not be
  // read.
  using WholeHandler = std::function<void(const platform::Image &whole, const QString &error)>;

  // Starts reading path. onPreview runs once on the main thread; unless the preview was the whole
  // picture (or nothing), the whole picture follows for whoever has called whenWhole by then. The
  // load keeps itself until its preview has been handed over (or it is cancelled).
  // previewShortSide is the shorter side, in pixels, the first picture needs at least.
  // prepare, when given, runs on the worker before anything is read and gives the file to read in
  // place of path (such as a copy it makes); when it gives an empty string, the preview comes
  // without a picture.
  static std::shared_ptr<PhotoLoad> start(const QString &path, int previewShortSide, PreviewHandler onPreview,
                                          std::function<QString()> prepare = {});

  ~PhotoLoad();
  PhotoLoad(const PhotoLoad &) = delete;
  PhotoLoad &operator=(const PhotoLoad &) = delete;

  // Hands the whole picture to fn on the main thread, from the event loop: when it arrives, or
  // soon when it already has. Replaces an earlier handler.
  void whenWhole(WholeHandler fn);
  // Nothing more is delivered; the worker skips the whole picture when it has not begun it.
  void cancel();
  // Runs fn on the main thread, with the file that was read, if the whole picture turns out
  // unreadable: at once when it already has, else when that is known (also after cancel, as long
  // as the load lives).
  void whenWholeFails(std::function<void(const QString &file)> fn);

  // Reads the whole picture on the worker in place of the file (for tests: a failure or a slow
  // read). Empty restores reading the file.
  using WholeReader = std::function<platform::Image(const QString &path, QString *error)>;
  static void setWholeReaderForTesting(WholeReader reader);

 private:
  struct Shared;
  PhotoLoad() = default;
  void deliverPreview(const Preview &preview);
  void deliverWhole(const platform::Image &whole, const QString &error, const QString &file);
  // Gives the whole picture to the handler once both are there.
  void handOverWhole();

  std::shared_ptr<Shared> shared_;
  PreviewHandler onPreview_;
  std::shared_ptr<PhotoLoad> selfUntilPreview_;
  WholeHandler onWhole_;
  std::function<void(const QString &file)> onWholeFailed_;
  QString unreadableFile_;  // the file whose whole picture could not be read
  bool wholeArrived_ = false;
  bool cancelled_ = false;
  platform::Image whole_;
  QString wholeError_;
};
