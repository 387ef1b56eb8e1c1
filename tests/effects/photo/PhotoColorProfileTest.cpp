// A photo's colour profile from the file it is opened from to the file it is saved as: through
// the editor's tools, its history on disk and the save, with the pixels edited as they would be
// without it.

#include "PhotoTestSupport.h"

#include "shell/DataManager.h"
#include "crop/KZCropViewController.h"
#include "effects/ColorLookupFilter.h"
#include "effects/PhotoEditorMainViewController.h"
#include "effects/PhotoFilterViewController.h"
#include "effects/PhotoLoad.h"
#include "effects/PhotoParvolensViewController.h"
#include "platform/image/JpegReader.h"
#include "platform/system/System.h"
#include "platform/ui/DocumentPicker.h"
#include "support/ColorProfileFiles.h"
#include "support/TestSupport.h"

#include <QColorSpace>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using testing_support::waitUntil;
using namespace profile_files;

namespace {

// One case of the suite. `make` turns the plain test pixels into the bytes of the file that is
// opened, written with the extension in `suffix`. `kept` gives the profile expected on every
// picture along the way; an empty result means no profile at all.
struct ProfiledPhoto {
  const char *name;
  const char *suffix;
  std::function<QByteArray(const QImage &)> make;
  std::function<QByteArray()> kept;  // empty: the photo has no profile to keep
};

// The 90000-byte profile is rebuilt by `kept` instead of being stored, so both sides compare the
// same bytes. BrokenProfile and SrgbJpeg expect nothing kept, so their saved files must carry
// neither a profile nor any APP2 segment.
const ProfiledPhoto kPhotos[] = {
    {"P3Jpeg", "jpg", [](const QImage &p) { return writtenByQt(p, "jpeg", QColorSpace::DisplayP3); }, displayP3},
    {"TurnedP3Jpeg", "jpg",
     [](const QImage &p) { return withExifOrientation(writtenByQt(p, "jpeg", QColorSpace::DisplayP3), 6); }, displayP3},
    {"TranslucentP3Png", "png",
     [](const QImage &p) {
       // Only the top half of the rows becomes translucent, which for the 240 x 160 test photo is
       // rows 0 to 79. Each of those pixels keeps its RGB and has its alpha set to 0x80.
       QImage translucent = p.convertToFormat(QImage::Format_ARGB32);
       for (int y = 0; y < translucent.height() / 2; ++y)
         for (int x = 0; x < translucent.width(); ++x)
           translucent.setPixel(x, y, (translucent.pixel(x, y) & 0x00FFFFFFu) | 0x80000000u);
       return writtenByQt(translucent, "png", QColorSpace::DisplayP3);
     },
     displayP3},
    {"AdobePng", "png", [](const QImage &p) { return writtenByQt(p, "png", QColorSpace::AdobeRgb); }, adobeRgb},
    {"ProfileOverTwoSegments", "jpg",
     [](const QImage &p) { return withApp2(plainJpeg(p), iccPayloads(longProfile(90000), 65519)); },
     [] { return longProfile(90000); }},
    {"BrokenProfile", "jpg", [](const QImage &p) { return withApp2(plainJpeg(p), {iccPayload(2, 2, displayP3())}); },
     [] { return QByteArray(); }},
    {"SrgbJpeg", "jpg", [](const QImage &p) { return writtenByQt(p, "jpeg", QColorSpace::SRgb); },
     [] { return QByteArray(); }},
};

// Reads only the header, not the pixels. The two strings in brackets stand in for a missing
// profile so that a failing comparison says why.
QByteArray profileOfFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "(unreadable)";
  platform::JpegHeader header;
  // Not a JPEG only when both the image is null and the header has no size; a decode that failed
  // after the header was read still yields the header's profile.
  if (platform::decodeJpeg(file.readAll(), [](const platform::JpegHeader &) { return 0; }, &header).isNull() &&
      header.size.isEmpty())
    return "(no JPEG)";
  return header.colorProfile;
}

