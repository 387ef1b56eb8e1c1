#pragma once

#include <QObject>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/media/ExportSession.h"

// One export of a movie (a tool's target asset, often a composition) with an optional video
// composition, to a new QuickTime movie "<yyyyMMddHHmmss>.MOV" in the temporary folder. Reports
// progress every 0.1 s and ends with exactly one of: completion with the written file, failure,
// or cancellation. A failed or cancelled export leaves no file. Main thread only; the closures are
// called on the main thread.
class PDVideoExporter : public QObject {
  Q_OBJECT
 public:
  // asset must not be null (a programming error).
  explicit PDVideoExporter(platform::media::AssetPtr asset, QObject *parent = nullptr);
  ~PDVideoExporter() override;

  platform::media::AssetPtr videoAsset;
  // The running export; cleared when it has finished.
  std::shared_ptr<platform::media::ExportSession> exportSession;
  // Applied to the export when set (the owner sets it right after creation).
  platform::media::VideoCompositionPtr videoCompostion;
  // Length of the exported range: the whole asset.
  platform::media::Time duration;
  std::function<void(float)> progressBlock;
  // The owner asked for cancellation; set before the export starts, the export ends cancelled
  // without writing anything.
  bool cancelRequsted = false;
  // Why the export failed, once it has ended in failure (for the owner to tell the user).
  QString error;

  // Starts the export (once per exporter). `export` is a keyword of C++, hence the underscore.
  void export_(std::function<void(const QUrl &)> completion, std::function<void()> failure,
               std::function<void(float)> progress, std::function<void()> cancelled);
  // Reports the running export's progress and polls again 0.1 s later, until it has finished.
  void pollProgress();
  // A fresh name in the temporary folder on every read, reserved as it is chosen: the empty
  // file is made at once, so exports started within the same second never share a name. The
  // reader owns that file.
  QUrl outputURL() const;
  // Convenience for owners: cancelRequsted and the running export's cancel in one step.
  void cancel();

 private:
  void finish(std::function<void(const QUrl &)> completion, std::function<void()> failure,
              std::function<void()> cancelled);
  void removeReservedFile();
  QUrl writtenURL_;
  // Set on the export's thread when it ends: 1 completed, -1 otherwise, 0 still running.
  std::shared_ptr<std::atomic<int>> outcome_ = std::make_shared<std::atomic<int>>(0);
  bool started_ = false;
};
