// The photo editor opened on a file that is still being read: a quick screen-size picture first,
// the whole picture from a worker after it.

#include "PhotoTestSupport.h"

#include "shell/CenteredScrollView.h"
#include "shell/DataManager.h"
#include "crop/KZCropViewController.h"
#include "effects/PhotoEditorMainViewController.h"
#include "effects/PhotoFilterViewController.h"
#include "effects/PhotoLoad.h"
#include "effects/PhotoParvolensViewController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/system/System.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/DocumentPicker.h"
#include "platform/ui/ImageView.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

using testing_support::waitUntil;

namespace {

// Holds the worker's reading of the whole picture until the test lets it go, so that the editor
// can be looked at while only the quick picture is there.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    // Never forever: a failed test must not leave a worker blocked at exit.
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
    ++passed_;
    changed_.notify_all();
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int passed() {
    std::lock_guard lock(mutex_);
    return passed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int passed_ = 0;
};

bool busyPointerShown() {
  return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

class PhotoOpeningTest : public ::testing::Test {
 protected:
  static constexpr QSize kWhole{2400, 1800};
  // The quick picture needs a shorter side of 600 pixels: half the whole one, still more than the
  // editor shows the fitted photo at.
  static constexpr int kPreviewSide = 600;
  static constexpr QSize kQuick{1200, 900};

  void SetUp() override {
    DataManager::instance().clearUndoFiles(false);
    platform::settings::setBool(PhotoEditorMainViewController::kHelpShownKey, true);
    photoPath = folder.filePath("photo.jpg");
    ASSERT_TRUE(photo_test::makePhoto(kWhole.width(), kWhole.height()).writeToFile(photoPath, 0.9));
    gate = std::make_shared<Gate>();
    readWholeThroughGate([](const QString &path, QString *error) { return platform::Image::fromFile(path, error); });
  }
  void TearDown() override {
    gate->open();
    PhotoLoad::setWholeReaderForTesting({});
    if (editor) editor->close();
    DataManager::instance().clearUndoFiles(false);
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  }
  // The whole picture is read by read once the gate opens.
  void readWholeThroughGate(std::function<platform::Image(const QString &, QString *)> read) {
    PhotoLoad::setWholeReaderForTesting([gate = gate, read](const QString &path, QString *error) {
      gate->wait();
      return read(path, error);
    });
  }
  // Opens the editor as opening a file does, and waits until it shows.
  void open() {
    PhotoLoad::start(photoPath, kPreviewSide,
                     [this](const PhotoLoad::Preview &preview, const std::shared_ptr<PhotoLoad> &load) {
                       ASSERT_FALSE(preview.image.isNull()) << preview.error.toStdString();
                       editor = new PhotoEditorMainViewController(preview, load);
                       screens.push(editor);
                     });
    ASSERT_TRUE(waitUntil([&] { return editor != nullptr; }, 30000));
  }
  void wholeArrives() {
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !editor->isLoadingWholePicture(); }, 30000));
  }
  QStringList &history() { return DataManager::instance().undoFileList; }
  QSize unzoomedContentSize() const {
    return (editor->scrollView->contentSize() / editor->scrollView->zoomScale()).toSize();
  }
  platform::ui::ViewController *presentedTool() const {
    auto *nav = qobject_cast<platform::ui::NavigationController *>(editor->presentedViewController());
    return nav ? nav->topViewController() : nullptr;
  }

  QTemporaryDir folder;
  QString photoPath;
  std::shared_ptr<Gate> gate;
  photo_test::ScreenHost screens;
  QPointer<PhotoEditorMainViewController> editor;
};

