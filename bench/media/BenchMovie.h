#pragma once

// The benchmark movie: 10 seconds of 1920 x 1080 at 30 fps, H.264 and AAC, made once with the
// ffmpeg command line (its test pattern and a tone) in the system's temporary folder.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

inline QString benchMovie(int seconds = 10) {
  const QString path = QDir::temp().filePath(QStringLiteral("parvolens-bench-1080p-%1s.mov").arg(seconds));
  if (QFile::exists(path)) return path;
  const QString partial = path + ".part.mov";
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-y", "-loglevel", "error", "-f", "lavfi", "-i",
                          QString("testsrc2=size=1920x1080:rate=30:duration=%1").arg(seconds), "-f", "lavfi", "-i",
                          QString("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds), "-c:v", "libx264",
                          "-preset", "fast", "-crf", "20", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-shortest",
                          partial});
  if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0) return {};
  QFile::rename(partial, path);
  return path;
}
