#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/media/Asset.h"
#include "platform/media/VideoComposition.h"

namespace platform::media {

// Writes an asset (a movie file or a composition) to a QuickTime movie: H.264 through libx264 and
// AAC, constant frame rate, even pixel sizes. With a video composition every frame is drawn by
// its handler at its render size and frame rate; without one the frames are written as stored
// and the source's display matrix is written back. The work runs on threads of its own; the
// completion is called once, on one of them, when the export has completed, failed or been
// cancelled. The movie is written into a new file beside the output path and renamed over it
// once complete: a failed or cancelled export leaves no file of its own and never touches a file
// that was at the output path before. An output that is the movie being read (by device and
// inode) or that exists but is not a regular file is refused.
class ExportSession {
 public:
  enum class Status { Waiting, Exporting, Completed, Failed, Cancelled };

  struct Quality {
    QString preset = QStringLiteral("medium");  // libx264 preset
    int crf = 18;                                // libx264 constant rate factor
    int audioBitRate = 192000;
  };
  static Quality defaultQuality() { return {}; }

  explicit ExportSession(AssetPtr asset);
  // Cancels a running export and waits for its threads (the completion still runs first).
  ~ExportSession();
  ExportSession(const ExportSession &) = delete;
  ExportSession &operator=(const ExportSession &) = delete;

  // Settings, read when the export starts.
  QString outputPath;
  // The part of the asset to write; an empty duration means the whole asset.
  TimeRange timeRange;
  VideoCompositionPtr videoComposition;
  Quality quality = defaultQuality();
  // Threads of the video decoder and of the encoder, each; 0 lets them take every core. The
  // frames are drawn on workers of their own either way. (For measuring tools.)
  int codecThreads = 0;

  const AssetPtr &asset() const { return asset_; }

  // Starts the export (once). A cancel that came before makes it end cancelled at once.
  void exportAsynchronously(std::function<void()> completion);
  // 0 ... 1, rising; 1 once completed.
  float progress() const { return progress_.load(); }
  Status status() const { return status_.load(); }
  QString error() const;
  // Stops the export as soon as possible; the outcome is Cancelled unless it had already ended.
  void cancelExport() { cancelled_.store(true); }

  // Frames encoded so far (for measuring tools).
  int framesWritten() const { return framesWritten_.load(); }

 private:
  void run(std::function<void()> completion);
  bool write(QString &error);

  AssetPtr asset_;
  std::atomic<float> progress_{0};
  std::atomic<Status> status_{Status::Waiting};
  std::atomic<bool> cancelled_{false};
  std::atomic<int> framesWritten_{0};
  mutable std::mutex mutex_;
  QString error_;
  std::thread worker_;
};

// The display matrix to write for a transform when the stored size changes (odd sizes rounded to
// even): the same turn, its translation fitted to the new size. The same transform when the size
// is unchanged.
Transform transformForSize(const Transform &transform, QSize oldSize, QSize newSize);

}  // namespace platform::media
