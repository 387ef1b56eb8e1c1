// Drops are tested with synthetic drop events and stand-in items: the desktop's drag of a file
// from a file manager cannot be driven from a test (xdotool cannot start a file drag), so the
// events Qt would deliver for it are sent to the picker's view directly.

#include "import/DropImport.h"
#include "import/ImportPickerSupport.h"
#include "import/ImportPhotoAndVideoViewController.h"
#include "import/support/PickerFixture.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ProgressHUD.h"

#include <QDir>
#include <QDropEvent>
#include <QImageWriter>
#include <QMimeData>
#include <QSet>

#include <atomic>
#include <condition_variable>
#include <random>
#include <thread>

#include <unistd.h>

using namespace platform::ui;
using testing_support::LibraryFolders;
using testing_support::StandInVideoEditor;
using testing_support::waitUntil;
using Picker = ImportPhotoAndVideoViewController;

namespace {

// One answer of a drop: a file delivered (and whether its copy worked) or none.
struct Answer {
  bool delivered;
  bool copied;
  QString name;
};

struct BookkeepingCase {
  const char *what;
  int items;
  std::vector<Answer> answers;  // items x 2 answers
  bool opens;
};

// Every answer runs on its own thread, all released at once, many times over, so the answers
// interleave in many orders: the drop opens exactly once (or never) and ends exactly once.
TEST(DropBookkeepingTest, OpensOnceAndEndsOnceWhateverTheOrderOfAnswers) {
  const BookkeepingCase cases[] = {
      {"one photo", 1, {{true, true, "a.jpg"}, {false, false, {}}}, true},
      {"three files", 3,
       {{true, true, "a.jpg"}, {false, false, {}}, {false, false, {}}, {true, true, "b.mov"}, {true, true, "c.png"}, {false, false, {}}},
       true},
      {"an item with no file of either type", 2,
       {{true, true, "a.jpg"}, {false, false, {}}, {false, false, {}}, {false, false, {}}}, true},
      {"no copy could be made", 2,
       {{true, false, "a.jpg"}, {false, false, {}}, {false, false, {}}, {true, false, "b.mov"}}, false},
      {"one copy failed of two", 2,
       {{true, false, "a.jpg"}, {false, false, {}}, {false, false, {}}, {true, true, "b.mov"}}, true},
  };
  for (const BookkeepingCase &c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 60; ++round) {
      DropBookkeeping drop(c.items, int(c.answers.size()));
      std::atomic<int> opens{0}, ends{0};
      std::mutex mutex;
      std::condition_variable go;
      bool started = false;
      std::vector<std::thread> threads;
      QList<QUrl> opened;
      for (const Answer &answer : c.answers) {
        threads.emplace_back([&, answer] {
          {
            std::unique_lock lock(mutex);
            go.wait(lock, [&] { return started; });
          }
          std::optional<QUrl> copy;
          if (answer.delivered) {
            drop.fileDelivered();
            if (answer.copied) copy = QUrl::fromLocalFile("/copies/" + answer.name);
          }
          const DropBookkeeping::Decision decision = drop.record(copy);
          if (decision.open) {
            ++opens;
            std::lock_guard lock(mutex);
            opened << *decision.open;
          }
          if (decision.finished) ++ends;
        });
      }
      {
        std::lock_guard lock(mutex);
        started = true;
      }
      go.notify_all();
      for (std::thread &thread : threads) thread.join();
      ASSERT_EQ(opens, c.opens ? 1 : 0) << "round " << round;
      ASSERT_EQ(ends, 1) << "round " << round;
      if (c.opens) {
        // The first copy that was made.
        EXPECT_EQ(opened.first(), drop.dropList().first());
      }
    }
  }
}

// Items answering from threads of their own, in a chosen order, optionally held back until the
// test lets them go.
struct ScriptedDrop {
  struct Request {
    int item;
    QString type;
    FileRepresentationCompletion completion;
  };
  std::mutex mutex;
  std::condition_variable release;
  bool released = false;
  std::vector<std::thread> threads;

