#include "crop/KZCropViewController.h"
#include "crop/support/CornerPicture.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/support/WindowHostTest.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include <memory>

using platform::Image;
using platform::ui::NavigationController;
using platform::ui::ViewController;
using platform::ui::WindowHost;

using testing_support::cornerPicture;

namespace {

struct Result {
  std::string kind;
  Image image;
  QRectF rect;
  int angle = 0;
};

// The screen that presents the editor, as the photo editor does: it takes the result and
// dismisses the editor.
class Presenter : public ViewController, public KZCropViewControllerDelegate {
 public:
  void cropViewControllerDidCropToImage(KZCropViewController *, const Image &image, const QRectF &rect,
                                        int angle) override {
    results.push_back({"image", image, rect, angle});
    dismiss(false);
  }
  void cropViewControllerDidFinishCancelled(KZCropViewController *, bool cancelled) override {
    results.push_back({cancelled ? "cancelled" : "not cancelled", {}, {}, 0});
    dismiss(false);
  }
  std::vector<Result> results;
};

// A delegate that only hears about cancelling.
class CancelOnly : public ViewController, public KZCropViewControllerDelegate {
 public:
  void cropViewControllerDidFinishCancelled(KZCropViewController *, bool) override { ++cancels; }
  int cancels = 0;
};

class KZCropViewControllerTest : public testing_support::WindowHostTest {
 protected:
  void SetUp() override {
    WindowHostTest::SetUp();
    // Leaves the editor's canvas 428 x 328 beside the side tool bar.
    host->resize(472, 372);
    presenter = new Presenter;
    showRoot(presenter);
  }

  KZCropViewController *present(KZCropViewController *crop, ViewController *by = nullptr) {
    if (!by) by = presenter;
    crop->setDelegate(dynamic_cast<KZCropViewControllerDelegate *>(by));
    by->present(new NavigationController(crop), false);
    QCoreApplication::processEvents();
    return crop;
  }
  KZCropViewController *open(const QImage &pixels) { return present(new KZCropViewController(Image(pixels))); }

