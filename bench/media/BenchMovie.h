#pragma once

// The benchmark movies: 1920 x 1080 at 30 fps, H.264 and AAC, made once with the ffmpeg command
// line (its test pattern and a tone) in the system's temporary folder.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace bench_movie_detail {

inline QString made(const QString &path, int seconds, const QStringList &videoOptions) {
  if (QFile::exists(path)) return path;
  const QString partial = path + ".part.mov";
  QStringList args{"-y", "-loglevel", "error", "-f", "lavfi", "-i",
                   QString("testsrc2=size=1920x1080:rate=30:duration=%1").arg(seconds), "-f", "lavfi", "-i",
                   QString("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds)};
  args << videoOptions << QStringList{"-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-shortest", partial};
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", args);
  if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) return {};
  QFile::rename(partial, path);
  return path;
}

}  // namespace bench_movie_detail

// The plain test pattern (cheap to decode).
inline QString benchMovie(int seconds = 10) {
  return bench_movie_detail::made(QDir::temp().filePath(QStringLiteral("parvolens-bench-1080p-%1s.mov").arg(seconds)),
                                  seconds, {"-c:v", "libx264", "-preset", "fast", "-crf", "20"});
}

// The test pattern with moving grain at about a phone camera's bit rate (16 Mbit/s), so that the
// decoder works as hard as on camera footage.
inline QString grainyBenchMovie(int seconds = 10) {
  return bench_movie_detail::made(
      QDir::temp().filePath(QStringLiteral("parvolens-bench-1080p-grain-%1s.mov").arg(seconds)), seconds,
      {"-vf", "noise=alls=8:allf=t", "-c:v", "libx264", "-preset", "medium", "-crf", "18", "-maxrate", "16M",
       "-bufsize", "32M"});
}
