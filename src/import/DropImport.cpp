/*
 * Turns dropped files into items and keeps the shared tally of one drop. For each URL, an item's
 * loader runs on the global thread pool and answers the file only when it is local and conforms to
 * the asked type. DropBookkeeping takes every delivery and answer under one mutex, collecting the
 * copies and deciding the single open and the end.
 */
#include "import/DropImport.h"

#include "import/ImportPickerSupport.h"
#include "platform/system/Files.h"
#include "platform/system/System.h"

#include <QFileInfo>
#include <QThreadPool>

QList<DropItem> dropItemsForFiles(const QList<QUrl> &files) {
  QList<DropItem> items;
  for (const QUrl &file : files) {
    DropItem item;
    item.name = QFileInfo(file.toLocalFile()).fileName();
    item.loadFileRepresentation = [file](const QString &type, FileRepresentationCompletion completion) {
      QThreadPool::globalInstance()->start([file, type, completion = std::move(completion)] {
        // A URL that is not a local file always answers nothing.
        const bool conforms = file.isLocalFile() && import_picker::fileConformsTo(platform::files::localFilePath(file), type);
        completion(conforms ? std::optional<QUrl>(file) : std::nullopt);
      });
    };
    items << item;
  }
  return items;
}

void DropBookkeeping::fileDelivered() {
  std::lock_guard lock(mutex_);
  ++dropCount_;
}

DropBookkeeping::Decision DropBookkeeping::record(const std::optional<QUrl> &copy) {
  std::lock_guard lock(mutex_);
  ++answered_;
  platform::consoleLine(QStringLiteral("on drop url = %1, drop count = %2, max count = %3")
                            .arg(copy ? copy->toString() : QStringLiteral("nil"))
                            .arg(dropCount_)
                            .arg(max_));
  // A failed or absent copy is counted as answered but never joins the list.
  if (copy) dropList_ << *copy;
  Decision decision;
  // For example, 2 items asked for 2 types each make 4 requests, and the drop is finished on the
  // 4th record.
  const bool everyAnswer = answered_ == requests_;
  // Every item has delivered a file: the first copy opens. When some item had no file of any
  // type, or a copy failed, the drop still opens what it has once every request has answered.
  if (!opened_ && !dropList_.isEmpty() && (dropCount_ == max_ || everyAnswer)) {
    // opened_ makes the open happen once. Later copies are only listed.
    opened_ = true;
    decision.open = dropList_.first();
  }
  decision.finished = everyAnswer;
  return decision;
}

QList<QUrl> DropBookkeeping::dropList() const {
  std::lock_guard lock(mutex_);
  return dropList_;
}

int DropBookkeeping::dropCount() const {
  std::lock_guard lock(mutex_);
  return dropCount_;
}
