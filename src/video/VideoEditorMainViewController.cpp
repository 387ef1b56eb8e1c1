#include "video/VideoEditorMainViewController.h"

#include "shell/Common.h"
#include "shell/DataManager.h"
#include "shell/EditorHubBars.h"
#include "shell/Spotlight.h"
#include "video/VideoEditorTools.h"
#include "video/VideoTitleView.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/media/FramePool.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/DocumentPicker.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Icons.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"


using platform::ui::BarButtonItem;
using platform::ui::setFrame;

VideoEditorMainViewController::VideoEditorMainViewController(const QUrl &url, QObject *parent)
    : VideoEditorCommonViewController(url, parent) {
  DataManager::instance().pushUndoFile(url);
}

VideoEditorMainViewController::~VideoEditorMainViewController() {
  if (coachMark_) coachMark_->delegate = nullptr;
  // The movie's frames and what its exports used go back to the system, not kept for the session.
  platform::media::giveBackFreeMemory();
}

void VideoEditorMainViewController::viewDidLoad() {
  VideoEditorCommonViewController::viewDidLoad();
  QPointer<VideoEditorMainViewController> self(this);
  showOnceLater(this, kHelpShownKey, [self] {
    if (self) self->showMiniatureHelp();
  });
}

void VideoEditorMainViewController::initNavigationBar() {
  VideoEditorCommonViewController::initNavigationBar();
  for (QPointer<BarButtonItem> *old : {&closeItem_, &undoItem, &shareItem_}) {
    if (*old) (*old)->deleteLater();
  }
  const EditorHubBarItems items = makeEditorHubBarItems(
      this, DataManager::instance().undoFileList.size() > 1,
      platform::localizedString("Your edits have not been saved. If you close the movie now, they are lost."));
  closeItem_ = items.close;
  undoItem = items.undo;
  shareItem_ = items.share;
  // The hub has no Cancel and no Done of its own.
  navigationItem()->setLeftBarButtonItems({items.close, items.undo});
  navigationItem()->setRightBarButtonItem(items.share);
  if (cancelItem) cancelItem->deleteLater();
  if (doneItem) doneItem->deleteLater();
}

void VideoEditorMainViewController::createBottomToolbar() {
  platform::ui::Toolbar *toolbar = createToolbar();
  toolbar->setObjectName(QStringLiteral("bottomToolbar"));
  toolbar->setParent(view());
  QPointer<VideoEditorMainViewController> self(this);
  auto tool = [self](const char *symbol, const char *tip, void (VideoEditorMainViewController::*action)()) {
    auto *item = BarButtonItem::withSymbol(symbol, BarButtonItem::Style::Done, [self, action] {
      if (self) (self->*action)();
    });
    item->setToolTip(platform::localizedString(tip));
    return item;
  };

  auto *button = makeMiniatureButton(this, [self] {
    if (self) self->editParvolens();
  });
  miniatureButton_ = button;

  toolbar->setItems({BarButtonItem::flexibleSpace(),
                     tool("wand.and.rays", "Colour look", &VideoEditorMainViewController::editFilter),
                     BarButtonItem::flexibleSpace(),
                     tool("crop", "Crop", &VideoEditorMainViewController::editCrop),
                     BarButtonItem::flexibleSpace(),
                     BarButtonItem::fixedSpace(20),
                     BarButtonItem::withCustomView(button),
                     BarButtonItem::fixedSpace(20),
                     BarButtonItem::flexibleSpace(),
                     tool("rotate.left", "Rotate and mirror", &VideoEditorMainViewController::editRotate),
                     BarButtonItem::flexibleSpace(),
                     tool("scissors", "Trim", &VideoEditorMainViewController::editTrim),
                     BarButtonItem::flexibleSpace()});
  toolbar->show();
  bottomToolbar = toolbar;
}

void VideoEditorMainViewController::viewDidLayoutSubviews() {
  VideoEditorCommonViewController::viewDidLayoutSubviews();
  if (!bottomToolbar) return;
  const QRectF b = view()->bounds();
  const double B = safeAreaInsets().bottom;
  setFrame(bottomToolbar, QRectF(0, b.height() - 44 - B, b.width(), 44));
}

void VideoEditorMainViewController::presentTool(VideoEditorCommonViewController *tool) {
  if (!tool) return;
  if (videoPlayer) videoPlayer->pause();
  // A seek on the title's bar that ends after this must not resume the movie behind the tool.
  isCurrentlyPlaying = false;
  auto *navigation = new platform::ui::NavigationController(tool);
  navigation->setModalPresentationStyle(platform::ui::ModalPresentationStyle::FullScreen);
  QPointer<VideoEditorMainViewController> self(this);
  tool->onCompleteVideoEdit = [self](const QUrl &url) {
    if (self) {
      self->addUndoAndReload(url);
    } else {
      platform::removeIfTemporary(url.toLocalFile());  // the hub has gone: nobody takes the movie
    }
  };
  tool_ = tool;
  present(navigation, true);
}

