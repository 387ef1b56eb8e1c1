#pragma once

#include "platform/image/Image.h"

#include <QSizeF>
#include <QStringList>
#include <QUrl>

#include <QHash>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// A state of the undo history as the editors hand it over and get it back: a picture, a movie
// file, or nothing.
using UndoState = std::variant<std::monostate, platform::Image, QUrl>;

// The process-wide undo store of the photo and the video editor. It keeps the editing history as
// an ordered list of file paths: photo states are JPEG snapshots the store writes into the
// temporary folder, movie states are movie files handed to it. The last entry is the state shown,
// the first the state the editor was opened with. Used on the main thread only.
//
// A pushed picture enters the list at once and is kept in memory; its snapshot file is encoded
// and written by a worker thread. Anything that reads or deletes a snapshot waits for its write
// first, so no one ever sees half a file. A write that fails takes its entry out of the list again
// (on the main thread, the next time it runs its events or waits for the writes) and calls
// onSnapshotLost, just as a push refused at once leaves the list as it was. The last few picture
// states stay decoded in memory, so that undo needs no decoding.
namespace platform::dispatch {
class SerialQueue;
}

class DataManager {
 public:
  ~DataManager();
  enum class ImageSizeType { original = 0, small = 1, large = 2 };
  static std::optional<ImageSizeType> imageSizeTypeFromRaw(int raw);

  static DataManager &instance();
  static bool hasInstance();

  QStringList undoFileList;

  void pushUndoFile(const UndoState &value);
  UndoState popUndoFile();
  UndoState currentUndoFile() const;
  void clearUndoFiles(bool removeAllTemporaryFiles);

  // The state of the entry at index: from memory when it is kept there, otherwise read from its
  // file (once its write has ended) and kept. Nothing for an index outside the list.
  UndoState stateAt(qsizetype index);
  // The complete snapshot file of a picture state that shares image's pixels, waiting for its
  // write to end; empty when no such state is in the list or its file could not be written.
  QString completedSnapshotFile(const platform::Image &image);
  // Waits until every snapshot file has been written, then takes the entries whose write failed
  // out of the list (calling onSnapshotLost).
  void waitForWrites();
  // Called on the main thread when snapshots could not be written and their entries have left
  // the list.
  std::function<void()> onSnapshotLost;
  // How many of the last picture states are kept decoded in memory.
  static constexpr int kStatesKeptInMemory = 3;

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
  DataManager();
  static UndoState readEntry(const QString &path);
  struct Writes;
  // Waits until the snapshot at path is written (or failed); at once for any other file.
  void waitForWrite(const QString &path) const;
  // Deletes a file of the history: at once, or, while its snapshot is still being written, as
  // soon as the write ends.
  void discardFile(const QString &path);
  // Takes the entries whose write failed out of the list.
  void settleWrites();
  void keepRecentInMemory();

  std::shared_ptr<Writes> writes_;
  // The worker that writes the snapshots; declared after writes_, so that it has stopped before
  // anything else of the store goes.
  std::unique_ptr<platform::dispatch::SerialQueue> writer_;
  QHash<QString, platform::Image> memory_;
};
