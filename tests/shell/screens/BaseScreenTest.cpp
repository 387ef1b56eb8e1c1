/*
 * Tests the shared dark base screen of the shell: its plain and photo backgrounds, the dark tool
 * bar factory, saving a picture through an export document picker, how failed saves are reported,
 * and how the editors' miniature button handles focus. Most cases build a CommonViewController,
 * show it as the root of the fixture's window host, and then read frames, colours and grabbed
 * pixels. The last test is a manual viewer that is skipped unless an environment variable asks for
 * it.
 */
#include "shell/CommonViewController.h"
#include "shell/EditorHubBars.h"
#include "platform/system/System.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Button.h"
#include "platform/ui/Icons.h"
#include "platform/ui/DocumentPicker.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/support/WindowHostTest.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using namespace platform::ui;

namespace {

class BaseScreenTest : public testing_support::WindowHostTest {
 protected:
  // Installs the controller as the root of the host window that WindowHostTest owns, so its view
  // is laid out and can be grabbed.
  void show(ViewController *root) { showRoot(root); }
  // Builds a solid-coloured picture of the given size; only its size matters and that it is a
  // non-null image that can be encoded.
  static platform::Image picture(int w, int h) {
    QImage pixels(w, h, QImage::Format_RGB32);
    pixels.fill(QColor(200, 120, 40));
    return platform::Image(pixels);
  }
};

TEST_F(BaseScreenTest, PlainScreenHasTheDarkBackgroundAndNoOverlay) {
  auto *screen = new CommonViewController;
  show(screen);
  EXPECT_TRUE(isDarkAppearance);
  EXPECT_EQ(screen->view()->backgroundColor(), QColor(40, 41, 42));
  EXPECT_EQ(screen->blurDarkView, nullptr);
  // The drawn pixel is checked as well as the property, so a view that holds the colour but paints
  // something else still fails.
  const QImage shot = host->grab().toImage();
  EXPECT_EQ(shot.pixelColor(400, 300), QColor(40, 41, 42));
}

TEST_F(BaseScreenTest, PhotoScreenDarkensUnderItsContentAndPlacesTheThumbnail) {
  auto *screen = new CommonViewController;
  screen->imageForBackground = picture(1000, 1000);
  auto *nav = new NavigationController(screen);
  show(nav);
  // The thumbnail is made explicitly and a layout is forced, so the frames read below are final
  // and not those of the first pass.
  screen->createOriginalImageView();
  screen->view()->setNeedsLayout();
  screen->view()->layoutIfNeeded();
  ASSERT_TRUE(screen->blurDarkView);
  // The darkening layer must cover the whole view; alpha 102 out of 255 is an opacity of 0.4.
  EXPECT_EQ(frame(screen->blurDarkView), screen->view()->bounds());
  EXPECT_EQ(screen->blurDarkView->backgroundColor(), QColor(0, 0, 0, 102));
  const double h = screen->view()->height();
  ASSERT_TRUE(screen->originalImageView);
  // The thumbnail's y is measured from the bottom edge, so it is checked against the current view
  // height h and not against a fixed value.
  EXPECT_EQ(frame(screen->originalImageView), QRectF(8, h - 150 - 108, 100, 100));
  EXPECT_DOUBLE_EQ(alpha(screen->originalImageView), 0) << "the thumbnail exists but is never seen";
  EXPECT_EQ(nav->navigationBar()->barTintColor(), QColor(Qt::black));
  // Black at 0.4 over rgb(40, 41, 42).
  const QImage shot = host->grab().toImage();
  // Red is 40 × (1 − 0.4) = 24 and blue is 42 × 0.6 = 25.2, hence 24 and 25, with one unit allowed
  // for rounding.
  const QColor under = shot.pixelColor(400, 300);
  EXPECT_NEAR(under.red(), 24, 1);
  EXPECT_NEAR(under.blue(), 25, 1);
}

TEST_F(BaseScreenTest, ToolbarFactoryMakesTheDarkBar) {
  // createToolbar returns a bar with no parent, so the test owns it and must delete it.
  Toolbar *bar = createToolbar();
  EXPECT_EQ(bar->barTintColor(), QColor(Qt::black));
  EXPECT_EQ(tintColor(bar), QColor(Qt::white));
  delete bar;
}

TEST_F(BaseScreenTest, SavingAPictureWritesATimestampedJpegAndOffersToSaveACopy) {
  auto *screen = new CommonViewController;
  show(screen);
  screen->saveImageToFiles(picture(64, 48));
  // The save shows up as a presented document picker, so the test finds it by casting whatever the
  // screen presents.
  auto *picker = qobject_cast<DocumentPickerViewController *>(screen->presentedViewController());
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->mode(), DocumentPickerViewController::Mode::ExportToService);
  ASSERT_EQ(picker->exportedUrls().size(), 1);
  const QString path = picker->exportedUrls().first().toLocalFile();
  EXPECT_TRUE(platform::isInsideTemporaryDirectory(path));
  // The file name must be exactly fourteen digits followed by .jpg, and the next check requires
  // the file to decode back into a picture.
  EXPECT_TRUE(QRegularExpression("^\\d{14}\\.jpg$").match(QFileInfo(path).fileName()).hasMatch());
  EXPECT_FALSE(platform::Image::fromFile(path).isNull());
  // The file dialog opens after the picker is presented, not during it, so the test polls for it
  // before reading its accept mode.
  ASSERT_TRUE(testing_support::waitUntil([&] { return picker->dialog() && picker->dialog()->isVisible(); }));
  EXPECT_EQ(picker->dialog()->acceptMode(), QFileDialog::AcceptSave);
  // Rejecting the dialog stands for the user cancelling; the picker must then be dismissed, while
  // the exported file stays where it is.
  static_cast<QDialog *>(picker->dialog())->reject();
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  EXPECT_TRUE(QFile::exists(path)) << "the file stays in the temporary folder";
}

