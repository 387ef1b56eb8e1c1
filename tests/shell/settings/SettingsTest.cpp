/*
 * Tests the settings screen and its support mail. The static supportMail builds the subject and
 * body from an app name, version, device description and address, while supportAddress reads a
 * stored setting and falls back to a default. The screen tests present the settings in a
 * navigation controller over a plain root, click rows through the window, and inspect a fake
 * desktop that records each URL opened and has programs installed per scheme. The application name
 * and version are process-wide, so the fixture sets them for each test and restores them
 * afterwards.
 */
#include "shell/SettingsViewController.h"
#include "platform/system/System.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/support/WindowHostTest.h"
#include "support/FakeDesktop.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// A fixed device, so the mail body can be compared as a whole.
platform::device::Description sampleDevice() {
  return {"ThinkPad X1", "x86_64", "Linux", "Debian GNU/Linux", "12"};
}

TEST(SupportMail, SubjectAndBodyForDemoVersionOnePointTwo) {
  const platform::MailMessage mail =
      SettingsViewController::supportMail("Demo", "1.2", sampleDevice(), "help@parvolens.example");
  EXPECT_EQ(mail.recipients, QStringList{"help@parvolens.example"});
  EXPECT_EQ(mail.subject, "[Demo]");
  // Three empty lines come first, then the device and its architecture, the system name and
  // version, and the app name and version.
  EXPECT_EQ(mail.body,
            "\n\n\n"
            "Device : ThinkPad X1(x86_64)\n"
            "Linux : Debian GNU/Linux - 12\n"
            "Demo - 1.2");
}

TEST(SupportMail, AddressIsASettingWithADefault) {
  // An empty QVariant clears the setting, so the default applies.
  platform::settings::setValue(SettingsViewController::kSupportAddressKey, QVariant());
  EXPECT_EQ(SettingsViewController::supportAddress(), SettingsViewController::kDefaultSupportAddress);
  // Spaces around the address are trimmed.
  platform::settings::setValue(SettingsViewController::kSupportAddressKey, " help@example.org ");
  EXPECT_EQ(SettingsViewController::supportAddress(), "help@example.org");
  platform::settings::setValue(SettingsViewController::kSupportAddressKey, "   ");
  EXPECT_EQ(SettingsViewController::supportAddress(), SettingsViewController::kDefaultSupportAddress)
      << "a blank setting falls back to the default";
  // Cleared again so that later tests see the default.
  platform::settings::setValue(SettingsViewController::kSupportAddressKey, QVariant());
}

class SettingsScreenTest : public testing_support::WindowHostTest {
 protected:
  void SetUp() override {
    WindowHostTest::SetUp();
    // The saved values are restored in TearDown, before the base fixture's own teardown runs.
    savedName_ = QGuiApplication::applicationDisplayName();
    savedVersion_ = QCoreApplication::applicationVersion();
    QGuiApplication::setApplicationDisplayName("Demo");
    QCoreApplication::setApplicationVersion("1.2");
  }
  void TearDown() override {
    QGuiApplication::setApplicationDisplayName(savedName_);
    QCoreApplication::setApplicationVersion(savedVersion_);
    WindowHostTest::TearDown();
  }
  // A plain screen as the window's root, with the settings presented over it as the menu does.
  void presentSettings() {
    root = new ViewController;
    showRoot(root);
    settings = new SettingsViewController;
    auto *nav = new NavigationController(settings);
    nav->setModalPresentationStyle(ModalPresentationStyle::PageSheet);
    root->present(nav, true);
    // The presentation is animated, so the test waits until the screen reports it has appeared
    // before laying out and clicking.
    ASSERT_TRUE(testing_support::waitUntil([&] { return settings->appearanceState() == AppearanceState::Appeared; }));
    settings->view()->layoutIfNeeded();
  }
  void clickRow(int row) {
    TableView *table = settings->tableView();
    // rectForRow is in content coordinates; subtracting the scroll offset turns it into viewport
    // coordinates.
    const QRectF rect = table->rectForRow({0, row}).translated(0, -table->contentOffset());
    // Through the window, as a real click comes: lists read the window position of the press.
    const QPoint at = table->viewport()->mapTo(host.get(), rect.center().toPoint());
    QTest::mouseClick(host->windowHandle(), Qt::LeftButton, {}, at);
  }

  // Programs are installed on it per URL scheme, and recorder.urls lists every URL the screen
  // opened.
  testing_support::FakeDesktop desktop;
  ViewController *root = nullptr;
  SettingsViewController *settings = nullptr;

 private:
  QString savedName_, savedVersion_;
};