class PhotoColorProfile : public ::testing::TestWithParam<ProfiledPhoto> {
 protected:
  // Starts from an empty history and marks the help as shown, so no overlay from an earlier test
  // or from the first opening covers the editor.
  void SetUp() override {
    DataManager::instance().clearUndoFiles(false);
    platform::settings::setBool(PhotoEditorMainViewController::kHelpShownKey, true);
  }
  void TearDown() override {
    // `editor` is a QPointer, so an editor already deleted by `road` is skipped here.
    if (editor) editor->close();
    DataManager::instance().clearUndoFiles(false);
  }
  // A reference to the store's live list, so each check sees entries added or removed by
  // background work.
  QStringList &history() { return DataManager::instance().undoFileList; }

  // Opens the file as opening a file or a drop does: a reduced picture first, then the whole.
  void open(const QString &path) {
    // Cleared first so that the wait below sees only the editor made for this file.
    editor = nullptr;
    PhotoLoad::start(path, 40, [this](const PhotoLoad::Preview &preview, const std::shared_ptr<PhotoLoad> &load) {
      // A failure here only leaves the callback; the wait on `editor` then times out and fails
      // `open` itself.
      ASSERT_FALSE(preview.image.isNull()) << preview.error.toStdString();
      editor = new PhotoEditorMainViewController(preview, load);
      screens.push(editor);
    });
    ASSERT_TRUE(waitUntil([&] { return editor != nullptr; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return !editor->isLoadingWholePicture(); }, 30000));
    // Once the whole picture is in, the history must hold exactly the opening snapshot; each tool
    // below counts up from this one entry.
    ASSERT_EQ(history().size(), 1);
  }
  template <class Tool>
  Tool *presented() {
    // Returns nullptr on timeout, when the presented controller is not a navigation controller, or
    // when its top is not a `Tool`. This lets `road` fail with an expectation and stop.
    if (!waitUntil([&] { return editor->presentedViewController() != nullptr; }, 30000)) return nullptr;
    auto *nav = qobject_cast<platform::ui::NavigationController *>(editor->presentedViewController());
    return nav ? qobject_cast<Tool *>(nav->topViewController()) : nullptr;
  }
  // Saves the photo shown through the save dialog into folder as name; its bytes.
  QByteArray save(const QTemporaryDir &folder, const QString &name) {
    editor->share();
    // Each failed step returns empty bytes, which the test rejects with `isEmpty`.
    if (!waitUntil([&] { return editor->presentedViewController() != nullptr; }, 30000)) return {};
    auto *picker = qobject_cast<platform::ui::DocumentPickerViewController *>(editor->presentedViewController());
    // The picker builds its dialog after it is presented, so the dialog has to be waited for
    // separately.
    if (!picker || !waitUntil([&] { return picker->dialog() != nullptr; }, 30000)) return {};
    const QString path = folder.filePath(name);
    picker->dialog()->selectFile(path);
    static_cast<QDialog *>(picker->dialog())->accept();
    // Waits for the picker to go, so the next tool opened by `road` is not refused while it is
    // still shown.
    waitUntil([&] { return editor->presentedViewController() == nullptr; }, 30000);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // The whole road on the file at path: saved unedited, then turned and mirrored, given a look
  // and the miniature effect, saved again, and undone back to the opening state, which is read
  // from its snapshot file. Every picture on the way carries `kept`. The saved files' bytes.
  struct Saved {
    QByteArray unedited, edited;
  };
  Saved road(const QString &path, const QByteArray &kept) {
    Saved saved;
    QTemporaryDir out;
    open(path);
    // `open` failed fatally, so `editor` may be null and nothing further can run.
    if (HasFatalFailure()) return saved;
    EXPECT_EQ(editor->currentImage().colorProfile(), kept) << "as opened";
    saved.unedited = save(out, "unedited.jpg");

    editor->editCrop();
    auto *crop = presented<KZCropViewController>();
    EXPECT_NE(crop, nullptr);
    if (!crop) return saved;
    crop->rotateCropViewClockwise();
    crop->flipHorizontally();
    crop->doneButtonTapped();
    // Every finished tool adds one history entry: 2 after the crop, 3 after the look, 4 after the
    // miniature.
    EXPECT_TRUE(waitUntil([&] { return history().size() == 2 && !editor->presentedViewController(); }, 30000));
    EXPECT_EQ(editor->currentImage().colorProfile(), kept) << "turned and mirrored";

    editor->editFilter();
    auto *looks = presented<PhotoFilterViewController>();
    EXPECT_NE(looks, nullptr);
    if (!looks) return saved;
    // Look 9 is the cube fetched by the test before `road` runs.
    looks->filter.setCurrentFilterIndex(9);
    looks->done();
    EXPECT_TRUE(waitUntil([&] { return history().size() == 3 && !editor->presentedViewController(); }, 30000));
    EXPECT_EQ(editor->currentImage().colorProfile(), kept) << "with a look";

    editor->editParvolens();
    auto *miniature = presented<PhotoParvolensViewController>();
    EXPECT_NE(miniature, nullptr);
    if (!miniature) return saved;
    miniature->done();
    EXPECT_TRUE(waitUntil([&] { return history().size() == 4 && !editor->presentedViewController(); }, 30000));
    EXPECT_EQ(editor->currentImage().colorProfile(), kept) << "with the miniature effect";

    saved.edited = save(out, "edited.jpg");
    // Snapshots are written in the background, so their files are read only once every write has
    // ended.
    DataManager::instance().waitForWrites();
    for (const QString &snapshot : history()) EXPECT_EQ(profileOfFile(snapshot), kept) << "snapshot " << snapshot.toStdString();

    // The opening state is no longer kept in memory: undo reads it back from its snapshot.
    for (int i = 0; i < 3; ++i) editor->undo();
    EXPECT_EQ(history().size(), 1);
    EXPECT_EQ(editor->currentImage().colorProfile(), kept) << "undone to the snapshot on disk";
    // Closing and waiting for the root screen lets the second call of `road` open a new editor
    // with a history of one.
    editor->close();
    EXPECT_TRUE(waitUntil([&] { return screens.navigation()->topViewController() == screens.rootScreen(); }, 30000));
    return saved;
  }

  photo_test::ScreenHost screens;
  QPointer<PhotoEditorMainViewController> editor;
};

TEST_P(PhotoColorProfile, TravelsFromTheOpenedFileToEverySnapshotAndSavedFile) {
  const ProfiledPhoto &photo = GetParam();
  ASSERT_TRUE(ColorLookupFilter::fetchCube(ColorLookupFilter::cubeNames().at(9)));
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("photo.") + QString::fromLatin1(photo.suffix));
  // The same 240 x 160 pixels feed every case and its twin below.
  const QImage pixels = photo_test::makePhoto(240, 160).pixels();
  testing_support::writeFile(path, photo.make(pixels));
  const QByteArray kept = photo.kept();

