/*
 * Builds a settings screen with a two-row table: one row mails support, the other asks for a store
 * review. The rows come from the fixed kRows table, which numberOfRows, cellForRow and
 * didSelectRow all index, so the order of kRows must match the row numbers didSelectRow acts on.
 * The support mail goes to the address in the settings, or to the default when that is blank. Done
 * or Escape dismisses the screen with animation.
 */
#include "shell/SettingsViewController.h"

#include "platform/system/System.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Icons.h"
#include "platform/ui/NavigationController.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

using namespace platform::ui;

namespace {

QString localized(const char *text) { return platform::localizedString(text); }

struct Row {
  const char *title;
  const char *symbol;
};
constexpr Row kRows[] = {{"Email Support", "mail"}, {"Rate the App", "star.fill"}};

}  // namespace

const QString SettingsViewController::kSupportAddressKey = QStringLiteral("support/address");
// The project's support address; a packager or the user sets the real one in the settings file.
const QString SettingsViewController::kDefaultSupportAddress = QStringLiteral("support@parvolens.example");

SettingsViewController::SettingsViewController(QObject *parent) : ViewController(parent) {}

// A value holding only spaces trims to empty and so also gives the default address.
QString SettingsViewController::supportAddress() {
  const QString address = platform::settings::value(kSupportAddressKey).toString().trimmed();
  return address.isEmpty() ? kDefaultSupportAddress : address;
}

// For displayName "App" and version "2.1", the subject is "[App]", and the body is three empty
// lines, then a device line, a system line, and finally "App - 2.1".
platform::MailMessage SettingsViewController::supportMail(const QString &displayName, const QString &version,
                                                          const platform::device::Description &device,
                                                          const QString &address) {
  platform::MailMessage mail;
  mail.recipients = {address};
  mail.subject = QLatin1Char('[') + displayName + QLatin1Char(']');
  mail.body = QStringLiteral("\n\n\n");
  mail.body += QStringLiteral("Device : ") + device.model + QLatin1Char('(') + device.hardware + QStringLiteral(")\n");
  mail.body += device.systemFamily + QStringLiteral(" : ") + device.systemName + QStringLiteral(" - ") +
               device.systemVersion + QLatin1Char('\n');
  mail.body += displayName + QStringLiteral(" - ") + version;
  return mail;
}

void SettingsViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  view()->setBackgroundColor(QColor(28, 28, 30));
  if (NavigationController *nav = navigationController()) {
    nav->navigationBar()->setBarTintColor(Qt::black);
    nav->navigationBar()->setTitleColor(Qt::white);
  }
  navigationItem()->setTitle(localized("Settings"));
  auto *done = BarButtonItem::withTitle(localized("Done"), BarButtonItem::Style::Done, [this] { close(); });
  done->setShortcut(QKeySequence(Qt::Key_Escape));
  navigationItem()->setRightBarButtonItem(done);

  tableView_ = new TableView(TableView::Style::Plain, view());
  tableView_->setObjectName(QStringLiteral("settingsTable"));
  tableView_->setDataSource(this);
  tableView_->show();
}

void SettingsViewController::viewDidLayoutSubviews() {
  ViewController::viewDidLayoutSubviews();
  // The table exists only once viewDidLoad has run, and it is sized to fill the view's bounds on
  // every layout.
  if (tableView_) setFrame(tableView_, view()->bounds());
}

void SettingsViewController::close() { dismiss(true); }

void SettingsViewController::sendFeedback() {
  // When no mail can be sent, the tap does nothing and the user is not told.
  if (!platform::mail::canSendMail()) return;
  const QString name = QGuiApplication::applicationDisplayName();
  const QString version = QCoreApplication::applicationVersion();
  platform::mail::compose(supportMail(name, version, platform::device::current(), supportAddress()));
}

void SettingsViewController::requestReview() { platform::store::requestReview(); }

int SettingsViewController::numberOfRows(TableView *, int) { return int(std::size(kRows)); }

double SettingsViewController::heightForRow(TableView *, IndexPath) { return 60; }

TableViewCell *SettingsViewController::cellForRow(TableView *tableView, IndexPath indexPath) {
  // The text colour and the selection style are set only when a cell is made, because a reused
  // "Cell" keeps them.
  auto *cell = static_cast<TableViewCell *>(tableView->dequeueReusableCell(QStringLiteral("Cell")));
  if (!cell) {
    cell = new TableViewCell(TableViewCell::Style::Default, QStringLiteral("Cell"));
    cell->textLabel()->setTextColor(Qt::white);
    cell->setSelectionStyle(TableViewCell::SelectionStyle::None);
  }
  // The row is used as an index without a check; it stays in range because numberOfRows returns
  // the size of kRows.
  const Row &row = kRows[indexPath.row];
  const QScreen *screen = QGuiApplication::primaryScreen();
  // Without a primary screen, the symbol is drawn at scale 1.0.
  const double scale = screen ? screen->devicePixelRatio() : 1.0;
  cell->textLabel()->setText(localized(row.title));
  cell->setImage(symbolImage(QString::fromLatin1(row.symbol), 17, SymbolWeight::Regular, systemBlue(), scale));
  return cell;
}

void SettingsViewController::didSelectRow(TableView *, IndexPath indexPath) {
  // Row 0 is "Email Support" and row 1 is "Rate the App", as laid out in kRows.
  if (indexPath.row == 0) sendFeedback();
  else if (indexPath.row == 1) requestReview();
}
