/*
 * Tests the movie exporter and the editor session that names, removes and tracks its temporary
 * files. Each export is started through start(), which turns the four callbacks of export_ into a
 * Record of progress values and outcomes; the tests then poll finished() until an outcome arrives.
 * Exports are checked for file name, length, audio, a single outcome, the shape of their progress,
 * cancellation before and during the run, concurrent runs and an exporter destroyed mid-run. The
 * session tests cover reserving names past existing files and links, the next-second name,
 * removing temporary movies, the portrait test and the player list.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "platform/media/support/TestMovies.h"
#include "platform/system/System.h"
#include "support/TestSupport.h"
#include "video/PDVideoExporter.h"
#include "video/VideoEditorSession.h"

using namespace platform::media;
using namespace testing_support::movies;

namespace {

// Movies are made once per program in a folder of their own (not the temporary folder, which
// the exports write into).
QString movie(const QString &name, int frames, bool audio = true) {
  // The static folder lives until the program ends. The name alone identifies a movie: a later
  // call with a name already made reuses that file and ignores its frames and audio.
  static QTemporaryDir dir;
  const QString path = dir.filePath(name + ".mov");
  if (!QFile::exists(path)) {
    MovieRecipe recipe;
    recipe.frames = frames;
    recipe.audio = audio;
    QString error;
    // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that returns a
    // value; on failure the path is still returned and the load that follows fails.
    EXPECT_TRUE(makeMovie(path, recipe, &error)) << error.toStdString();
  }
  return path;
}

struct Record {
  std::vector<float> progress;
  std::vector<std::string> outcomes;
  QUrl url;
};

// Starts an export and records what it reports, in order.
void start(PDVideoExporter &exporter, Record &record) {
  // The callbacks, in order, are completion with the movie's URL, failure, progress and
  // cancellation. They hold record by reference, so record must outlive every report.
  exporter.export_(
      [&record](const QUrl &url) {
        record.outcomes.push_back("completed");
        record.url = url;
      },
      [&record] { record.outcomes.push_back("failed"); },
      [&record](float p) {
        // A progress report after an outcome is logged as an extra outcome, so any test that
        // compares outcomes with a one-element list catches it.
        if (!record.outcomes.empty()) record.outcomes.push_back("progress after outcome");
        record.progress.push_back(p);
      },
      [&record] { record.outcomes.push_back("cancelled"); });
}

bool finished(const Record &record) { return !record.outcomes.empty(); }

void expectWellFormedProgress(const Record &record) {
  ASSERT_FALSE(record.progress.empty());
  for (size_t i = 1; i < record.progress.size(); ++i) EXPECT_GE(record.progress[i], record.progress[i - 1]);
  EXPECT_EQ(record.progress.back(), 1.0f);
  EXPECT_EQ(std::count(record.progress.begin(), record.progress.end(), 1.0f), 1);
}

TEST(PDVideoExporter, WritesTheWholeAssetToANewTemporaryMovie) {
  const AssetPtr source = Asset::load(movie("three", 90));
  PDVideoExporter exporter(source);
  Record record;
  start(exporter, record);
  ASSERT_TRUE(testing_support::waitUntil([&] { return finished(record); }, 30000));
  // The predicate never holds, so this waits the full 250 ms and lets any late completion or
  // progress land in record before it is checked.
  testing_support::waitUntil([] { return false; }, 250);  // a late report would show here
  ASSERT_EQ(record.outcomes, std::vector<std::string>{"completed"});
  expectWellFormedProgress(record);
  // The exporter has released its session by the time the completion has been reported.
  EXPECT_FALSE(exporter.exportSession);

  const QString path = record.url.toLocalFile();
  EXPECT_TRUE(platform::isInsideTemporaryDirectory(path));
  // Fourteen digits, the yyyyMMddHHmmss form the session tests below build names from.
  EXPECT_TRUE(QRegularExpression("^\\d{14}\\.MOV$").match(QFileInfo(path).fileName()).hasMatch());
  ASSERT_TRUE(QFile::exists(path));
  const AssetPtr result = Asset::load(path);
  // 90 frames at 30 a second give 3 seconds, with a tolerance of one frame.
  EXPECT_NEAR(result->duration().seconds(), 3.0, 1.0 / 30);
  ASSERT_NE(result->firstTrack(MediaType::Audio), nullptr);
  QFile::remove(path);
}

TEST(PDVideoExporter, CompositionOfAPartIsExportedWhole) {
  const AssetPtr source = Asset::load(movie("three", 90));
  MutableComposition composition;
  const int id = composition.addMutableTrack(MediaType::Video);
  // Takes 2 seconds of the source starting at half a second and places them at zero, so the export
  // should last 2 seconds.
  ASSERT_TRUE(composition.insertTimeRange(id, TimeRange{Time(1, 2), Time(2, 1)}, *source->firstTrack(MediaType::Video),
                                          Time::zero()));
  PDVideoExporter exporter(composition.asset());
  exporter.videoCompostion = VideoComposition::withAsset(composition.asset(), nullptr);
  Record record;
  start(exporter, record);
  ASSERT_TRUE(testing_support::waitUntil([&] { return finished(record); }, 30000));
  ASSERT_EQ(record.outcomes, std::vector<std::string>{"completed"});
  EXPECT_NEAR(Asset::load(record.url.toLocalFile())->duration().seconds(), 2.0, 1.0 / 30);
  QFile::remove(record.url.toLocalFile());
}

TEST(PDVideoExporter, CancelEndsCancelledWithoutAFileAndStopsPolling) {
  const AssetPtr source = Asset::load(movie("three", 90));
  // During the export: the handler waits at frame 30 until the cancel has been asked for.
  std::atomic<bool> reached{false}, asked{false};
  PDVideoExporter exporter(source);
  exporter.videoCompostion = VideoComposition::withAsset(source, [&](const VideoFrameRequest &request) {
    // Frame 30 is one second in. The handler blocks for at most 1000 × 5 ms, then passes the
    // source frame on unchanged.
    if (request.compositionTime == Time(30, 30)) {
      reached = true;
      for (int i = 0; i < 1000 && !asked.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return request.sourceImage;
  });
  Record record;
  start(exporter, record);
  ASSERT_TRUE(testing_support::waitUntil([&] { return reached.load(); }, 30000));
  ASSERT_TRUE(exporter.exportSession);
  // The output path is read while the session still exists, so the test can check afterwards that
  // the file was removed.
  const QString path = exporter.exportSession->outputPath;
  exporter.cancelRequsted = true;
  exporter.exportSession->cancelExport();
  // Releases the blocked handler only after both cancel requests are in, so the export cannot
  // finish before the cancellation is seen.
  asked = true;
  ASSERT_TRUE(testing_support::waitUntil([&] { return finished(record); }, 30000));
  const size_t reports = record.progress.size();
  testing_support::waitUntil([] { return false; }, 300);
  // The count taken at the outcome is compared with the count 300 ms later: an equal count means
  // progress polling has stopped.
  EXPECT_EQ(record.progress.size(), reports);  // polling has stopped
  EXPECT_EQ(record.outcomes, std::vector<std::string>{"cancelled"});
  EXPECT_FALSE(QFile::exists(path));
}

TEST(PDVideoExporter, CancelBeforeTheStartStillCancels) {
  const QStringList before = QDir(platform::temporaryDirectory()).entryList(QDir::Files);
  PDVideoExporter exporter(Asset::load(movie("one", 30)));
  exporter.cancelRequsted = true;
  Record record;
  start(exporter, record);
  ASSERT_TRUE(testing_support::waitUntil([&] { return finished(record); }, 30000));
  EXPECT_EQ(record.outcomes, std::vector<std::string>{"cancelled"});
  // Comparing the temporary folder before and after shows that a cancellation before the start
  // leaves no reserved or partial file behind.
  EXPECT_EQ(QDir(platform::temporaryDirectory()).entryList(QDir::Files), before);
}

TEST(PDVideoExporter, FailureIsReportedAsFailure) {
  // An unreadable movie, and a movie of zero length (an empty composition).
  QTemporaryDir dir;
  const QString broken = testing_support::writeFile(dir.filePath("broken.mov"), "no movie");
  for (const AssetPtr &asset : {Asset::load(broken), MutableComposition().asset()}) {
    PDVideoExporter exporter(asset);
    Record record;
    start(exporter, record);
    ASSERT_TRUE(testing_support::waitUntil([&] { return finished(record); }, 30000));
    EXPECT_EQ(record.outcomes, std::vector<std::string>{"failed"});
    // Even a failed export must report well-formed progress that ends at 1.0.
    expectWellFormedProgress(record);
  }
}

// A composition that holds the export at frame 30 until `release` is set.
struct HeldExport {
  std::atomic<bool> reached{false}, release{false};
  VideoCompositionPtr composition(const AssetPtr &source) {
    return VideoComposition::withAsset(source, [this](const VideoFrameRequest &request) {
      if (request.compositionTime == Time(30, 30)) {
        reached = true;
        // Waits for at most 2000 × 5 ms before letting the export go on regardless.
        for (int i = 0; i < 2000 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return request.sourceImage;
    });
  }
};

TEST(PDVideoExporter, ExportsStartedTogetherWriteDifferentFiles) {
  const AssetPtr source = Asset::load(movie("one", 30));
  PDVideoExporter first(source), second(source), third(source);
  Record a, b, c;
  start(first, a);
  start(second, b);
  start(third, c);
  // All three exports start within the same moment, so their timestamp names would collide unless
  // each one reserves a different name.
  ASSERT_TRUE(first.exportSession && second.exportSession && third.exportSession);
  const QStringList paths = {first.exportSession->outputPath, second.exportSession->outputPath,
                             third.exportSession->outputPath};
  ASSERT_TRUE(testing_support::waitUntil([&] { return finished(a) && finished(b) && finished(c); }, 60000));
  const std::vector<std::string> completed{"completed"};
  ASSERT_EQ(a.outcomes, completed);
  ASSERT_EQ(b.outcomes, completed);
  ASSERT_EQ(c.outcomes, completed);
  EXPECT_NE(a.url, b.url);
  EXPECT_NE(b.url, c.url);
  EXPECT_NE(a.url, c.url);
  for (const Record *r : {&a, &b, &c}) {
    EXPECT_TRUE(QRegularExpression("^\\d{14}\\.MOV$").match(r->url.fileName()).hasMatch()) << r->url.fileName().toStdString();
    const AssetPtr written = Asset::load(r->url.toLocalFile());
    ASSERT_TRUE(written->isReadable()) << r->url.toLocalFile().toStdString();
    EXPECT_NEAR(written->duration().seconds(), 1.0, 1.0 / 30);
    // Each completed URL is one of the output paths read at the start: the file is not renamed on
    // completion.
    EXPECT_TRUE(paths.contains(r->url.toLocalFile()));
    QFile::remove(r->url.toLocalFile());
  }
}

TEST(PDVideoExporter, CancellingOneOfTwoExportsKeepsTheOthersFile) {
  const AssetPtr source = Asset::load(movie("three", 90));
  HeldExport held;
  PDVideoExporter cancelled(source), kept(source);
  cancelled.videoCompostion = held.composition(source);
  Record c, k;
  start(cancelled, c);
  start(kept, k);
  const QString cancelledPath = cancelled.exportSession->outputPath;
  ASSERT_TRUE(testing_support::waitUntil([&] { return finished(k); }, 60000));
  ASSERT_EQ(k.outcomes, std::vector<std::string>{"completed"});
  ASSERT_TRUE(testing_support::waitUntil([&] { return held.reached.load(); }, 30000));
  // The cancelled export is still blocked at frame 30 here. The kept export has already completed,
  // so cancelling one must not touch the other's file.
  cancelled.cancel();
  held.release = true;
  ASSERT_TRUE(testing_support::waitUntil([&] { return finished(c); }, 30000));
  EXPECT_EQ(c.outcomes, std::vector<std::string>{"cancelled"});
  EXPECT_FALSE(QFile::exists(cancelledPath));
  EXPECT_NE(cancelledPath.toStdString(), k.url.toLocalFile().toStdString());
  const AssetPtr written = Asset::load(k.url.toLocalFile());
  ASSERT_TRUE(written->isReadable());
  EXPECT_NEAR(written->duration().seconds(), 3.0, 1.0 / 30);
  QFile::remove(k.url.toLocalFile());
}

TEST(PDVideoExporter, ExporterLetGoDuringTheExportLeavesNoFile) {
  const AssetPtr source = Asset::load(movie("three", 90));
  HeldExport held;
  QString path;
  {
    PDVideoExporter exporter(source);
    exporter.videoCompostion = held.composition(source);
    Record record;
    start(exporter, record);
    path = exporter.exportSession->outputPath;
    ASSERT_TRUE(testing_support::waitUntil([&] { return held.reached.load(); }, 30000));
    held.release = true;
  }
  EXPECT_FALSE(QFile::exists(path));
}

TEST(VideoEditorSession, ReservedNamesSkipTakenNamesAndLinks) {
  VideoEditorSession *session = VideoEditorSession::getInstance();
  QTemporaryDir outside;
  const QString target = testing_support::writeFile(outside.filePath("target"), "the user's");
  // Links under the names of this second and the next one, one of them leading nowhere.
  QStringList links;
  const QDateTime now = QDateTime::currentDateTime();
  for (int s = 0; s < 2; ++s) {
    // Links take the names for this second and the next one, one to the user's file and one to a
    // path that does not exist, so both candidate names are blocked.
    const QString link = session->makeFullPath(now.addSecs(s).toString("yyyyMMddHHmmss") + ".MOV");
    ASSERT_TRUE(QFile::link(s == 0 ? target : outside.filePath("missing"), link));
    links << link;
  }
  bool reserved = false;
  const QString first = session->reserveRandomFilePath("MOV", &reserved);
  EXPECT_TRUE(reserved);
  const QString second = session->reserveRandomFilePath("MOV", &reserved);
  EXPECT_TRUE(reserved);
  EXPECT_NE(first, second);
  for (const QString &path : {first, second}) {
    EXPECT_FALSE(links.contains(path)) << path.toStdString();
    const QFileInfo info(path);
    // A reserved path must be a new empty regular file, not one of the links.
    EXPECT_TRUE(info.isFile() && !info.isSymLink());
    EXPECT_EQ(info.size(), 0);
    QFile::remove(path);
  }
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("the user's"));
  // Reserving a name must not write through either link: the user's file keeps its contents and
  // the missing target is never created.
  EXPECT_FALSE(QFile::exists(outside.filePath("missing")));
  for (const QString &link : links) QFile::remove(link);
}

TEST(VideoEditorSession, NamesTakenAreComputedAgainForTheNextSecond) {
  VideoEditorSession *session = VideoEditorSession::getInstance();
  EXPECT_EQ(session, VideoEditorSession::getInstance());
  const QString first = session->generateRandomFileName("MOV");
  EXPECT_TRUE(QRegularExpression("^\\d{14}\\.MOV$").match(first).hasMatch());
  testing_support::writeFile(session->makeFullPath(first), "taken");
  const QString second = session->generateRandomFileName("MOV");
  EXPECT_NE(second, first);
  const QDateTime a = QDateTime::fromString(first.left(14), "yyyyMMddHHmmss");
  const QDateTime b = QDateTime::fromString(second.left(14), "yyyyMMddHHmmss");
  // One or two seconds later: two allows for the clock ticking over between the two calls.
  EXPECT_GE(a.secsTo(b), 1);
  EXPECT_LE(a.secsTo(b), 2);
  QFile::remove(session->makeFullPath(first));
}

TEST(VideoEditorSession, RemovesOnlyTemporaryMovies) {
  VideoEditorSession *session = VideoEditorSession::getInstance();
  const QString movies[] = {session->makeFullPath("a.mov"), session->makeFullPath("b.MOV")};
  const QString other = session->makeFullPath("keep.jpg");
  for (const QString &p : movies) testing_support::writeFile(p, "x");
  testing_support::writeFile(other, "x");
  session->removeTemporaryFiles();
  // Both .mov and .MOV files are removed, so the extension is matched regardless of case.
  for (const QString &p : movies) EXPECT_FALSE(QFile::exists(p));
  EXPECT_TRUE(QFile::exists(other));
  QFile::remove(other);
}

TEST(VideoEditorSession, PortraitTestIsExact) {
  struct Case {
    Transform t;
    bool portrait;
  };
  // The cases print fields b and c. b = 1 with c = -1 and b = -1 with c = 1 count as portrait,
  // while identity, the half turn, b = c = 1 and b = 0.99 do not, so no tolerance is allowed.
  const Case cases[] = {{{0, 1, -1, 0, 1080, 0}, true},  {{0, -1, 1, 0, 0, 1920}, true}, {{1, 0, 0, 1, 0, 0}, false},
                        {{-1, 0, 0, -1, 0, 0}, false},   {{0, 1, 1, 0, 0, 0}, false},    {{0, 0.99, -1, 0, 0, 0}, false}};
  for (const Case &c : cases) {
    AssetTrack track;
    track.preferredTransform = c.t;
    EXPECT_EQ(VideoEditorSession::isPortraitVideo(track), c.portrait) << c.t.b << " " << c.t.c;
  }
}

}  // namespace

#include "video/PDVideoPlayer.h"

namespace {

TEST(VideoEditorSession, ListsPlayersWithoutOwningThem) {
  VideoEditorSession *session = VideoEditorSession::getInstance();
  // The session is a singleton shared by every test, so its list is emptied before and after use.
  session->videoPlayers.clear();
  auto *kept = new PDVideoPlayer(Asset::load(movie("one", 30)), false, true, nullptr);
  auto *gone = new PDVideoPlayer(Asset::load(movie("one", 30)), false, true, nullptr);
  session->addVideoPlayer(kept);
  session->addVideoPlayer(gone);
  delete gone;
  ASSERT_EQ(session->videoPlayers.size(), 2);
  EXPECT_EQ(session->videoPlayers[0].data(), kept);
  // Deleting a player turns its entry null rather than removing it, so the list does not own its
  // players.
  EXPECT_TRUE(session->videoPlayers[1].isNull());
  session->terminateVideoPlayers();  // skips the player that is gone
  EXPECT_EQ(session->videoPlayers.size(), 2);
  delete kept;
  session->videoPlayers.clear();
}

// Every video tool screen of a day adds its player: those gone by the time the next one is added
// leave the list, so that it holds no more than the players of the screens still open.
TEST(VideoEditorSession, PlayersOfClosedScreensLeaveTheList) {
  VideoEditorSession *session = VideoEditorSession::getInstance();
  session->videoPlayers.clear();
  auto *open = new PDVideoPlayer(Asset::load(movie("one", 30)), false, true, nullptr);
  session->addVideoPlayer(open);
  for (int screen = 0; screen < 20; ++screen) {
    auto *player = new PDVideoPlayer(Asset::load(movie("one", 30)), false, true, nullptr);
    session->addVideoPlayer(player);
    delete player;
  }
  auto *last = new PDVideoPlayer(Asset::load(movie("one", 30)), false, true, nullptr);
  session->addVideoPlayer(last);
  // Of the 22 players added, only open and last are still alive; each dead one was dropped when
  // the next player was added, including the twentieth, dropped when last was added.
  ASSERT_EQ(session->videoPlayers.size(), 2);
  EXPECT_EQ(session->videoPlayers[0].data(), open) << "the order of the players still there is kept";
  EXPECT_EQ(session->videoPlayers[1].data(), last);
  delete open;
  delete last;
  session->videoPlayers.clear();
}

}  // namespace
