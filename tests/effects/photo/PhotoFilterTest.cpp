/*
 * Drives the look-picking screen through a fixture that makes a 1500 x 1000 photo, presents a
 * PhotoFilterViewController for it in a navigation host, and keeps whatever Done hands back in an
 * optional. Tests choose a look by scrolling the thumbnail strip to an index and clicking that
 * cell. They then check the intensity slider, the name label, the shown render and the returned
 * picture. Pixels are compared by the share that differ, with the other picture scaled to the
 * render's size first. Renders are awaited with polls of up to 30 seconds rather than fixed
 * sleeps.
 */
#include "PhotoTestSupport.h"

#include "shell/CenteredScrollView.h"
#include "effects/ColorLookupFilter.h"
#include "effects/ColorLookupFilterToolbar.h"
#include "effects/PhotoFilterViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using testing_support::waitUntil;

namespace {

class PhotoFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    photo = photo_test::makePhoto(1500, 1000);
    screen = new PhotoFilterViewController(photo);
    // Only onComplete fills result, so an empty result afterwards means no completion was
    // reported, which the Cancel check relies on.
    screen->onComplete = [this](const platform::Image &image) { result = image; };
    screens.presentInNavigation(screen);
  }
  void choose(int index) {
    auto *strip = screen->toolbarControl->collectionView;
    // The strip is scrolled first so the cell for the index is in view when it is clicked.
    strip->scrollToItem(index);
    photo_test::click(strip->cellForItem(index));
  }

  photo_test::ScreenHost screens;
  platform::Image photo;
  // A QPointer turns null once the screen is deleted, which lets tests see that a dismissed screen
  // was freed and when a new one is needed.
  QPointer<PhotoFilterViewController> screen;
  std::optional<platform::Image> result;
};

TEST_F(PhotoFilterTest, IntensityIsOnlyForARealLook) {
  platform::ui::Slider *slider = screen->toolbarControl->intensitySlider();
  // With index 0, "Original", shown at start, the slider ends up disabled, because the untouched
  // photo takes no intensity.
  ASSERT_TRUE(waitUntil([&] { return !slider->isEnabled(); }, 30000));
  EXPECT_EQ(screen->navigationItem()->title(), "Filter");
  EXPECT_EQ(screen->filterLabel->text(), "Original");

  choose(4);
  EXPECT_TRUE(slider->isEnabled());
  EXPECT_EQ(screen->filter.currentFilterIndex(), 4);
  EXPECT_EQ(screen->filterLabel->text(), "Cross Process");
  // More than 20% of the render's pixels must differ from the photo scaled to the same size, so
  // the look really changed the picture.
  EXPECT_GT(photo_test::differingShare(screen->imageView->image().uprightPixels(),
                                       photo.uprightPixels().scaled(screen->imageView->image().pixelSize())),
            0.2);

  choose(0);
  EXPECT_FALSE(slider->isEnabled());
  EXPECT_EQ(screen->filterLabel->text(), "Original");
  // Equal cache keys mean the shown image shares the photo's own pixel data instead of a filtered
  // copy.
  EXPECT_EQ(screen->imageView->image().pixels().cacheKey(), photo.pixels().cacheKey()) << "the untouched photo";
}

// A window made larger in small steps, as its edge is dragged, shows the photo larger: the look
// is rendered again at the size now shown instead of the small render staying stretched.
TEST_F(PhotoFilterTest, AGrownWindowGetsALookOfTheSizeShown) {
  choose(4);
  const int before = screen->imageView->image().pixelSize().width();
  photo_test::growInSmallSteps(screens.host());
  const auto shownWidth = [&] { return photo_test::shownPixelWidth(screen->imageView); };
  // Growth must add more than 100 shown pixels, or the later size check could pass on the old
  // render.
  ASSERT_GT(shownWidth(), before + 100);
  // A difference of one pixel is allowed for rounding between the shown and rendered widths.
  EXPECT_TRUE(waitUntil([&] { return std::abs(screen->imageView->image().pixelSize().width() - shownWidth()) <= 1; },
                        30000))
      << screen->imageView->image().pixelSize().width() << " pixels rendered for " << shownWidth() << " shown";
  EXPECT_EQ(screen->filter.currentFilterIndex(), 4) << "still the look chosen";
}

