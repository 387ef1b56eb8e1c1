/*
 * Tests alerts, the progress HUD and the document picker on a hosted window. Their root screen has
 * an Esc-bound Cancel button that counts its clicks in `cancels`, so each test can tell whether
 * input leaked past the overlay. Alerts are checked for which key or click picks which action, and
 * that the handler runs after dismissal. HUD tests check that it blocks input, ends presses
 * already held and lets the quit key through. Picker tests drive the QFileDialog the picker opens,
 * checking the start folder per kind of file, naming and replacing of exported copies, failures,
 * and a picker closed during its copy.
 */
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DocumentPicker.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Slider.h"
#include "platform/ui/gestures/GestureRecognizer.h"
#include "platform/ui/support/WindowHostTest.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include <sys/resource.h>

using namespace platform::ui;

namespace {

class OverlaysTest : public testing_support::WindowHostTest {
 protected:
  // The base SetUp runs first, since showRoot and clickAt use the host it sets up.
  void SetUp() override {
    WindowHostTest::SetUp();
    screen = new ViewController;
    nav = new NavigationController(screen);
    auto *cancel = BarButtonItem::withTitle("Cancel", BarButtonItem::Style::Plain, [this] { ++cancels; });
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    screen->navigationItem()->setLeftBarButtonItem(cancel);
    showRoot(nav);
  }
  // Clicks go through the window handle, in window coordinates, so they take the same routing as
  // real input and overlays can intercept them.
  void clickAt(QPoint point) { QTest::mouseClick(host->windowHandle(), Qt::LeftButton, {}, point); }
  // Maps the first navigation bar button, the Cancel button, from its own coordinates into the
  // host's.
  QPoint cancelButtonCenter() {
    BarButton *button = nav->navigationBar()->buttons().first();
    return button->mapTo(host.get(), button->rect().center());
  }

