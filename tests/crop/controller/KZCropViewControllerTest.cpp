/*
 * Drives the whole crop editor as a presented screen in a host window. Each test presents the
 * editor inside a navigation controller from a screen that records every result or cancel and then
 * dismisses it, and works the editor through its buttons, ratio menu, turns, mirrors, drags, keys
 * and window resizes. Results arrive asynchronously, so tests poll until an answer is recorded and
 * drain the main queue to show no second one follows. A 472 x 372 host leaves a 428 x 328 canvas
 * beside a 44-point bar, so a 4000 x 3000 picture sits at 10 pixels per point. Replaceable cutter
 * and mirror hooks force failures, and they are restored on exit.
 */
#include "crop/CropRotate.h"
#include "crop/KZCropViewController.h"
#include "crop/support/CornerPicture.h"
#include "crop/support/RatioMenu.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/support/WindowHostTest.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <functional>
#include <memory>
#include <new>
#include <vector>

using platform::Image;
using platform::ui::NavigationController;
using platform::ui::ViewController;
using platform::ui::WindowHost;

using testing_support::cornerPicture;

namespace {

// One recorded answer: kind is "image", "cancelled" or "not cancelled", and a cancel carries an
// empty image, an empty rect and angle 0.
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
  // Records the picture, its rect and its angle, then dismisses without animation so a loop can
  // open the next editor at once.
  void cropViewControllerDidCropToImage(KZCropViewController *, const Image &image, const QRectF &rect,
                                        int angle) override {
    results.push_back({"image", image, rect, angle});
    dismiss(false);
  }
  // The flag picks the kind's text, so tests can tell the two endings apart.
  void cropViewControllerDidFinishCancelled(KZCropViewController *, bool cancelled) override {
    results.push_back({cancelled ? "cancelled" : "not cancelled", {}, {}, 0});
    dismiss(false);
  }
  std::vector<Result> results;
};

// A delegate that only hears about cancelling.
class CancelOnly : public ViewController, public KZCropViewControllerDelegate {
 public:
  // Implements only the cancel callback; the test that presents through it checks that Done still
  // makes the editor leave and that no cancel is reported.
  void cropViewControllerDidFinishCancelled(KZCropViewController *, bool) override { ++cancels; }
  int cancels = 0;
};

class KZCropViewControllerTest : public testing_support::WindowHostTest {
 protected:
  void SetUp() override {
    WindowHostTest::SetUp();
    // Leaves the editor's canvas 428 x 328 beside the side tool bar.
    host->resize(472, 372);
    // The root screen that presents each editor and collects its answers.
    presenter = new Presenter;
    showRoot(presenter);
  }

  // The delegate is whatever the presenting screen implements; the cast gives null for a screen
  // that is not a delegate. Pending events run before the editor is returned to the test.
  KZCropViewController *present(KZCropViewController *crop, ViewController *by = nullptr) {
    if (!by) by = presenter;
    crop->setDelegate(dynamic_cast<KZCropViewControllerDelegate *>(by));
    by->present(new NavigationController(crop), false);
    QCoreApplication::processEvents();
    return crop;
  }
  KZCropViewController *open(const QImage &pixels) { return present(new KZCropViewController(Image(pixels))); }

  // Polls until at least one answer is recorded, and fails after 30 s.
  bool waitForResult() {
    return testing_support::waitUntil([&] { return !presenter->results.empty(); }, 30000);
  }
  void choose(KZCropViewController *crop, const QString &item) { testing_support::chooseAspectRatio(crop, item); }
  // Opens the ratio menu, reads its item texts and closes it, then flushes deferred deletes so the
  // closed menu is gone before the next call. While a ratio is locked the same call unlocks
  // instead, opens no menu and leaves the list empty.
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

  // Drags the box's right edge 100 points to the left.
  static void narrowBoxFromTheRight(KZCropViewController *crop) {
    KZCropView *canvas = crop->cropView();
    const QRectF box = canvas->cropBoxFrame();
    // For the fitted 400 x 300 box the press lands at x 414, the right edge, at mid-height.
    const QPoint from(int(box.right()), int(box.center().y()));
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    // Ten moves of 10 points each, so the pull arrives in steps rather than as one jump.
    for (int dx = 10; dx <= 100; dx += 10) QTest::mouseMove(canvas, from - QPoint(dx, 0));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, from - QPoint(100, 0));
  }

  Presenter *presenter = nullptr;
};

}  // namespace

TEST_F(KZCropViewControllerTest, OpensWithTheWholePictureInTheBox) {
  KZCropViewController *crop = open(cornerPicture(4000, 3000));
  EXPECT_EQ(crop->title(), "Crop");
  // The 472-point host leaves 428 points for the canvas beside the 44-point bar, which runs down
  // the left side for the view's full height.
  EXPECT_EQ(crop->cropView()->size(), QSize(428, 328));
  EXPECT_EQ(crop->toolbar()->geometry(), QRect(0, 0, 44, crop->view()->height()));
  // 4000 x 3000 at 10 pixels per point fills 400 x 300 inside 14-point margins.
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
  // Checked straight after Done: the answer comes later, so the list is still empty here.
  EXPECT_TRUE(presenter->results.empty()) << "the result comes 0.03 s later";
  ASSERT_TRUE(waitForResult());
  // Lets up to 100 ms of queued work run, so a second answer from the ignored taps would show in
  // the count.
  platform::dispatch::drainMainQueue(100);
  ASSERT_EQ(presenter->results.size(), 1u);
  const Result &r = presenter->results.front();
  EXPECT_EQ(r.kind, "image");
  EXPECT_EQ(r.rect, QRectF(0, 0, 4000, 3000));
  EXPECT_EQ(r.angle, 0);
  // An uncut, unturned crop hands back the very bitmap it was given, as the equal cache keys show.
  EXPECT_EQ(r.image.pixels().cacheKey(), pixels.cacheKey()) << "the same bitmap, not drawn again";
  EXPECT_EQ(r.image.scale(), 1.0);
  // The editor has dismissed itself.
  EXPECT_EQ(presenter->presentedViewController(), nullptr);
}

