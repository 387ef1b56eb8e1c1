#pragma once
// A fixture for tests of whole screens: a window host of 800 x 600 on the offscreen platform,
// with animations switched off for the length of the test so that every change is immediate.

#include "platform/ui/Animation.h"
#include "platform/ui/ViewController.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace testing_support {

class WindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::setAnimationsEnabled(false);
    host = std::make_unique<platform::ui::WindowHost>();
    host->resize(800, 600);
  }
  void TearDown() override {
    host.reset();
    platform::ui::setAnimationsEnabled(true);
  }
  // Makes root the window's screen, shows the window and waits until it is on screen.
  void showRoot(platform::ui::ViewController *root) {
    host->setRootViewController(root);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  }

  std::unique_ptr<platform::ui::WindowHost> host;
};

}  // namespace testing_support
