#pragma once
// For test programs that use the undo store: when the last test has run, the store waits for its
// snapshot writes and empties the temporary folder, as the application does when it quits. A
// write still under way would otherwise end while the program's statics are being destroyed.
// Including this header is enough; it registers itself once per program.

#include "shell/DataManager.h"

#include <gtest/gtest.h>

namespace testing_support {

class UndoStoreAtExit : public ::testing::Environment {
 public:
  void TearDown() override {
    if (DataManager::hasInstance()) DataManager::instance().clearUndoFiles(true);
  }
};

inline const bool kUndoStoreAtExitRegistered = (::testing::AddGlobalTestEnvironment(new UndoStoreAtExit), true);

}  // namespace testing_support