TEST_F(BaseScreenTest, APictureThatCannotBeEncodedSavesNothing) {
  auto *screen = new CommonViewController;
  show(screen);
  // A null Image cannot be made into a JPEG, so nothing is presented; with no failure callback
  // passed, nothing is reported either.
  screen->saveImageToFiles(platform::Image());
  EXPECT_EQ(screen->presentedViewController(), nullptr);
}

// A picture whose JPEG cannot be written (a full disk) or made offers nothing to save. A screen
// that still holds the picture stays silent; one that asks is told why, in a sentence for the
// user, and no file is left behind.
TEST_F(BaseScreenTest, APictureThatCannotBeWrittenOrEncodedTellsWhyOnlyWhenAsked) {
  // One row per failure: whether a size limit makes the write fail, whether a failure callback is
  // passed, and the exact sentence expected.
  struct Case {
    const char *name;
    bool fullDisk;
    bool asks;
    const char *told;  // nullptr: nothing told
  };
  const Case cases[] = {
      {"full disk, silent", true, false, nullptr},
      {"full disk, asked", true, true,
       "The photo could not be saved: the temporary folder cannot be written (the file is larger than the disk or the system allows)."},
      {"no picture, asked", false, true, "The photo could not be saved: it could not be made into a JPEG file."},
  };
  auto *screen = new CommonViewController;
  show(screen);
  const QDir temporary(platform::temporaryDirectory());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Snapshot of the temporary folder, so each case can prove it left no partial file behind.
    const QStringList before = temporary.entryList(QDir::Files);
    QStringList told;
    std::function<void(const QString &)> onFailed;
    // An empty std::function means the screen is not asked; only the asking cases install a
    // collector for the message.
    if (c.asks) onFailed = [&told](const QString &message) { told << message; };
    {
      // The limit lives only in this block, so it is lifted before the folder is listed and before
      // the next case runs.
      std::optional<testing_support::FileSizeLimit> full;
      if (c.fullDisk) full.emplace(64);
      // The full-disk cases pass a real picture, so the failure comes from writing; the other case
      // passes a null picture, so it comes from encoding.
      screen->saveImageToFiles(c.fullDisk ? picture(64, 48) : platform::Image(), {}, onFailed);
    }
    EXPECT_EQ(screen->presentedViewController(), nullptr) << "nothing is offered";
    EXPECT_EQ(told, c.told ? QStringList{c.told} : QStringList());
    EXPECT_EQ(temporary.entryList(QDir::Files), before) << "no file is left";
  }
}

