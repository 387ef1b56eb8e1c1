#pragma once

class PDVideoPlayer;
class VideoEditorCommonViewController;

// What the effect tools do to their player after the user changes a parameter.
namespace video_tool {

// Shows the effect's new parameters in the frames already made (the one on screen and those
// decoded ahead), without a new composition or player item.
void redrawWithNewParameters(PDVideoPlayer *player);

// Playback goes on after a change: pause, back to the start of the play range only when it had
// reached the end, then play. Nothing happens before the player has its playback objects, nor
// while Done is exporting (a slider value or gesture report that arrives late must not start the
// paused player behind the progress ring).
void restartPlayback(VideoEditorCommonViewController *screen);

// Sound off or on again while a control is held. Nothing happens without playback objects.
void setMuted(PDVideoPlayer *player, bool muted);

}  // namespace video_tool
