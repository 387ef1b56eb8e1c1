#include "PhotoTestSupport.h"

#include "shell/Common.h"
#include "shell/CenteredScrollView.h"
#include "shell/DataManager.h"
#include "shell/SpotlightView.h"
#include "crop/KZCropViewController.h"
#include "effects/ColorLookupFilterToolbar.h"
#include "effects/ParvolensFilterToolbar.h"
#include "effects/PhotoEditorMainViewController.h"
#include "effects/PhotoFilterViewController.h"
#include "effects/PhotoParvolensViewController.h"
#include "effects/ToolRender.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/image/FloatImage.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/DocumentPicker.h"
#include "platform/ui/ImageView.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <new>
#include <vector>

using testing_support::waitUntil;

namespace {

class PhotoEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DataManager::instance().clearUndoFiles(false);
    platform::settings::setBool(PhotoEditorMainViewController::kHelpShownKey, true);
  }
  void TearDown() override { DataManager::instance().clearUndoFiles(false); }
  void open(const platform::Image &image = photo_test::makePhoto(800, 600)) {
    editor = new PhotoEditorMainViewController(image);
    screens.push(editor);
  }
  QStringList &history() { return DataManager::instance().undoFileList; }
  // What a tool hands back: a changed photo of another size.
  static platform::Image toolResult(int width, int height) { return photo_test::makePhoto(width, height); }

  photo_test::ScreenHost screens;
  QPointer<PhotoEditorMainViewController> editor;
};

TEST_F(PhotoEditorTest, OpeningPushesTheUprightPhotoAndShowsIt) {
  QImage stored = photo_test::makePhoto(300, 200).pixels();
  open(platform::Image(stored, platform::ImageOrientation::Right));
  ASSERT_EQ(history().size(), 1);
  EXPECT_TRUE(history().first().endsWith(".JPG"));
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(200, 300));
  EXPECT_EQ(editor->imageView->image().pixelSize(), QSize(200, 300));
  EXPECT_FALSE(editor->undoItem()->isEnabled());
}

TEST_F(PhotoEditorTest, UndoFollowsTheHistoryStepByStep) {
  open();
  editor->applyEditedImage(toolResult(700, 500));
  editor->applyEditedImage(toolResult(400, 400));
  ASSERT_EQ(history().size(), 3);
  EXPECT_TRUE(editor->undoItem()->isEnabled());
  EXPECT_EQ(editor->imageView->image().pixelSize(), QSize(400, 400));

  const QString last = history().last();
  editor->undo();
  EXPECT_EQ(history().size(), 2);
  DataManager::instance().waitForWrites();
  EXPECT_FALSE(QFileInfo::exists(last));
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(700, 500));
  EXPECT_TRUE(editor->undoItem()->isEnabled());

  editor->undo();
  EXPECT_EQ(history().size(), 1);
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(800, 600));
  EXPECT_FALSE(editor->undoItem()->isEnabled());

  editor->undo();  // nothing left to undo
  EXPECT_EQ(history().size(), 1);
}

TEST_F(PhotoEditorTest, AResultTheStoreCannotKeepIsNotShown) {
  open();
  editor->applyEditedImage(toolResult(700, 500));
  DataManager::instance().waitForWrites();
  const QStringList before = history();
  // The temporary folder is gone for a moment (a full or vanished disk), so the snapshot cannot
  // be written.
  const std::string folder = platform::temporaryDirectory().toStdString();
  std::filesystem::rename(folder, folder + ".away");
  editor->applyEditedImage(toolResult(300, 300));
  // The snapshot is written in the background; its failure comes back once the write has ended.
  DataManager::instance().waitForWrites();
  std::filesystem::rename(folder + ".away", folder);
  EXPECT_EQ(history(), before);
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(700, 500)) << "the photo shown is still the last entry";
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<platform::ui::AlertController *>(
                                         screens.navigation()->presentedViewController()) != nullptr; }));
  auto *alert = qobject_cast<platform::ui::AlertController *>(screens.navigation()->presentedViewController());
  EXPECT_EQ(alert->alertTitle(), "Oops!");
  alert->choose(0);

  // Undo still goes back to the photo the editor opened with.
  ASSERT_TRUE(waitUntil([&] { return screens.navigation()->presentedViewController() == nullptr; }));
  editor->undo();
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(800, 600));
}

TEST_F(PhotoEditorTest, AnUndoWhoseEntryCannotBeReadChangesNothing) {
  open();
  editor->applyEditedImage(toolResult(700, 500));
  editor->applyEditedImage(toolResult(600, 500));
  editor->applyEditedImage(toolResult(550, 500));
  editor->applyEditedImage(toolResult(500, 500));
  DataManager::instance().waitForWrites();
  // The second state, no longer kept in memory, is damaged on disk. The two undos before it come
  // from memory.
  testing_support::writeFile(history()[1], QByteArray("not a picture"));
  editor->undo();
  editor->undo();
  ASSERT_EQ(history().size(), 3);
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(600, 500));
  const QStringList before = history();
  editor->undo();
  EXPECT_EQ(history(), before);
  EXPECT_TRUE(QFileInfo::exists(before.last()));
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(600, 500));
  EXPECT_TRUE(editor->undoItem()->isEnabled());
  EXPECT_TRUE(waitUntil([&] { return screens.navigation()->presentedViewController() != nullptr; }));
}

TEST_F(PhotoEditorTest, ClosingRemovesEverySnapshotAndReturnsToTheRoot) {
  open();
  editor->applyEditedImage(toolResult(700, 500));
  const QStringList files = history();
  const QString other = testing_support::writeFile(QDir(platform::temporaryDirectory()).filePath("other.txt"), "x");
  editor->close();
  EXPECT_TRUE(history().isEmpty());
  DataManager::instance().waitForWrites();
  for (const QString &file : files) EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
  EXPECT_TRUE(QFileInfo::exists(other)) << "the rest of the temporary folder stays";
  ASSERT_TRUE(waitUntil([&] { return screens.navigation()->viewControllers().size() == 1; }, 30000));
  photo_test::runDeferredDeletes();
  EXPECT_TRUE(editor.isNull());
}