// The editors' miniature button is reached with Tab and then shows a frame; a click runs it
// without leaving a frame behind.
TEST_F(BaseScreenTest, TheMiniatureButtonShowsWhenTabHasReachedIt) {
  auto *screen = new CommonViewController;
  show(screen);
  int runs = 0;
  QToolButton *button = makeMiniatureButton(screen, [&] { ++runs; });
  button->setParent(screen->view());
  button->show();
  // Reference image of the unfocused button; later grabs are compared against it pixel for pixel.
  const QImage plain = button->grab().toImage();

  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(runs, 1);
  // A mouse click must not take focus, since a focused button would draw its frame.
  EXPECT_FALSE(button->hasFocus());
  EXPECT_EQ(button->grab().toImage(), plain) << "a click leaves no frame";

  // Tab is sent to the host window, which must move keyboard focus onto the button.
  QTest::keyClick(host.get(), Qt::Key_Tab);
  ASSERT_TRUE(button->hasFocus());
  EXPECT_NE(button->grab().toImage(), plain) << "the focused button looks focused";
  // Space on the focused button must run the action a second time.
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_EQ(runs, 2);
}

// Not a check: shows the base screen with a tool bar for a look on a real display, for as many
// seconds as PARVO_SHOW_BASE_SCREEN says.
TEST(BaseScreenLook, ShowsTheBaseScreenWithAToolbar) {
  // qEnvironmentVariableIntValue yields 0 when the variable is unset or not a number, so the test
  // is skipped in both cases.
  const int seconds = qEnvironmentVariableIntValue("PARVO_SHOW_BASE_SCREEN");
  if (seconds <= 0) GTEST_SKIP() << "set PARVO_SHOW_BASE_SCREEN to look at the screen";
  QMainWindow window;
  window.resize(900, 600);
  // The host, screen and navigation controller end up under the window through its central widget,
  // which then owns them.
  auto *host = new WindowHost;
  auto *screen = new CommonViewController;
  screen->setTitle("Parvo Lens");
  auto *nav = new NavigationController(screen);
  host->setRootViewController(nav);
  window.setCentralWidget(host);
  screen->navigationItem()->setLeftBarButtonItems(
      {BarButtonItem::withSymbol("xmark.circle", BarButtonItem::Style::Plain, [] {}),
       BarButtonItem::withSymbol("arrow.uturn.left", BarButtonItem::Style::Plain, [] {})});
  screen->navigationItem()->setRightBarButtonItem(
      BarButtonItem::withSymbol("square.and.arrow.down", BarButtonItem::Style::Done, [] {}));
  Toolbar *bar = createToolbar();
  bar->setParent(screen->view());
  // A custom view, sized 50 by 50, placed in the middle of the bar between two fixed spaces of 20.
  auto *drop = new Button;
  drop->setImage(platform::Image(symbolImage("drop.fill", 30, SymbolWeight::Bold, Qt::white)));
  setFrame(drop, QRectF(0, 0, 50, 50));
  bar->setItems({BarButtonItem::flexibleSpace(), BarButtonItem::withSymbol("wand.and.rays", BarButtonItem::Style::Done, [] {}),
                 BarButtonItem::flexibleSpace(), BarButtonItem::fixedSpace(20), BarButtonItem::withCustomView(drop),
                 BarButtonItem::fixedSpace(20), BarButtonItem::flexibleSpace(),
                 BarButtonItem::withSymbol("crop.rotate", BarButtonItem::Style::Done, [] {}), BarButtonItem::flexibleSpace()});
  bar->show();
  window.show();
  // The bar is placed after the window is shown, so the view height is final and the 44-tall bar
  // sits flush with the bottom edge.
  setFrame(bar, QRectF(0, screen->view()->height() - 44, screen->view()->width(), 44));
  QTest::qWait(seconds * 1000);
}

}  // namespace