TEST_F(PhotoOpeningTest, TheQuickPictureShowsAtTheWholeSizeUntilTheWholeOneArrivesAndEntersTheHistory) {
  open();
  EXPECT_TRUE(editor->isLoadingWholePicture());
  EXPECT_EQ(editor->imageView->image().pixelSize(), kQuick) << "half the photo, read quickly";
  EXPECT_EQ(unzoomedContentSize(), kWhole) << "laid out at the whole size from the start";
  EXPECT_TRUE(history().isEmpty()) << "the quick picture never enters the history";
  EXPECT_FALSE(editor->undoItem()->isEnabled());

  wholeArrives();
  ASSERT_EQ(history().size(), 1);
  EXPECT_EQ(editor->currentImage().pixelSize(), kWhole);
  EXPECT_EQ(unzoomedContentSize(), kWhole);
  DataManager::instance().waitForWrites();
  EXPECT_EQ(platform::Image::fromFile(history().first()).pixelSize(), kWhole) << "the first snapshot is whole";
  EXPECT_EQ(editor->imageView->image().pixelSize(), kQuick) << "the fitted photo is drawn from the copy";

  // Zoomed in beyond the copy's detail, the whole picture is drawn; zoomed out again, the copy.
  editor->scrollView->setZoomScale(editor->scrollView->maximumZoomScale());
  EXPECT_EQ(editor->imageView->image().pixelSize(), kWhole);
  editor->scrollView->setZoomScale(editor->scrollView->minimumZoomScale());
  EXPECT_EQ(editor->imageView->image().pixelSize(), kQuick);

  // A tool's result replaces both.
  editor->applyEditedImage(photo_test::makePhoto(300, 300));
  EXPECT_EQ(editor->imageView->image().pixelSize(), QSize(300, 300));
  editor->scrollView->setZoomScale(editor->scrollView->maximumZoomScale());
  EXPECT_EQ(editor->imageView->image().pixelSize(), QSize(300, 300));
}

TEST_F(PhotoOpeningTest, ToolsAndSavingAskedForEarlyWaitWithTheBusyPointerAndGetTheWholePicture) {
  struct Case {
    const char *name;
    std::function<void(PhotoEditorMainViewController *)> ask;
    std::function<QSize(platform::ui::ViewController *)> imageSize;  // of the picture the screen got
  };
  const Case cases[] = {
      {"miniature", [](auto *e) { e->miniatureButton()->click(); },
       [](auto *tool) { return static_cast<PhotoParvolensViewController *>(tool)->originalImage.pixelSize(); }},
      {"look", [](auto *e) { e->editFilter(); },
       [](auto *tool) { return static_cast<PhotoFilterViewController *>(tool)->originalImage.pixelSize(); }},
      {"crop", [](auto *e) { e->editCrop(); },
       [](auto *tool) { return static_cast<KZCropViewController *>(tool)->image().pixelSize(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gate = std::make_shared<Gate>();
    readWholeThroughGate([](const QString &path, QString *error) { return platform::Image::fromFile(path, error); });
    open();
    c.ask(editor);
    platform::dispatch::drainMainQueue(50);
    EXPECT_EQ(editor->presentedViewController(), nullptr) << "nothing opens on the quick picture";
    EXPECT_TRUE(busyPointerShown());

    wholeArrives();
    ASSERT_TRUE(waitUntil([&] { return presentedTool() != nullptr; }));
    EXPECT_FALSE(busyPointerShown());
    EXPECT_EQ(c.imageSize(presentedTool()), kWhole);
    editor->dismiss(false);
    ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() == nullptr; }));
    editor->close();
    ASSERT_TRUE(waitUntil([&] { return editor == nullptr || !editor->view()->isVisible(); }));
    photo_test::runDeferredDeletes();
    editor = nullptr;
  }
}

TEST_F(PhotoOpeningTest, ADoneRightAfterOpeningGivesAWholeSizeResult) {
  open();
  editor->miniatureButton()->click();
  wholeArrives();
  ASSERT_TRUE(waitUntil([&] { return presentedTool() != nullptr; }));
  static_cast<PhotoParvolensViewController *>(presentedTool())->done();
  ASSERT_TRUE(waitUntil([&] { return history().size() == 2; }, 30000));
  EXPECT_EQ(editor->currentImage().pixelSize(), kWhole);
  EXPECT_EQ(editor->imageView->image().pixelSize(), kWhole);
}