TEST_F(PhotoEditorTest, ToolsOpenWithTheCurrentPhotoAndTheirResultsJoinTheHistory) {
  open();
  editor->applyEditedImage(toolResult(640, 480));
  editor->miniatureButton()->click();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
  auto *nav = qobject_cast<platform::ui::NavigationController *>(editor->presentedViewController());
  ASSERT_NE(nav, nullptr);
  auto *tool = qobject_cast<PhotoParvolensViewController *>(nav->topViewController());
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->originalImage.pixelSize(), QSize(640, 480));
  tool->done();
  ASSERT_TRUE(waitUntil([&] { return history().size() == 3; }, 30000));
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(640, 480));
  EXPECT_TRUE(waitUntil([&] { return editor->presentedViewController() == nullptr; }));

  // A cancelled tool leaves the history as it was.
  editor->editFilter();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
  nav = qobject_cast<platform::ui::NavigationController *>(editor->presentedViewController());
  auto *looks = qobject_cast<PhotoFilterViewController *>(nav->topViewController());
  ASSERT_NE(looks, nullptr);
  looks->cancel();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() == nullptr; }));
  EXPECT_EQ(history().size(), 3);
}

// When memory runs out for the full-size render, Done of either tool tells the user and stays
// open with its settings; the history gets no entry. Once memory is back, Done works.
TEST_F(PhotoEditorTest, AToolsDoneThatCannotRenderShowsTheAlertAndAddsNoEntry) {
  if (!photo_test::kAddressSpaceLimitsWork) GTEST_SKIP() << "address-space limits hang under AddressSanitizer";
  struct Case {
    const char *name;
    std::function<void()> open;
    std::function<void(platform::ui::ViewController *)> adjust;
    long long headroom;  // less than the render needs
  };
  const std::vector<Case> cases{
      {"colour look", [&] { editor->editFilter(); },
       [](platform::ui::ViewController *tool) {
         auto *strip = static_cast<PhotoFilterViewController *>(tool)->toolbarControl->collectionView;
         strip->scrollToItem(9);
         photo_test::click(strip->cellForItem(9));
       },
       // The look renders in one 8-bit pass: less room than one 8-bit copy of the photo.
       16ll << 20},
      {"miniature", [&] { editor->miniatureButton()->click(); },
       [](platform::ui::ViewController *tool) {
         auto *toolbar = static_cast<PhotoParvolensViewController *>(tool)->toolbarControl;
         photo_test::dragSliderTo(toolbar->blurSlider, 12.0f);
         // The preview follows now, not from Done while memory is short: its pictures coming and
         // going there could make room for the render.
         toolbar->deliverPendingSliderValues();
       },
       // Less room than the 8-bit result (48 MB): on one or two threads the blur makes its levels
       // row by row in small rings, and a render with room for its result would fit.
       32ll << 20},
  };
  open(photo_test::makePhoto(4000, 3000));
  // The opening snapshot is written before memory is limited below.
  DataManager::instance().waitForWrites();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.open();
    ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
    auto *nav = qobject_cast<platform::ui::NavigationController *>(editor->presentedViewController());
    ASSERT_NE(nav, nullptr);
    QPointer<platform::ui::ViewController> tool = nav->topViewController();
    c.adjust(tool);
    {
      // No idle picture buffer left by earlier renders, or by the prewarm the tool queued when it
      // opened, may take the place of a new one.
      tool_render::waitUntilIdle();
      platform::floatImagePoolTrim();
      photo_test::AddressSpaceLimit limit(c.headroom);
      QTest::keyClick(tool->view(), Qt::Key_Return);  // Done
      // The render runs on the worker: memory stays short until it has run.
      tool_render::waitUntilIdle();
    }
    ASSERT_TRUE(waitUntil([&] { return tool && tool->presentedViewController() != nullptr; }, 30000));
    auto *alert = qobject_cast<platform::ui::AlertController *>(tool->presentedViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertTitle(), "Oops!");
    EXPECT_EQ(history().size(), 1);
    alert->choose(0);
    ASSERT_TRUE(waitUntil([&] { return tool && tool->presentedViewController() == nullptr; }, 30000));
    EXPECT_EQ(editor->presentedViewController(), nav) << "the tool stays open";

    QTest::keyClick(tool->view(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return history().size() == 2; }, 30000));
    EXPECT_TRUE(waitUntil([&] { return editor->presentedViewController() == nullptr; }));
    EXPECT_GT(photo_test::differingShare(editor->currentImage().uprightPixels(),
                                         photo_test::makePhoto(4000, 3000).uprightPixels()),
              0.1);
    editor->undo();
    ASSERT_EQ(history().size(), 1);
  }
}

TEST_F(PhotoEditorTest, TheCropEditorsResultJoinsTheHistoryAndItsCancelLeavesIt) {
  open();
  editor->editCrop();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
  auto *nav = qobject_cast<platform::ui::NavigationController *>(editor->presentedViewController());
  ASSERT_NE(nav, nullptr);
  auto *crop = qobject_cast<KZCropViewController *>(nav->topViewController());
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(crop->delegate(), static_cast<KZCropViewControllerDelegate *>(editor.data()));
  editor->cropViewControllerDidFinishCancelled(crop, true);
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() == nullptr; }));
  EXPECT_EQ(history().size(), 1);

  editor->editCrop();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
  nav = qobject_cast<platform::ui::NavigationController *>(editor->presentedViewController());
  crop = qobject_cast<KZCropViewController *>(nav->topViewController());
  editor->cropViewControllerDidCropToImage(crop, toolResult(300, 200), QRectF(0, 0, 300, 200), 0);
  ASSERT_TRUE(waitUntil([&] { return history().size() == 2; }, 30000));
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(300, 200));
  EXPECT_TRUE(waitUntil([&] { return editor->presentedViewController() == nullptr; }));
}