void VideoEditorMainViewController::editFilter() { presentTool(makeVideoFilterTool(videoURL)); }
void VideoEditorMainViewController::editCrop() { presentTool(makeVideoCropTool(videoURL)); }
void VideoEditorMainViewController::editParvolens() { presentTool(makeVideoParvolensTool(videoURL)); }
void VideoEditorMainViewController::editRotate() { presentTool(makeVideoRotateTool(videoURL)); }
void VideoEditorMainViewController::editTrim() { presentTool(makeVideoTrimTool(videoURL)); }

void VideoEditorMainViewController::addUndoAndReload(const QUrl &url) {
  if (closed_) {
    // A tool's movie that comes after the history was thrown away has no history to join, and
    // nobody else takes it: it goes with the rest.
    platform::removeIfTemporary(url.toLocalFile());
    return;
  }
  DataManager &store = DataManager::instance();
  const qsizetype before = store.undoFileList.size();
  store.pushUndoFile(url);
  if (store.undoFileList.size() != before + 1) {
    // Showing a movie the history does not hold would make the next undo skip a step; the
    // movie shown stays the last one of the history.
    platform::consoleLine(QStringLiteral("The edited movie could not be kept: ") + url.toString());
    showError(platform::localizedString(
        "The edited movie could not be kept: the temporary folder cannot be written."));
    return;
  }
  reloadVideo(url);
}

void VideoEditorMainViewController::reloadVideo(const QUrl &url) {
  videoURL = url;
  if (videoPlayer) videoPlayer->replaceAsset(videoAsset());
  initNavigationBar();
  viewDidLayoutSubviews();
}

void VideoEditorMainViewController::undo() {
  DataManager &store = DataManager::instance();
  if (store.undoFileList.size() > 1 &&
      !std::holds_alternative<QUrl>(store.stateAt(store.undoFileList.size() - 2))) {
    // The movie to go back to is gone (moved, deleted, or its drive removed). Undoing now would
    // delete the movie shown and leave a history that holds neither: everything stays as it is.
    platform::consoleLine(QStringLiteral("The previous step cannot be restored: its file could not be read: ") +
                          store.undoFileList[store.undoFileList.size() - 2]);
    showError(platform::localizedString("The previous step cannot be restored: its file could not be read."));
    return;
  }
  const UndoState state = store.popUndoFile();
  if (const auto *url = std::get_if<QUrl>(&state)) {
    reloadVideo(*url);
  } else {
    initNavigationBar();
  }
}

void VideoEditorMainViewController::close() {
  closed_ = true;
  PDVideoPlayer::terminateAllVideoPlayers();
  DataManager::instance().clearUndoFiles(false);
  if (auto *navigation = navigationController()) navigation->popToRootViewController(true);
}

void VideoEditorMainViewController::share() {
  if (videoPlayer) videoPlayer->pause();
  // Nor behind the save dialog.
  isCurrentlyPlaying = false;
  auto *picker = new platform::ui::DocumentPickerViewController(
      QList<QUrl>{videoURL}, platform::ui::DocumentPickerViewController::Mode::ExportToService);
  QPointer<VideoEditorMainViewController> self(this);
  const QString entry = videoURL.toLocalFile();
  picker->onPick = [self, entry](const QList<QUrl> &) {
    if (self) self->savedEntry_ = entry;
  };
  present(picker, true);
}

void VideoEditorMainViewController::showError(const QString &message) {
  // Undo run again while the alert still shows finds the same movie gone: one alert is enough.
  const auto *shown = qobject_cast<platform::ui::AlertController *>(screenInFront());
  if (shown && shown->message() == message) return;
  presentMessage(platform::ui::makeOkAlert(platform::localizedString("Oops!"), message), true);
}

bool VideoEditorMainViewController::hasUnsavedChanges() const {
  // The first entry is the movie as it was opened; it needs no saving.
  const QStringList &history = DataManager::instance().undoFileList;
  return history.size() > 1 && history.last() != savedEntry_;
}

QRectF VideoEditorMainViewController::miniatureHelpRect() {
  const double w = view()->width();
  const QRectF inToolbar(w / 2 - 22, 0, 44, 44);
  const QPointF topLeft = bottomToolbar->mapTo(view(), inToolbar.topLeft().toPoint());
  return QRectF(topLeft, inToolbar.size());
}

void VideoEditorMainViewController::showMiniatureHelp() {
  if (!miniatureButton_ || !bottomToolbar) return;
  coachMark_ = showMiniatureCoachMark(view(), miniatureHelpRect(), this);
}

void VideoEditorMainViewController::spotlightViewWillCleanup(SpotlightView *spotlightView, int) {
  if (spotlightView == coachMark_) coachMark_ = nullptr;
}
