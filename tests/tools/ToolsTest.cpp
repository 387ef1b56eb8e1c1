/*
 * End-to-end checks of the program and its image and video tools, each run as a separate process.
 * They cover start-up with an unusable or full cache folder, refusing to write over the input
 * through the same path or either kind of link, refusing named pipes, failing on a full disk, and
 * being cancelled by SIGTERM or SIGINT. The full-disk cases run inside runWithSmallDisk's forked
 * child, so they start tools with fork and execve and send their output to a log file, which the
 * parent reads afterwards.
 */
#include "support/FullDisk.h"
#include "support/MovieFiles.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testing_support::runProgram;

namespace {

// Returns empty when the file cannot be read, so a missing output never equals an earlier
// non-empty one.
QByteArray contents(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden entries count, so a dot-named leftover fails the comparison; sorting by name lets the
// result match fixed lists.
QStringList entries(const QString &folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString writePicture(const QString &path, int side = 64) {
  QImage image(side, side, QImage::Format_RGB32);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) image.setPixel(x, y, qRgb(x * 4, y * 4, (x ^ y) * 4));
  EXPECT_TRUE(image.save(path));
  return path;
}

// Starts program in this (forked, single-threaded) child with extra environment and its output
// going to logPath; returns only if it could not start.
int execWithLog(const QString &program, const QStringList &arguments, const QStringList &environment,
                const QString &logPath) {
  // Copies made by dup2 do not carry O_CLOEXEC, so the program gets the log as standard output and
  // standard error while the original descriptor closes at exec.
  const int log = ::open(QFile::encodeName(logPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0) return 126;
  ::dup2(log, 1);
  ::dup2(log, 2);
  // store owns every string. Pointers into it are taken only once it is complete, and it lives
  // until execve, which needs them.
  std::vector<QByteArray> store;
  store.push_back(QFile::encodeName(program));
  for (const QString &a : arguments) store.push_back(a.toLocal8Bit());
  // Entries before argc are the program and its arguments; the rest are extra environment, which
  // goes ahead of the inherited variables.
  const size_t argc = store.size();
  for (const QString &e : environment) store.push_back(e.toLocal8Bit());
  std::vector<char *> argv, envp;
  for (size_t i = 0; i < store.size(); ++i) (i < argc ? argv : envp).push_back(store[i].data());
  for (char **e = environ; *e; ++e) envp.push_back(*e);
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  ::execve(argv[0], argv.data(), envp.data());
  // Reached only when execve fails; 126 means the log could not be opened.
  return 127;
}

// From a forked child: runs program to its end as execWithLog starts it; returns its exit
// status (125 when a signal ended it).
int runWithLog(const QString &program, const QStringList &arguments, const QStringList &environment,
               const QString &logPath) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(execWithLog(program, arguments, environment, logPath));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

// Fills what is left of the disk mounted at folder.
void fillDisk(const QString &folder) {
  QFile filler(QDir(folder).filePath("filler"));
  if (!filler.open(QIODevice::WriteOnly)) return;
  // Each block is flushed at once, so a full disk shows up as a failed write or flush and ends the
  // loop.
  while (filler.write(QByteArray(4096, 'x')) == 4096 && filler.flush()) {
  }
}

// What a tool left on a full disk: 0 when it failed with status 1, kept the earlier file and
// left nothing else; otherwise which of these went wrong.
int checkFullDiskOutcome(int status, const QString &disk, const QString &output, const QByteArray &earlier) {
  // Codes 20 to 22 differ from 0, so any of them fails the parent's check and names the step that
  // went wrong.
  if (status != 1) return 20;
  if (contents(output) != earlier) return 21;
  // Only the filler and the output may remain; any temporary or partial file the tool left makes
  // this 22.
  if (entries(disk) != QStringList({"filler", QFileInfo(output).fileName()})) return 22;
  return 0;
}

class Tools : public ::testing::Test {
 protected:
  QString path(const QString &name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

}  // namespace

TEST_F(Tools, LaunchWithoutATemporaryFolderExplainsAndEndsWithAnError) {
  testing_support::writeFile(path("file"), "a file where the cache folder should be");
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // XDG_CACHE_HOME lies under a regular file, so its folder cannot be created.
  environment.insert("XDG_CACHE_HOME", path("file/cache"));
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(PARVOLENS_PATH, {});
  ASSERT_TRUE(process.waitForFinished(120000));
  const QString output = QString::fromLocal8Bit(process.readAll());
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "never abort: " << output.toStdString();
  EXPECT_EQ(process.exitCode(), 1);
  EXPECT_TRUE(output.contains("cannot be created")) << output.toStdString();

  // A full cache disk.
  const QString disk = path("disk"), log = path("launch.log");
  // A 64 KiB tmpfs, filled before start, serves as the cache folder. The child is replaced by the
  // program, so the child's status is the program's.
  const int result = testing_support::runWithSmallDisk(disk, 64 * 1024, true, [&] {
    return execWithLog(PARVOLENS_PATH, {}, {"XDG_CACHE_HOME=" + disk, "QT_QPA_PLATFORM=offscreen"}, log);
  });
  if (result == testing_support::kNoSmallDisk) GTEST_SKIP() << "no small disk can be mounted here";
  EXPECT_EQ(result, 1) << contents(log).toStdString();
  EXPECT_TRUE(contents(log).contains("the disk is full")) << contents(log).toStdString();
}

TEST_F(Tools, ImagefilterNeverWritesOverItsInput) {
  const QString input = writePicture(path("in.png"));
  const QByteArray before = contents(input);
  const QString hard = path("hard.png"), soft = path("soft.png");
  // The same file appears under a hard link and a symbolic link; the tool must see through both,
  // as well as through its own path.
  ASSERT_EQ(::link(QFile::encodeName(input).constData(), QFile::encodeName(hard).constData()), 0);
  ASSERT_TRUE(QFile::link(input, soft));
  for (const QString &output : {input, hard, soft}) {
    QString printed;
    EXPECT_NE(runProgram(IMAGEFILTER_PATH, {"miniature", input, output}, &printed), 0) << output.toStdString();
    EXPECT_EQ(contents(input), before) << output.toStdString() << ": " << printed.toStdString();
  }
  EXPECT_TRUE(QFileInfo(soft).isSymLink());
}

TEST_F(Tools, ImagefilterRefusesSpecialFilesWithoutWaiting) {
  const QString input = writePicture(path("in.png"));
  const QString fifo = path("pipe.png");
  // Opening a FIFO blocks until a peer opens the other end, and runProgram waits without limit, so
  // a tool that tried to open it would hang the test.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QString printed;
  EXPECT_NE(runProgram(IMAGEFILTER_PATH, {"miniature", input, fifo}, &printed), 0);
  EXPECT_NE(runProgram(IMAGEFILTER_PATH, {"miniature", fifo, path("out.png")}, &printed), 0);
  EXPECT_FALSE(QFileInfo::exists(path("out.png")));
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Tools, ImagefilterOnAFullDiskSaysSoAndKeepsTheEarlierResult) {
  const QString input = writePicture(path("in.png"), 256);
  const QString disk = path("disk"), log = path("filter.log");
  // The disk is not filled by runWithSmallDisk: the earlier result is written first and the rest
  // filled afterwards, so only the new output lacks room.
  const int result = testing_support::runWithSmallDisk(disk, 128 * 1024, false, [&] {
    const QString output = QDir(disk).filePath("out.png");
    testing_support::writeFile(output, "the earlier result");
    fillDisk(disk);
    // Started with fork and execve, since the body must keep to plain calls in the single-threaded
    // child.
    const int status = runWithLog(IMAGEFILTER_PATH, {"miniature", input, output}, {}, log);
    return checkFullDiskOutcome(status, disk, output, "the earlier result");
  });
  if (result == testing_support::kNoSmallDisk) GTEST_SKIP() << "no small disk can be mounted here";
  EXPECT_EQ(result, 0) << "20 exit status, 21 earlier file, 22 leftovers: " << contents(log).toStdString();
  EXPECT_TRUE(contents(log).contains("the disk is full")) << contents(log).toStdString();
  EXPECT_TRUE(contents(log).contains("out.png")) << contents(log).toStdString();
  EXPECT_FALSE(contents(log).contains(".part")) << contents(log).toStdString();
}

class Videotool : public Tools {
 protected:
  void SetUp() override {
    input_ = path("input.mov");
    // A copy of the shared cached movie, so links and writes in this folder never touch it;
    // before_ holds its bytes.
    ASSERT_TRUE(QFile::copy(testing_support::moviePath("tool_src", testing_support::movies::MovieRecipe{}), input_));
    before_ = contents(input_);
  }
  QString input_;
  QByteArray before_;
};

TEST_F(Videotool, NeverWritesOverItsInput) {
  const QString hard = path("hard.mov"), soft = path("soft.mov");
  ASSERT_EQ(::link(QFile::encodeName(input_).constData(), QFile::encodeName(hard).constData()), 0);
  ASSERT_TRUE(QFile::link(input_, soft));
  for (const QString &output : {input_, hard, soft}) {
    QString printed;
    EXPECT_NE(runProgram(VIDEOTOOL_PATH, {input_, output}, &printed), 0) << output.toStdString();
    EXPECT_EQ(contents(input_), before_) << output.toStdString() << ": " << printed.toStdString();
  }
  EXPECT_TRUE(QFileInfo(soft).isSymLink());
}

TEST_F(Videotool, AStopSignalCancelsTheExportAndLeavesNothing) {
  testing_support::movies::MovieRecipe recipe;
  // Long enough (a few seconds of work) that the stop always comes while frames are written.
  recipe.size = QSize(640, 360);
  recipe.frames = 300;
  recipe.audio = false;
  const QString longer = testing_support::moviePath("tool_long", recipe);
  for (int signal : {SIGTERM, SIGINT}) {
    const QString output = testing_support::writeFile(path("out.mov"), "the earlier export");
    QProcess process;
    process.start(VIDEOTOOL_PATH, {longer, output, "--miniature"});
    ASSERT_TRUE(process.waitForStarted(60000));
    // Stop it as soon as the export has begun (the first progress line).
    QByteArray printed;
    // Reads output until the first progress line appears or the process ends, waiting at most a
    // second each time.
    while (!printed.contains("progress") && process.state() == QProcess::Running) {
      process.waitForReadyRead(1000);
      printed += process.readAllStandardOutput();
    }
    const pid_t pid = pid_t(process.processId());
    ASSERT_GT(pid, 0) << "the export ended before it could be stopped";
    ::kill(pid, signal);
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << signal;
    // The tool must exit on its own with 128 plus the signal: 143 for SIGTERM and 130 for SIGINT.
    EXPECT_EQ(process.exitCode(), 128 + signal) << process.readAllStandardError().toStdString();
    EXPECT_EQ(contents(output), QByteArray("the earlier export")) << signal;
    // Only the input and the untouched earlier export may be left in the folder.
    EXPECT_EQ(entries(dir_.path()), QStringList({"input.mov", "out.mov"})) << "no partial movie is left";
  }
}

TEST_F(Videotool, OnAFullDiskFailsAndKeepsTheEarlierExport) {
  const QString disk = path("disk"), log = path("videotool.log");
  // The input stays in the test folder outside the mount; only the output and the filler live on
  // the 64 KiB disk.
  const int result = testing_support::runWithSmallDisk(disk, 64 * 1024, false, [&] {
    const QString output = QDir(disk).filePath("out.mov");
    testing_support::writeFile(output, "the earlier export");
    fillDisk(disk);
    const int status = runWithLog(VIDEOTOOL_PATH, {input_, output}, {}, log);
    return checkFullDiskOutcome(status, disk, output, "the earlier export");
  });
  if (result == testing_support::kNoSmallDisk) GTEST_SKIP() << "no small disk can be mounted here";
  EXPECT_EQ(result, 0) << "20 exit status, 21 earlier file, 22 leftovers: " << contents(log).toStdString();
  EXPECT_TRUE(contents(log).contains("export failed")) << contents(log).toStdString();
}
