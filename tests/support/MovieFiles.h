#pragma once
// Small movies made on demand for tests that play or read them. A test program that includes
// this links media_test_support, which makes the movies.

#include "platform/media/support/TestMovies.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace testing_support {

// The path of the movie of that name, made from the recipe on first use and kept for the rest
// of the test program, so that tests sharing a movie pay for it once.
inline QString moviePath(const QString &name, const movies::MovieRecipe &recipe) {
  static QTemporaryDir dir;
  static std::map<QString, QString> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  const QString path = dir.filePath(name + ".mov");
  QString error;
  EXPECT_TRUE(movies::makeMovie(path, recipe, &error)) << error.toStdString();
  made[name] = path;
  return path;
}

}  // namespace testing_support
