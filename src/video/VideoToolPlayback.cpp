#include "video/VideoToolPlayback.h"

#include "video/PDVideoPlayer.h"

namespace video_tool {

void redrawWithNewParameters(PDVideoPlayer *player) {
  if (!player || !player->videoComposition()) return;
  // Setting the same composition again makes the item render the shown and queued frames anew.
  player->setVideoComposition(player->videoComposition());
}

void restartPlayback(PDVideoPlayer *player) {
  if (!player || !player->player) return;
  player->player->pause();
  if (player->isPlayFinished) player->seekToStartTime();
  player->play();
}

void setMuted(PDVideoPlayer *player, bool muted) {
  if (!player || !player->player) return;
  player->player->setMuted(muted);
}

}  // namespace video_tool