  QList<DropItem> items(const QList<QUrl> &files, bool holdBack) {
    QList<DropItem> list;
    for (const QUrl &file : files) {
      DropItem item;
      item.loadFileRepresentation = [this, file, holdBack](const QString &type, FileRepresentationCompletion completion) {
        threads.emplace_back([this, file, type, holdBack, completion] {
          if (holdBack) {
            std::unique_lock lock(mutex);
            release.wait(lock, [this] { return released; });
          }
          completion(import_picker::fileConformsTo(file.toLocalFile(), type) ? std::optional<QUrl>(file) : std::nullopt);
        });
      };
      list << item;
    }
    return list;
  }
  void letGo() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    release.notify_all();
  }
  ~ScriptedDrop() {
    letGo();
    for (std::thread &thread : threads) thread.join();
  }
};

class PickerDropTest : public testing_support::PickerFixture<Picker> {
 protected:
  QString userFile(const QString &name, QColor colour = Qt::cyan) {
    return testing_support::writePicture(userFolder.filePath(name), LibraryFolders::day(0), colour, QSize(48, 32));
  }
  bool hudGone() const { return ProgressHUD::hudsForWindow(picker->view()).isEmpty(); }
  bool dropEnded() const { return hudGone() && !picker->dropTarget()->isDropRunning(); }

  QTemporaryDir userFolder;
};