TEST_F(KZCropViewControllerTest, RatioPresetsGiveTheRoundedRects) {
  // With 3:2, 400 / 1.5 = 266.7 points, kept as 266, gives 2660 rows centred at (3000 - 2660) / 2
  // = 170. With 16:9, 400 x 9 / 16 = 225 points gives 2250 rows at y 375. With a square, 3000
  // columns are centred at x 500.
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
    // Lays the view out before the crop is read.
    crop->view()->layoutIfNeeded();
    EXPECT_EQ(crop->imageCropFrame(), c.rect) << int(c.preset);
    crop->doneButtonTapped();
    ASSERT_TRUE(waitForResult());
    // Done's picture has exactly the crop's size.
    EXPECT_EQ(presenter->results.back().image.pixels().size(), c.rect.size().toSize());
    presenter->results.clear();
  }
}

TEST_F(KZCropViewControllerTest, TheMenuLocksARatioAndTheNextTapUnlocks) {
  KZCropViewController *crop = open(cornerPicture(4000, 3000));
  // Landscape ratios, wider side first, after Original and Square.
  EXPECT_EQ(menuItems(crop), (QStringList{"Original", "Square", "3:2", "5:3", "4:3", "5:4", "7:5", "16:9"}));
  // Choosing a ratio locks it and lights the clamp button.
  choose(crop, "Square");
  EXPECT_TRUE(crop->aspectRatioLockEnabled());
  EXPECT_TRUE(crop->toolbar()->clampButtonGlowing());
  EXPECT_EQ(crop->imageCropFrame(), QRectF(500, 0, 3000, 3000));

  crop->showAspectRatioDialog();  // unlocks, no menu
  EXPECT_EQ(crop->aspectRatioMenu(), nullptr);
  EXPECT_FALSE(crop->aspectRatioLockEnabled());
  EXPECT_FALSE(crop->toolbar()->clampButtonGlowing());
  EXPECT_EQ(crop->imageCropFrame(), QRectF(500, 0, 3000, 3000)) << "the box keeps its shape";
  // With the lock off, the next tap opens the full eight-item menu again.
  EXPECT_EQ(menuItems(crop).size(), 8);
}

TEST_F(KZCropViewControllerTest, APortraitBoxOffersPortraitRatios) {
  KZCropViewController *crop = open(cornerPicture(4000, 3000));
  // After the turn the 4000 x 3000 picture is 3000 x 4000, so the menu offers the same ratios
  // taller than wide.
  crop->rotateCropViewClockwise();
  EXPECT_EQ(crop->angle(), 90);
  EXPECT_EQ(crop->imageCropFrame(), QRectF(0, 0, 3000, 4000));
  EXPECT_EQ(menuItems(crop), (QStringList{"Original", "Square", "2:3", "3:5", "3:4", "4:5", "5:7", "9:16"}));
  choose(crop, "2:3");
  const QRectF box = crop->cropView()->cropBoxFrame();
  // Box sides in whole points keep the ratio only to within 0.01.
  EXPECT_NEAR(box.width() / box.height(), 2.0 / 3.0, 0.01);
  // 3000 x 4000 turned: floor(300 x 2 / 3) = 200 points wide, ceil(200 x 40 / 3) = 2667 pixels.
  EXPECT_EQ(crop->imageCropFrame(), QRectF(166, 0, 2667, 4000));
}

TEST_F(KZCropViewControllerTest, FourTurnsRestoreTheStart) {
  KZCropViewController *crop = open(cornerPicture(4000, 3000));
  for (int turn = 0; turn < 4; ++turn) {
    crop->rotateCropViewClockwise();
    // Waits after each turn, because a turn asked for while another is animating is dropped.
    ASSERT_TRUE(testing_support::waitUntil([&] { return !crop->cropView()->rotateAnimationInProgress(); }, 30000));
  }
  // Four quarter turns make 360 degrees: back to angle 0 and the whole picture.
  EXPECT_EQ(crop->angle(), 0);
  EXPECT_EQ(crop->imageCropFrame(), QRectF(0, 0, 4000, 3000));
}

