#pragma once

// Small movies made at test time with FFmpeg's libraries, and readers for what their frames and
// sound carry, so that tests can tell which frame they see, which way up it is, and where the
// sound lies in time.
//
// Every frame, seen upright, shows a mid-grey picture with a red block in its top-left corner (the
// asymmetric mark), a green block in its bottom-right corner, and the frame number as a row of
// black and white cells across the middle (most significant bit first). The sound is a 1 kHz tone
// during the first half of every second and silence during the second half.

#include <QImage>
#include <QSize>
#include <QString>

#include <vector>

namespace testing_support::movies {

enum class Layout {
  Landscape,   // stored as shown
  Portrait,    // stored turned, shown a quarter turn to the right by the display matrix (0, 1, -1, 0)
  UpsideDown,  // stored upside down, shown turned by the display matrix (-1, 0, 0, -1)
  Mirrored,    // stored mirrored left to right, shown mirrored back by (-1, 0, 0, 1)
  Transposed,  // stored with rows and columns swapped, shown swapped back by (0, 1, 1, 0): a quarter
               // turn and a mirror in one matrix
};

struct MovieRecipe {
  QSize size{160, 96};  // the upright picture size; odd sizes are stored in 4:4:4
  int frames = 30;
  int fpsNum = 30, fpsDen = 1;
  Layout layout = Layout::Landscape;
  bool audio = true;
  int sampleRate = 48000;
  int channels = 2;
  int keyframeInterval = 12;  // a few key frames, so that seeking is exercised
  bool indexFirst = false;    // the index (moov) before the data, as movies made for streaming
  bool liveMatroska = false;  // a Matroska file written as a live recording: no durations, no index,
                              // as browsers and screen recorders leave them
  bool fullRange = false;     // pictures in full range (0-255), as many phones record them
  int videoDelayFrames = 0;   // the pictures start this many frames after the sound, as in files
                              // whose first picture is shown after a delay
  int audioTailFrames = 0;    // the sound goes on this many frames after the last picture, as in
                              // recordings whose camera stopped before the microphone
  // A variable frame rate, as phones record in low light: when not empty, frame n is shown from
  // frameTimes[n] seconds on (rising; one frame per time, `frames` is ignored), and the last one
  // for a frame of fpsNum/fpsDen. The sound lasts as long as the pictures.
  std::vector<double> frameTimes = {};
};

// Writes a QuickTime movie (H.264 through libx264, AAC) to path. Returns false with a reason on
// failure.
bool makeMovie(const QString &path, const MovieRecipe &recipe, QString *error = nullptr);

// The upright picture of frame n (Format_RGB32).
QImage drawFrame(QSize size, int n);

// The frame number a picture shows (upright), or -1 when the cells cannot be read.
int readFrameNumber(const QImage &upright);

enum class Corner { None, TopLeft, TopRight, BottomLeft, BottomRight };
// Where the red mark lies in the picture.
Corner markCorner(const QImage &upright);

// The sound: amplitude at sample time t seconds (the left channel; the right is the same).
float toneSample(double t);
// The times (seconds, from the first sample) where the tone switches on, found in interleaved
// float samples.
std::vector<double> toneOnsets(const std::vector<float> &interleaved, int channels, int sampleRate);

// Every frame of a movie, upright, as the program's decoder reads them (empty when it cannot).
std::vector<QImage> decodeUpright(const QString &path);

}  // namespace testing_support::movies