TEST_F(PickerDropTest, ThreeFilesOpenTheFirstCopyOnceAndKeepTheOthers) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  const QString movie = testing_support::writeMovie(userFolder.filePath("clip.mov"), LibraryFolders::day(0));
  const QList<QUrl> files{QUrl::fromLocalFile(userFile("one.jpg")), QUrl::fromLocalFile(movie),
                          QUrl::fromLocalFile(userFile("three.png"))};
  ScriptedDrop script;
  picker->dropTarget()->performDrop(script.items(files, false));
  ASSERT_TRUE(waitUntil([&] { return dropEnded(); }, 30000));
  ASSERT_TRUE(waitUntil([&] { return pushed() == 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(pushed(), 1) << "opened exactly once";
  EXPECT_EQ(picker->dropTarget()->dropCount(), 3);
  ASSERT_EQ(picker->dropTarget()->dropList().size(), 3);
  for (const QString name : {"one.jpg", "clip.mov", "three.png"}) {
    EXPECT_TRUE(QFileInfo::exists(QDir(platform::temporaryDirectory()).filePath(name))) << name.toStdString();
  }
  // What opened is the first copy: a picture in the photo editor or the movie in the video one.
  const QString first = QFileInfo(picker->dropTarget()->dropList().first().toLocalFile()).fileName();
  if (first == "clip.mov") EXPECT_NE(dynamic_cast<StandInVideoEditor *>(navigation->topViewController()), nullptr);
  else EXPECT_NE(qobject_cast<PhotoEditorMainViewController *>(navigation->topViewController()), nullptr);
}

TEST_F(PickerDropTest, ADropWithNothingUsableEndsWithTheHudHidden) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  // A file of no accepted kind, and a picture whose copy cannot be made (it vanishes first).
  const QString text = testing_support::writeFile(userFolder.filePath("notes.txt"), "words");
  ScriptedDrop script;
  picker->dropTarget()->performDrop(script.items({QUrl::fromLocalFile(text), QUrl::fromLocalFile(userFolder.filePath("gone.jpg"))}, false));
  ASSERT_TRUE(waitUntil([&] { return dropEnded(); }, 30000));
  EXPECT_EQ(pushed(), 0);
  EXPECT_TRUE(picker->dropTarget()->dropList().isEmpty());
}

TEST_F(PickerDropTest, ASecondDropWhileOneRunsIsRefused) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  const QUrl first = QUrl::fromLocalFile(userFile("first.jpg", Qt::red));
  const QUrl second = QUrl::fromLocalFile(userFile("second.jpg", Qt::blue));
  ScriptedDrop script;
  picker->dropTarget()->performDrop(script.items({first}, true));
  EXPECT_TRUE(picker->dropTarget()->isDropRunning());
  QMimeData mime;
  mime.setUrls({second});
  QDragEnterEvent enter(QPoint(50, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(picker->view(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  ScriptedDrop other;
  EXPECT_FALSE(picker->dropTarget()->performDrop(other.items({second}, false)));
  script.letGo();
  ASSERT_TRUE(waitUntil([&] { return dropEnded() && pushed() == 1; }, 30000));
  EXPECT_EQ(picker->dropTarget()->dropList(), QList<QUrl>{QUrl::fromLocalFile(QDir(platform::temporaryDirectory()).filePath("first.jpg"))});
  EXPECT_FALSE(QFileInfo::exists(QDir(platform::temporaryDirectory()).filePath("second.jpg")));
  QDragEnterEvent again(QPoint(50, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(picker->view(), &again);
  EXPECT_TRUE(again.isAccepted()) << "the next drop is welcome again";
}

QByteArray contents(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Two files of one name from different folders, dropped together: each gets a copy of its own
// with its own content, and the photo that opens is the one whose copy finished first.
TEST_F(PickerDropTest, FilesOfOneNameDroppedTogetherEachGetTheirOwnCopy) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  ASSERT_TRUE(QDir().mkpath(userFolder.filePath("a")) && QDir().mkpath(userFolder.filePath("b")));
  const QString red = userFile("a/IMG_0001.jpg", Qt::red), blue = userFile("b/IMG_0001.jpg", Qt::blue);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ScriptedDrop script;
    picker->dropTarget()->performDrop(script.items({QUrl::fromLocalFile(red), QUrl::fromLocalFile(blue)}, true));
    script.letGo();
    ASSERT_TRUE(waitUntil([&] { return dropEnded() && pushed() == 1; }, 30000));
    const QList<QUrl> copies = picker->dropTarget()->dropList();
    ASSERT_EQ(copies.size(), 2);
    ASSERT_NE(copies[0], copies[1]);
    QSet<QByteArray> copied{contents(copies[0].toLocalFile()), contents(copies[1].toLocalFile())};
    EXPECT_EQ(copied, (QSet<QByteArray>{contents(red), contents(blue)}));
    for (const QUrl &copy : copies) EXPECT_TRUE(QFileInfo(copy.toLocalFile()).fileName().startsWith("IMG_0001"));
    // The editor shows the first copy's picture.
    auto *editor = qobject_cast<PhotoEditorMainViewController *>(navigation->topViewController());
    ASSERT_NE(editor, nullptr);
    const QColor expected = contents(copies[0].toLocalFile()) == contents(red) ? QColor(Qt::red) : QColor(Qt::blue);
    const QColor shown = editor->currentImage().uprightPixels().pixelColor(10, 10);
    EXPECT_LT(std::abs(shown.red() - expected.red()) + std::abs(shown.blue() - expected.blue()), 40);
    navigation->popViewController(false);
    ASSERT_TRUE(waitUntil([&] { return pushed() == 0; }));
  }
}

// A dropped file that opens nothing leaves no copy behind; neither does a drop whose screen has
// gone before its copy could be opened.
// A dropped file that opens nothing leaves no copy. A movie that cannot be opened is said to be
// one, in an alert; a picture that cannot be read opens nothing without a word, as before.
TEST_F(PickerDropTest, ACopyThatOpensNothingIsRemovedAtOnce) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  struct Case {
    const char *name;
    const char *message;  // nullptr: no alert
  };
  const Case cases[] = {{"broken.jpg", nullptr},
                        {"broken.mov", "The movie cannot be opened: the file is damaged or is not a movie."}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = testing_support::writeFile(userFolder.filePath(c.name), "neither a picture nor a movie");
    ScriptedDrop script;
    picker->dropTarget()->performDrop(script.items({QUrl::fromLocalFile(path)}, false));
    ASSERT_TRUE(waitUntil([&] { return dropEnded(); }, 30000));
    ASSERT_EQ(picker->dropTarget()->dropList().size(), 1);
    const QString copy = picker->dropTarget()->dropList().first().toLocalFile();
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(copy); })) << copy.toStdString();
    EXPECT_EQ(pushed(), 0);
    EXPECT_TRUE(QFileInfo::exists(path)) << "the user's file stays";
    platform::dispatch::drainMainQueue(100);
    auto *alert = qobject_cast<AlertController *>(picker->screenInFront());
    if (!c.message) {
      EXPECT_EQ(alert, nullptr);
      continue;
    }
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertTitle(), "Oops!");
    EXPECT_EQ(alert->message(), c.message);
    alert->choose(0);
    ASSERT_TRUE(waitUntil([&] { return picker->screenInFront() == picker; }));
  }

  const QString picture = userFile("late.jpg");
  {
    ScriptedDrop script;
    picker->dropTarget()->performDrop(script.items({QUrl::fromLocalFile(picture)}, true));
    host.reset();  // the window and its picker go while the file is still on its way
    script.letGo();
  }
  platform::dispatch::drainMainQueue(100);
  const QStringList left = QDir(platform::temporaryDirectory()).entryList({"late*"}, QDir::Files);
  EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

// The events Qt delivers for a drag from a file manager.
bool sendDrag(QWidget *target, const QMimeData *mime) {
  QDragEnterEvent enter(QPoint(50, 200), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(50, 200), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

TEST_F(PickerDropTest, DroppedLocalFilesAreCopiedUnderTheirNameAndOthersRefused) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  QMimeData remote;
  remote.setUrls({QUrl("https://example.org/picture.jpg")});
  EXPECT_FALSE(sendDrag(picker->view(), &remote));
  QMimeData text;
  text.setUrls({QUrl::fromLocalFile(testing_support::writeFile(userFolder.filePath("notes.txt"), "x"))});
  EXPECT_FALSE(sendDrag(picker->view(), &text));
  QMimeData words;
  words.setText("just words");
  EXPECT_FALSE(sendDrag(picker->view(), &words));
  EXPECT_EQ(pushed(), 0);

  // A picture deep in folders lands in the temporary folder under its own name only.
  QDir().mkpath(userFolder.filePath("deep/er"));
  const QString picture = userFile("deep/er/Sea.JPG");
  QMimeData local;
  local.setUrls({QUrl::fromLocalFile(userFolder.filePath("deep/er/../er/Sea.JPG"))});
  EXPECT_TRUE(sendDrag(picker->view(), &local));
  ASSERT_TRUE(waitUntil([&] { return pushed() == 1 && dropEnded(); }, 30000));
  EXPECT_NE(qobject_cast<PhotoEditorMainViewController *>(navigation->topViewController()), nullptr);
  EXPECT_EQ(picker->dropTarget()->dropList(), QList<QUrl>{QUrl::fromLocalFile(QDir(platform::temporaryDirectory()).filePath("Sea.JPG"))});
  EXPECT_TRUE(QFileInfo::exists(picture)) << "the user's file stays";
}

// A file whose name is written in Latin-1, not UTF-8: a file manager puts its bytes into the
// dropped URL percent-encoded. The drop is taken, and the picture opens from its copy.
TEST_F(PickerDropTest, AFileNamedInAnotherEncodingIsTakenAndOpens) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  const QByteArray raw = QFile::encodeName(userFolder.path()) + "/caf\xe9.jpg";
  ASSERT_EQ(::rename(QFile::encodeName(userFile("made.jpg", Qt::magenta)).constData(), raw.constData()), 0);
  QMimeData data;
  data.setData("text/uri-list", QUrl::fromLocalFile(userFolder.path()).toEncoded() + "/caf%E9.jpg\r\n");
  ASSERT_EQ(data.urls().size(), 1);
  EXPECT_TRUE(sendDrag(picker->view(), &data));
  ASSERT_TRUE(waitUntil([&] { return pushed() == 1 && dropEnded(); }, 30000));
  auto *editor = qobject_cast<PhotoEditorMainViewController *>(navigation->topViewController());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->currentImage().size(), QSizeF(48, 32));
  ASSERT_EQ(picker->dropTarget()->dropList().size(), 1);
  const QString copy = picker->dropTarget()->dropList().first().toLocalFile();
  EXPECT_EQ(QFileInfo(copy).path(), QDir(platform::temporaryDirectory()).path()) << "a copy, not the user's file";
  EXPECT_EQ(::access(raw.constData(), F_OK), 0) << "the user's file stays";
}