// A crop that could not be made (memory ran out while cutting: no picture handed over, or an
// allocation that throws on the crop editor's worker) says so once the editor has gone, and the
// photo and its history stay as they were.
TEST_F(PhotoEditorTest, ACropThatCouldNotBeMadeShowsTheAlertAndAddsNoEntry) {
  struct CutterReset {
    ~CutterReset() { KZCropViewController::setCutterForTesting({}); }
  } reset;
  open();
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "the cut throws" : "no picture handed over");
    editor->editCrop();
    ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
    auto *nav = qobject_cast<platform::ui::NavigationController *>(editor->presentedViewController());
    auto *crop = qobject_cast<KZCropViewController *>(nav->topViewController());
    ASSERT_NE(crop, nullptr);
    const QSize before = editor->currentImage().pixelSize();
    if (throws) {
      KZCropViewController::setCutterForTesting(
          [](const platform::Image &, const QRectF &, int, bool) -> platform::Image { throw std::bad_alloc(); });
      crop->rotateCropViewClockwise();
      ASSERT_TRUE(waitUntil([&] { return !crop->cropView()->rotateAnimationInProgress(); }, 30000));
      crop->doneButtonTapped();
    } else {
      editor->cropViewControllerDidCropToImage(crop, platform::Image(), QRectF(0, 0, 300, 200), 0);
    }
    ASSERT_TRUE(waitUntil([&] {
      return qobject_cast<platform::ui::AlertController *>(editor->presentedViewController()) != nullptr;
    }, 30000));
    auto *alert = qobject_cast<platform::ui::AlertController *>(editor->presentedViewController());
    EXPECT_EQ(alert->alertTitle(), "Oops!");
    EXPECT_EQ(history().size(), 1);
    EXPECT_EQ(editor->currentImage().pixelSize(), before);
    alert->choose(0);
    EXPECT_TRUE(waitUntil([&] { return editor->presentedViewController() == nullptr; }));
  }
}

TEST_F(PhotoEditorTest, TheCoachMarkShowsOnlyOnce) {
  platform::settings::setBool(PhotoEditorMainViewController::kHelpShownKey, false);
  open();
  ASSERT_TRUE(waitUntil([&] { return editor->view()->findChild<SpotlightView *>() != nullptr; }, 30000));
  auto *overlay = editor->view()->findChild<SpotlightView *>();
  ASSERT_EQ(overlay->spotlightsArray.size(), 1u);
  EXPECT_EQ(overlay->spotlightsArray[0].text, "Click here to add miniature effect");
  const QRectF lit = overlay->spotlightsArray[0].rect;
  const QRect button(editor->miniatureButton()->mapTo(editor->view(), QPoint(0, 0)), editor->miniatureButton()->size());
  EXPECT_TRUE(QRectF(button).adjusted(-4, -4, 4, 4).contains(lit.center())) << "the light falls on the button";
  EXPECT_TRUE(platform::settings::boolValue(PhotoEditorMainViewController::kHelpShownKey));
  editor->close();
  ASSERT_TRUE(waitUntil([&] { return screens.navigation()->viewControllers().size() == 1; }, 30000));

  open();
  QTest::qWait(300);
  EXPECT_EQ(editor->view()->findChild<SpotlightView *>(), nullptr);
}

TEST_F(PhotoEditorTest, TheCoachMarkStaysOnTheButtonWhenTheWindowIsResized) {
  platform::settings::setBool(PhotoEditorMainViewController::kHelpShownKey, false);
  open();
  ASSERT_TRUE(waitUntil([&] { return editor->view()->findChild<SpotlightView *>() != nullptr; }, 30000));
  const auto litButton = [&] {
    const QRect button(editor->miniatureButton()->mapTo(editor->view(), QPoint(0, 0)),
                       editor->miniatureButton()->size());
    for (SpotlightView *overlay : editor->view()->findChildren<SpotlightView *>()) {
      if (!overlay->isVisible() || overlay->spotlightsArray.size() != 1) continue;
      if (QRectF(button).adjusted(-4, -4, 4, 4).contains(overlay->spotlightsArray[0].rect.center())) return true;
    }
    return false;
  };
  ASSERT_TRUE(litButton());
  for (const QSize size : {QSize(600, 500), QSize(1200, 900)}) {
    screens.host()->resize(size);
    EXPECT_TRUE(waitUntil(litButton, 30000)) << "window " << size.width() << " x " << size.height();
    // One coach mark at a time, whatever the resizing left behind.
    EXPECT_TRUE(waitUntil([&] { return editor->view()->findChildren<SpotlightView *>().size() == 1; }, 30000));
  }
  // Once the user has dismissed it, resizing does not bring it back.
  editor->view()->findChild<SpotlightView *>()->userDidTap();
  ASSERT_TRUE(waitUntil([&] { return editor->view()->findChild<SpotlightView *>() == nullptr; }, 30000));
  screens.host()->resize(900, 700);
  QTest::qWait(500);
  EXPECT_EQ(editor->view()->findChild<SpotlightView *>(), nullptr);
}

}  // namespace