// Turning a picture without cutting it gives the whole picture turned, whatever its proportions
// and the window's: the box, whose sides are whole points, may stop short of the turned picture's
// edge by a fraction of a point, which is several columns of a large photo's pixels.
TEST_F(KZCropViewControllerTest, TurnsWithoutACutKeepEveryPixel) {
  // Each case turns three times in one direction and checks the crop after each turn.
  const struct {
    QSize picture;
    QSize window;
    bool clockwise;
  } cases[] = {
      {{6000, 4000}, {472, 372}, true},   {{1200, 800}, {472, 372}, true},  {{6000, 4000}, {1000, 720}, true},
      {{1200, 800}, {1000, 720}, false},  {{4032, 3024}, {1000, 720}, true}, {{3000, 4500}, {811, 597}, false},
  };
  for (const auto &c : cases) {
    // The window is resized before the editor opens, so each case is laid out at its own size.
    host->resize(c.window);
    KZCropViewController *crop = open(cornerPicture(c.picture.width(), c.picture.height()));
    for (int turn = 1; turn <= 3; ++turn) {
      if (c.clockwise)
        crop->rotateCropViewClockwise();
      else
        crop->rotateCropViewCounterclockwise();
      ASSERT_TRUE(testing_support::waitUntil([&] { return !crop->cropView()->rotateAnimationInProgress(); }, 30000));
      // An odd number of turns swaps width and height.
      const QSize turned = turn % 2 == 1 ? c.picture.transposed() : c.picture;
      const QRectF rect = crop->imageCropFrame();
      // The crop must be exactly the full turned picture, with no row or column lost.
      EXPECT_EQ(rect, QRectF(QPointF(0, 0), turned))
          << rect.x() << ", " << rect.y() << ", " << rect.width() << " x " << rect.height() << " for "
          << c.picture.width() << " x " << c.picture.height() << " in " << c.window.width() << " x "
          << c.window.height() << " after " << turn << (c.clockwise ? " clockwise" : " counter-clockwise")
          << " turns";
    }
    crop->doneButtonTapped();
    ASSERT_TRUE(waitForResult());
    // Three turns are an odd count, so the result has the transposed size.
    EXPECT_EQ(presenter->results.back().image.pixels().size(), c.picture.transposed());
    presenter->results.clear();
  }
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
  // The reported angle is the turn alone; the mirror is already in the pixels.
  EXPECT_EQ(r.angle, 90);
  const QImage &p = r.image.pixels();
  // Turned, the 400 x 300 picture becomes 300 x 400.
  ASSERT_EQ(p.size(), QSize(300, 400));
  // Turned clockwise the corners read blue, red / white, green (top-left, top-right / bottom-left,
  // bottom-right); mirrored left to right they read red, blue / green, white.
  EXPECT_EQ(p.pixel(2, 2), qRgb(255, 0, 0));
  // Each colour is read two pixels in from its corner.
  EXPECT_EQ(p.pixel(297, 2), qRgb(0, 0, 255));
  EXPECT_EQ(p.pixel(2, 397), qRgb(0, 255, 0));
  EXPECT_EQ(p.pixel(297, 397), qRgb(255, 255, 255));
}

// Whatever the editor does to the picture, the result keeps the colour profile its pixel values
// are meant in: unchanged, cut, turned or mirrored.
TEST_F(KZCropViewControllerTest, TheResultKeepsThePicturesColourProfile) {
  // The check compares these bytes exactly, so their content matters only as a value to carry
  // through.
  const QByteArray profile("a profile's bytes, kept as they are");
  const struct {
    const char *name;
    // Each edit is a callable run on the freshly presented editor; "nothing" leaves it as opened.
    std::function<void(KZCropViewController *)> edit;
  } edits[] = {{"nothing", [](KZCropViewController *) {}},
               {"cut", [](KZCropViewController *crop) { narrowBoxFromTheRight(crop); }},
               {"turned", [](KZCropViewController *crop) { crop->rotateCropViewClockwise(); }},
               {"mirrored", [](KZCropViewController *crop) { crop->flipHorizontally(); }}};
  for (const auto &e : edits) {
    SCOPED_TRACE(e.name);
    KZCropViewController *crop =
        present(new KZCropViewController(Image(cornerPicture(400, 300), platform::ImageOrientation::Right, 1.0, profile)));
    e.edit(crop);
    crop->doneButtonTapped();
    ASSERT_TRUE(waitForResult());
    // A null image has no profile to compare, so the case stops here first.
    ASSERT_FALSE(presenter->results.back().image.isNull());
    EXPECT_EQ(presenter->results.back().image.colorProfile(), profile);
    // Cleared so that back() in the next case is that case's own result.
    presenter->results.clear();
  }
}

TEST_F(KZCropViewControllerTest, MirroringKeepsTheRectAndMirrorsThePixels) {
  const QImage pixels = cornerPicture(400, 300);
  KZCropViewController *crop = open(pixels);
  // The editor's own picture changes at once to QImage's top-to-bottom mirror, mirrored(false,
  // true), and the rect stays the whole picture.
  crop->flipVertically();
  EXPECT_EQ(crop->imageCropFrame(), QRectF(0, 0, 400, 300));
  EXPECT_EQ(crop->image().pixels(), pixels.mirrored(false, true));
  crop->flipHorizontally();
  // A second, left-to-right mirror on top of the first gives both.
  EXPECT_EQ(crop->image().pixels(), pixels.mirrored(true, true));
  crop->doneButtonTapped();
  ASSERT_TRUE(waitForResult());
  // Done hands back the picture mirrored both ways.
  EXPECT_EQ(presenter->results.front().image.pixels(), pixels.mirrored(true, true));
}

TEST_F(KZCropViewControllerTest, CancelAnswersOnceAndDoneAfterIsIgnored) {
  KZCropViewController *crop = open(cornerPicture(400, 300));
  crop->cancelButtonTapped();
  // Unlike Done, cancelling answers at once: the answer is there without waiting.
  ASSERT_EQ(presenter->results.size(), 1u);
  EXPECT_EQ(presenter->results.front().kind, "cancelled");
  // Still one answer after 100 ms of queued work: the editor answers only once.
  platform::dispatch::drainMainQueue(100);
  EXPECT_EQ(presenter->results.size(), 1u);
}