  const Saved saved = road(path, kept);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(saved.unedited.isEmpty());
  ASSERT_FALSE(saved.edited.isEmpty());
  for (const QByteArray &bytes : {saved.unedited, saved.edited}) {
    platform::JpegHeader header;
    // Both saved files must decode to pixels, not just a header.
    ASSERT_FALSE(platform::decodeJpeg(bytes, [](const platform::JpegHeader &) { return 1; }, &header).isNull());
    EXPECT_EQ(header.colorProfile, kept);
    if (kept.isEmpty()) {
      // A profile-less case must not gain any APP2 segment on the way.
      EXPECT_TRUE(app2Payloads(bytes).empty());
    }
  }

  // The same pixels in a file without any profile go the same road to the same pixels: the
  // profile is carried, never applied.
  const platform::Image opened = platform::Image::fromFile(path);
  ASSERT_FALSE(opened.isNull());
  QImage plain = opened.uprightPixels();
  plain.setColorSpace(QColorSpace());
  const QString twin = folder.filePath("twin.png");
  ASSERT_TRUE(plain.save(twin, "png"));
  const Saved reference = road(twin, QByteArray());
  ASSERT_FALSE(HasFatalFailure());
  // Equal decoded pixels show the profile only travelled with the photo and never changed a pixel
  // value.
  EXPECT_EQ(platform::decodeJpeg(saved.unedited), platform::decodeJpeg(reference.unedited));
  EXPECT_EQ(platform::decodeJpeg(saved.edited), platform::decodeJpeg(reference.edited));
}

// Each case is named after its `name` field, so a failure report names the photo that failed.
INSTANTIATE_TEST_SUITE_P(Photos, PhotoColorProfile, ::testing::ValuesIn(kPhotos),
                         [](const ::testing::TestParamInfo<ProfiledPhoto> &info) { return std::string(info.param.name); });

}  // namespace
