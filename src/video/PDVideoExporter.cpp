#include "video/PDVideoExporter.h"

#include <QFile>
#include <QPointer>

#include "platform/dispatch/Dispatch.h"
#include "platform/system/System.h"
#include "video/VideoEditorSession.h"

using platform::media::ExportSession;

PDVideoExporter::PDVideoExporter(platform::media::AssetPtr asset, QObject *parent)
    : QObject(parent), videoAsset(std::move(asset)) {
  if (!videoAsset) qFatal("PDVideoExporter needs an asset");
  duration = videoAsset->duration();
}

PDVideoExporter::~PDVideoExporter() {
  // A running export is cancelled and waited for (letting the session go joins its thread); the
  // reserved file goes unless the movie was complete before the cancel came.
  if (std::shared_ptr<ExportSession> session = std::move(exportSession)) {
    session->cancelExport();
    const bool last = session.use_count() == 1;
    session.reset();
    if (last && outcome_->load() != 1) removeReservedFile();
  }
}

void PDVideoExporter::removeReservedFile() {
  if (!writtenURL_.isEmpty()) QFile::remove(writtenURL_.toLocalFile());
}

QUrl PDVideoExporter::outputURL() const {
  return QUrl::fromLocalFile(VideoEditorSession::getInstance()->reserveRandomFilePath(QStringLiteral("MOV")));
}

void PDVideoExporter::cancel() {
  cancelRequsted = true;
  if (exportSession) exportSession->cancelExport();
}

void PDVideoExporter::export_(std::function<void(const QUrl &)> completion, std::function<void()> failure,
                              std::function<void(float)> progress, std::function<void()> cancelled) {
  if (started_) return;
  started_ = true;
  progressBlock = std::move(progress);
  if (cancelRequsted) {
    // Cancelled before it began: nothing is written.
    QPointer<PDVideoExporter> self(this);
    platform::dispatch::async(this, [self, cancelled] {
      if (self && self->progressBlock) self->progressBlock(1.0f);
      if (cancelled) cancelled();
    });
    return;
  }
  // The name is taken once, and reserved as it is chosen (the empty file is made at once): the
  // completion reports this very file, and no export started meanwhile can choose it.
  writtenURL_ = outputURL();

  auto session = std::make_shared<ExportSession>(videoAsset);
  session->outputPath = writtenURL_.toLocalFile();
  session->timeRange = platform::media::TimeRange{platform::media::Time::zero(), duration};
  session->videoComposition = videoCompostion;
  exportSession = session;

  pollProgress();

  QPointer<PDVideoExporter> self(this);
  session->exportAsynchronously([self, completion, failure, cancelled, outcome = outcome_, raw = session.get()] {
    // The session is alive while its completion runs; its outcome is kept for the destructor.
    outcome->store(raw->status() == ExportSession::Status::Completed ? 1 : -1);
    // On the export's own thread: the rest happens on the main queue.
    platform::dispatch::async(self.data(), [self, completion, failure, cancelled] {
      if (self) self->finish(completion, failure, cancelled);
    });
  });
}

void PDVideoExporter::pollProgress() {
  if (!exportSession) return;
  // Below 1 while running: the single 1.0 comes with the outcome.
  if (progressBlock) progressBlock(std::min(exportSession->progress(), 0.99f));
  QPointer<PDVideoExporter> self(this);
  platform::dispatch::asyncAfter(0.1, this, [self] {
    if (self) self->pollProgress();
  });
}

void PDVideoExporter::finish(std::function<void(const QUrl &)> completion, std::function<void()> failure,
                             std::function<void()> cancelled) {
  std::shared_ptr<ExportSession> session = std::move(exportSession);
  exportSession.reset();  // stops the polling
  if (!session) return;
  const ExportSession::Status status = session->status();
  const QString why = session->error();
  session.reset();  // the export's threads have ended

  QPointer<PDVideoExporter> self(this);
  if (progressBlock) progressBlock(1.0f);
  if (!self) return;
  // The outcome is the export's own: a finished file is kept even when a cancel came too late,
  // and a failure is never reported as success.
  switch (status) {
    case ExportSession::Status::Completed:
      if (completion) completion(writtenURL_);
      break;
    case ExportSession::Status::Cancelled:
      removeReservedFile();
      if (cancelled) cancelled();
      break;
    default:
      removeReservedFile();
      platform::consoleLine(QStringLiteral("error = Optional(%1)").arg(why));
      error = why;
      if (failure) failure();
      break;
  }
}