  ViewController *screen = nullptr;
  NavigationController *nav = nullptr;
  int cancels = 0;
};

TEST_F(OverlaysTest, OopsAlertClosesWithOkAndRunsTheHandlerAfterwards) {
  auto *alert = new AlertController("Oops!", "You have restricted access to your photos.");
  bool handled = false;
  alert->addAction({"OK", AlertAction::Style::Cancel, [&] {
                      // The handler checks, when it runs, that the alert is already gone from the
                      // screen.
                      EXPECT_EQ(screen->presentedViewController(), nullptr) << "runs after the dismissal";
                      handled = true;
                    }});
  screen->present(alert, true);
  EXPECT_EQ(screen->presentedViewController(), alert);
  const QRectF panel = frame(alert->view());
  // The panel is centred in the 800 by 600 window that the HUD's full-window frame below also
  // shows.
  EXPECT_NEAR(panel.center().x(), 400, 1);
  EXPECT_NEAR(panel.center().y(), 300, 1);
  clickAt(cancelButtonCenter());
  EXPECT_EQ(cancels, 0) << "the alert keeps clicks from the screen";
  // The first Esc closes the alert; only the second reaches the screen's Cancel button.
  QTest::keyClick(host.get(), Qt::Key_Escape);
  EXPECT_TRUE(handled);
  EXPECT_EQ(cancels, 0) << "Esc went to the alert";
  QTest::keyClick(host.get(), Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
}

TEST_F(OverlaysTest, AnAlertsOnlyButtonTakesReturnAsWellAsEsc) {
  // A new alert is presented for each key, since each key press dismisses the one before.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    auto *alert = makeOkAlert("Could not save the file", "No room left.");
    screen->present(alert, false);
    ASSERT_EQ(screen->presentedViewController(), alert);
    QTest::keyClick(host.get(), key);
    EXPECT_EQ(screen->presentedViewController(), nullptr) << QKeySequence(key).toString().toStdString();
    EXPECT_EQ(cancels, 0) << "the key went to the alert only";
  }
  // Of a cancel and a default button, Return chooses the default one.
  std::vector<int> chosen;
  auto *alert = new AlertController("Title", "Message");
  alert->addAction({"Cancel", AlertAction::Style::Cancel, [&] { chosen.push_back(0); }});
  alert->addAction({"Go", AlertAction::Style::Default, [&] { chosen.push_back(1); }});
  screen->present(alert, false);
  QTest::keyClick(host.get(), Qt::Key_Return);
  EXPECT_EQ(chosen, std::vector<int>{1});
}

TEST_F(OverlaysTest, AlertButtonsAreClickable) {
  std::vector<int> chosen;
  auto *alert = new AlertController("Title", "Message");
  alert->addAction({"Cancel", AlertAction::Style::Cancel, [&] { chosen.push_back(0); }});
  alert->addAction({"Delete", AlertAction::Style::Destructive, [&] { chosen.push_back(1); }});
  screen->present(alert, false);
  // The test expects the second button found to be Delete, so this relies on the order the alert
  // adds its buttons.
  const QList<BarButton *> buttons = alert->view()->findChildren<BarButton *>();
  ASSERT_EQ(buttons.size(), 2);
  QTest::mouseClick(buttons[1], Qt::LeftButton);
  EXPECT_EQ(chosen, std::vector<int>{1});
}

TEST_F(OverlaysTest, HudBlocksEveryInputWhileShown) {
  ProgressHUD *hud = ProgressHUD::showHUD(screen->view(), true);
  EXPECT_EQ(ProgressHUD::hudsForWindow(screen->view()), QList<ProgressHUD *>{hud});
  EXPECT_EQ(frame(hud), QRectF(0, 0, 800, 600)) << "covers the whole window";
  clickAt(cancelButtonCenter());
  QTest::keyClick(host.get(), Qt::Key_Escape);
  // Esc is sent both to the widget and to its window handle, so that neither way of delivery gets
  // past the HUD.
  QTest::keyClick(host->windowHandle(), Qt::Key_Escape);
  EXPECT_EQ(cancels, 0);

  hud->hideHUD(true);
  // hideHUD leaves the deletion posted; flushing it lets hudsForWindow report the HUD as gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(ProgressHUD::hudsForWindow(screen->view()).isEmpty());
  clickAt(cancelButtonCenter());
  QTest::keyClick(host.get(), Qt::Key_Escape);
  // Two, one from the click and one from Esc.
  EXPECT_EQ(cancels, 2) << "input works again once the HUD is gone";
}

// A press held when the ring appears never sees its release, which the ring takes: the slider
// ends its touch and a drag on a view ends at once, where they got to, and a bar button
// held down does not click, neither during the work nor after it.
TEST_F(OverlaysTest, APressHeldWhenTheHudAppearsEndsWithoutAClick) {
  auto *slider = new Slider(screen->view());
  setFrame(slider, QRectF(100, 200, 200, 34));
  slider->setValue(0.5f);
  auto *picture = new View(screen->view());
  setFrame(picture, QRectF(100, 300, 300, 150));
  auto *pan = new PanGestureRecognizer(picture);
  auto *tap = new TapGestureRecognizer(picture);
  int taps = 0;
  // Only taps that reach Ended count, so a started but unfinished tap is not counted.
  QObject::connect(tap, &GestureRecognizer::triggered, tap, [&](GestureRecognizer *g) { taps += g->state() == GestureState::Ended; });
  slider->show();
  picture->show();
  std::vector<GestureState> pans;
  QObject::connect(pan, &GestureRecognizer::triggered, pan, [&](GestureRecognizer *g) { pans.push_back(g->state()); });
  QSignalSpy downs(slider, &Slider::touchDown), insides(slider, &Slider::touchUpInside),
      outsides(slider, &Slider::touchUpOutside);

  // `touches` is how many touchDown signals the press must give the slider before the HUD, and
  // `drags` is whether the pan must have reported by then.
  struct Case {
    const char *name;
    QPoint press, held;  // in the window
    int touches;           // of the slider
    bool drags;
  };
  const Case cases[] = {
      {"slider", slider->mapTo(host.get(), slider->thumbCenter().toPoint()), QPoint(260, 217), 1, false},
      {"drag on a view", QPoint(150, 350), QPoint(200, 380), 0, true},
      {"press on a view", QPoint(150, 350), QPoint(150, 350), 0, false},
      {"bar button", cancelButtonCenter(), cancelButtonCenter(), 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    downs.clear();
    insides.clear();
    outsides.clear();
    pans.clear();
    QTest::mousePress(host->windowHandle(), Qt::LeftButton, {}, c.press);
    // A short step from the press and then a move to the held point, so a drag is seen as motion
    // that starts at the press.
    if (c.held != c.press) {
      QTest::mouseMove(host->windowHandle(), c.press + QPoint(5, 0));
      QTest::mouseMove(host->windowHandle(), c.held);
    }
    // The slider value is captured before the HUD, so any change it makes to the value would show.
    const float heldValue = slider->value();
    ASSERT_EQ(downs.count(), c.touches);
    ASSERT_EQ(!pans.empty(), c.drags);
    ProgressHUD *hud = ProgressHUD::showHUD(screen->view(), false);
    // Ended at once, before any release.
    EXPECT_FALSE(slider->isTracking());
    // Each touch the slider began ends as touchUpOutside when the HUD appears, never as
    // touchUpInside.
    EXPECT_EQ(outsides.count(), c.touches) << "every touch begun has ended";
    EXPECT_EQ(insides.count(), 0);
    EXPECT_EQ(slider->value(), heldValue) << "the thumb stays where it was held";
    if (c.drags) {
      EXPECT_EQ(pans.back(), GestureState::Ended);
    }
    const std::size_t reports = pans.size();
    // The release happens under the HUD, 40 by 10 points away from the held point, and must change
    // nothing.
    QTest::mouseMove(host->windowHandle(), c.held + QPoint(40, 10));
    QTest::mouseRelease(host->windowHandle(), Qt::LeftButton, {}, c.held + QPoint(40, 10));
    hud->hideHUD(false);
    // Flushes the HUD's deletion so the next case starts with no HUD.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(pans.size(), reports) << "nothing more of the drag";
    EXPECT_EQ(slider->value(), heldValue);
    EXPECT_EQ(cancels, 0) << "nothing clicks";
    EXPECT_EQ(taps, 0) << "nothing taps";
  }
  // All of it works again afterwards.
  clickAt(cancelButtonCenter());
  EXPECT_EQ(cancels, 1);
  downs.clear();
  // The point is in slider coordinates, mapped into the window; a full click there must give both
  // a touch down and a touch up inside.
  QTest::mouseClick(host->windowHandle(), Qt::LeftButton, {}, slider->mapTo(host.get(), QPoint(30, 17)));
  EXPECT_EQ(downs.count(), 1);
  EXPECT_EQ(insides.count(), 1);
}

// Long work behind a HUD (a movie export) must not swallow the quit key: the window's close
// still runs and may ask about the work, as its close button's does.
TEST_F(OverlaysTest, TheQuitKeyReachesTheWindowThroughAHud) {
  ProgressHUD *hud = ProgressHUD::showHUD(screen->view(), true);
  hud->setMode(ProgressHUD::Mode::AnnularDeterminate);
  QSignalSpy taps(hud, &ProgressHUD::bezelTapped);
  // Ctrl+Q must close the host even with a blocking HUD in front.
  QTest::keyClick(host.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(host->isVisible());
  EXPECT_EQ(taps.count(), 0) << "quitting is no tap on the ring";
  EXPECT_EQ(cancels, 0);
}

TEST_F(OverlaysTest, HudRingDetailLabelAndBezelTap) {
  ProgressHUD *hud = ProgressHUD::showHUD(screen->view(), false);
  hud->setMode(ProgressHUD::Mode::AnnularDeterminate);
  hud->setProgress(0.25f);
  hud->setDetailsText("Tap to Cancel");
  hud->setDetailsColor(Qt::red);
  EXPECT_FLOAT_EQ(hud->progress(), 0.25f);
  EXPECT_EQ(hud->detailsLabel()->textColor(), QColor(Qt::red));
  EXPECT_TRUE(hud->bezelRect().contains(frame(hud->detailsLabel()).center()));
  QSignalSpy taps(hud, &ProgressHUD::bezelTapped);
  // A click far from the bezel does not emit bezelTapped.
  clickAt(QPoint(20, 20));
  EXPECT_EQ(taps.count(), 0) << "only the bezel reacts";
  clickAt(hud->bezelRect().center().toPoint());
  EXPECT_EQ(taps.count(), 1);
  QTest::keyClick(host.get(), Qt::Key_Escape);
  EXPECT_EQ(taps.count(), 2) << "Esc taps the bezel of a HUD that can be cancelled";
  const QImage shot = host->window()->grab().toImage();
  // A lightness above 0 at the bezel centre shows the bezel was drawn into the grab.
  EXPECT_GT(shot.pixelColor(hud->bezelRect().center().toPoint()).lightness(), 0);
  hud->hideHUD(false);
}

class PickerTest : public OverlaysTest {
 protected:
  // Polls until a visible file dialog is a child of the host, and returns null if waitUntil gives
  // up first.
  QFileDialog *openDialog() {
    QFileDialog *dialog = nullptr;
    testing_support::waitUntil([&] {
      // A dialog closed before waits for its deletion; the one to drive is the visible one.
      for (QFileDialog *open : host->findChildren<QFileDialog *>()) {
        if (open->isVisible()) dialog = open;
      }
      return dialog != nullptr;
    });
    return dialog;
  }
  // Offers a copy of source and saves it under target in the dialog, with no replace question.
  void saveCopyAs(const QString &source, const QString &target) {
    auto *picker = new DocumentPickerViewController(QList<QUrl>{QUrl::fromLocalFile(source)},
                                                    DocumentPickerViewController::Mode::ExportToService);
    screen->present(picker, true);
    QFileDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->selectFile(target);
    static_cast<QDialog *>(dialog)->accept();
  }
  QTemporaryDir folder;
};

TEST_F(PickerTest, ImportOffersTheTypesAndHandsOverThePickedFile) {
  const QString picture = testing_support::writeFile(folder.filePath("beach.jpg"), "x");
  auto *picker = new DocumentPickerViewController(QStringList{"public.image"}, DocumentPickerViewController::Mode::Import);
  QList<QUrl> picked;
  picker->onPick = [&](const QList<QUrl> &urls) { picked = urls; };
  screen->present(picker, true);
  QFileDialog *dialog = openDialog();
  ASSERT_TRUE(dialog);
  // For images, the first filter lists *.heic and no filter lists *.mov.
  EXPECT_TRUE(dialog->nameFilters().first().contains("*.heic"));
  EXPECT_FALSE(dialog->nameFilters().join(' ').contains("*.mov"));
  dialog->setDirectory(folder.path());
  dialog->selectFile(picture);
  static_cast<QDialog *>(dialog)->accept();
  ASSERT_EQ(picked.size(), 1);
  EXPECT_EQ(picked.first().toLocalFile(), picture);
  EXPECT_EQ(screen->presentedViewController(), nullptr) << "the picker ends its presentation itself";
  // The same mapping from type to filters is reachable without a picker.
  EXPECT_TRUE(DocumentPickerViewController::nameFilters({"public.movie"}).first().contains("*.mov"));
}

// Before the user has chosen a file anywhere, movies are looked for and saved in the Videos folder,
// everything else in Pictures.
TEST_F(PickerTest, TheFirstDialogStartsInTheFolderOfWhatItHandles) {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  // The cases tell the two folders apart only if they differ.
  ASSERT_NE(pictures, videos);
  ASSERT_TRUE(QDir().mkpath(pictures) && QDir().mkpath(videos));
  const QString movie = testing_support::writeFile(folder.filePath("20261214101500.MOV"), "movie bytes");
  const QString photo = testing_support::writeFile(folder.filePath("20261214101500.jpg"), "picture bytes");
  using Mode = DocumentPickerViewController::Mode;
  const struct {
    const char *name;
    std::function<DocumentPickerViewController *()> make;
    QString expected;
  } cases[] = {
      {"open pictures", [] { return new DocumentPickerViewController(QStringList{"public.image"}, Mode::Import); }, pictures},
      {"open movies", [] { return new DocumentPickerViewController(QStringList{"public.movie"}, Mode::Import); }, videos},
      {"open both",
       [] { return new DocumentPickerViewController(QStringList{"public.image", "public.movie"}, Mode::Import); },
       pictures},
      {"save a movie",
       [&] { return new DocumentPickerViewController(QList<QUrl>{QUrl::fromLocalFile(movie)}, Mode::ExportToService); },
       videos},
      {"save a picture",
       [&] { return new DocumentPickerViewController(QList<QUrl>{QUrl::fromLocalFile(photo)}, Mode::ExportToService); },
       pictures},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Forgetting the last folder makes each case the first dialog.
    DocumentPickerViewController::forgetLastFolder();
    screen->present(c.make(), true);
    QFileDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    // Canonical paths compare the folders even when one is reached through a link or a different
    // spelling.
    EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(), QFileInfo(c.expected).canonicalFilePath());
    dialog->reject();
    // The next case waits until this picker has left the screen.
    ASSERT_TRUE(testing_support::waitUntil([&] { return screen->presentedViewController() == nullptr; }));
  }
}

// Photos and movies each have their own folder: a movie's dialog starts where a movie was last
// saved or opened (the Videos folder before that), whatever a photo's dialog chose in between,
// and the other way round.
TEST_F(PickerTest, MoviesAndPicturesEachStartInTheFolderLastUsedForTheirKind) {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  ASSERT_TRUE(QDir().mkpath(pictures) && QDir().mkpath(videos));
  const QString movie = testing_support::writeFile(folder.filePath("20261214101500.MOV"), "movie bytes");
  const QString photo = testing_support::writeFile(folder.filePath("20261214101500.jpg"), "picture bytes");
  const QString photoFolder = folder.filePath("photos");
  const QString movieFolder = folder.filePath("movies");
  const QString bothFolder = folder.filePath("opened");
  ASSERT_TRUE(QDir().mkpath(photoFolder) && QDir().mkpath(movieFolder) && QDir().mkpath(bothFolder));
  const QString openedMovie = testing_support::writeFile(QDir(bothFolder).filePath("clip.mp4"), "movie bytes");
  using Mode = DocumentPickerViewController::Mode;
  const auto saveMovie = [&] {
    return new DocumentPickerViewController(QList<QUrl>{QUrl::fromLocalFile(movie)}, Mode::ExportToService);
  };
  const auto savePhoto = [&] {
    return new DocumentPickerViewController(QList<QUrl>{QUrl::fromLocalFile(photo)}, Mode::ExportToService);
  };
  const auto openMovie = [] { return new DocumentPickerViewController(QStringList{"public.movie"}, Mode::Import); };
  const auto openAny = [] {
    return new DocumentPickerViewController(QStringList{"public.image", "public.movie"}, Mode::Import);
  };
  // One run of dialogs, in order: each starts in `starts`, and chooses `choose` (or is cancelled).
  const struct {
    const char *name;
    std::function<DocumentPickerViewController *()> make;
    QString starts;
    // An empty `choose` means the dialog is cancelled, which must leave that kind's last folder
    // unchanged.
    QString choose;
  } steps[] = {
      {"a photo saved", savePhoto, pictures, QDir(photoFolder).filePath("saved.jpg")},
      {"then a movie's save dialog", saveMovie, videos, QDir(movieFolder).filePath("saved.mov")},
      {"then a photo's again", savePhoto, photoFolder, {}},
      {"then a movie's again", saveMovie, movieFolder, {}},
      {"then movies to open", openMovie, movieFolder, {}},
      {"a movie opened with both kinds offered", openAny, photoFolder, openedMovie},
      {"then a movie's save dialog", saveMovie, bothFolder, {}},
      {"then a photo's", savePhoto, photoFolder, {}},
  };
  DocumentPickerViewController::forgetLastFolder();
  for (const auto &step : steps) {
    SCOPED_TRACE(step.name);
    screen->present(step.make(), true);
    QFileDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath().toStdString(),
              QFileInfo(step.starts).canonicalFilePath().toStdString());
    if (step.choose.isEmpty()) {
      dialog->reject();
    } else {
      dialog->setOption(QFileDialog::DontConfirmOverwrite);
      dialog->selectFile(step.choose);
      static_cast<QDialog *>(dialog)->accept();
      // For a save, the copy exists by the time accept returns.
      EXPECT_TRUE(QFileInfo::exists(step.choose));
    }
    ASSERT_TRUE(testing_support::waitUntil([&] { return screen->presentedViewController() == nullptr; }));
  }
  // The remembered folders are forgotten again so that later tests start from the defaults.
  DocumentPickerViewController::forgetLastFolder();
}

TEST_F(PickerTest, ExportSavesACopyUnderTheChosenName) {
  const QString source = testing_support::writeFile(folder.filePath("20261214101500.jpg"), "picture bytes");
  const QString target = QDir(folder.path()).filePath("holiday.jpg");
  // The existing "old" file must be replaced by the copy.
  testing_support::writeFile(target, "old");
  saveCopyAs(source, target);
  QFile copy(target);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), "picture bytes");
  EXPECT_TRUE(QFile::exists(source)) << "the original stays";
  // No file under the target name plus ".part" is left behind.
  EXPECT_FALSE(QFile::exists(target + ".part"));
}

