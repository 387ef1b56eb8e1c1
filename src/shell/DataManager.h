#pragma once

#include "platform/image/Image.h"

#include <QSizeF>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <variant>

// A state of the undo history as the editors hand it over and get it back: a picture, a movie
// file, or nothing.
using UndoState = std::variant<std::monostate, platform::Image, QUrl>;

// The process-wide undo store of the photo and the video editor. It keeps the editing history as
// an ordered list of file paths: photo states are JPEG snapshots the store writes into the
// temporary folder, movie states are movie files handed to it. The last entry is the state shown,
// the first the state the editor was opened with. Used on the main thread only.
class DataManager {
 public:
  enum class ImageSizeType { original = 0, small = 1, large = 2 };
  static std::optional<ImageSizeType> imageSizeTypeFromRaw(int raw);

  static DataManager &instance();
  static bool hasInstance();

  QStringList undoFileList;

  void pushUndoFile(const UndoState &value);
  UndoState popUndoFile();
  UndoState currentUndoFile() const;
  void clearUndoFiles(bool removeAllTemporaryFiles);

  // The path of name in the temporary folder, with anything already there deleted. Names that
  // could point outside the folder (empty, ".", "..", or holding a "/") are refused with an
  // empty result.
  static QString temporaryFilePath(const QString &name);
  // Deletes every entry of the temporary folder, printing "removing temp file = <name>" for each.
  static void removeTemporaryFiles();

  static QSizeF getOptimalImageSize(QSizeF size, int sizeType, bool shouldLimitOriginalSize);
  static platform::Image resizeImage(const platform::Image &image, int sizeType, double scale,
                                     bool shouldLimitOriginalSize);

 private:
  DataManager() = default;
  static UndoState readEntry(const QString &path);
};
