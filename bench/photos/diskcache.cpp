// Measures what a thumbnail written into a full disk cache costs the thread that asked for it:
// the first write of a session counts the cache's folder, and a write that takes it past its
// limit removes the thumbnails used least recently.
//
//   diskcache WORK_DIR [--file-kb K] [--fill-mb M] [--rounds N]
//
// WORK_DIR holds the cache (XDG_CACHE_HOME) and a few small pictures. The cache is filled at
// start with files of K KB (16 by default) up to M MB (256 by default, the cache's limit), their
// use times spread over a month. Then the main thread asks for thumbnails of new sizes one after
// another (synchronously, as the grid's first screenful does); each is timed, and so is the wait
// for the cache's own thread (the thumbnail's write, and the count when one runs). With
// --fill-mb 0 and many rounds it gives what each new thumbnail of a scrolled grid costs the main
// thread. The files stay in the system's file
// cache (warm); the first request is the process's cold one.

#include "platform/photos/ImageManager.h"
#include "platform/photos/PhotoLibrary.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using namespace platform::photos;

namespace {

qint64 folderBytes(const QString &folder, int *files) {
  qint64 total = 0;
  *files = 0;
  for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    it.next();
    total += it.fileInfo().size();
    ++*files;
  }
  return total;
}

void fill(const QString &folder, qint64 fileBytes, qint64 totalBytes) {
  const QByteArray content(int(fileBytes), 'x');
  const std::time_t now = std::time(nullptr);
  int made = 0;
  for (qint64 total = 0; total + fileBytes <= totalBytes; total += fileBytes, ++made) {
    const QByteArray hash = QCryptographicHash::hash(QByteArray::number(made), QCryptographicHash::Sha1).toHex();
    const QString dir = folder + QLatin1Char('/') + QString::fromLatin1(hash.left(2));
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + QString::fromLatin1(hash) + QStringLiteral(".thumb");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
      std::fprintf(stderr, "diskcache: cannot write %s\n", qPrintable(path));
      std::exit(1);
    }
    file.close();
    const timespec times[2] = {{now - made % (30 * 86400), 0}, {now - made % (30 * 86400), 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: diskcache WORK_DIR [--file-kb K] [--fill-mb M] [--rounds N]\n");
    return 2;
  }
  const QString work = QString::fromLocal8Bit(argv[1]);
  qint64 fileKb = 16, fillMb = 256;
  int rounds = 6;
  for (int i = 2; i + 1 < argc; i += 2) {
    const QByteArray option = argv[i];
    if (option == "--file-kb") fileKb = QByteArray(argv[i + 1]).toLongLong();
    else if (option == "--fill-mb") fillMb = QByteArray(argv[i + 1]).toLongLong();
    else if (option == "--rounds") rounds = QByteArray(argv[i + 1]).toInt();
  }
  QDir(work).removeRecursively();
  QDir().mkpath(work + "/pictures");
  qputenv("XDG_CACHE_HOME", (work + "/cache").toUtf8());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("parvolens"));
  QCoreApplication::setApplicationName(QStringLiteral("diskcache"));

  QImage picture(400, 300, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  picture.save(work + "/pictures/IMG_0001.jpg", "JPG", 90);
  PhotoLibrary library;
  library.setFolders({work + "/pictures"});
  const FetchResult all = library.fetchAssets();
  if (all.count() != 1) {
    std::fprintf(stderr, "diskcache: the picture was not found\n");
    return 1;
  }
  const Asset asset = all.objectAtIndex(0);

  const QString folder = ImageManager::diskCacheDirectory();
  fill(folder, fileKb * 1024, fillMb << 20);
  int files = 0;
  const qint64 before = folderBytes(folder, &files);
  std::printf("cache: %d files of %lld KB, %.1f MB (limit %.0f MB)\n", files, fileKb, before / 1048576.0,
              ImageManager::diskCacheLimit() / 1048576.0);

  ImageManager manager;
  ImageRequestOptions options;
  options.synchronous = true;
  std::vector<double> warm;  // the main thread's time of every request after the first
  for (int round = 0; round < rounds; ++round) {
    QElapsedTimer timer;
    timer.start();
    bool answered = false;
    manager.requestImage(asset, QSize(60 + round, 60 + round), ContentMode::AspectFill, options, nullptr,
                         [&](const QImage &image, const ImageResultInfo &) { answered = !image.isNull(); });
    const double request = timer.nsecsElapsed() / 1e6;
    timer.restart();
    ImageManager::waitForDiskCache();
    const double count = timer.nsecsElapsed() / 1e6;
    const qint64 after = folderBytes(folder, &files);
    std::printf("request %d%s: main thread %.2f ms, then the disk cache %.2f ms; cache %d files, %.1f MB\n",
                round + 1, round == 0 ? " (cold)" : "", request, count, files, after / 1048576.0);
    if (!answered) return 1;
    if (round > 0) warm.push_back(request);
  }
  if (!warm.empty()) {
    std::sort(warm.begin(), warm.end());
    std::printf("main thread per request after the first: median %.2f ms, slowest %.2f ms (%zu requests)\n",
                warm[warm.size() / 2], warm.back(), warm.size());
  }
  manager.stopWorkers();
  return 0;
}