// A large copy runs while the window goes on drawing, under a HUD; the copy is complete when the
// picker reports it, as before.
TEST_F(PickerTest, AnExportCopyLetsTheWindowDraw) {
  QByteArray bytes(64 << 20, Qt::Uninitialized);
  // Each 4 KiB block gets one byte from its block index, so the content is not uniform.
  for (qsizetype i = 0; i < bytes.size(); i += 4096) bytes[i] = char(i >> 12);
  const QString source = testing_support::writeFile(folder.filePath("20261214101500.MOV"), bytes);
  const QString target = QDir(folder.path()).filePath("holiday.mov");
  int ticks = 0;
  qsizetype hudsSeen = 0;
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] {
    ++ticks;
    hudsSeen = std::max(hudsSeen, ProgressHUD::hudsForWindow(screen->view()).size());
  });
  auto *picker = new DocumentPickerViewController(QList<QUrl>{QUrl::fromLocalFile(source)},
                                                  DocumentPickerViewController::Mode::ExportToService);
  bool picked = false;
  picker->onPick = [&](const QList<QUrl> &) { picked = true; };
  screen->present(picker, true);
  QFileDialog *dialog = openDialog();
  ASSERT_TRUE(dialog);
  dialog->setOption(QFileDialog::DontConfirmOverwrite);
  dialog->selectFile(target);
  // A zero-interval timer fires on each turn of the event loop, so ticks counted during accept
  // show that the loop ran while the file was copied.
  beat.start(0);
  const int before = ticks;
  static_cast<QDialog *>(dialog)->accept();
  const int during = ticks - before;
  beat.stop();
  EXPECT_TRUE(picked);
  EXPECT_EQ(QFileInfo(target).size(), bytes.size()) << "complete when reported";
  EXPECT_GT(during, 0) << "the window went on while the file was copied";
  // Exactly one HUD was seen during the copy.
  EXPECT_EQ(hudsSeen, 1);
  EXPECT_TRUE(testing_support::waitUntil([&] { return ProgressHUD::hudsForWindow(screen->view()).isEmpty(); }));
}