// A drag is examined once, when it enters the window: the moves that follow do not look at its
// files again, so a drag of thousands of files does not stop the window at every move. Here the
// file goes while the drag moves; the drop then opens nothing and ends.
TEST_F(PickerDropTest, ADragIsExaminedWhenItEntersNotAtEveryMove) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  const QString picture = userFile("moving.jpg");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(picture)});
  QDragEnterEvent enter(QPoint(50, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(picker->view(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  ASSERT_TRUE(QFile::remove(picture));
  for (int x = 60; x < 300; x += 20) {
    QDragMoveEvent move(QPoint(x, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(picker->view(), &move);
    EXPECT_TRUE(move.isAccepted()) << x;
  }
  QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(picker->view(), &drop);
  ASSERT_TRUE(waitUntil([&] { return dropEnded(); }, 30000));
  EXPECT_EQ(pushed(), 0);

  // A drag that brings nothing usable is refused when it enters.
  QMimeData text;
  text.setUrls({QUrl::fromLocalFile(testing_support::writeFile(userFolder.filePath("notes.txt"), "x"))});
  QDragEnterEvent refused(QPoint(50, 200), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(picker->view(), &refused);
  EXPECT_FALSE(refused.isAccepted());
}

TEST_F(PickerDropTest, FilesOpenByKindWhateverTheirExtensionsCase) {
  show();
  ASSERT_TRUE(waitForAssets(4));
  struct Case {
    QString name;
    QByteArray format;  // empty: not a picture
    bool photoEditor;
    bool videoEditor;
  };
  const QList<Case> cases{
      {"a.GIF", "gif", true, false},  {"b.webp", "webp", true, false}, {"c.Tif", "tiff", true, false},
      {"d.bmp", "bmp", true, false},  {"e.JpG", "jpg", true, false},   {"f.heic", {}, false, false},
      {"broken.mov", {}, false, false}, {"noextension", {}, false, false},
      // A picture under a name of no picture's opens as the picture it is.
      {"download.jfif", "jpg", true, false}, {"scan-without-extension", "png", true, false},
  };
  const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString path = userFolder.filePath(c.name);
    if (!c.format.isEmpty()) {
      if (!writable.contains(c.format)) continue;
      QImage image(40, 30, QImage::Format_RGB32);
      image.fill(Qt::darkCyan);
      ASSERT_TRUE(image.save(path, c.format.constData()));
    } else {
      testing_support::writeFile(path, "no picture and no movie in here");
    }
    // A picture is read on a worker; the outcome comes a moment later.
    const auto outcome = std::make_shared<std::optional<bool>>();
    picker->openFile(QUrl::fromLocalFile(path), [outcome](bool opened) { *outcome = opened; });
    ASSERT_TRUE(waitUntil([&] { return outcome->has_value(); }));
    EXPECT_EQ(**outcome, c.photoEditor || c.videoEditor);
    EXPECT_EQ(pushed(), c.photoEditor || c.videoEditor ? 1 : 0);
    if (pushed() == 1) {
      EXPECT_EQ(qobject_cast<PhotoEditorMainViewController *>(navigation->topViewController()) != nullptr, c.photoEditor);
      navigation->popViewController(false);
      ASSERT_TRUE(waitUntil([&] { return pushed() == 0; }));
    }
  }
  // A readable movie goes to the video editor as the copy in the temporary folder.
  const QString movie = testing_support::writeMovie(userFolder.filePath("Holiday.MOV"), LibraryFolders::day(0));
  ASSERT_TRUE(picker->openFile(QUrl::fromLocalFile(movie)));
  auto *editor = dynamic_cast<StandInVideoEditor *>(navigation->topViewController());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->movie.toLocalFile(), QDir(platform::temporaryDirectory()).filePath("Holiday.MOV"));
}

TEST(OpenDialogTest, ListsEveryPictureTypeAndAllFiles) {
  const QStringList filters = DocumentPickerViewController::nameFilters({"public.image"});
  const QString all = filters.join(' ');
  for (const char *extension : {"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "webp", "gif", "bmp"}) {
    EXPECT_TRUE(all.contains(QStringLiteral("*.") + extension)) << extension;
    EXPECT_TRUE(all.contains(QStringLiteral("*.") + QString::fromLatin1(extension).toUpper())) << extension;
  }
  EXPECT_TRUE(filters.last().startsWith("All files")) << all.toStdString();
  EXPECT_TRUE(DocumentPickerViewController::nameFilters({"public.movie"}).last().startsWith("All files"));
}

}  // namespace
