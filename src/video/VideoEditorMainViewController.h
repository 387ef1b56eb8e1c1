#pragma once

#include "shell/SpotlightView.h"
#include "video/VideoEditorCommonViewController.h"

#include <QPointer>

class QAbstractButton;

// The video editor's central screen: it plays the current movie and offers five tools in its
// bottom bar (colour look, crop, miniature effect, rotate and mirror, trim), undo of the last
// step, saving the current movie where the user chooses, and closing. Every tool result is a new
// movie file that becomes a new entry of the undo store and replaces the movie in the player;
// undo goes back one entry; closing stops every player and throws the history away. The first
// time a video hub opens, a coach mark points at the miniature button.
class VideoEditorMainViewController : public VideoEditorCommonViewController, public SpotlightViewDelegate {
  Q_OBJECT

 public:
  // The setting that records that the coach mark has been shown.
  static constexpr const char *kHelpShownKey = "add_video_miniature_help_shown";

  // The movie becomes the first entry of the undo store; it should be a copy in the temporary
  // folder (closing deletes the history's files there, and only there).
  explicit VideoEditorMainViewController(const QUrl &url, QObject *parent = nullptr);
  ~VideoEditorMainViewController() override;

  double BOTTOM_HEIGHT() const override { return 44; }
  QString navigationTitle() const override { return QStringLiteral("Edit"); }

  void viewDidLoad() override;
  void initNavigationBar() override;
  void createBottomToolbar() override;
  void viewDidLayoutSubviews() override;

  // Actions.
  void close();
  void undo();
  void share();
  void editFilter();
  void editCrop();
  void editParvolens();
  void editRotate();
  void editTrim();

  QPointer<platform::ui::BarButtonItem> undoItem;
  QAbstractButton *miniatureButton() const { return miniatureButton_; }
  // The tool screen presented last (null once it is gone).
  VideoEditorCommonViewController *presentedTool() const { return tool_; }

  void spotlightViewWillCleanup(SpotlightView *spotlightView, int index) override;

  // A tool's result: a new entry of the history, shown paused.
  void addUndoAndReload(const QUrl &url);

  // An edited movie that was never saved (closing the window asks first).
  bool hasUnsavedChanges() const override;

 private:
  void showMiniatureHelp();
  QRectF miniatureHelpRect();
  void reloadVideo(const QUrl &url);
  void presentTool(VideoEditorCommonViewController *tool);
  // An "Oops!" alert over the screen in front; the same message already shown is not told again.
  void showError(const QString &message);

  QPointer<QAbstractButton> miniatureButton_;
  QPointer<platform::ui::BarButtonItem> closeItem_;
  QPointer<platform::ui::BarButtonItem> shareItem_;
  QPointer<VideoEditorCommonViewController> tool_;
  QPointer<SpotlightView> coachMark_;
  // The history entry last saved through the save dialog.
  QString savedEntry_;
  // Set by close(): the history has been thrown away and takes no more results.
  bool closed_ = false;
};