// While a copy runs, timers and queued calls go on: one that closes the picker (its presenter
// dismisses what it shows) deletes it under the copy. The copy still completes, and the closed
// picker reports nothing afterwards.
TEST_F(PickerTest, APickerClosedDuringItsCopyReportsNothing) {
  QByteArray bytes(16 << 20, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); i += 4096) bytes[i] = char(i >> 12);
  const QString source = testing_support::writeFile(folder.filePath("20261214101500.MOV"), bytes);
  const QString target = QDir(folder.path()).filePath("holiday.mov");
  auto *picker = new DocumentPickerViewController(QList<QUrl>{QUrl::fromLocalFile(source)},
                                                  DocumentPickerViewController::Mode::ExportToService);
  bool picked = false, cancelled = false;
  picker->onPick = [&](const QList<QUrl> &) { picked = true; };
  picker->onCancel = [&] { cancelled = true; };
  // The QPointer becomes null once the picker is deleted, which is how the timer tells it was
  // closed.
  QPointer<DocumentPickerViewController> alive(picker);
  screen->present(picker, true);
  QFileDialog *dialog = openDialog();
  ASSERT_TRUE(dialog);
  dialog->setOption(QFileDialog::DontConfirmOverwrite);
  dialog->selectFile(target);
  bool closedDuringCopy = false;
  // A zero-delay timer fires on the first turn of the event loop inside the copy, so the dismissal
  // lands mid-copy.
  QTimer::singleShot(0, screen, [&] {
    screen->dismiss(false);
    // The deletion the dismissal asks for, as the copy's own loop would make it on its next turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    closedDuringCopy = alive.isNull();
  });
  static_cast<QDialog *>(dialog)->accept();
  ASSERT_TRUE(closedDuringCopy);
  EXPECT_FALSE(picked);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(QFileInfo(target).size(), bytes.size()) << "the copy asked for is complete";
  EXPECT_TRUE(testing_support::waitUntil([&] { return ProgressHUD::hudsForWindow(screen->view()).isEmpty(); }));
}