TEST_F(KZCropViewControllerTest, EscapeCancelsAndReturnIsDone) {
  open(cornerPicture(400, 300));
  // Return on the host window acts as Done.
  QTest::keyClick(host.get(), Qt::Key_Return);
  ASSERT_TRUE(waitForResult());
  EXPECT_EQ(presenter->results.front().kind, "image");
  presenter->results.clear();
  // Lets the first editor's queued work finish before a second editor opens.
  platform::dispatch::drainMainQueue(100);
  open(cornerPicture(400, 300));
  // Escape acts as Cancel.
  QTest::keyClick(host.get(), Qt::Key_Escape);
  ASSERT_TRUE(waitForResult());
  EXPECT_EQ(presenter->results.front().kind, "cancelled");
}

TEST_F(KZCropViewControllerTest, WithNobodyTakingTheResultTheEditorLeavesByItself) {
  // A second screen, which takes only cancels, is presented over the root and then presents the
  // editor itself.
  auto *other = new CancelOnly;
  presenter->present(other, false);
  QCoreApplication::processEvents();
  present(new KZCropViewController(Image(cornerPicture(400, 300))), other);
  ASSERT_NE(other->presentedViewController(), nullptr);
  // The presented screen is the navigation controller, whose top screen is the editor.
  auto *crop = qobject_cast<NavigationController *>(other->presentedViewController());
  ASSERT_NE(crop, nullptr);
  static_cast<KZCropViewController *>(crop->topViewController())->doneButtonTapped();
  // The editor leaves although its delegate took no result, and no cancel is reported on the way.
  ASSERT_TRUE(testing_support::waitUntil([&] { return other->presentedViewController() == nullptr; }, 30000));
  EXPECT_EQ(other->cancels, 0);
}

TEST_F(KZCropViewControllerTest, SquarePresetShowsASquareBoxWhenItAppears) {
  KZCropViewController *crop = present(new KZCropViewController(Image(cornerPicture(4000, 3000)), KZAspectRatioPreset::square));
  // The preset reads back as custom with a 100 x 100 ratio, yet the box and crop are square: 3000
  // x 3000 centred at x 500.
  EXPECT_EQ(crop->aspectRatioPreset(), KZAspectRatioPreset::custom);
  EXPECT_EQ(crop->customAspectRatio(), QSizeF(100, 100));
  const QRectF box = crop->cropView()->cropBoxFrame();
  EXPECT_EQ(box.width(), box.height());
  EXPECT_EQ(crop->imageCropFrame(), QRectF(500, 0, 3000, 3000));
}

TEST_F(KZCropViewControllerTest, TallWindowPutsTheToolBarUnderTheCanvas) {
  // Taller than wide.
  host->resize(400, 700);
  KZCropViewController *crop = open(cornerPicture(400, 300));
  const QSize view = crop->view()->size();
  // The 44-point bar runs across the bottom, and the canvas takes everything above it.
  EXPECT_EQ(crop->toolbar()->geometry(), QRect(0, view.height() - 44, view.width(), 44));
  EXPECT_EQ(crop->cropView()->geometry(), QRect(0, 0, view.width(), view.height() - 44));
  // Wider again: the bar moves to the side.
  host->resize(900, 500);
  QCoreApplication::processEvents();
  EXPECT_EQ(crop->toolbar()->geometry().size(), QSize(44, crop->view()->height()));
}

namespace {

// Whether a rectangle of whole pixels has the ratio w : h to within one pixel.
bool hasRatio(const QRectF &rect, double w, double h) {
  // Either side is within a pixel of what the other implies: for 16:9, 4000 x 2250 gives 2250 x 16
  // / 9 = 4000 exactly.
  return std::abs(rect.width() - rect.height() * w / h) <= 1.0 || std::abs(rect.height() - rect.width() * h / w) <= 1.0;
}

}  // namespace

TEST_F(KZCropViewControllerTest, ResizingTheWindowInSmallStepsAndBackKeepsTheCrop) {
  // Widened by 300 points and back, in the steps a window manager sends, then taller and back.
  for (int step : {1, 7, 20}) {
    // Each pass starts from the standard size, so the step is the only difference between passes.
    host->resize(472, 372);
    KZCropViewController *crop = open(cornerPicture(4000, 3000));
    choose(crop, "16:9");
    ASSERT_TRUE(crop->aspectRatioLockEnabled());
    const QRectF before = crop->imageCropFrame();
    const QRectF boxBefore = crop->cropView()->cropBoxFrame();
    // 400 x 9 / 16 = 225 points, which is 2250 rows centred at (3000 - 2250) / 2 = 375.
    ASSERT_EQ(before, QRectF(0, 375, 4000, 2250));
    // The box keeps the ratio on the way, to within the point its sides are rounded to.
    QString offRatio;
    // Keeps only the first off-ratio box seen, with its window size, for the failure message.
    auto resizeTo = [&](int width, int height) {
      host->resize(width, height);
      QCoreApplication::processEvents();
      const QRectF box = crop->cropView()->cropBoxFrame();
      if (offRatio.isEmpty() && std::abs(box.width() - box.height() * 16 / 9) > 1 &&
          std::abs(box.height() - box.width() * 9 / 16) > 1) {
        offRatio = QStringLiteral("%1 x %2 at a window of %3 x %4").arg(box.width()).arg(box.height()).arg(width).arg(height);
      }
    };
    for (int w = 472 + step; w <= 772; w += step) resizeTo(w, 372);
    for (int w = 772 - step; w >= 472; w -= step) resizeTo(w, 372);
    // With a step of 7 the sweep up stops at 766 and the sweep back at 478, so this explicit
    // resize brings the window exactly back to 472 x 372.
    resizeTo(472, 372);
    for (int h = 372 + step; h <= 672; h += step) resizeTo(472, h);
    for (int h = 672 - step; h >= 372; h -= step) resizeTo(472, h);
    resizeTo(472, 372);

    EXPECT_TRUE(offRatio.isEmpty()) << "box " << offRatio.toStdString() << " in steps of " << step;
    const QRectF after = crop->imageCropFrame();
    // Back at the starting size, each side of the crop must be within a pixel of where it began.
    EXPECT_NEAR(after.x(), before.x(), 1) << "steps of " << step;
    EXPECT_NEAR(after.y(), before.y(), 1) << "steps of " << step;
    EXPECT_NEAR(after.width(), before.width(), 1) << "steps of " << step;
    EXPECT_NEAR(after.height(), before.height(), 1) << "steps of " << step;
    EXPECT_TRUE(hasRatio(after, 16, 9)) << after.width() << " x " << after.height();
    const QRectF box = crop->cropView()->cropBoxFrame();
    // The box too is within a point of its starting size.
    EXPECT_NEAR(box.width(), boxBefore.width(), 1);
    EXPECT_NEAR(box.height(), boxBefore.height(), 1);

    crop->doneButtonTapped();
    ASSERT_TRUE(waitForResult());
    // Done's picture has the final crop's size.
    EXPECT_EQ(presenter->results.back().image.pixels().size(), after.size().toSize());
    presenter->results.clear();
  }
}