// Zoomed in on, the photo with its look shows its detail: the look is rendered again at the size
// shown, at most the photo's own, instead of the fitted render being stretched; zoomed out, at the
// fitted size again.
TEST_F(PhotoFilterTest, ZoomingInRendersTheLookAtTheSizeShown) {
  choose(4);
  const QSize fitted = screen->imageView->image().pixelSize();
  const auto shownWidth = [&] {
    // The shown width is capped at the photo's 1500 pixels, because a render never exceeds the
    // photo's own size.
    return std::min(photo.pixelSize().width(), photo_test::shownPixelWidth(screen->imageView));
  };
  const auto renderedWidth = [&] { return screen->imageView->image().pixelSize().width(); };
  for (const double step : {1.5, 4.0}) {
    photo_test::pinch(screen->scrollView, step);
    // Each pinch must show over 100 pixels more than the fitted render before the render is
    // expected to follow it.
    ASSERT_GT(shownWidth(), fitted.width() + 100) << "zoomed by " << step;
    EXPECT_TRUE(waitUntil([&] { return std::abs(renderedWidth() - shownWidth()) <= 1; }, 30000))
        << renderedWidth() << " pixels rendered for " << shownWidth() << " shown";
  }
  // By the last step the capped width is the photo's 1500, so the render is the full 1500 x 1000.
  EXPECT_EQ(screen->imageView->image().pixelSize(), photo.pixelSize()) << "never more than the photo's own pixels";
  // The render at the photo's own size is the look Done gives.
  EXPECT_LT(photo_test::differingShare(screen->imageView->image().uprightPixels(),
                                       screen->renderFullSize().uprightPixels(), 2),
            0.001);

  // Zooming back to the minimum must return the render to the fitted size recorded before any
  // pinch.
  screen->scrollView->setZoomScale(screen->scrollView->minimumZoomScale());
  EXPECT_TRUE(waitUntil([&] { return screen->imageView->image().pixelSize() == fitted; }, 30000));
}

TEST_F(PhotoFilterTest, AnIntensityCarriesOverToTheNextLook) {
  choose(1);
  platform::ui::Slider *slider = screen->toolbarControl->intensitySlider();
  photo_test::dragSliderTo(slider, 0.5f);
  // The filter is polled because the slider's reports reach it through a throttle.
  ASSERT_TRUE(waitUntil([&] { return screen->filter.intensity() == 0.5; }, 30000));
  // Switching to look 23 keeps the 0.5 intensity instead of resetting it.
  choose(23);
  EXPECT_EQ(screen->filter.currentFilterIndex(), 23);
  EXPECT_EQ(screen->filter.intensity(), 0.5);
  EXPECT_EQ(screen->filterLabel->text(), "Night From Day");
}

TEST_F(PhotoFilterTest, DoneReturnsTheFullSizeLook) {
  choose(9);
  // The expected render is taken before Done and compared with no tolerance, so Done must give
  // exactly these pixels.
  const platform::Image expected = screen->renderFullSize();
  screen->done();
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 30000));
  // The result has the photo's full size, not the fitted preview's.
  EXPECT_EQ(result->pixelSize(), QSize(1500, 1000));
  EXPECT_EQ(photo_test::differingShare(result->uprightPixels(), expected.uprightPixels(), 0), 0.0);
  EXPECT_GT(photo_test::differingShare(result->uprightPixels(), photo.uprightPixels()), 0.2);
}

TEST_F(PhotoFilterTest, DoneRightAfterASliderMoveUsesTheValueTheSliderShows) {
  choose(9);
  platform::ui::Slider *slider = screen->toolbarControl->intensitySlider();
  slider->setValue(0.3f);
  Q_EMIT slider->valueChanged(0.3f);  // reported at once
  slider->setValue(0.6f);
  Q_EMIT slider->valueChanged(0.6f);  // held back by the throttle
  // Done must flush the throttled 0.6, so the filter ends on what the slider shows and not on the
  // last reported 0.3.
  screen->done();
  EXPECT_FLOAT_EQ(screen->filter.intensity(), 0.6f);
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 30000));
}

