#pragma once
// Chooses an item of the crop editor's aspect ratio menu as a click on it does.

#include "crop/KZCropViewController.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QString>

#include <gtest/gtest.h>

namespace testing_support {

inline void chooseAspectRatio(KZCropViewController *crop, const QString &item) {
  crop->showAspectRatioDialog();
  QMenu *menu = crop->aspectRatioMenu();
  ASSERT_NE(menu, nullptr);
  for (QAction *action : menu->actions()) {
    if (action->text() == item) {
      action->trigger();
      menu->close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return;
    }
  }
  FAIL() << "no menu item " << item.toStdString();
}

}  // namespace testing_support
