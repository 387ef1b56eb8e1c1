#pragma once
// Pieces the three photo screens share: the zoomable photo area, the background picture, the
// navigation-bar buttons of the tool screens and the display-size working copy of a photo.

#include "platform/image/FloatImage.h"
#include "platform/image/Image.h"

#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>

class CenteredScrollView;
class QObject;
class QTimer;
class QWidget;

namespace platform::ui {
class ImageView;
class NavigationItem;
class ViewController;
}  // namespace platform::ui

namespace photo_screen {

// The photo redrawn at the working size (shorter side at most 1000 points), for the screens'
// background picture.
platform::Image backgroundImage(const platform::Image &image);

// A centred scroll view holding imageView as its content. interactive off leaves all pointer
// input to what lies on top of it.
CenteredScrollView *makeScrollView(QWidget *parent, platform::ui::ImageView *imageView, bool interactive);

// Puts the photo's full size in points into the scroll view: the image view's frame, the content
// size, the zoom range for the scroll view's size (aspect fit up to five times that), centred.
void layoutImage(CenteredScrollView *scrollView, platform::ui::ImageView *imageView, const QSizeF &imageSize);

// The "Cancel" (plain, Esc) and "Done" (done style, Return) buttons of a tool screen, with a
// title.
void setToolNavigationItems(platform::ui::NavigationItem *item, const QString &title, std::function<void()> cancel,
                            std::function<void()> done);

// The pixel size a picture of pixelSize is worth rendering at to fill area (in points) on a
// screen of the given pixel ratio: aspect fit, never enlarged, at least one pixel.
QSize displayPixelSize(const QSize &pixelSize, const QSizeF &area, double devicePixelRatio);

// The size of the picture's pixels shown upright.
QSize uprightPixelSize(const platform::Image &image);

// The upright photo scaled to size, in linear light.
platform::FloatImage linearCopy(const platform::Image &image, const QSize &size);
// The upright photo scaled to size by averaging its pixels in linear light, as a blur averages
// them (linearCopy averages the sRGB values, as a picture scaled down on screen shows them). The
// two differ where fine detail has strong contrast. Null when memory runs out.
platform::FloatImage linearAverageCopy(const platform::Image &image, const QSize &size);

// Tells the user that Done could not render the photo (memory ran out); the tool screen stays
// open with its settings.
void showRenderFailure(platform::ui::ViewController *screen);

// A window edge dragged lays a screen out many times a second: the photo is rendered again once
// the size has held for a moment (150 ms after the last call), and meanwhile the last render is
// shown stretched. The timer is made on the first call, owned by owner, and kept in timer.
void renderOnceSettled(QObject *owner, QTimer *&timer, const std::function<void()> &render);

// Shows the busy pointer over the program while it lives (main thread only).
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor &) = delete;
  BusyCursor &operator=(const BusyCursor &) = delete;
};

// The shorter side, in pixels, a picture read for the editor's first showing needs: enough for
// the photo fitted into the editor on this screen, and never less than the screens' background
// picture.
int previewShortSide();

}  // namespace photo_screen
