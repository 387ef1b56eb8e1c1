#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include "platform/media/Asset.h"

class PDVideoPlayer;

// The video editor's process-wide session: names the temporary movie files, offers the portrait
// test for movie tracks and lists the players the tool screens made. Main thread only.
class VideoEditorSession {
 public:
  // The shared session, made on first use.
  static VideoEditorSession *getInstance();

  // "<yyyyMMddHHmmss>.<extension>" from the current local time; while a file of that name exists
  // in the temporary folder the time is taken again, so two names asked for within one second
  // differ by a second.
  QString generateRandomFileName(const QString &extension);
  // The path in the temporary folder of a file name, and of a newly generated name.
  QString makeFullPath(const QString &fileName) const;
  QString generateRandomFilePath(const QString &extension);
  // Like generateRandomFilePath, but the name is taken at once: the empty file is created, only if
  // nothing (not even a link) has that name, before the path is returned, so that callers asking
  // within the same second (two exports started together) always get different files. A taken
  // name is computed again from the time, as above. The caller owns the file. When the folder
  // does not let the file be made, the path is returned unreserved (writing to it fails alike)
  // and `reserved`, when given, is set to false.
  QString reserveRandomFilePath(const QString &extension, bool *reserved = nullptr);

  // Whether a track is stored turned a quarter: its preferred transform is exactly
  // (a, b, c, d) = (0, 1, -1, 0) or (0, -1, 1, 0).
  static bool isPortraitVideo(const platform::media::AssetTrack &track);

  // Deletes every file of the temporary folder whose name ends in ".mov" or ".MOV".
  void removeTemporaryFiles();

  // Appends a player to videoPlayers, dropping the entries of players that have gone.
  void addVideoPlayer(PDVideoPlayer *player);
  // Terminates every listed player that still exists; the list is kept.
  void terminateVideoPlayers();

  // The players the tool screens made. The list does not own them: a player that is destroyed
  // turns into a null entry here, until the next player is added.
  QList<QPointer<PDVideoPlayer>> videoPlayers;

 private:
  VideoEditorSession() = default;
  static VideoEditorSession *__instance;
};
