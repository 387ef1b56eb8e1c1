#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <map>

#include "platform/media/support/TestMovies.h"

// Makes each small movie once per test program and keeps it for all the tests that use it.
class MovieFiles {
 public:
  static QString get(const QString &name, const testing_support::movies::MovieRecipe &recipe) {
    static QTemporaryDir dir;
    static std::map<QString, QString> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const QString path = dir.filePath(name + ".mov");
    QString error;
    EXPECT_TRUE(testing_support::movies::makeMovie(path, recipe, &error)) << error.toStdString();
    made[name] = path;
    return path;
  }
};