namespace {

// Ctrl+W closes what is in front: inside a tool that is the tool (as Esc), never the editor
// under it with its history.
TEST_F(PhotoEditorTest, CtrlWInsideAToolClosesOnlyTheTool) {
  open();
  editor->applyEditedImage(toolResult(700, 500));
  for (const auto &openTool : std::vector<std::function<void()>>{[&] { editor->editFilter(); },
                                                                  [&] { editor->editParvolens(); },
                                                                  [&] { editor->editCrop(); }}) {
    openTool();
    ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
    auto *nav = qobject_cast<platform::ui::NavigationController *>(editor->presentedViewController());
    ASSERT_NE(nav, nullptr);
    nav->topViewController()->view()->layoutIfNeeded();
    QTest::keyClick(nav->topViewController()->view(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return editor && editor->presentedViewController() == nullptr; }, 30000));
    EXPECT_EQ(history().size(), 2);
    EXPECT_EQ(screens.navigation()->topViewController(), editor.data());
  }
  // In the editor itself Ctrl+W closes it, once the unsaved edit may go.
  {
    testing_support::MessageBoxAnswer discard(QMessageBox::Discard);
    QTest::keyClick(editor->view(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(discard.answered(), 1);
  }
  EXPECT_TRUE(history().isEmpty());
}

}  // namespace

namespace {

QFileDialog *visibleFileDialog(QWidget *window) {
  QFileDialog *dialog = nullptr;
  waitUntil([&] {
    for (QFileDialog *open : window->findChildren<QFileDialog *>()) {
      if (open->isVisible()) dialog = open;
    }
    return dialog != nullptr;
  });
  return dialog;
}

// Closing the window (or Ctrl+Q) with edits that were never saved asks first; saving the photo
// (as a JPEG named .jpg, whatever picture extension was typed) makes the question unnecessary.
TEST_F(PhotoEditorTest, ClosingTheWindowWithUnsavedEditsAsksFirst) {
  open();
  platform::ui::WindowHost *window = screens.host();
  EXPECT_FALSE(window->hasUnsavedChanges()) << "the photo as opened needs no saving";
  editor->applyEditedImage(toolResult(700, 500));
  EXPECT_TRUE(window->hasUnsavedChanges());
  {
    testing_support::MessageBoxAnswer keep(QMessageBox::Cancel);
    QTest::keyClick(editor->view(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(keep.answered(), 1);
    window->close();
    EXPECT_EQ(keep.answered(), 2);
  }
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(history().size(), 2);

  QTemporaryDir folder;
  editor->share();
  QFileDialog *dialog = visibleFileDialog(window);
  ASSERT_NE(dialog, nullptr);
  dialog->setOption(QFileDialog::DontConfirmOverwrite);
  dialog->selectFile(QDir(folder.path()).filePath("holiday.png"));
  static_cast<QDialog *>(dialog)->accept();
  const platform::Image saved = platform::Image::fromFile(QDir(folder.path()).filePath("holiday.jpg"));
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(saved.pixelSize(), QSize(700, 500));
  EXPECT_FALSE(QFile::exists(QDir(folder.path()).filePath("holiday.png")));
  EXPECT_FALSE(window->hasUnsavedChanges());

  editor->applyEditedImage(toolResult(600, 400));
  EXPECT_TRUE(window->hasUnsavedChanges());
  editor->undo();
  EXPECT_FALSE(window->hasUnsavedChanges()) << "back at the state that was saved";
  editor->applyEditedImage(toolResult(600, 400));
  {
    testing_support::MessageBoxAnswer discard(QMessageBox::Discard);
    QTest::keyClick(editor->view(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(discard.answered(), 1);
  }
  EXPECT_FALSE(window->isVisible());
}

// The disk is full as the photo opens, so the history loses its first snapshot: the edits made
// after that are still the user's and closing must ask before they go.
TEST_F(PhotoEditorTest, EditsAfterTheOpeningSnapshotWasLostStillAskBeforeClosing) {
  DataManager &store = DataManager::instance();
  {
    testing_support::FileSizeLimit limit(4096);
    open(toolResult(1600, 1200));
    store.waitForWrites();
  }
  ASSERT_TRUE(history().isEmpty()) << "the opening snapshot could not be written";
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<platform::ui::AlertController *>(
                                         screens.navigation()->presentedViewController()) != nullptr; }));
  qobject_cast<platform::ui::AlertController *>(screens.navigation()->presentedViewController())->choose(0);
  ASSERT_TRUE(waitUntil([&] { return screens.navigation()->presentedViewController() == nullptr; }));

  platform::ui::WindowHost *window = screens.host();
  EXPECT_FALSE(window->hasUnsavedChanges()) << "still the photo as opened";
  editor->applyEditedImage(toolResult(700, 500));
  ASSERT_EQ(history().size(), 1);
  EXPECT_TRUE(window->hasUnsavedChanges()) << "the only entry is an edit";
  editor->applyEditedImage(toolResult(600, 400));
  editor->undo();
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(700, 500));
  EXPECT_TRUE(window->hasUnsavedChanges()) << "undone to an edit, not to the photo as opened";
  {
    testing_support::MessageBoxAnswer keep(QMessageBox::Cancel);
    window->close();
    EXPECT_EQ(keep.answered(), 1);
  }
  EXPECT_TRUE(window->isVisible());
}

// The disk stays full: the opening snapshot and the first edit's are both lost, and the history
// ends empty while the edit is still shown. Closing must ask until the edit has been saved.
TEST_F(PhotoEditorTest, AnEditShownWhenEverySnapshotWasLostStillAsksBeforeClosing) {
  DataManager &store = DataManager::instance();
  platform::ui::WindowHost *window = screens.host();
  {
    testing_support::FileSizeLimit limit(4096);
    open(toolResult(1600, 1200));
    store.waitForWrites();
    EXPECT_FALSE(window->hasUnsavedChanges()) << "still the photo as opened";
    editor->applyEditedImage(toolResult(1400, 1000));
    store.waitForWrites();
  }
  ASSERT_TRUE(history().isEmpty()) << "the edit's snapshot could not be written either";
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(1400, 1000)) << "the edit is still shown";
  EXPECT_TRUE(window->hasUnsavedChanges());

  // With room again, the edit is saved.
  ASSERT_TRUE(waitUntil([&] { return screens.navigation()->presentedViewController() != nullptr; }));
  while (auto *alert = qobject_cast<platform::ui::AlertController *>(screens.navigation()->presentedViewController())) {
    alert->choose(0);
    waitUntil([&] { return screens.navigation()->presentedViewController() != alert; });
  }
  QTemporaryDir folder;
  editor->share();
  QFileDialog *dialog = visibleFileDialog(window);
  ASSERT_NE(dialog, nullptr);
  dialog->selectFile(QDir(folder.path()).filePath("edit.jpg"));
  static_cast<QDialog *>(dialog)->accept();
  EXPECT_EQ(platform::Image::fromFile(QDir(folder.path()).filePath("edit.jpg")).pixelSize(), QSize(1400, 1000));
  EXPECT_FALSE(window->hasUnsavedChanges());
}

}  // namespace

