/*
 * Three helpers the effect tools call on a video player, each doing nothing when the player or its
 * playback object is missing.
 */
#include "video/VideoToolPlayback.h"

#include "video/PDVideoPlayer.h"
#include "video/VideoEditorCommonViewController.h"

namespace video_tool {

void redrawWithNewParameters(PDVideoPlayer *player) {
  if (!player || !player->videoComposition()) return;
  player->videoComposition()->parametersChanged();
}

void restartPlayback(VideoEditorCommonViewController *screen) {
  if (!screen || screen->isExporting()) return;
  PDVideoPlayer *player = screen->videoPlayer;
  if (!player || !player->player) return;
  player->player->pause();
  // Only a finished player goes back to the start; otherwise playback resumes where it paused.
  if (player->isPlayFinished) player->seekToStartTime();
  player->play();
}

void setMuted(PDVideoPlayer *player, bool muted) {
  if (!player || !player->player) return;
  player->player->setMuted(muted);
}

}  // namespace video_tool