TEST_F(SettingsScreenTest, ShowsItsTitleDoneAndTwoRows) {
  presentSettings();
  EXPECT_EQ(settings->navigationItem()->title(), "Settings");
  ASSERT_EQ(settings->navigationItem()->rightBarButtonItems().size(), 1);
  EXPECT_EQ(settings->navigationItem()->rightBarButtonItems()[0]->title(), "Done");
  EXPECT_EQ(settings->navigationItem()->rightBarButtonItems()[0]->style(), BarButtonItem::Style::Done);
  EXPECT_TRUE(settings->navigationItem()->leftBarButtonItems().isEmpty());
  TableView *table = settings->tableView();
  EXPECT_EQ(frame(table), settings->view()->bounds());
  ASSERT_EQ(table->numberOfRows(0), 2);
  const char *titles[] = {"Email Support", "Rate the App"};
  for (int row = 0; row < 2; ++row) {
    TableViewCell *cell = table->cellForRow({0, row});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), titles[row]);
    EXPECT_FALSE(cell->imageView()->image().isNull());
    EXPECT_EQ(cell->selectionStyle(), TableViewCell::SelectionStyle::None);
    EXPECT_DOUBLE_EQ(table->rectForRow({0, row}).height(), 60);
  }
}

TEST_F(SettingsScreenTest, EmailSupportOpensTheMailProgramWithTheSupportMail) {
  // Only a program for mailto is installed, so clicking the row must open a mailto URL.
  desktop.installProgram("mail.desktop", {"mailto"});
  presentSettings();
  clickRow(0);
  ASSERT_EQ(desktop.recorder.urls.size(), 1);
  const QUrl url = desktop.recorder.urls[0];
  EXPECT_EQ(url.scheme(), "mailto");
  EXPECT_EQ(url.path(), SettingsViewController::supportAddress());
  const QUrlQuery query(url);
  EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "[Demo]");
  const QString body = query.queryItemValue("body", QUrl::FullyDecoded);
  // Trace: the body's "\n" breaks go out as "\r\n" in the URL: three before the device line and
  // two between the remaining three lines, five in all.
  EXPECT_TRUE(body.startsWith("\r\n\r\n\r\nDevice : ")) << body.toStdString();
  EXPECT_TRUE(body.endsWith("\r\nDemo - 1.2")) << body.toStdString();
  EXPECT_EQ(body.count("\r\n"), 5);
  EXPECT_EQ(settings->appearanceState(), AppearanceState::Appeared) << "the screen stays open";
}

TEST_F(SettingsScreenTest, EmailSupportDoesNothingWithoutAMailProgram) {
  // A program is installed, but only for appstream, so nothing handles mailto.
  desktop.installProgram("software.desktop", {"appstream"});
  presentSettings();
  clickRow(0);
  QTest::qWait(50);
  EXPECT_TRUE(desktop.recorder.urls.isEmpty());
  EXPECT_EQ(root->presentedViewController(), settings->navigationController()) << "no message, no other screen";
}

TEST_F(SettingsScreenTest, RateTheAppOpensTheSoftwareCentreEachTimeOrNothing) {
  presentSettings();
  clickRow(1);
  // With nothing installed the click is dropped; the install that follows shows the check runs on
  // every click, not only once.
  EXPECT_TRUE(desktop.recorder.urls.isEmpty()) << "no software centre: nothing happens";
  desktop.installProgram("software.desktop", {"appstream"});
  clickRow(1);
  clickRow(1);
  // Two clicks, two URLs: the row opens the software centre each time.
  ASSERT_EQ(desktop.recorder.urls.size(), 2);
  EXPECT_EQ(desktop.recorder.urls[1].scheme(), "appstream");
}

TEST_F(SettingsScreenTest, DoneReturnsToTheScreenBelowUnchanged) {
  presentSettings();
  // The root's look before the settings appear, compared pixel for pixel after they close.
  const QImage before = root->view()->grab().toImage();
  QPointer<SettingsViewController> watched = settings;
  settings->navigationItem()->rightBarButtonItems()[0]->trigger();
  ASSERT_TRUE(testing_support::waitUntil([&] { return !root->presentedViewController(); }));
  ASSERT_TRUE(testing_support::waitUntil([&] {
    // Deferred deletions are flushed on each poll, so a screen released with deleteLater is
    // actually destroyed and the QPointer cleared.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return watched.isNull();
  })) << "the closed screen is freed";
  EXPECT_EQ(root->appearanceState(), AppearanceState::Appeared);
  EXPECT_EQ(root->view()->grab().toImage(), before);
}

}  // namespace