namespace {

// A PNG with a half-transparent red disc on a fully transparent ground, written as a user's file.
QString writeTransparentPng(const QString &folder) {
  QImage picture(400, 300, QImage::Format_ARGB32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(254, 0, 0, 128));
  painter.drawEllipse(QPointF(200, 150), 100, 100);
  painter.end();
  const QString path = QDir(folder).filePath("logo.png");
  EXPECT_TRUE(picture.save(path));
  return path;
}

bool near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The screen, a snapshot brought back by undo and the saved file show a transparent picture on
// the same background.
TEST_F(PhotoEditorTest, APictureWithTransparencyLooksTheSameOnScreenInTheHistoryAndSaved) {
  QTemporaryDir folder;
  open(platform::Image::fromFile(writeTransparentPng(folder.path())));
  const QPoint disc(200, 150);
  const QPoint ground(10, 10);
  // Half of the red over white, and the white ground itself.
  const QColor discColour(254, 127, 127);
  const QColor groundColour = kFlattenBackground;
  auto shown = [&](QPoint at) { return editor->imageView->image().uprightPixels().pixelColor(at); };
  EXPECT_TRUE(near(shown(disc), discColour, 2)) << shown(disc).name().toStdString();
  EXPECT_TRUE(near(shown(ground), groundColour, 0)) << shown(ground).name().toStdString();

  // A tool that hands the picture back unchanged, then undo: the entry is read from its snapshot.
  editor->editFilter();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
  auto *nav = qobject_cast<platform::ui::NavigationController *>(editor->presentedViewController());
  auto *looks = qobject_cast<PhotoFilterViewController *>(nav->topViewController());
  ASSERT_NE(looks, nullptr);
  looks->done();
  ASSERT_TRUE(waitUntil([&] { return history().size() == 2; }, 30000));
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() == nullptr; }));
  editor->undo();
  ASSERT_EQ(history().size(), 1);
  DataManager::instance().waitForWrites();
  const platform::Image snapshot = platform::Image::fromFile(history().first());
  EXPECT_TRUE(near(snapshot.uprightPixels().pixelColor(disc), discColour, 4));
  EXPECT_TRUE(near(shown(disc), discColour, 4)) << shown(disc).name().toStdString();
  EXPECT_TRUE(near(shown(ground), groundColour, 4)) << shown(ground).name().toStdString();

  editor->share();
  QFileDialog *dialog = visibleFileDialog(screens.host());
  ASSERT_NE(dialog, nullptr);
  dialog->selectFile(QDir(folder.path()).filePath("saved.jpg"));
  static_cast<QDialog *>(dialog)->accept();
  const platform::Image saved = platform::Image::fromFile(QDir(folder.path()).filePath("saved.jpg"));
  ASSERT_FALSE(saved.isNull());
  EXPECT_TRUE(near(saved.uprightPixels().pixelColor(disc), discColour, 4));
  EXPECT_TRUE(near(saved.uprightPixels().pixelColor(ground), groundColour, 4));
}

// The main menu hands a picture straight to the miniature screen: it is flattened there too, so
// the preview and the result agree.
TEST_F(PhotoEditorTest, TheMiniatureScreenFlattensAPictureHandedToItDirectly) {
  QTemporaryDir folder;
  const platform::Image picture = platform::Image::fromFile(writeTransparentPng(folder.path()));
  ASSERT_TRUE(picture.pixels().hasAlphaChannel());
  auto *tool = new PhotoParvolensViewController(picture);
  EXPECT_FALSE(tool->originalImage.pixels().hasAlphaChannel());
  EXPECT_TRUE(near(tool->originalImage.uprightPixels().pixelColor(200, 150), QColor(254, 127, 127), 2));
  EXPECT_TRUE(near(tool->originalImage.uprightPixels().pixelColor(10, 10), kFlattenBackground, 0));
  delete tool;
  // An opaque picture keeps its pixels.
  const platform::Image opaque = photo_test::makePhoto(64, 48);
  EXPECT_EQ(flattenedImage(opaque).pixels().cacheKey(), opaque.pixels().cacheKey());
}

}  // namespace
TEST_F(PhotoEditorTest, SavingRightAfterAResultOffersItsCompleteFileAndRemovesItOnceTheDialogCloses) {
  open();
  editor->applyEditedImage(toolResult(1600, 1200));
  // Saved before the result's snapshot can have been written.
  editor->share();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
  auto *picker = qobject_cast<platform::ui::DocumentPickerViewController *>(editor->presentedViewController());
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->exportedUrls().size(), 1);
  const QString offered = picker->exportedUrls().first().toLocalFile();
  EXPECT_TRUE(QFileInfo(offered).fileName().endsWith(".jpg"));
  EXPECT_EQ(platform::Image::fromFile(offered).pixelSize(), QSize(1600, 1200)) << "the whole picture is there";
  EXPECT_TRUE(QFileInfo::exists(history().last())) << "the snapshot stays in the history";

  ASSERT_TRUE(waitUntil([&] { return picker->dialog() != nullptr; }));
  picker->dialog()->reject();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() == nullptr; }));
  photo_test::runDeferredDeletes();
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(offered); })) << "the copy offered goes with the dialog";
  EXPECT_TRUE(QFileInfo::exists(history().last()));
}

TEST_F(PhotoEditorTest, TheSaveDialogStartsInTheFolderLastSavedIn) {
  QTemporaryDir folder;
  open();
  editor->applyEditedImage(toolResult(700, 500));
  editor->share();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
  auto *picker = qobject_cast<platform::ui::DocumentPickerViewController *>(editor->presentedViewController());
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(waitUntil([&] { return picker->dialog() != nullptr; }));
  picker->dialog()->setOption(QFileDialog::DontConfirmOverwrite);
  picker->dialog()->selectFile(QDir(folder.path()).filePath("first.jpg"));
  static_cast<QDialog *>(picker->dialog())->accept();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() == nullptr; }));
  EXPECT_TRUE(QFileInfo::exists(QDir(folder.path()).filePath("first.jpg")));

  editor->share();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
  picker = qobject_cast<platform::ui::DocumentPickerViewController *>(editor->presentedViewController());
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(waitUntil([&] { return picker->dialog() != nullptr; }));
  EXPECT_EQ(QFileInfo(picker->dialog()->directory().absolutePath()).canonicalFilePath(),
            QFileInfo(folder.path()).canonicalFilePath());
  picker->dialog()->reject();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() == nullptr; }));
}

TEST_F(PhotoEditorTest, AResultOfAnotherAspectIsShownCentredWithItsOwnAspectAtOnce) {
  open(toolResult(800, 600));
  screens.host()->resize(900, 700);
  editor->view()->layoutIfNeeded();
  QTest::qWait(50);
  // A crop's upright result: no event runs between taking it and the next paint.
  editor->applyEditedImage(toolResult(300, 600));
  const QRect shown = editor->imageView->geometry();
  const QSize area = editor->scrollView->size();
  ASSERT_GT(shown.height(), 0);
  EXPECT_NEAR(double(shown.width()) / shown.height(), 0.5, 0.02) << "never stretched";
  EXPECT_NEAR(shown.center().x(), area.width() / 2.0, 2.0) << "centred";
  EXPECT_NEAR(shown.center().y(), area.height() / 2.0, 2.0) << "centred";
}