TEST_F(PhotoOpeningTest, SavingAskedForEarlyOffersTheWholePicture) {
  open();
  editor->share();
  platform::dispatch::drainMainQueue(50);
  EXPECT_EQ(editor->presentedViewController(), nullptr);
  EXPECT_TRUE(busyPointerShown());
  wholeArrives();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }));
  auto *picker = qobject_cast<platform::ui::DocumentPickerViewController *>(editor->presentedViewController());
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->exportedUrls().size(), 1);
  EXPECT_EQ(platform::Image::fromFile(picker->exportedUrls().first().toLocalFile()).pixelSize(), kWhole);
  ASSERT_TRUE(waitUntil([&] { return picker->dialog() != nullptr; }));
  picker->dialog()->reject();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() == nullptr; }));
}

// Memory running out while the whole picture is read (a failed allocation of its pixels, or of
// anything on the way) leaves only the quick picture, which cannot be edited or saved: the user is
// told and the editor closes, with nothing in the history and no tool opened.
TEST_F(PhotoOpeningTest, AWholePictureThatCannotBeReadIsReportedAndTheEditorCloses) {
  struct Case {
    const char *name;
    std::function<platform::Image(const QString &, QString *)> read;
  };
  const Case cases[] = {
      {"no memory for the pixels",
       [](const QString &, QString *error) {
         *error = QStringLiteral("The picture could not be read: Unable to allocate the picture");
         return platform::Image();
       }},
      {"an allocation throws", [](const QString &, QString *) -> platform::Image { throw std::bad_alloc(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gate = std::make_shared<Gate>();
    readWholeThroughGate(c.read);
    open();
    editor->miniatureButton()->click();
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }, 30000));
    auto *alert = qobject_cast<platform::ui::AlertController *>(editor->presentedViewController());
    ASSERT_NE(alert, nullptr) << "no tool opens";
    EXPECT_EQ(alert->alertTitle(), "Oops!");
    EXPECT_EQ(alert->message(), PhotoEditorMainViewController::wholePictureFailureMessage());
    EXPECT_FALSE(busyPointerShown());
    EXPECT_TRUE(history().isEmpty());
    alert->choose(0);
    ASSERT_TRUE(waitUntil([&] { return screens.navigation()->viewControllers().size() == 1; }));
    EXPECT_TRUE(history().isEmpty());
    photo_test::runDeferredDeletes();
    editor = nullptr;
  }
}

// The same with memory really running out while the whole picture is decoded: the process may
// map only a few megabytes more than it has while the worker reads it. The picture declares
// 8000 x 6000 pixels (its data, cut short, reads as grey), so its whole pixels need far more
// than any memory an earlier test left free.
TEST_F(PhotoOpeningTest, RunningOutOfMemoryReadingTheWholePictureIsReportedAndTheEditorCloses) {
  if (!photo_test::kAddressSpaceLimitsWork) GTEST_SKIP() << "address-space limits hang under AddressSanitizer";
  QByteArray jpeg = photo_test::makePhoto(16, 16).jpegData(0.9);
  const qsizetype frame = jpeg.indexOf(QByteArray("\xff\xc0", 2));
  ASSERT_GT(frame, 0);
  // The baseline frame header: marker, length, precision, then height and width.
  for (const auto &[at, value] : {std::pair{frame + 5, 6000}, std::pair{frame + 7, 8000}}) {
    jpeg[at] = char(value >> 8);
    jpeg[at + 1] = char(value & 0xff);
  }
  photoPath = testing_support::writeFile(folder.filePath("declared.jpg"), jpeg);
  auto finished = std::make_shared<Gate>();
  readWholeThroughGate([finished](const QString &path, QString *error) {
    platform::Image whole;
    {
      photo_test::AddressSpaceLimit limit(4ll << 20);
      try {
        whole = platform::Image::fromFile(path, error);
      } catch (...) {
        finished->open();
        throw;
      }
    }
    finished->open();
    return whole;
  });
  open();
  editor->miniatureButton()->click();
  gate->open();
  // The main thread waits without running its events while memory is short, so that only the
  // worker meets the limit.
  finished->wait();
  ASSERT_TRUE(waitUntil([&] { return editor->presentedViewController() != nullptr; }, 30000));
  auto *alert = qobject_cast<platform::ui::AlertController *>(editor->presentedViewController());
  ASSERT_NE(alert, nullptr) << "no tool opens";
  EXPECT_EQ(alert->message(), PhotoEditorMainViewController::wholePictureFailureMessage());
  EXPECT_TRUE(history().isEmpty());
  alert->choose(0);
  ASSERT_TRUE(waitUntil([&] { return screens.navigation()->viewControllers().size() == 1; }));
}