// A look whose table is missing (or cannot be read) leaves the photo as it is: the screen shows
// it unchanged, and Done hands back that photo rather than failing.
TEST_F(PhotoFilterTest, ALookWhoseTableCannotBeReadLeavesThePhotoAsShown) {
  QTemporaryDir tables;
  // The table folder is pointed at a temporary folder holding only an unreadable kodak.cube, and
  // the cache is cleared so tables loaded by earlier tests are not reused.
  testing_support::writeFile(QDir(tables.path()).filePath("kodak.cube"), "no table here\n");
  const QString previous = ColorLookupFilter::tableFolder();
  ColorLookupFilter::setTableFolder(tables.path());
  ColorLookupFilter::clearCacheForTesting();
  // The destructor restores the folder and clears the cache even when an ASSERT leaves the test
  // early.
  struct Restore {
    QString folder;
    ~Restore() {
      ColorLookupFilter::setTableFolder(folder);
      ColorLookupFilter::clearCacheForTesting();
    }
  } restore{previous};

  for (const int index : {9, 2}) {  // "vintage": no file; "kodak": not a table
    SCOPED_TRACE(index);
    // Done on the first pass dismisses and frees its screen, so the second index needs a new one
    // presented.
    if (!screen) {
      screen = new PhotoFilterViewController(photo);
      screen->onComplete = [this](const platform::Image &image) { result = image; };
      screens.presentInNavigation(screen);
    }
    result.reset();
    // Whatever the failed reads print goes to captured stdout, which is thrown away below.
    testing::internal::CaptureStdout();
    choose(index);
    // The shown image must match the photo smoothly scaled to the render size with no differing
    // pixels.
    EXPECT_EQ(photo_test::differingShare(screen->imageView->image().uprightPixels(),
                                         photo.uprightPixels().scaled(screen->imageView->image().pixelSize(),
                                                                      Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
              0.0)
        << "the photo is shown unchanged";
    screen->done();
    const auto alertShown = [&] {
      return qobject_cast<platform::ui::AlertController *>(screens.rootScreen()->presentedViewController()) != nullptr;
    };
    // Waiting for either outcome lets an alert end the wait at once instead of after the timeout.
    ASSERT_TRUE(waitUntil([&] { return result.has_value() || alertShown(); }, 30000));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result.has_value()) << "Done failed instead of handing back the photo";
    EXPECT_EQ(photo_test::differingShare(result->uprightPixels(), photo.uprightPixels(), 0), 0.0);
    EXPECT_TRUE(screens.waitForDismissal());
    EXPECT_FALSE(alertShown());
    // The next look gets a screen of its own: the dismissed one goes at the next turn of the
    // event loop, which a loaded machine may not have reached yet.
    ASSERT_TRUE(waitUntil([&] { return screen.isNull(); }, 30000));
  }
}

TEST_F(PhotoFilterTest, DoneWithoutAChoiceReturnsThePhotoAndCancelNothing) {
  screen->done();
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 30000));
  // Without a choice, Done hands back the photo's own pixel data.
  EXPECT_EQ(result->pixels().cacheKey(), photo.pixels().cacheKey());
  ASSERT_TRUE(screens.waitForDismissal());

  result.reset();
  auto *second = new PhotoFilterViewController(photo);
  second->onComplete = [this](const platform::Image &image) { result = image; };
  // The guard watches the second screen so its deletion can be checked after Cancel.
  QPointer<PhotoFilterViewController> guard(second);
  screens.presentInNavigation(second);
  second->cancel();
  ASSERT_TRUE(screens.waitForDismissal());
  // The dismissed screen is deleted later, so pending deletes are run before checking the guard.
  photo_test::runDeferredDeletes();
  EXPECT_TRUE(guard.isNull());
  // Cancel never calls onComplete.
  EXPECT_FALSE(result.has_value());
}

}  // namespace

namespace {

TEST_F(PhotoFilterTest, TheLooksNameFlashesOverThePhoto) {
  // Animations are turned on so the label really fades, and turned off at the end for the tests
  // that follow.
  platform::ui::setAnimationsEnabled(true);
  choose(14);
  EXPECT_EQ(screen->filterLabel->text(), "Sun Shine");
  // The label's host must first become mostly opaque, then fade to fully transparent.
  EXPECT_TRUE(waitUntil([&] { return platform::ui::alpha(screen->filterLabelHost()) > 0.5; }, 30000));
  EXPECT_TRUE(waitUntil([&] { return platform::ui::alpha(screen->filterLabelHost()) == 0; }, 30000))
      << "gone after its fade-out";
  platform::ui::setAnimationsEnabled(false);
}

}  // namespace

namespace {

// The thumbnails show no names; resting the pointer on one tells which look it is.
TEST_F(PhotoFilterTest, EachLookThumbnailNamesItsLookInATooltip) {
  auto *strip = screen->toolbarControl->collectionView;
  for (int index : {0, 9, 23}) {
    strip->scrollToItem(index);
    ColorLookupFilterCell *cell = strip->cellForItem(index);
    QWidget *picture = cell->imageView;
    const QPoint at = picture->rect().center();
    // The tooltip request is sent straight to the thumbnail's picture at its centre, as resting
    // the pointer there would.
    QHelpEvent event(QEvent::ToolTip, at, picture->mapToGlobal(at));
    QApplication::sendEvent(picture, &event);
    // The expected text comes from the same name table as the look label, so thumbnails and label
    // agree.
    const QString expected = ColorLookupFilter::displayName(ColorLookupFilter::cubeNames().at(index));
    EXPECT_TRUE(waitUntil([&] { return QToolTip::isVisible() && QToolTip::text() == expected; }, 30000))
        << expected.toStdString() << " / " << QToolTip::text().toStdString();
  }
  // The cell itself carries the tooltip, the same name the label shows for look 23.
  EXPECT_EQ(strip->cellForItem(23)->toolTip(), "Night From Day");
}

}  // namespace