TEST_F(PhotoEditorTest, AResultWhoseSnapshotCannotBeWrittenWholeIsShownAtOnceThenTakenBackWithAMessage) {
  open();
  DataManager &store = DataManager::instance();
  store.waitForWrites();
  const QStringList before = history();
  const QStringList filesBefore = QDir(platform::temporaryDirectory()).entryList(QDir::Files);
  const platform::Image result = toolResult(1600, 1200);
  {
    // The disk fills up while the worker writes the snapshot.
    testing_support::FileSizeLimit limit(4096);
    editor->applyEditedImage(result);
    EXPECT_EQ(editor->currentImage().pixelSize(), QSize(1600, 1200)) << "shown at once, before the write";
    EXPECT_TRUE(store.completedSnapshotFile(result).isEmpty()) << "the write failed";
  }
  store.waitForWrites();
  EXPECT_EQ(history(), before);
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(800, 600)) << "back to the last state the history holds";
  EXPECT_FALSE(editor->undoItem()->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<platform::ui::AlertController *>(
                                         screens.navigation()->presentedViewController()) != nullptr; }));
  EXPECT_EQ(QDir(platform::temporaryDirectory()).entryList(QDir::Files), filesBefore) << "no partial file is left";
}

namespace {

// A panorama wider than a JPEG file can hold can be neither kept in the history nor saved as
// JPEG: the user is told so, with its size and the limit, instead of being told the disk failed
// and seeing Save do nothing; cropped small enough, it is kept and saved.
TEST_F(PhotoEditorTest, APhotoTooLargeForJpegSaysSoAndCanBeCroppedToFit) {
  open(photo_test::makePhoto(66000, 4));
  DataManager::instance().waitForWrites();
  const auto alertMessage = [&]() -> QString {
    auto *alert = qobject_cast<platform::ui::AlertController *>(screens.navigation()->presentedViewController());
    return alert ? alert->message() : QString();
  };
  const auto dismissAlert = [&] {
    QTest::keyClick(screens.host(), Qt::Key_Return);
    return waitUntil([&] { return screens.navigation()->presentedViewController() == nullptr; });
  };
  ASSERT_TRUE(waitUntil([&] { return !alertMessage().isEmpty(); }));
  EXPECT_TRUE(alertMessage().contains("66000 x 4") && alertMessage().contains("65500")) << alertMessage().toStdString();
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(66000, 4)) << "still shown, to be cropped";
  ASSERT_TRUE(dismissAlert());

  editor->share();
  ASSERT_TRUE(waitUntil([&] { return screens.navigation()->presentedViewController() != nullptr; }));
  EXPECT_TRUE(alertMessage().contains("65500")) << "no save dialog for a file that cannot be written";
  ASSERT_TRUE(dismissAlert());

  editor->applyEditedImage(toolResult(60000, 4));
  DataManager::instance().waitForWrites();
  ASSERT_EQ(history().size(), 1);
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(60000, 4));
  EXPECT_EQ(screens.navigation()->presentedViewController(), nullptr) << "kept without a word";
  editor->share();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
  auto *picker = qobject_cast<platform::ui::DocumentPickerViewController *>(editor->presentedViewController());
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(waitUntil([&] { return picker->dialog() != nullptr; }));
  picker->dialog()->reject();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() == nullptr; }));
}

}  // namespace

namespace {

// A result's snapshot is written on a worker, so the disk may be found full only after the user
// has opened the next tool on it. The hub then cannot show its message over itself: the user is
// told over the tool in front (or over the hub once the tool is on its way out), and the hub
// behind shows the last state the history holds.
TEST_F(PhotoEditorTest, ASnapshotLostWhileAToolIsOpenIsToldOverTheScreenInFront) {
  struct Case {
    const char *name;
    std::function<void(PhotoEditorMainViewController *)> openTool;
    bool leaving;  // the tool is being cancelled, with its animation, when the loss is found
  };
  const std::vector<Case> cases{
      {"miniature", [](PhotoEditorMainViewController *e) { e->editParvolens(); }, false},
      {"colour look", [](PhotoEditorMainViewController *e) { e->editFilter(); }, false},
      {"miniature on its way out", [](PhotoEditorMainViewController *e) { e->editParvolens(); }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    open();
    DataManager &store = DataManager::instance();
    store.waitForWrites();
    QPointer<platform::ui::ViewController> tool;
    {
      testing_support::FileSizeLimit limit(4096);
      editor->applyEditedImage(toolResult(1600, 1200));
      c.openTool(editor);
      ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
      tool = editor->presentedViewController();
      if (c.leaving) {
        platform::ui::setAnimationsEnabled(true);
        QTest::keyClick(screens.host(), Qt::Key_Escape);
        ASSERT_EQ(tool->appearanceState(), platform::ui::AppearanceState::Disappearing);
      }
      store.waitForWrites();
    }
    platform::ui::setAnimationsEnabled(false);
    platform::ui::ViewController *front = c.leaving ? static_cast<platform::ui::ViewController *>(editor) : tool.data();
    const auto alert = [&]() -> platform::ui::AlertController * {
      return qobject_cast<platform::ui::AlertController *>(front->presentedViewController());
    };
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_TRUE(alert()->message().contains("could not be kept")) << alert()->message().toStdString();
    EXPECT_EQ(editor->currentImage().pixelSize(), QSize(800, 600)) << "the hub shows the last state kept";
    EXPECT_EQ(history().size(), 1);

    // The message goes with OK; a tool still open stays usable and leaves as always.
    alert()->dismiss(false);
    ASSERT_TRUE(waitUntil([&] { return front->presentedViewController() == nullptr; }));
    if (!c.leaving) {
      QTest::keyClick(screens.host(), Qt::Key_Escape);
      ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() == nullptr; }));
    }
    editor->close();
    ASSERT_TRUE(waitUntil([&] { return screens.navigation()->topViewController() == screens.rootScreen(); }));
    photo_test::runDeferredDeletes();
  }
}

}  // namespace

