#include "video/VideoEditorSession.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "platform/system/System.h"
#include "video/PDVideoPlayer.h"

VideoEditorSession *VideoEditorSession::__instance = nullptr;

VideoEditorSession *VideoEditorSession::getInstance() {
  if (!__instance) __instance = new VideoEditorSession;
  return __instance;
}

QString VideoEditorSession::generateRandomFileName(const QString &extension) {
  const QDir folder(platform::temporaryDirectory());
  auto make = [&] { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")) + "." + extension; };
  QString name = make();
  // A link counts as taken even when it leads nowhere.
  auto taken = [&](const QString &n) {
    const QFileInfo info(folder.filePath(n));
    return info.exists() || info.isSymLink();
  };
  while (taken(name)) {
    // Wait for the clock to reach the next second without spinning the processor.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    name = make();
  }
  return name;
}

QString VideoEditorSession::reserveRandomFilePath(const QString &extension, bool *reserved) {
  const QDir folder(platform::temporaryDirectory());
  for (;;) {
    const QString path = folder.filePath(generateRandomFileName(extension));
    // O_EXCL makes the test and the creation one step, and refuses a link of that name.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      if (reserved) *reserved = true;
      return path;
    }
    if (errno != EEXIST) {
      if (reserved) *reserved = false;
      return path;
    }
    // Taken since the name was chosen (by another export, or a link): the next name comes from a
    // later time, as generateRandomFileName waits while the name exists.
  }
}

QString VideoEditorSession::makeFullPath(const QString &fileName) const {
  return QDir(platform::temporaryDirectory()).filePath(fileName);
}

QString VideoEditorSession::generateRandomFilePath(const QString &extension) {
  return makeFullPath(generateRandomFileName(extension));
}

bool VideoEditorSession::isPortraitVideo(const platform::media::AssetTrack &track) {
  const platform::media::Transform &t = track.preferredTransform;
  return t.a == 0 && t.d == 0 && ((t.b == 1 && t.c == -1) || (t.b == -1 && t.c == 1));
}

void VideoEditorSession::removeTemporaryFiles() {
  const QDir folder(platform::temporaryDirectory());
  if (!folder.exists()) {
    platform::consoleLine(QStringLiteral("Error while fetching temporary movie files = ") +
                          QStringLiteral("The folder \"%1\" does not exist.").arg(folder.path()));
    return;
  }
  const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QFileInfo &entry : entries) {
    const QString name = entry.fileName();
    if (!name.endsWith(QLatin1String(".mov")) && !name.endsWith(QLatin1String(".MOV"))) continue;
    platform::consoleLine(QStringLiteral("Wil remove temporary movie file = ") + entry.absoluteFilePath());
    QFile::remove(entry.absoluteFilePath());
  }
}

void VideoEditorSession::addVideoPlayer(PDVideoPlayer *player) {
  // Players of screens closed since the last one was added leave the list, so that a day of tool
  // screens does not grow it without end.
  videoPlayers.removeIf([](const QPointer<PDVideoPlayer> &listed) { return listed.isNull(); });
  videoPlayers.append(QPointer<PDVideoPlayer>(player));
}

void VideoEditorSession::terminateVideoPlayers() {
  const QList<QPointer<PDVideoPlayer>> players = videoPlayers;  // terminate may change the list
  for (const QPointer<PDVideoPlayer> &player : players)
    if (player) player->terminate();
}
