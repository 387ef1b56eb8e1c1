// Where an export writes: the file at the output path is replaced only by a complete movie, a
// failure or a cancel never touches it, and outputs that would destroy the movie being read or
// that are not files are refused.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/media/ExportSession.h"
#include "support/FullDisk.h"
#include "support/MovieFiles.h"
#include "support/TestSupport.h"

using namespace platform::media;
using namespace testing_support::movies;

namespace {

QByteArray contents(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray digest(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

ExportSession::Status exportAndWait(ExportSession &session) {
  std::atomic<bool> done{false};
  session.exportAsynchronously([&] { done = true; });
  EXPECT_TRUE(testing_support::waitUntil([&] { return done.load(); }, 120000)) << "the export never ended";
  return session.status();
}

class ExportOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of its own: some cases here would destroy the movie if the mends failed.
    input_ = dir_.filePath("input.mov");
    ASSERT_TRUE(QFile::copy(testing_support::moviePath("output_src", MovieRecipe{}), input_));
    inputDigest_ = digest(input_);
  }
  QString out(const QString &name) const { return dir_.filePath(name); }
  // Every entry of the folder other than the input, hidden ones included.
  QStringList othersInFolder() const {
    QStringList names = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral("input.mov"));
    return names;
  }
  QString writeExisting(const QString &name) {
    return testing_support::writeFile(out(name), "someone's earlier file");
  }

  QTemporaryDir dir_;
  QString input_;
  QByteArray inputDigest_;
};

}  // namespace

TEST_F(ExportOutput, AnOutputThatIsTheInputIsRefusedAndTheInputKept) {
  const QString hard = out("hard.mov"), soft = out("soft.mov");
  ASSERT_EQ(::link(QFile::encodeName(input_).constData(), QFile::encodeName(hard).constData()), 0);
  ASSERT_TRUE(QFile::link(input_, soft));
  for (const QString &path : {input_, hard, soft}) {
    ExportSession session(Asset::load(input_));
    session.outputPath = path;
    EXPECT_EQ(exportAndWait(session), ExportSession::Status::Failed) << path.toStdString();
    EXPECT_FALSE(session.error().isEmpty());
    EXPECT_EQ(digest(input_), inputDigest_) << path.toStdString();
  }
  EXPECT_TRUE(QFileInfo(soft).isSymLink()) << "the link is left as it was";
}

TEST_F(ExportOutput, AnOutputThatIsNotAFileIsRefusedWithoutWaiting) {
  const QString fifo = out("pipe.mov"), folder = out("folder.mov");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkdir(folder));
  for (const QString &path : {fifo, folder}) {
    ExportSession session(Asset::load(input_));
    session.outputPath = path;
    EXPECT_EQ(exportAndWait(session), ExportSession::Status::Failed) << path.toStdString();
  }
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is left in place";
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(othersInFolder().size(), 2) << othersInFolder().join(' ').toStdString();

  // A pipe as the movie to read is refused at once as well.
  const AssetPtr piped = Asset::load(fifo);
  EXPECT_FALSE(piped->isReadable());
  EXPECT_FALSE(piped->error().isEmpty());
}

TEST_F(ExportOutput, AFailureWhileWritingKeepsTheFileThatWasThere) {
  const QString existing = writeExisting("result.mov");
  // The handler fails half-way, after the movie has begun to be written.
  auto failing = VideoComposition::withAsset(Asset::load(input_), [](const VideoFrameRequest &request) {
    return request.compositionTime >= Time(15, 30) ? QImage() : request.sourceImage;
  });
  ExportSession session(Asset::load(input_));
  session.outputPath = existing;
  session.videoComposition = failing;
  EXPECT_EQ(exportAndWait(session), ExportSession::Status::Failed);
  EXPECT_EQ(contents(existing), QByteArray("someone's earlier file"));
  EXPECT_EQ(othersInFolder(), QStringList{"result.mov"}) << "no partial movie is left beside it";
}

TEST_F(ExportOutput, AFullDiskFailsTheExportAndKeepsTheFileThatWasThere) {
  const QString existing = writeExisting("result.mov");
  {
    // The input is already read into memory's page cache; only new data hits the limit.
    testing_support::FileSizeLimit limit(2048);
    ExportSession session(Asset::load(input_));
    session.outputPath = existing;
    EXPECT_EQ(exportAndWait(session), ExportSession::Status::Failed);
    EXPECT_FALSE(session.error().isEmpty());
  }
  EXPECT_EQ(contents(existing), QByteArray("someone's earlier file"));
  EXPECT_EQ(othersInFolder(), QStringList{"result.mov"});
}

TEST_F(ExportOutput, ACompleteMovieReplacesTheFileThatWasThere) {
  const QString existing = writeExisting("result.mov");
  ExportSession session(Asset::load(input_));
  session.outputPath = existing;
  ASSERT_EQ(exportAndWait(session), ExportSession::Status::Completed) << session.error().toStdString();
  Asset::clearCache();
  const AssetPtr result = Asset::load(existing);
  ASSERT_TRUE(result->isReadable()) << result->error().toStdString();
  EXPECT_NE(result->firstTrack(MediaType::Video), nullptr);
  EXPECT_EQ(othersInFolder(), QStringList{"result.mov"});
}
