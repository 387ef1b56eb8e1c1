#include <gtest/gtest.h>

#include <QDateTime>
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
  static QTemporaryDir dir;
  const QString path = dir.filePath(name + ".mov");
  if (!QFile::exists(path)) {
    MovieRecipe recipe;
    recipe.frames = frames;
    recipe.audio = audio;
    QString error;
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
  exporter.export_(
      [&record](const QUrl &url) {
        record.outcomes.push_back("completed");
        record.url = url;
      },
      [&record] { record.outcomes.push_back("failed"); },
      [&record](float p) {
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
  testing_support::waitUntil([] { return false; }, 250);  // a late report would show here
  ASSERT_EQ(record.outcomes, std::vector<std::string>{"completed"});
  expectWellFormedProgress(record);
  EXPECT_FALSE(exporter.exportSession);

  const QString path = record.url.toLocalFile();
  EXPECT_TRUE(platform::isInsideTemporaryDirectory(path));
  EXPECT_TRUE(QRegularExpression("^\\d{14}\\.MOV$").match(QFileInfo(path).fileName()).hasMatch());
  ASSERT_TRUE(QFile::exists(path));
  const AssetPtr result = Asset::load(path);
  EXPECT_NEAR(result->duration().seconds(), 3.0, 1.0 / 30);
  ASSERT_NE(result->firstTrack(MediaType::Audio), nullptr);
  QFile::remove(path);
}

TEST(PDVideoExporter, CompositionOfAPartIsExportedWhole) {
  const AssetPtr source = Asset::load(movie("three", 90));
  MutableComposition composition;
  const int id = composition.addMutableTrack(MediaType::Video);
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
  const QString path = exporter.exportSession->outputPath;
  exporter.cancelRequsted = true;
  exporter.exportSession->cancelExport();
  asked = true;
  ASSERT_TRUE(testing_support::waitUntil([&] { return finished(record); }, 30000));
  const size_t reports = record.progress.size();
  testing_support::waitUntil([] { return false; }, 300);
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
  ASSERT_TRUE(testing_support::waitUntil([&] { return finished(record); }, 5000));
  EXPECT_EQ(record.outcomes, std::vector<std::string>{"cancelled"});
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
    ASSERT_TRUE(testing_support::waitUntil([&] { return finished(record); }, 10000));
    EXPECT_EQ(record.outcomes, std::vector<std::string>{"failed"});
    expectWellFormedProgress(record);
  }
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
  for (const QString &p : movies) EXPECT_FALSE(QFile::exists(p));
  EXPECT_TRUE(QFile::exists(other));
  QFile::remove(other);
}

TEST(VideoEditorSession, PortraitTestIsExact) {
  struct Case {
    Transform t;
    bool portrait;
  };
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
  session->videoPlayers.clear();
  auto *kept = new PDVideoPlayer(Asset::load(movie("one", 30)), false, true, nullptr);
  auto *gone = new PDVideoPlayer(Asset::load(movie("one", 30)), false, true, nullptr);
  session->addVideoPlayer(kept);
  session->addVideoPlayer(gone);
  delete gone;
  ASSERT_EQ(session->videoPlayers.size(), 2);
  EXPECT_EQ(session->videoPlayers[0].data(), kept);
  EXPECT_TRUE(session->videoPlayers[1].isNull());
  session->terminateVideoPlayers();  // skips the player that is gone
  EXPECT_EQ(session->videoPlayers.size(), 2);
  delete kept;
  session->videoPlayers.clear();
}

}  // namespace