TEST_F(KZCropViewControllerTest, AnEditBetweenResizesIsKept) {
  KZCropViewController *crop = open(cornerPicture(4000, 3000));
  // One-point steps: 88 sizes, widening the window to 560.
  for (int w = 473; w <= 560; ++w) {
    host->resize(w, 372);
    QCoreApplication::processEvents();
  }
  // The user narrows the box from the right, then the window goes on changing size.
  narrowBoxFromTheRight(crop);
  const QRectF edited = crop->imageCropFrame();
  // The canvas is still 300 points tall, so the picture stays at 10 pixels per point and the
  // 100-point pull takes about 1000 columns; this shows the drag changed the crop.
  ASSERT_LT(edited.width(), 3500);
  // Shrinks back in one-point steps.
  for (int w = 559; w >= 472; --w) {
    host->resize(w, 372);
    QCoreApplication::processEvents();
  }
  // The edit survives the resizes, with each side within a pixel.
  const QRectF after = crop->imageCropFrame();
  EXPECT_NEAR(after.x(), edited.x(), 1);
  EXPECT_NEAR(after.y(), edited.y(), 1);
  EXPECT_NEAR(after.width(), edited.width(), 1);
  EXPECT_NEAR(after.height(), edited.height(), 1);
}

TEST_F(KZCropViewControllerTest, LockedRatiosComeOutExact) {
  // 16:9 on 6000 x 4000 gives 6000 x 9 / 16 = 3375 rows. 4:3 gives 4000 x 4 / 3 = 5333.3 columns,
  // kept as 5333. 2:3 on 3000 x 4000 gives 2666.7, kept as 2667. 4:3 turned once on 3000 x 2000
  // becomes 3:4 on 2000 x 3000, so 2000 x 4 / 3 = 2666.7 rows become 2667.
  const struct {
    QSize picture;
    QString ratio;
    double w, h;
    int turns;  // clockwise quarter turns after choosing the ratio
    QSize expected;  // empty: only the ratio is checked
  } cases[] = {
      {{6000, 4000}, "16:9", 16, 9, 0, {6000, 3375}},
      {{3000, 2000}, "4:3", 4, 3, 1, {2000, 2667}},
      {{6000, 4000}, "4:3", 4, 3, 0, {5333, 4000}},
      {{6000, 4000}, "5:4", 5, 4, 0, {}},
      {{6000, 4000}, "7:5", 7, 5, 1, {}},
      {{4032, 3024}, "16:9", 16, 9, 0, {4032, 2268}},
      {{1234, 987}, "5:3", 5, 3, 0, {}},
      {{1234, 987}, "Square", 1, 1, 1, {987, 987}},
      {{3000, 4000}, "2:3", 2, 3, 0, {2667, 4000}},
  };
  for (const auto &c : cases) {
    KZCropViewController *crop = open(cornerPicture(c.picture.width(), c.picture.height()));
    choose(crop, c.ratio);
    for (int i = 0; i < c.turns; ++i) {
      crop->rotateCropViewClockwise();
      // Waits after each turn, because turns asked for during an animation are dropped.
      ASSERT_TRUE(testing_support::waitUntil([&] { return !crop->cropView()->rotateAnimationInProgress(); }, 30000));
    }
    const QRectF rect = crop->imageCropFrame();
    const bool turned = c.turns % 2 == 1;
    // An odd number of turns turns the ratio too, so w and h swap.
    const double w = turned ? c.h : c.w;
    const double h = turned ? c.w : c.h;
    EXPECT_TRUE(hasRatio(rect, w, h)) << c.ratio.toStdString() << " on " << c.picture.width() << " x "
                                       << c.picture.height() << ": " << rect.width() << " x " << rect.height();
    if (!c.expected.isEmpty()) {
      EXPECT_EQ(rect.size().toSize(), c.expected) << c.ratio.toStdString() << " on " << c.picture.width();
    }
    const QSizeF turnedSize = turned ? QSizeF(c.picture.height(), c.picture.width()) : QSizeF(c.picture);
    // The crop lies within the turned picture.
    EXPECT_TRUE(QRectF(QPointF(0, 0), turnedSize).contains(rect));
    crop->doneButtonTapped();
    ASSERT_TRUE(waitForResult());
    // Done's picture has the crop's size.
    EXPECT_EQ(presenter->results.back().image.pixels().size(), rect.size().toSize());
    presenter->results.clear();
  }
}

