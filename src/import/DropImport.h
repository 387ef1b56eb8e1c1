#pragma once
// The items of a drop and its bookkeeping. Each dropped file is an item that is asked once per
// accepted type ("public.image", "public.movie") for a file of that type; the answers come on
// worker threads, where the file is copied into the temporary folder. The bookkeeping decides,
// under one lock, which copy opens (the first one made, once per drop) and when the drop is over
// (every request has answered), so that the progress HUD is always hidden.

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <mutex>
#include <optional>

namespace importtypes {
inline const QString kImage = QStringLiteral("public.image");
inline const QString kMovie = QStringLiteral("public.movie");
}  // namespace importtypes

// The completion of one file request: the file, or nothing when the item has none of that type.
using FileRepresentationCompletion = std::function<void(const std::optional<QUrl> &file)>;

struct DropItem {
  QString name;  // for the console
  // Asks for a file of the type; the completion runs on a thread of the item's choosing.
  std::function<void(const QString &type, FileRepresentationCompletion completion)> loadFileRepresentation;
};

// The items for dropped files; each answers its requests on a worker thread.
QList<DropItem> dropItemsForFiles(const QList<QUrl> &files);

// The state of one drop, shared by the completions of its requests.
class DropBookkeeping {
 public:
  DropBookkeeping(int itemCount, int requestCount) : max_(itemCount), requests_(requestCount) {}

  struct Decision {
    std::optional<QUrl> open;  // the file to open now (at most once per drop)
    bool finished = false;     // every request has answered (reported once)
  };

  // A request delivered a file (before its copy is made).
  void fileDelivered();
  // One request has answered, with its copy in the temporary folder or none.
  Decision record(const std::optional<QUrl> &copy);

  QList<QUrl> dropList() const;
  int dropCount() const;
  int maxCount() const { return max_; }

 private:
  mutable std::mutex mutex_;
  const int max_;
  const int requests_;
  QList<QUrl> dropList_;
  int dropCount_ = 0;
  int answered_ = 0;
  bool opened_ = false;
};
