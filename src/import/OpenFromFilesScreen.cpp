/*
 * Builds the start screen that opens a picture or movie from a file: a dark panel with the
 * application's display name, a hint and an "Open From Files..." button. Both the button and a
 * navigation-bar item added later call loadFromFiles. That method presents a single-choice import
 * picker for images and movies, and hands the chosen URLs, with the navigation controller, to
 * openChosenFiles. Both the bar item and the picker need the navigation controller that is the
 * root of this widget's window host, so nothing happens until the screen sits inside one.
 */
#include "import/OpenFromFilesScreen.h"

#include "import/FileImport.h"
#include "platform/system/System.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/DocumentPicker.h"
#include "platform/ui/NavigationController.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

OpenFromFilesScreen::OpenFromFilesScreen(QWidget *parent) : QWidget(parent) {
  setObjectName("firstScreen");
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(40, 41, 42));
  palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
  setPalette(palette);

  auto *layout = new QVBoxLayout(this);
  layout->addStretch(3);
  auto *title = new QLabel(QGuiApplication::applicationDisplayName(), this);
  title->setAlignment(Qt::AlignCenter);
  QFont titleFont = title->font();
  titleFont.setPixelSize(34);
  titleFont.setBold(true);
  title->setFont(titleFont);
  layout->addWidget(title);

  auto *hint = new QLabel(platform::localizedString("Open a photo or a movie to give it the miniature effect, a colour look or a crop."),
                          this);
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  QPalette hintPalette = hint->palette();
  hintPalette.setColor(QPalette::WindowText, QColor(170, 170, 175));
  hint->setPalette(hintPalette);
  layout->addSpacing(8);
  layout->addWidget(hint);
  layout->addSpacing(24);

  auto *button = new QPushButton(platform::localizedString("Open From Files..."), this);
  button->setObjectName("openFromFilesButton");
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(
      "QPushButton { color: white; background: rgb(10, 132, 255); border: none; border-radius: 8px;"
      " padding: 10px 22px; font-size: 15px; font-weight: 600; }"
      "QPushButton:hover { background: rgb(40, 150, 255); }"
      "QPushButton:pressed { background: rgb(0, 110, 220); }");
  connect(button, &QPushButton::clicked, this, &OpenFromFilesScreen::loadFromFiles);
  layout->addWidget(button, 0, Qt::AlignHCenter);
  layout->addStretch(4);
}

// Null when the widget has no window host yet or the host's root is not a NavigationController;
// every caller then returns without doing anything.
platform::ui::NavigationController *OpenFromFilesScreen::navigation() const {
  auto *host = platform::ui::WindowHost::of(this);
  return host ? qobject_cast<platform::ui::NavigationController *>(host->rootViewController()) : nullptr;
}

// Every show tries again: a show that happens before the screen is in a host window finds no
// navigation controller and leaves the flag unset.
void OpenFromFilesScreen::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  installBarButton();
}

void OpenFromFilesScreen::installBarButton() {
  if (barButtonInstalled_) return;
  auto *nav = navigation();
  if (!nav || nav->viewControllers().isEmpty()) return;
  // Set only once a usable navigation controller is found, so later shows do not add the bar item
  // a second time.
  barButtonInstalled_ = true;
  // The bar item may outlive this screen; the guarded pointer makes a click after the screen is
  // destroyed do nothing.
  QPointer<OpenFromFilesScreen> self(this);
  auto *item = platform::ui::BarButtonItem::withTitle(platform::localizedString("Open From Files..."),
                                                      platform::ui::BarButtonItem::Style::Plain, [self] {
                                                        if (self) self->loadFromFiles();
                                                      });
  item->setShortcut(QKeySequence::Open);
  // The item goes on the root (first) controller's navigation item, whichever controller is on top
  // at the moment.
  nav->viewControllers().first()->navigationItem()->setRightBarButtonItem(item);
}

void OpenFromFilesScreen::loadFromFiles() {
  auto *nav = navigation();
  if (!nav) return;
  auto *picker = new platform::ui::DocumentPickerViewController(QStringList{"public.image", "public.movie"},
                                                                platform::ui::DocumentPickerViewController::Mode::Import);
  picker->setAllowsMultipleSelection(false);
  // If the navigation controller is destroyed while the picker is open, the pick is dropped
  // instead of being passed to openChosenFiles.
  QPointer<platform::ui::NavigationController> weakNav(nav);
  picker->onPick = [weakNav](const QList<QUrl> &urls) {
    if (weakNav) openChosenFiles(urls, weakNav);
  };
  nav->present(picker, true);
}