namespace {

// The close button and Ctrl+W throw the history away: edits never saved are not lost without a
// question, as they are not when the window closes; with nothing to lose, the editor closes at once.
TEST_F(PhotoEditorTest, ClosingTheEditorWithUnsavedEditsAsksFirst) {
  struct Case {
    const char *name;
    bool edit;
    int answer;            // the button chosen when asked
    bool asked, closes;
  };
  const std::vector<Case> cases{
      {"as opened", false, QMessageBox::Cancel, false, true},
      {"edited, kept", true, QMessageBox::Cancel, true, false},
      {"edited, discarded", true, QMessageBox::Discard, true, true},
  };
  const std::vector<std::pair<const char *, std::function<void(PhotoEditorMainViewController *)>>> ways{
      {"close button",
       [](PhotoEditorMainViewController *e) {
         // Found first: closing rebuilds the bar, and its buttons go.
         platform::ui::BarButton *close = nullptr;
         for (platform::ui::BarButton *button : e->navigationController()->navigationBar()->buttons())
           if (button->item() && button->item()->toolTip().startsWith("Close")) close = button;
         ASSERT_NE(close, nullptr);
         photo_test::click(close);
       }},
      {"Ctrl+W", [](PhotoEditorMainViewController *e) { QTest::keyClick(e->view(), Qt::Key_W, Qt::ControlModifier); }},
  };
  for (const auto &[way, closeEditor] : ways) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << way << ", " << c.name);
      open();
      if (c.edit) editor->applyEditedImage(toolResult(700, 500));
      const QStringList files = history();
      {
        testing_support::MessageBoxAnswer answer(c.answer);
        closeEditor(editor);
        EXPECT_EQ(answer.answered(), c.asked ? 1 : 0);
      }
      EXPECT_EQ(screens.navigation()->topViewController() == screens.rootScreen(), c.closes);
      if (c.closes) {
        EXPECT_TRUE(history().isEmpty());
        // A snapshot still being written when the editor closed goes as soon as its write ends.
        DataManager::instance().waitForWrites();
        for (const QString &file : files) EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
      } else {
        EXPECT_EQ(history(), files) << "the edits stay";
        EXPECT_EQ(editor->currentImage().pixelSize(), QSize(700, 500));
        editor->close();
      }
      ASSERT_TRUE(waitUntil([&] { return screens.navigation()->topViewController() == screens.rootScreen(); }));
      photo_test::runDeferredDeletes();
    }
  }
}

}  // namespace

namespace {

// The JPEG snapshots in the program's temporary folder.
QStringList temporarySnapshots() {
  return QDir(platform::temporaryDirectory()).entryList({"*.JPG"}, QDir::Files);
}

platform::ui::BarButton *closeButtonOf(PhotoEditorMainViewController *editor) {
  for (platform::ui::BarButton *button : editor->navigationController()->navigationBar()->buttons())
    if (button->item() && button->item()->toolTip().startsWith("Close")) return button;
  return nullptr;
}

// A crop handed back while the crop editor slides away joins the history only once it has gone.
// Closing in that moment (the close button, or the window) asks about the crop as about any
// unsaved edit, and a close that goes ahead, asked or not, leaves nothing behind: the crop never
// lands in the emptied history nor leaves a snapshot in the temporary folder.
TEST_F(PhotoEditorTest, ClosingWhileACropLandsAsksAboutItAndLeavesNothingBehind) {
  enum class Way { CloseButton, Window, Directly };
  struct Case {
    const char *name;
    Way way;
    int answer;  // the button chosen when asked
    bool asked, closes;
  };
  const std::vector<Case> cases{
      {"close button, kept", Way::CloseButton, QMessageBox::Cancel, true, false},
      {"close button, discarded", Way::CloseButton, QMessageBox::Discard, true, true},
      {"window, kept", Way::Window, QMessageBox::Cancel, true, false},
      {"closed by the program", Way::Directly, QMessageBox::Cancel, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList before = temporarySnapshots();
    open();
    editor->editCrop();
    ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
    auto *nav = qobject_cast<platform::ui::NavigationController *>(editor->presentedViewController());
    auto *crop = qobject_cast<KZCropViewController *>(nav->topViewController());
    ASSERT_NE(crop, nullptr);
    crop->view()->layoutIfNeeded();
    crop->rotateCropViewClockwise();
    ASSERT_TRUE(waitUntil([&] { return !crop->cropView()->rotateAnimationInProgress(); }, 30000));
    platform::ui::setAnimationsEnabled(true);
    crop->doneButtonTapped();
    // The result has been handed over and the editor is on its way out.
    ASSERT_TRUE(waitUntil([&] { return editor->pendingResult().has_value(); }, 30000));
    ASSERT_EQ(history().size(), 1);
    {
      testing_support::MessageBoxAnswer answer(c.answer);
      switch (c.way) {
        case Way::CloseButton: {
          platform::ui::BarButton *close = closeButtonOf(editor);
          ASSERT_NE(close, nullptr);
          photo_test::click(close);
          break;
        }
        case Way::Window:
          screens.host()->close();
          break;
        case Way::Directly:
          editor->close();
          break;
      }
      if (c.asked) {
        ASSERT_TRUE(waitUntil([&] { return answer.answered() == 1; }, 30000)) << "the question is asked";
      }
      ASSERT_TRUE(waitUntil([&] { return !editor || !editor->pendingResult(); }, 30000));
      EXPECT_EQ(answer.answered(), c.asked ? 1 : 0);
    }
    platform::ui::setAnimationsEnabled(false);
    if (c.closes) {
      ASSERT_TRUE(waitUntil([&] { return screens.navigation()->topViewController() == screens.rootScreen(); }));
      EXPECT_TRUE(history().isEmpty()) << "nothing lands in the closed editor's history";
    } else {
      ASSERT_TRUE(editor);
      EXPECT_TRUE(screens.host()->isVisible());
      EXPECT_EQ(screens.navigation()->topViewController(), editor.data());
      EXPECT_EQ(history().size(), 2) << "the crop has landed";
      EXPECT_EQ(editor->currentImage().pixelSize(), QSize(600, 800));
      editor->close();
      ASSERT_TRUE(waitUntil([&] { return screens.navigation()->topViewController() == screens.rootScreen(); }));
    }
    photo_test::runDeferredDeletes();
    DataManager::instance().waitForWrites();
    EXPECT_EQ(temporarySnapshots(), before) << temporarySnapshots().join(", ").toStdString();
  }
}

}  // namespace

namespace {

// Holds the photo tools' worker until released (or destroyed), so that a Done's render waits.
class HeldRenderWorker {
 public:
  HeldRenderWorker() {
    tool_render::queue().async([released = released_] {
      while (!released->load()) QThread::msleep(1);
    });
  }
  ~HeldRenderWorker() {
    release();
    tool_render::waitUntilIdle();
  }
  void release() { released_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

// A snapshot found unwritable while a tool's Done is under way (its render waits on the worker)
// is told once the tool has gone with its result: the message is not taken away in the tool's
// place, leaving the tool open after its result has joined the history.
TEST_F(PhotoEditorTest, ASnapshotLostWhileAToolsDoneIsUnderWayIsToldOnceTheToolHasGone) {
  struct Case {
    const char *name;
    std::function<void(PhotoEditorMainViewController *)> openTool;
    std::function<void(platform::ui::ViewController *)> done;
  };
  const std::vector<Case> cases{
      {"miniature", [](PhotoEditorMainViewController *e) { e->editParvolens(); },
       [](platform::ui::ViewController *tool) { qobject_cast<PhotoParvolensViewController *>(tool)->done(); }},
      {"colour look", [](PhotoEditorMainViewController *e) { e->editFilter(); },
       [](platform::ui::ViewController *tool) {
         auto *filter = qobject_cast<PhotoFilterViewController *>(tool);
         filter->filter.setCurrentFilterIndex(3);
         filter->done();
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    open();
    DataManager &store = DataManager::instance();
    store.waitForWrites();
    QPointer<platform::ui::ViewController> tool;
    {
      HeldRenderWorker held;
      {
        testing_support::FileSizeLimit limit(4096);
        editor->applyEditedImage(toolResult(1600, 1200));
        c.openTool(editor);
        ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
        tool = editor->presentedViewController();
        auto *nav = qobject_cast<platform::ui::NavigationController *>(tool.data());
        ASSERT_NE(nav, nullptr);
        nav->topViewController()->view()->layoutIfNeeded();
        c.done(nav->topViewController());
        store.waitForWrites();
      }
      // The loss has been found while the render waits.
      ASSERT_TRUE(waitUntil([&] { return history().size() == 1; }));
      platform::dispatch::drainMainQueue(100);
      held.release();
      ASSERT_TRUE(waitUntil([&] { return !tool; }, 30000)) << "the tool goes with its result";
    }
    const auto alert = [&]() -> platform::ui::AlertController * {
      return qobject_cast<platform::ui::AlertController *>(editor->presentedViewController());
    };
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }, 30000)) << "the message is still told";
    EXPECT_TRUE(alert()->message().contains("could not be kept")) << alert()->message().toStdString();
    EXPECT_TRUE(waitUntil([&] { return history().size() == 2; })) << "the result has joined the history";
    alert()->choose(0);
    ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() == nullptr; }));
    editor->close();
    ASSERT_TRUE(waitUntil([&] { return screens.navigation()->topViewController() == screens.rootScreen(); }));
    photo_test::runDeferredDeletes();
  }
}

}  // namespace

