#pragma once

#include "platform/system/Device.h"
#include "platform/system/Mail.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

// The settings screen: a table of two rows, "Email Support", which opens a support mail in the
// user's mail program, and "Rate the App", which opens the program's page in the software centre.
// It is presented as the root of a navigation controller of its own and closes with "Done".
class SettingsViewController : public platform::ui::ViewController, private platform::ui::TableViewDataSource {
  Q_OBJECT

 public:
  explicit SettingsViewController(QObject *parent = nullptr);

  // The setting that holds the address the support mail goes to, and its value when unset.
  static const QString kSupportAddressKey;
  static const QString kDefaultSupportAddress;
  static QString supportAddress();

  // The support mail for a program name and version, written on the described machine.
  static platform::MailMessage supportMail(const QString &displayName, const QString &version,
                                           const platform::device::Description &device, const QString &address);

  platform::ui::TableView *tableView() const { return tableView_; }

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  // "Done": dismisses the screen.
  void close();
  // "Email Support": opens the support mail in the mail program; does nothing when there is none.
  virtual void sendFeedback();
  // "Rate the App": opens the program's page in the software centre when there is one.
  virtual void requestReview();

 private:
  int numberOfRows(platform::ui::TableView *tableView, int section) override;
  platform::ui::TableViewCell *cellForRow(platform::ui::TableView *tableView, platform::ui::IndexPath indexPath) override;
  double heightForRow(platform::ui::TableView *tableView, platform::ui::IndexPath indexPath) override;
  void didSelectRow(platform::ui::TableView *tableView, platform::ui::IndexPath indexPath) override;

  QPointer<platform::ui::TableView> tableView_;
};
