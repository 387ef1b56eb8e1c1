// Done hands back the part of the picture that the box shows on screen, whatever the window's
// size, the picture's shape and the gestures, turns and resizes that came before.

#include "crop/KZCropViewController.h"
#include "crop/support/CornerPicture.h"
#include "crop/support/RatioMenu.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/support/WindowHostTest.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

using platform::Image;
using platform::ui::NavigationController;
using platform::ui::ViewController;

namespace {

class Presenter : public ViewController, public KZCropViewControllerDelegate {
 public:
  void cropViewControllerDidCropToImage(KZCropViewController *, const Image &image, const QRectF &rect,
                                        int) override {
    results.push_back({image, rect});
    dismiss(false);
  }
  void cropViewControllerDidFinishCancelled(KZCropViewController *, bool) override { dismiss(false); }
  struct Result {
    Image image;
    QRectF rect;
  };
  std::vector<Result> results;
};

QString describe(const QRectF &r) {
  return QStringLiteral("%1, %2, %3 x %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The part of the turned picture that lies under the box as it is painted: worked out from the
// box and the picture's place on the canvas, in pixels of the turned picture, and cut to the
// picture (the box may stand beyond a picture thinner than its 42 points).
QRectF framedOnScreen(const KZCropView &canvas) {
  const QRectF picture = canvas.imageViewFrame();
  const QSizeF pixels = canvas.imageSize();
  const double sx = pixels.width() / picture.width();
  const double sy = pixels.height() / picture.height();
  const QRectF box = canvas.shownCropBoxFrame();
  const QRectF under((box.x() - picture.x()) * sx, (box.y() - picture.y()) * sy, box.width() * sx, box.height() * sy);
  return under.intersected(QRectF(QPointF(0, 0), pixels));
}

// Whether the crop is what the box frames: each edge within the pixel that rounding to whole
// pixels takes, or at the picture's edge where the box's edge lies within a point of it (the box
// is placed in whole points). With a ratio chosen, the crop has the exact ratio that the box's
// whole points only come near: its edges may stand up to a point from the box's.
testing::AssertionResult cropsWhatTheBoxShows(const KZCropView &canvas, const QRectF &crop) {
  const QRectF framed = framedOnScreen(canvas);
  const QSizeF pixels = canvas.imageSize();
  const QRectF picture = canvas.imageViewFrame();
  const double pointX = pixels.width() / picture.width();
  const double pointY = pixels.height() / picture.height();
  const double ratioSlack = canvas.hasAspectRatio() ? 1.0 : 0.0;
  auto edgeOk = [ratioSlack](double crop, double framed, double pictureEdge, double point) {
    if (std::abs(crop - framed) <= 1.0 + ratioSlack * point) return true;
    return crop == pictureEdge && std::abs(framed - pictureEdge) <= point + 1e-6;
  };
  if (framed.isEmpty() || !edgeOk(crop.left(), framed.left(), 0, pointX) ||
      !edgeOk(crop.right(), framed.right(), pixels.width(), pointX) || !edgeOk(crop.top(), framed.top(), 0, pointY) ||
      !edgeOk(crop.bottom(), framed.bottom(), pixels.height(), pointY)) {
    return testing::AssertionFailure() << "crop " << describe(crop).toStdString() << " but the box frames "
                                       << describe(framed).toStdString() << " (a point is " << pointX << " x "
                                       << pointY << " pixels)";
  }
  return testing::AssertionSuccess();
}

class CropMatchesBoxTest : public testing_support::WindowHostTest {
 protected:
  void SetUp() override {
    WindowHostTest::SetUp();
    host->resize(472, 372);  // a 428 x 328 canvas beside the side tool bar
    presenter = new Presenter;
    showRoot(presenter);
  }

  KZCropViewController *open(QSize picture) {
    auto *crop = new KZCropViewController(Image(testing_support::cornerPicture(picture.width(), picture.height())));
    crop->setDelegate(presenter);
    presenter->present(new NavigationController(crop), false);
    QCoreApplication::processEvents();
    return crop;
  }
  // Waits until the edit has ended (the box enlarged and centred) and nothing moves any more.
  static void settle(KZCropView *canvas) {
    ASSERT_TRUE(testing_support::waitUntil(
        [&] {
          return !canvas->editing() && !canvas->rotateAnimationInProgress() &&
                 canvas->shownCropBoxFrame() == canvas->cropBoxFrame();
        },
        30000));
  }
  static void drag(KZCropView *canvas, QPointF from, QPointF to) {
    QTest::mousePress(canvas, Qt::LeftButton, {}, from.toPoint());
    for (int step = 1; step <= 4; ++step) QTest::mouseMove(canvas, (from + (to - from) * step / 4.0).toPoint());
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to.toPoint());
  }
  static void choose(KZCropViewController *crop, const QString &item) { testing_support::chooseAspectRatio(crop, item); }
  // Done's rectangle, and the picture it hands back has that size.
  QRectF done(KZCropViewController *crop) {
    crop->doneButtonTapped();
    if (!testing_support::waitUntil([&] { return !presenter->results.empty(); }, 30000)) return {};
    const Presenter::Result result = presenter->results.back();
    presenter->results.clear();
    EXPECT_EQ(result.image.pixels().size(), result.rect.size().toSize());
    return result.rect;
  }

  Presenter *presenter = nullptr;
};

}  // namespace

// Zoomed in as far as it goes, the picture cannot grow with the box when the edit ends: the box is
// centred and grows only as far as the picture does, so it goes on framing the same part, and
// the picture moves with it.
TEST_F(CropMatchesBoxTest, AtTheLargestZoomCentringTheBoxKeepsWhatItFrames) {
  const struct {
    const char *name;
    QPointF from, by;  // relative to the box's top-left corner and size
  } drags[] = {
      {"right edge in", {1, 0.5}, {-150, 0}},
      {"top-left corner in", {0, 0}, {60, 40}},
      {"bottom edge in", {0.5, 1}, {0, -120}},
  };
  for (const auto &d : drags) {
    SCOPED_TRACE(d.name);
    KZCropViewController *crop = open({4000, 3000});
    KZCropView *canvas = crop->cropView();
    for (int notch = 0; notch < 60; ++notch) {
      testing_support::sendWheel(canvas, QPointF(214, 164), 120, Qt::ControlModifier);
    }
    settle(canvas);
    ASSERT_EQ(canvas->cropGeometry().scrollView().zoomScale(), KZCropGeometry::kMaximumZoom);
    const QRectF box = canvas->cropBoxFrame();
    const QPointF from(box.x() + d.from.x() * box.width(), box.y() + d.from.y() * box.height());
    drag(canvas, from, from + d.by);
    const QRectF dragged = crop->imageCropFrame();
    ASSERT_TRUE(cropsWhatTheBoxShows(*canvas, dragged));
    settle(canvas);
    const QRectF centred = crop->imageCropFrame();
    EXPECT_TRUE(cropsWhatTheBoxShows(*canvas, centred));
    EXPECT_EQ(centred, dragged) << describe(centred).toStdString() << " after centring, "
                                << describe(dragged).toStdString() << " before";
    EXPECT_EQ(done(crop), centred);
  }
}

// A picture thinner than the box's 42 points when fitted (a strip thousands of pixels long) is
// shown whole inside the box, before and after quarter turns, and Done hands back that whole
// strip, turned; a zoom gesture afterwards shows and crops the same.
TEST_F(CropMatchesBoxTest, AVeryThinPictureStaysWholeInTheBoxThroughTurns) {
  const struct {
    QSize picture;
    bool clockwise;
  } cases[] = {{{16000, 1200}, true}, {{16000, 40}, false}, {{5000, 3}, true},
               {{3, 2000}, false},    {{1, 1}, true},       {{4000, 3000}, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.picture.width() << " x " << c.picture.height()
                                    << (c.clockwise ? ", clockwise" : ", counter-clockwise"));
    KZCropViewController *crop = open(c.picture);
    KZCropView *canvas = crop->cropView();
    ASSERT_TRUE(cropsWhatTheBoxShows(*canvas, crop->imageCropFrame()));
    for (int turn = 1; turn <= 3; ++turn) {
      if (c.clockwise) {
        crop->rotateCropViewClockwise();
      } else {
        crop->rotateCropViewCounterclockwise();
      }
      settle(canvas);
      EXPECT_TRUE(cropsWhatTheBoxShows(*canvas, crop->imageCropFrame())) << "after turn " << turn;
      const QSize turned = turn % 2 == 1 ? c.picture.transposed() : c.picture;
      EXPECT_EQ(crop->imageCropFrame(), QRectF(QPointF(0, 0), turned))
          << describe(crop->imageCropFrame()).toStdString() << " after turn " << turn;
    }
    // A zoom-out notch, as far as the picture may go: it still shows and crops the whole.
    testing_support::sendWheel(canvas, canvas->cropBoxFrame().center(), -120, Qt::ControlModifier);
    settle(canvas);
    EXPECT_TRUE(cropsWhatTheBoxShows(*canvas, crop->imageCropFrame())) << "after a zoom notch";
    EXPECT_EQ(done(crop), QRectF(QPointF(0, 0), c.picture.transposed()));
  }
}

// In windows of every size, down to ones too small for the box's 42 points to frame the crop, and
// through a resize in many small steps, a drag, a quarter turn and more resizing, with a ratio
// locked or free, the crop is at every moment what the box shows, and Done hands back that.
TEST_F(CropMatchesBoxTest, InWindowsOfAnySizeTheCropIsWhatTheBoxShows) {
  const struct {
    QSize window;
    QSize picture;
    const char *ratio;  // nullptr: free
  } cases[] = {
      {{472, 372}, {4000, 3000}, "16:9"}, {{950, 120}, {4000, 3000}, "16:9"}, {{950, 120}, {4000, 3000}, nullptr},
      {{600, 100}, {6000, 4000}, "Square"}, {{300, 90}, {4000, 3000}, nullptr}, {{811, 597}, {6000, 4000}, "4:3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.picture.width() << " x " << c.picture.height() << " in a window of "
                                    << c.window.width() << " x " << c.window.height() << ", ratio "
                                    << (c.ratio ? c.ratio : "free"));
    host->resize(c.window);
    KZCropViewController *crop = open(c.picture);
    KZCropView *canvas = crop->cropView();
    if (c.ratio) {
      choose(crop, c.ratio);
      settle(canvas);
    }
    QString step = "opening";
    auto check = [&] {
      settle(canvas);
      EXPECT_TRUE(cropsWhatTheBoxShows(*canvas, crop->imageCropFrame())) << "after " << step.toStdString();
    };
    auto resizeInSteps = [&](const char *name) {
      for (int d = 3; d <= 36; d += 3) {
        host->resize(c.window + QSize(d, d / 3));
        QCoreApplication::processEvents();
        step = QStringLiteral("%1, growing by %2").arg(name).arg(d);
        check();
      }
      for (int d = 34; d >= 0; d -= 2) {
        host->resize(c.window + QSize(d, d / 2));
        QCoreApplication::processEvents();
        step = QStringLiteral("%1, shrinking to %2").arg(name).arg(d);
        check();
      }
    };
    check();
    resizeInSteps("first resize");
    const QRectF box = canvas->cropBoxFrame();
    drag(canvas, box.bottomRight(), box.bottomRight() - QPointF(30, 20));
    step = "a drag of the bottom-right corner";
    check();
    crop->rotateCropViewClockwise();
    step = "a turn";
    check();
    resizeInSteps("second resize");
    const QRectF shown = crop->imageCropFrame();
    EXPECT_EQ(done(crop), shown);
  }
}