// Saving over a link replaces the link, never the file it points to, and no other file of the
// folder (such as one named like a partial copy) is touched.
TEST_F(PickerTest, ExportTouchesOnlyTheChosenName) {
  const QString source = testing_support::writeFile(folder.filePath("20261214101500.jpg"), "picture bytes");
  QTemporaryDir elsewhere;
  const QString linked = testing_support::writeFile(elsewhere.filePath("linked.jpg"), "a file the link points to");
  const QString target = QDir(folder.path()).filePath("holiday.jpg");
  ASSERT_TRUE(QFile::link(linked, target));
  // A file the user owns under the target name plus ".part" must survive the export.
  const QString neighbour = testing_support::writeFile(target + ".part", "the user's own file");
  saveCopyAs(source, target);
  auto read = [](const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  EXPECT_EQ(read(target), "picture bytes");
  EXPECT_FALSE(QFileInfo(target).isSymLink());
  EXPECT_EQ(read(linked), "a file the link points to");
  EXPECT_EQ(read(neighbour), "the user's own file");
  // Three entries: the source, the replaced target and the neighbour. Hidden files are included so
  // a leftover dot-file would count too.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 3) << "nothing else is left";
}

TEST(DocumentPickerNames, TheCopyKeepsTheExtensionOfWhatItHolds) {
  struct Case {
    const char *chosen, *suffix, *expected;
  };
  // A name keeps its extension when it matches the suffix in any case or spelling (JPEG for jpg,
  // tif for tiff). Otherwise png, HEIC or mp4 is replaced: holiday.png becomes holiday.jpg. An
  // unknown part after the dot is kept and the suffix appended, so my.trip becomes my.trip.jpg,
  // and a trailing dot gives holiday..jpg. An empty suffix leaves the name alone.
  const std::vector<Case> cases{
      {"/p/holiday.jpg", "jpg", "/p/holiday.jpg"},   {"/p/holiday.JPEG", "jpg", "/p/holiday.JPEG"},
      {"/p/holiday.png", "jpg", "/p/holiday.jpg"},   {"/p/holiday.HEIC", "jpg", "/p/holiday.jpg"},
      {"/p/holiday", "jpg", "/p/holiday.jpg"},       {"/p/my.trip", "jpg", "/p/my.trip.jpg"},
      {"/p/clip.mp4", "mov", "/p/clip.mov"},         {"/p/x.tif", "tiff", "/p/x.tif"},
      {"/p/holiday.", "jpg", "/p/holiday..jpg"},     {"/p/holiday.png", "", "/p/holiday.png"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DocumentPickerViewController::exportPath(c.chosen, c.suffix), QString(c.expected)) << c.chosen;
  }
}

TEST_F(PickerTest, ExportUnderAPngNameSavesTheJpegAsJpg) {
  const QString source = testing_support::writeFile(folder.filePath("20261214101500.jpg"), "jpeg bytes");
  const QString png = QDir(folder.path()).filePath("holiday.png");
  const QString jpg = QDir(folder.path()).filePath("holiday.jpg");
  auto exportAs = [&](const QString &name) { saveCopyAs(source, name); };
  exportAs(png);
  // The JPEG is not written under the png name; it goes to holiday.jpg instead.
  EXPECT_FALSE(QFile::exists(png));
  QFile copy(jpg);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), "jpeg bytes");
  copy.close();

  // An existing file under the corrected name is replaced only when the user agrees.
  testing_support::writeFile(jpg, "old");
  {
    // Answers the overwrite question with Cancel and counts how often it was asked. The question
    // names the corrected file, not the one typed.
    testing_support::MessageBoxAnswer cancel(QMessageBox::Cancel);
    exportAs(png);
    EXPECT_EQ(cancel.answered(), 1);
    EXPECT_TRUE(cancel.lastText().contains("holiday.jpg"));
  }
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), "old");
  copy.close();
  {
    testing_support::MessageBoxAnswer replace(QMessageBox::Yes);
    exportAs(png);
    EXPECT_EQ(replace.answered(), 1);
  }
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), "jpeg bytes");
}