  bool waitForResult() {
    return testing_support::waitUntil([&] { return !presenter->results.empty(); }, 5000);
  }
  void choose(KZCropViewController *crop, const QString &item) {
    crop->showAspectRatioDialog();
    QMenu *menu = crop->aspectRatioMenu();
    ASSERT_NE(menu, nullptr);
    for (QAction *action : menu->actions()) {
      if (action->text() == item) {
        action->trigger();
        menu->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return;
      }
    }
    FAIL() << "no menu item " << item.toStdString();
  }
  QStringList menuItems(KZCropViewController *crop) {
    crop->showAspectRatioDialog();
    QStringList items;
    if (QMenu *menu = crop->aspectRatioMenu()) {
      for (QAction *action : menu->actions()) items << action->text();
      menu->close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return items;
  }

  Presenter *presenter = nullptr;
};

}  // namespace

TEST_F(KZCropViewControllerTest, OpensWithTheWholePictureInTheBox) {
  KZCropViewController *crop = open(cornerPicture(4000, 3000));
  EXPECT_EQ(crop->title(), "Crop");
  EXPECT_EQ(crop->cropView()->size(), QSize(428, 328));
  EXPECT_EQ(crop->toolbar()->geometry(), QRect(0, 0, 44, crop->view()->height()));
  EXPECT_EQ(crop->cropView()->cropBoxFrame(), QRectF(14, 14, 400, 300));
  EXPECT_EQ(crop->imageCropFrame(), QRectF(0, 0, 4000, 3000));
  EXPECT_EQ(crop->angle(), 0);
}

TEST_F(KZCropViewControllerTest, DoneRightAfterOpeningReturnsTheSamePixelsOnce) {
  const QImage pixels = cornerPicture(4000, 3000);
  KZCropViewController *crop = open(pixels);
  crop->doneButtonTapped();
  crop->doneButtonTapped();    // ignored: one result per presentation
  crop->cancelButtonTapped();  // ignored too
  EXPECT_TRUE(presenter->results.empty()) << "the result comes 0.03 s later";
  ASSERT_TRUE(waitForResult());
  platform::dispatch::drainMainQueue(100);
  ASSERT_EQ(presenter->results.size(), 1u);
  const Result &r = presenter->results.front();
  EXPECT_EQ(r.kind, "image");
  EXPECT_EQ(r.rect, QRectF(0, 0, 4000, 3000));
  EXPECT_EQ(r.angle, 0);
  EXPECT_EQ(r.image.pixels().cacheKey(), pixels.cacheKey()) << "the same bitmap, not drawn again";
  EXPECT_EQ(r.image.scale(), 1.0);
  EXPECT_EQ(presenter->presentedViewController(), nullptr);
}

TEST_F(KZCropViewControllerTest, RatioPresetsGiveTheRoundedRects) {
  const struct {
    KZAspectRatioPreset preset;
    QRectF rect;
  } cases[] = {{KZAspectRatioPreset::square, QRectF(500, 0, 3000, 3000)},
               {KZAspectRatioPreset::ratio3x2, QRectF(0, 170, 4000, 2660)},
               {KZAspectRatioPreset::ratio16x9, QRectF(0, 375, 4000, 2250)},
               {KZAspectRatioPreset::original, QRectF(0, 0, 4000, 3000)}};
  for (const auto &c : cases) {
    KZCropViewController *crop = open(cornerPicture(4000, 3000));
    crop->setAspectRatioPreset(c.preset, false);
    crop->view()->layoutIfNeeded();
    EXPECT_EQ(crop->imageCropFrame(), c.rect) << int(c.preset);
    crop->doneButtonTapped();
    ASSERT_TRUE(waitForResult());
    EXPECT_EQ(presenter->results.back().image.pixels().size(), c.rect.size().toSize());
    presenter->results.clear();
  }
}

TEST_F(KZCropViewControllerTest, TheMenuLocksARatioAndTheNextTapUnlocks) {
  KZCropViewController *crop = open(cornerPicture(4000, 3000));
  EXPECT_EQ(menuItems(crop), (QStringList{"Original", "Square", "3:2", "5:3", "4:3", "5:4", "7:5", "16:9"}));
  choose(crop, "Square");
  EXPECT_TRUE(crop->aspectRatioLockEnabled());
  EXPECT_TRUE(crop->toolbar()->clampButtonGlowing());
  EXPECT_EQ(crop->imageCropFrame(), QRectF(500, 0, 3000, 3000));

  crop->showAspectRatioDialog();  // unlocks, no menu
  EXPECT_EQ(crop->aspectRatioMenu(), nullptr);
  EXPECT_FALSE(crop->aspectRatioLockEnabled());
  EXPECT_FALSE(crop->toolbar()->clampButtonGlowing());
  EXPECT_EQ(crop->imageCropFrame(), QRectF(500, 0, 3000, 3000)) << "the box keeps its shape";
  EXPECT_EQ(menuItems(crop).size(), 8);
}

TEST_F(KZCropViewControllerTest, APortraitBoxOffersPortraitRatios) {
  KZCropViewController *crop = open(cornerPicture(4000, 3000));
  crop->rotateCropViewClockwise();
  EXPECT_EQ(crop->angle(), 90);
  EXPECT_EQ(crop->imageCropFrame(), QRectF(0, 0, 3000, 4000));
  EXPECT_EQ(menuItems(crop), (QStringList{"Original", "Square", "2:3", "3:5", "3:4", "4:5", "5:7", "9:16"}));
  choose(crop, "2:3");
  const QRectF box = crop->cropView()->cropBoxFrame();
  EXPECT_NEAR(box.width() / box.height(), 2.0 / 3.0, 0.01);
  // 3000 x 4000 turned: floor(300 x 2 / 3) = 200 points wide, ceil(200 x 40 / 3) = 2667 pixels.
  EXPECT_EQ(crop->imageCropFrame(), QRectF(166, 0, 2667, 4000));
}

TEST_F(KZCropViewControllerTest, FourTurnsRestoreTheStart) {
  KZCropViewController *crop = open(cornerPicture(4000, 3000));
  for (int turn = 0; turn < 4; ++turn) {
    crop->rotateCropViewClockwise();
    ASSERT_TRUE(testing_support::waitUntil([&] { return !crop->cropView()->rotateAnimationInProgress(); }, 5000));
  }
  EXPECT_EQ(crop->angle(), 0);
  EXPECT_EQ(crop->imageCropFrame(), QRectF(0, 0, 4000, 3000));
}

TEST_F(KZCropViewControllerTest, TurnedAndMirroredPictureHasItsCornersWhereTheyShow) {
  KZCropViewController *crop = open(cornerPicture(400, 300));
  crop->rotateCropViewClockwise();
  const QRectF rect = crop->imageCropFrame();
  crop->flipHorizontally();
  EXPECT_EQ(crop->imageCropFrame(), rect) << "mirroring keeps the rect";
  crop->doneButtonTapped();
  ASSERT_TRUE(waitForResult());
  const Result &r = presenter->results.front();
  EXPECT_EQ(r.angle, 90);
  const QImage &p = r.image.pixels();
  ASSERT_EQ(p.size(), QSize(300, 400));
  // Turned clockwise the corners read blue, red / white, green (top-left, top-right / bottom-left,
  // bottom-right); mirrored left to right they read red, blue / green, white.
  EXPECT_EQ(p.pixel(2, 2), qRgb(255, 0, 0));
  EXPECT_EQ(p.pixel(297, 2), qRgb(0, 0, 255));
  EXPECT_EQ(p.pixel(2, 397), qRgb(0, 255, 0));
  EXPECT_EQ(p.pixel(297, 397), qRgb(255, 255, 255));
}

TEST_F(KZCropViewControllerTest, MirroringKeepsTheRectAndMirrorsThePixels) {
  const QImage pixels = cornerPicture(400, 300);
  KZCropViewController *crop = open(pixels);
  crop->flipVertically();
  EXPECT_EQ(crop->imageCropFrame(), QRectF(0, 0, 400, 300));
  EXPECT_EQ(crop->image().pixels(), pixels.mirrored(false, true));
  crop->flipHorizontally();
  EXPECT_EQ(crop->image().pixels(), pixels.mirrored(true, true));
  crop->doneButtonTapped();
  ASSERT_TRUE(waitForResult());
  EXPECT_EQ(presenter->results.front().image.pixels(), pixels.mirrored(true, true));
}

TEST_F(KZCropViewControllerTest, CancelAnswersOnceAndDoneAfterIsIgnored) {
  KZCropViewController *crop = open(cornerPicture(400, 300));
  crop->cancelButtonTapped();
  ASSERT_EQ(presenter->results.size(), 1u);
  EXPECT_EQ(presenter->results.front().kind, "cancelled");
  platform::dispatch::drainMainQueue(100);
  EXPECT_EQ(presenter->results.size(), 1u);
}

TEST_F(KZCropViewControllerTest, EscapeCancelsAndReturnIsDone) {
  open(cornerPicture(400, 300));
  QTest::keyClick(host.get(), Qt::Key_Return);
  ASSERT_TRUE(waitForResult());
  EXPECT_EQ(presenter->results.front().kind, "image");
  presenter->results.clear();
  platform::dispatch::drainMainQueue(100);
  open(cornerPicture(400, 300));
  QTest::keyClick(host.get(), Qt::Key_Escape);
  ASSERT_TRUE(waitForResult());
  EXPECT_EQ(presenter->results.front().kind, "cancelled");
}

TEST_F(KZCropViewControllerTest, WithNobodyTakingTheResultTheEditorLeavesByItself) {
  auto *other = new CancelOnly;
  presenter->present(other, false);
  QCoreApplication::processEvents();
  present(new KZCropViewController(Image(cornerPicture(400, 300))), other);
  ASSERT_NE(other->presentedViewController(), nullptr);
  auto *crop = qobject_cast<NavigationController *>(other->presentedViewController());
  ASSERT_NE(crop, nullptr);
  static_cast<KZCropViewController *>(crop->topViewController())->doneButtonTapped();
  ASSERT_TRUE(testing_support::waitUntil([&] { return other->presentedViewController() == nullptr; }, 5000));
  EXPECT_EQ(other->cancels, 0);
}

TEST_F(KZCropViewControllerTest, SquarePresetShowsASquareBoxWhenItAppears) {
  KZCropViewController *crop = present(new KZCropViewController(Image(cornerPicture(4000, 3000)), KZAspectRatioPreset::square));
  EXPECT_EQ(crop->aspectRatioPreset(), KZAspectRatioPreset::custom);
  EXPECT_EQ(crop->customAspectRatio(), QSizeF(100, 100));
  const QRectF box = crop->cropView()->cropBoxFrame();
  EXPECT_EQ(box.width(), box.height());
  EXPECT_EQ(crop->imageCropFrame(), QRectF(500, 0, 3000, 3000));
}

TEST_F(KZCropViewControllerTest, TallWindowPutsTheToolBarUnderTheCanvas) {
  host->resize(400, 700);
  KZCropViewController *crop = open(cornerPicture(400, 300));
  const QSize view = crop->view()->size();
  EXPECT_EQ(crop->toolbar()->geometry(), QRect(0, view.height() - 44, view.width(), 44));
  EXPECT_EQ(crop->cropView()->geometry(), QRect(0, 0, view.width(), view.height() - 44));
  // Wider again: the bar moves to the side.
  host->resize(900, 500);
  QCoreApplication::processEvents();
  EXPECT_EQ(crop->toolbar()->geometry().size(), QSize(44, crop->view()->height()));
}
