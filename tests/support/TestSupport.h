#pragma once

#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace testing_support {

// Runs the event loop until pred holds or the timeout (in milliseconds) passes.
// Returns whether pred held.
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

// Writes bytes to a file, creating folders on the way. Returns the path.
QString writeFile(const QString &path, const QByteArray &bytes);

}  // namespace testing_support