// A copy that fails half way (the disk is full) leaves nothing behind and says which of the
// user's files could not be saved, in an alert that Return closes.
TEST_F(PickerTest, AFailedExportNamesTheUsersFile) {
  // 256 KiB of source, far past the 16 KiB limit set below.
  const QString source = testing_support::writeFile(folder.filePath("20261214101500.jpg"), QByteArray(256 * 1024, 'j'));
  const QString target = QDir(folder.path()).filePath("holiday.jpg");
  auto *picker = new DocumentPickerViewController(QList<QUrl>{QUrl::fromLocalFile(source)},
                                                  DocumentPickerViewController::Mode::ExportToService);
  screen->present(picker, true);
  QFileDialog *dialog = openDialog();
  ASSERT_TRUE(dialog);
  dialog->selectFile(target);
  {
    // Files may grow to 16 KiB only; a write past it fails (the signal it raises is ignored).
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    static_cast<QDialog *>(dialog)->accept();
    // The limit and the signal are restored right after the copy, so the checks below write
    // normally.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
  }
  // The alert is presented after the failed copy, so the test waits for it.
  ASSERT_TRUE(testing_support::waitUntil([&] { return screen->presentedViewController() != nullptr; }));
  auto *alert = qobject_cast<AlertController *>(screen->presentedViewController());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), "Could not save the file");
  EXPECT_TRUE(alert->message().contains("holiday.jpg")) << alert->message().toStdString();
  EXPECT_FALSE(alert->message().contains(".part")) << alert->message().toStdString();
  EXPECT_FALSE(QFile::exists(target));
  EXPECT_FALSE(QFile::exists(target + ".part"));
  QTest::keyClick(host.get(), Qt::Key_Return);
  EXPECT_EQ(screen->presentedViewController(), nullptr);
}

TEST_F(PickerTest, CancelledPickerReportsNothingPicked) {
  auto *picker = new DocumentPickerViewController(QStringList{"public.movie"}, DocumentPickerViewController::Mode::Import);
  bool cancelled = false;
  bool picked = false;
  picker->onPick = [&](const QList<QUrl> &) { picked = true; };
  picker->onCancel = [&] { cancelled = true; };
  screen->present(picker, true);
  QFileDialog *dialog = openDialog();
  ASSERT_TRUE(dialog);
  // Rejecting the dialog reports a cancel and no pick.
  dialog->reject();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(picked);
}

}  // namespace