namespace {

// A cut and turned result is made off the main thread with the busy pointer shown; it still comes
// once, no sooner than 0.03 s after Done, and equals the cut made on the spot; then the pointer
// comes back.
TEST_F(KZCropViewControllerTest, ACutResultIsMadeInTheBackgroundAndComesOnce) {
  const QImage pixels = cornerPicture(4000, 3000);
  KZCropViewController *crop = open(pixels);
  // A turn means Done has to cut new pixels rather than hand back the input.
  crop->rotateCropViewClockwise();
  ASSERT_TRUE(testing_support::waitUntil([&] { return !crop->cropView()->rotateAnimationInProgress(); }, 30000));
  const QRectF rect = crop->imageCropFrame();
  crop->doneButtonTapped();
  // Right after Done, the wait cursor is set over the application.
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  crop->doneButtonTapped();  // ignored
  // Still no answer, so it is not made within the Done call.
  EXPECT_TRUE(presenter->results.empty());
  ASSERT_TRUE(waitForResult());
  platform::dispatch::drainMainQueue(100);
  ASSERT_EQ(presenter->results.size(), 1u);
  EXPECT_EQ(presenter->results.front().angle, 90);
  // The background result equals croppedImageWithFrame run directly on the same picture, rect and
  // 90-degree turn.
  EXPECT_EQ(presenter->results.front().image.pixels(), croppedImageWithFrame(Image(pixels), rect, 90, false).pixels());
  // The override cursor is gone by the time the answer arrives.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A cut that could not be made for want of memory (a cut that comes back null, or an allocation
// that throws on the worker) still ends in one result each: no picture, which whoever takes it
// reports. The busy pointer comes back and the editor goes as after any Done.
TEST_F(KZCropViewControllerTest, ACutThatRunsOutOfMemoryHandsBackNoPicture) {
  // Restores the default cutter when the test leaves, also through a failed ASSERT, so later tests
  // cut normally.
  struct CutterReset {
    ~CutterReset() { KZCropViewController::setCutterForTesting({}); }
  } reset;
  // Both styles, each with a cutter that returns null and with one that throws bad_alloc: four
  // runs.
  for (const KZCroppingStyle style : {KZCroppingStyle::standard, KZCroppingStyle::circular}) {
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(testing::Message() << (style == KZCroppingStyle::circular ? "circular, " : "standard, ")
                                      << (throws ? "an allocation throws" : "a null cut"));
      presenter->results.clear();
      // The replacement ignores its input and either throws or returns a null image.
      KZCropViewController::setCutterForTesting([throws](const Image &, const QRectF &, int, bool) -> Image {
        if (throws) throw std::bad_alloc();
        return {};
      });
      auto *crop = new KZCropViewController(style, Image(cornerPicture(400, 300)));
      std::vector<Image> circles;
      // Records what the circle callback receives.
      crop->onDidCropToCircleImage = [&](const Image &image, const QRectF &, int) { circles.push_back(image); };
      present(crop);
      // A turn, so Done has to call the cutter.
      crop->rotateCropViewClockwise();
      ASSERT_TRUE(testing_support::waitUntil([&] { return !crop->cropView()->rotateAnimationInProgress(); }, 30000));
      crop->doneButtonTapped();
      ASSERT_TRUE(waitForResult());
      platform::dispatch::drainMainQueue(100);
      ASSERT_EQ(presenter->results.size(), 1u);
      // Still exactly one answer of kind "image", carrying a null picture and the angle.
      EXPECT_EQ(presenter->results.front().kind, "image");
      EXPECT_TRUE(presenter->results.front().image.isNull());
      EXPECT_EQ(presenter->results.front().angle, 90);
      // The circular style also calls the circle callback once, with the null picture; the
      // standard style never calls it.
      if (style == KZCroppingStyle::circular) {
        ASSERT_EQ(circles.size(), 1u);
        EXPECT_TRUE(circles.front().isNull());
      } else {
        EXPECT_TRUE(circles.empty());
      }
      // The wait cursor is gone even after the failure.
      EXPECT_EQ(QApplication::overrideCursor(), nullptr);
      // The editor still leaves; this wait uses waitUntil's default time limit.
      EXPECT_TRUE(testing_support::waitUntil([&] { return presenter->presentedViewController() == nullptr; }));
    }
  }
}

// Closing the window over the editor asks first only once the user has changed what Done would
// make: the crop, the turn or the mirroring. Where the change can be undone by hand, undoing it
// ends the question; after Done the screen below answers alone.
TEST_F(KZCropViewControllerTest, ClosingTheWindowAsksOnlyAfterAChange) {
  // Turns clockwise the given number of times and waits out each animation, so no turn is dropped.
  const auto turn = [](KZCropViewController *crop, int times) {
    for (int i = 0; i < times; ++i) {
      crop->rotateCropViewClockwise();
      ASSERT_TRUE(testing_support::waitUntil([&] { return !crop->cropView()->rotateAnimationInProgress(); }, 30000));
    }
  };
  // Each case makes a change and, where one exists, an undo by hand; null means that change has no
  // undo to test.
  const struct {
    const char *name;
    std::function<void(KZCropViewController *)> change;
    std::function<void(KZCropViewController *)> changeBack;
  } cases[] = {
      {"crop edge dragged", [](KZCropViewController *crop) { narrowBoxFromTheRight(crop); }, nullptr},
      {"turned, and turned on round", [&](KZCropViewController *crop) { turn(crop, 1); },
       [&](KZCropViewController *crop) { turn(crop, 3); }},
      {"mirrored left to right, and again", [](KZCropViewController *crop) { crop->flipHorizontally(); },
       [](KZCropViewController *crop) { crop->flipHorizontally(); }},
      {"mirrored top to bottom, and again", [](KZCropViewController *crop) { crop->flipVertically(); },
       [](KZCropViewController *crop) { crop->flipVertically(); }},
      {"square chosen", [this](KZCropViewController *crop) { choose(crop, "Square"); }, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    presenter->results.clear();
    KZCropViewController *crop = open(cornerPicture(4000, 3000));
    EXPECT_FALSE(host->hasUnsavedChanges()) << "the editor just opened";
    c.change(crop);
    EXPECT_TRUE(host->hasUnsavedChanges());
    // Undoing by hand clears the question, and making the change again raises it again.
    if (c.changeBack) {
      c.changeBack(crop);
      EXPECT_FALSE(host->hasUnsavedChanges()) << "back at the crop it opened with";
      c.change(crop);
      EXPECT_TRUE(host->hasUnsavedChanges());
    }
    crop->doneButtonTapped();
    // Asked of the editor straight after Done, before the answer arrives.
    EXPECT_FALSE(crop->hasUnsavedChanges()) << "Done's result is on its way";
    ASSERT_TRUE(waitForResult());
    ASSERT_TRUE(testing_support::waitUntil([&] { return presenter->presentedViewController() == nullptr; }, 30000));
    // Once the editor is gone, the host has nothing to ask about.
    EXPECT_FALSE(host->hasUnsavedChanges());
  }
}

// What the editor opens with is no change, whether a preset ratio or a window resized in steps
// (which may move the crop's edges by a pixel); Esc still leaves a changed editor without asking.
TEST_F(KZCropViewControllerTest, OpeningStateAndResizesAreNoChangeAndEscDoesNotAsk) {
  KZCropViewController *crop =
      present(new KZCropViewController(Image(cornerPicture(4000, 3000)), KZAspectRatioPreset::square));
  ASSERT_EQ(crop->imageCropFrame(), QRectF(500, 0, 3000, 3000));
  EXPECT_FALSE(host->hasUnsavedChanges());
  // 76 sizes up to 700 x 486, with the height growing by half as much as the width.
  for (int w = 473; w <= 700; w += 3) {
    host->resize(w, 372 + (w - 472) / 2);
    QCoreApplication::processEvents();
  }
  // Resizing alone is still no change.
  EXPECT_FALSE(host->hasUnsavedChanges());

  // A real change, so the host now has unsaved changes.
  crop->flipVertically();
  ASSERT_TRUE(host->hasUnsavedChanges());
  // Answers any message box with Cancel while in scope and counts the boxes it answered.
  testing_support::MessageBoxAnswer answer(QMessageBox::Cancel);
  QTest::keyClick(host.get(), Qt::Key_Escape);
  ASSERT_TRUE(waitForResult());
  EXPECT_EQ(presenter->results.front().kind, "cancelled");
  // No box was answered, so Escape cancelled without asking.
  EXPECT_EQ(answer.answered(), 0);
  // After the cancel, nothing is left unsaved.
  EXPECT_FALSE(host->hasUnsavedChanges());
}

}  // namespace

namespace {

// The circular editor's square stays square however the window is resized, and so does its result.
TEST_F(KZCropViewControllerTest, TheSquarePresetStaysSquareThroughResizes) {
  // Each step size grows the window with the height rising by half and shrinks it with the height
  // rising by a third, so the two sweeps pass through different shapes.
  for (int step : {1, 3, 11}) {
    host->resize(472, 372);
    KZCropViewController *crop =
        present(new KZCropViewController(Image(cornerPicture(4000, 3000)), KZAspectRatioPreset::square));
    ASSERT_EQ(crop->imageCropFrame(), QRectF(500, 0, 3000, 3000));
    for (int w = 473; w <= 700; w += step) {
      host->resize(w, 372 + (w - 472) / 2);
      QCoreApplication::processEvents();
    }
    for (int w = 700; w >= 472; w -= step) {
      host->resize(w, 372 + (w - 472) / 3);
      QCoreApplication::processEvents();
    }
    const QRectF rect = crop->imageCropFrame();
    // Exact equality, not within a pixel.
    EXPECT_EQ(rect.width(), rect.height()) << rect.width() << " x " << rect.height() << " in steps of " << step;
    crop->doneButtonTapped();
    ASSERT_TRUE(waitForResult());
    const QSize size = presenter->results.back().image.pixels().size();
    // The returned picture is square too.
    EXPECT_EQ(size.width(), size.height()) << "steps of " << step;
    presenter->results.clear();
  }
}

}  // namespace

// A strip thousands of pixels long and a few wide is less than a point across when fitted into
// the canvas: it still gets a box, and a quarter turn turns it.
TEST_F(KZCropViewControllerTest, AVeryThinPictureHasABoxAndTurns) {
  const QSize pictures[] = {{5000, 3}, {2, 4000}, {1, 1200}};
  for (const QSize picture : pictures) {
    const QImage pixels = cornerPicture(picture.width(), picture.height());
    KZCropViewController *crop = open(pixels);
    // The box still has an area.
    EXPECT_FALSE(crop->cropView()->cropBoxFrame().isEmpty()) << picture.width() << " x " << picture.height();
    crop->rotateCropViewClockwise();
    ASSERT_TRUE(testing_support::waitUntil([&] { return !crop->cropView()->rotateAnimationInProgress(); }, 30000));
    EXPECT_EQ(crop->angle(), 90) << picture.width() << " x " << picture.height();
    // The crop is the whole turned strip.
    EXPECT_EQ(crop->imageCropFrame(), QRectF(QPointF(0, 0), picture.transposed()));
    crop->doneButtonTapped();
    ASSERT_TRUE(waitForResult());
    // Converted to RGB32 before it is compared with the input turned by QTransform().rotate(90).
    const QImage result = presenter->results.back().image.uprightPixels().convertToFormat(QImage::Format_RGB32);
    presenter->results.clear();
    EXPECT_TRUE(result == pixels.transformed(QTransform().rotate(90)))
        << picture.width() << " x " << picture.height() << " came back " << result.width() << " x "
        << result.height();
  }
}

// A mirror that runs out of memory (its picture comes back null, or an allocation throws) leaves
// the picture, the box and the turn as they were and says so; Done then gives the last good
// crop, not an empty picture.
TEST_F(KZCropViewControllerTest, AMirrorThatRunsOutOfMemoryLeavesThePictureAsItWas) {
  struct MirrorReset {
    // Restores the default mirror when the test leaves, also through a failed ASSERT.
    ~MirrorReset() { KZCropViewController::setMirrorForTesting({}); }
  } reset;
  // A case names the flip as a member pointer, whether to turn first, and whether the hook throws
  // or returns null.
  struct Case {
    const char *name;
    void (KZCropViewController::*flip)();
    bool turned;
    bool throws;
  };
  const std::vector<Case> cases{
      {"left to right, a null picture", &KZCropViewController::flipHorizontally, false, false},
      {"top to bottom, an allocation throws", &KZCropViewController::flipVertically, false, true},
      {"left to right turned, an allocation throws", &KZCropViewController::flipHorizontally, true, true},
      {"top to bottom turned, a null picture", &KZCropViewController::flipVertically, true, false},
  };
  const QImage pixels = cornerPicture(400, 300);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    presenter->results.clear();
    KZCropViewController *crop = open(pixels);
    if (c.turned) {
      crop->rotateCropViewClockwise();
      ASSERT_TRUE(testing_support::waitUntil([&] { return !crop->cropView()->rotateAnimationInProgress(); }, 30000));
    }
    const QRectF rect = crop->imageCropFrame();
    // The replacement mirror ignores its input and either throws or returns a null image.
    KZCropViewController::setMirrorForTesting([throws = c.throws](const Image &, bool) -> Image {
      if (throws) throw std::bad_alloc();
      return {};
    });
    (crop->*c.flip)();
    // Restored right after the one flip, so only that flip fails.
    KZCropViewController::setMirrorForTesting({});

    // Neither the editor's picture nor the canvas's picture has changed.
    EXPECT_EQ(crop->image().pixels(), pixels) << "the picture stays as it was";
    EXPECT_EQ(crop->cropView()->image().pixels(), pixels) << "and so does the canvas";
    EXPECT_EQ(crop->imageCropFrame(), rect);
    EXPECT_EQ(crop->angle(), c.turned ? 90 : 0);
    // Only the turn counts as a change, so without a turn nothing is unsaved.
    EXPECT_EQ(crop->hasUnsavedChanges(), c.turned) << "no mirroring counts as made";
    auto *navigation = presenter->presentedViewController();
    ASSERT_NE(navigation, nullptr);
    // The alert is presented over the navigation controller.
    auto *alert = qobject_cast<platform::ui::AlertController *>(navigation->presentedViewController());
    ASSERT_NE(alert, nullptr) << "the user is told";
    EXPECT_EQ(alert->alertTitle(), "Oops!");
    EXPECT_TRUE(alert->message().contains("mirrored")) << alert->message().toStdString();
    // Takes the first choice, and the alert goes away.
    alert->choose(0);
    ASSERT_TRUE(testing_support::waitUntil([&] { return navigation->presentedViewController() == nullptr; }));

    // Done gives the crop as it stood before the failed mirror.
    crop->doneButtonTapped();
    ASSERT_TRUE(waitForResult());
    ASSERT_EQ(presenter->results.size(), 1u);
    const QImage &p = presenter->results.front().image.pixels();
    if (!c.turned) {
      EXPECT_EQ(p, pixels) << "the last good crop";
    } else {
      // The turn alone: 400 x 300 becomes 300 x 400, with no mirroring.
      ASSERT_EQ(p.size(), QSize(300, 400));
      // Turned clockwise the corners read blue, red / white, green.
      EXPECT_EQ(p.pixel(2, 2), qRgb(0, 0, 255));
      EXPECT_EQ(p.pixel(297, 2), qRgb(255, 0, 0));
      EXPECT_EQ(p.pixel(2, 397), qRgb(255, 255, 255));
      EXPECT_EQ(p.pixel(297, 397), qRgb(0, 255, 0));
    }
    ASSERT_TRUE(testing_support::waitUntil([&] { return presenter->presentedViewController() == nullptr; }));
  }
}
