/*
 * Builds the rotate tool's bottom bar and routes its four buttons to handlers that change the
 * shared VideoRotate filter. A quarter turn gives the player a new composition and lays the screen
 * out again, while a mirror only asks the player to redraw with the changed filter; both restart
 * playback. Every handler does nothing until the player exists. settingsChanged compares the
 * filter's state with a default State, and makeVideoRotateTool is the hub's maker for this screen.
 */
#include "video/VideoEditorRotateViewController.h"

#include "video/VideoEditorTools.h"

#include "video/VideoCrop.h"
#include "video/VideoToolPlayback.h"

#include "platform/system/System.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Icons.h"
#include "platform/ui/Toolbar.h"

using platform::ui::BarButtonItem;

VideoEditorRotateViewController::VideoEditorRotateViewController(const QUrl &url, QObject *parent)
    : VideoEditorCommonViewController(url, parent), filter(std::make_shared<VideoRotate>()) {}

void VideoEditorRotateViewController::createBottomToolbar() {
  auto *toolbar = createToolbar();
  toolbar->setObjectName(QStringLiteral("bottomToolbar"));
  // Each button holds only a guarded pointer: a tap that arrives after the controller is destroyed
  // finds self null and calls nothing.
  QPointer<VideoEditorRotateViewController> self(this);
  const auto action = [self](void (VideoEditorRotateViewController::*member)()) {
    return [self, member] {
      if (self) (self.data()->*member)();
    };
  };
  rotateLeftItem = BarButtonItem::withSymbol(QStringLiteral("rotate.left"), BarButtonItem::Style::Done,
                                             action(&VideoEditorRotateViewController::rotateLeft));
  rotateLeftItem->setToolTip(platform::localizedString("Turn Left"));
  rotateRightItem = BarButtonItem::withSymbol(QStringLiteral("rotate.right"), BarButtonItem::Style::Done,
                                              action(&VideoEditorRotateViewController::rotateRight));
  rotateRightItem->setToolTip(platform::localizedString("Turn Right"));
  // The trapezoid symbol is used only where the platform has it; otherwise flip.horizontal stands
  // in.
  const QString mirror = platform::ui::hasSymbol(QStringLiteral("trapezoid.and.line.vertical"))
                             ? QStringLiteral("trapezoid.and.line.vertical")
                             : QStringLiteral("flip.horizontal");
  flipHorizontalItem = BarButtonItem::withSymbol(mirror, BarButtonItem::Style::Done,
                                                 action(&VideoEditorRotateViewController::flipHorizontal));
  flipHorizontalItem->setToolTip(platform::localizedString("Mirror Left to Right"));
  flipVerticalItem = BarButtonItem::withImage(verticalFlipIcon(), BarButtonItem::Style::Done,
                                              action(&VideoEditorRotateViewController::flipVertical));
  flipVerticalItem->setToolTip(platform::localizedString("Mirror Top to Bottom"));
  // Five flexible spaces put a gap before, between and after the four buttons.
  toolbar->setItems({BarButtonItem::flexibleSpace(), rotateLeftItem, BarButtonItem::flexibleSpace(), rotateRightItem,
                     BarButtonItem::flexibleSpace(), flipHorizontalItem, BarButtonItem::flexibleSpace(),
                     flipVerticalItem, BarButtonItem::flexibleSpace()});
  toolbar->setParent(view());
  toolbar->show();
  // Stored last, so layout, which returns while bottomToolbar is null, places the bar only once it
  // is complete.
  bottomToolbar = toolbar;
}

void VideoEditorRotateViewController::viewDidLayoutSubviews() {
  VideoEditorCommonViewController::viewDidLayoutSubviews();
  // Layout can run before createBottomToolbar, and then there is no bar to place.
  if (!bottomToolbar) return;
  const QRectF b = view()->bounds();
  // The bar is 44 high, like BOTTOM_HEIGHT, and sits above the bottom safe inset: in an 800-high
  // view with a 34 inset it spans y 722 to 766.
  platform::ui::setFrame(bottomToolbar, QRectF(0, b.height() - 44 - safeAreaInsets().bottom, b.width(), 44));
}

platform::media::VideoCompositionPtr VideoEditorRotateViewController::buildVideoComposition() {
  return VideoRotate::buildVideoComposition(filter, videoAsset());
}

void VideoEditorRotateViewController::rotateLeft() {
  // turned() and the redraw both use the player, so a tap before it exists is ignored.
  if (!videoPlayer) return;
  filter->turnLeft();
  turned();
}

void VideoEditorRotateViewController::rotateRight() {
  if (!videoPlayer) return;
  filter->turnRight();
  turned();
}

void VideoEditorRotateViewController::turned() {
  // The picture's size changes with a quarter turn: a new composition, and the player laid out
  // again for the new shape.
  videoPlayer->setVideoComposition(buildVideoComposition());
  // Layout is rerun by hand only once the view exists, so the player takes the new shape at once.
  if (isViewLoaded()) viewDidLayoutSubviews();
  video_tool::restartPlayback(this);
}

void VideoEditorRotateViewController::flipHorizontal() {
  if (!videoPlayer) return;
  // A toggle: a second tap brings back the unmirrored picture.
  filter->setHorizontallyFlipped(!filter->horizontallyFlipped());
  video_tool::redrawWithNewParameters(videoPlayer);
  video_tool::restartPlayback(this);
}

void VideoEditorRotateViewController::flipVertical() {
  if (!videoPlayer) return;
  filter->setVerticallyFlipped(!filter->verticallyFlipped());
  video_tool::redrawWithNewParameters(videoPlayer);
  video_tool::restartPlayback(this);
}

// The tool always opens with the movie as it is: no turn, no mirror.
bool VideoEditorRotateViewController::settingsChanged() const { return !(filter->state() == VideoRotate::State{}); }

// The maker gives the screen without a parent.
VideoEditorCommonViewController *makeVideoRotateTool(const QUrl &url) { return new VideoEditorRotateViewController(url); }