TEST_F(PhotoOpeningTest, ClosingWhileTheWholePictureIsReadLeavesNothingBehind) {
  open();
  editor->miniatureButton()->click();
  EXPECT_TRUE(busyPointerShown());
  editor->close();
  EXPECT_FALSE(busyPointerShown());
  ASSERT_TRUE(waitUntil([&] { return screens.navigation()->viewControllers().size() == 1; }));
  gate->open();
  ASSERT_TRUE(waitUntil([&] { return gate->passed() == 1; }));
  platform::dispatch::drainMainQueue(200);
  EXPECT_TRUE(history().isEmpty()) << "the whole picture arriving late adds nothing";
  EXPECT_FALSE(busyPointerShown());
  EXPECT_EQ(screens.rootScreen()->presentedViewController(), nullptr);
}

// Whoever asks for the whole picture after it has arrived gets it from the event loop, never in
// the middle of its own call (a screen may still be building itself then).
TEST_F(PhotoOpeningTest, AWholePictureThatArrivedBeforeAnyoneAskedIsHandedOverLater) {
  const auto read = std::make_shared<std::atomic<int>>(0);
  readWholeThroughGate([read](const QString &path, QString *error) {
    platform::Image whole = platform::Image::fromFile(path, error);
    ++*read;
    return whole;
  });
  std::shared_ptr<PhotoLoad> held;
  PhotoLoad::start(photoPath, kPreviewSide,
                   [&held](const PhotoLoad::Preview &, const std::shared_ptr<PhotoLoad> &load) { held = load; });
  ASSERT_TRUE(waitUntil([&] { return held != nullptr; }, 30000));
  gate->open();
  ASSERT_TRUE(waitUntil([&] { return *read == 1; }, 30000));
  // The worker has posted the picture; it is taken in before anyone asks for it.
  platform::dispatch::drainMainQueue(100);
  QSize handed;
  int calls = 0;
  held->whenWhole([&](const platform::Image &whole, const QString &) {
    ++calls;
    handed = whole.pixelSize();
  });
  EXPECT_EQ(calls, 0) << "not inside the call";
  ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
  EXPECT_EQ(handed, kWhole);
  platform::dispatch::drainMainQueue(50);
  EXPECT_EQ(calls, 1);
}

TEST_F(PhotoOpeningTest, ASmallPictureIsReadWholeAtOnce) {
  const QString small = folder.filePath("small.jpg");
  ASSERT_TRUE(photo_test::makePhoto(500, 400).writeToFile(small, 0.9));
  photoPath = small;
  open();
  EXPECT_FALSE(editor->isLoadingWholePicture());
  EXPECT_EQ(gate->passed(), 0) << "no second reading";
  ASSERT_EQ(history().size(), 1);
  EXPECT_EQ(editor->currentImage().pixelSize(), QSize(500, 400));
}

}  // namespace