namespace {

// Saving right after an edit opens the dialog on the edit while its snapshot is still being
// written; when the disk turns out full, the editor finds the loss with the dialog open. The
// dialog stays as it is, and the message is told once it has closed, however it closed.
TEST_F(PhotoEditorTest, ASnapshotLostWhileTheSaveDialogIsOpenIsToldOnceTheDialogHasClosed) {
  QTemporaryDir folder;
  const std::vector<std::pair<const char *, bool>> cases{{"cancelled", false}, {"saved", true}};
  for (const auto &[name, save] : cases) {
    SCOPED_TRACE(name);
    open();
    DataManager &store = DataManager::instance();
    store.waitForWrites();
    const platform::Image result = toolResult(1600, 1200);
    {
      testing_support::FileSizeLimit limit(4096);
      editor->applyEditedImage(result);
      // The write has failed; the editor learns of it the next time it runs its events.
      ASSERT_TRUE(store.completedSnapshotFile(result).isEmpty());
    }
    editor->share();
    QPointer<platform::ui::DocumentPickerViewController> picker =
        qobject_cast<platform::ui::DocumentPickerViewController *>(editor->presentedViewController());
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(waitUntil([&] { return history().size() == 1; })) << "the loss has been found";
    platform::dispatch::drainMainQueue(100);
    ASSERT_TRUE(picker && picker->dialog());
    EXPECT_TRUE(picker->dialog()->isVisible()) << "the dialog is left open";
    EXPECT_EQ(editor->presentedViewController(), picker.data());

    if (save) {
      // Saved under the name offered, in a folder of the user's.
      picker->dialog()->setDirectory(folder.path());
      static_cast<QDialog *>(picker->dialog())->accept();
      const auto saved = [&] { return QDir(folder.path()).entryInfoList({"*.jpg"}, QDir::Files); };
      ASSERT_TRUE(waitUntil([&] { return saved().size() == 1; }));
      EXPECT_EQ(platform::Image::fromFile(saved().first().filePath()).pixelSize(), QSize(1600, 1200))
          << "the edit shown is saved";
    } else {
      picker->dialog()->reject();
    }
    photo_test::runDeferredDeletes();
    EXPECT_FALSE(picker) << "the dialog has closed";
    const auto alert = [&]() -> platform::ui::AlertController * {
      return qobject_cast<platform::ui::AlertController *>(screens.navigation()->presentedViewController());
    };
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; })) << "the message is told";
    EXPECT_EQ(alert()->alertTitle(), "Oops!");
    EXPECT_TRUE(alert()->message().contains("could not be kept")) << alert()->message().toStdString();
    alert()->choose(0);
    ASSERT_TRUE(waitUntil([&] { return screens.navigation()->presentedViewController() == nullptr; }));
    photo_test::runDeferredDeletes();
    platform::dispatch::drainMainQueue(100);
    EXPECT_EQ(screens.navigation()->presentedViewController(), nullptr) << "told once";
    editor->close();
    ASSERT_TRUE(waitUntil([&] { return screens.navigation()->topViewController() == screens.rootScreen(); }));
    photo_test::runDeferredDeletes();
  }
}

}  // namespace
