#pragma once

#include "video/VideoEditorCommonViewController.h"
#include "video/VideoRotate.h"

#include <memory>

// The rotate-and-mirror tool: turn left, turn right, mirror left-right and mirror top-bottom in
// the bottom bar. The player previews the result through the same composition Done exports.
// A mirror changes only what the composition reads for each frame; a quarter turn builds a new
// composition, since the picture's size follows the turn.
class VideoEditorRotateViewController : public VideoEditorCommonViewController {
  Q_OBJECT

 public:
  explicit VideoEditorRotateViewController(const QUrl &url, QObject *parent = nullptr);

  const std::shared_ptr<VideoRotate> filter;
  QPointer<platform::ui::BarButtonItem> rotateLeftItem;
  QPointer<platform::ui::BarButtonItem> rotateRightItem;
  QPointer<platform::ui::BarButtonItem> flipHorizontalItem;
  QPointer<platform::ui::BarButtonItem> flipVerticalItem;

  double BOTTOM_HEIGHT() const override { return 44; }
  QString navigationTitle() const override { return QStringLiteral("Rotate"); }
  void createBottomToolbar() override;
  void viewDidLayoutSubviews() override;
  platform::media::VideoCompositionPtr buildVideoComposition() override;

  void rotateLeft();
  void rotateRight();
  void flipHorizontal();
  void flipVertical();

 protected:
  bool settingsChanged() const override;

 private:
  void turned();
};
