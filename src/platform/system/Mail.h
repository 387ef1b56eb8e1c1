#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace platform {

// A mail handed to the user's mail program, which shows it for editing before it is sent.
struct MailMessage {
  QStringList recipients;
  QString subject;
  QString body;  // plain text; line breaks as "\n"
};

namespace mail {

// Whether a mail program is registered on this desktop (for "mailto:" links).
bool canSendMail();

// The "mailto:" link of a message: every recipient, subject and body character that has a
// meaning in the link is percent-encoded, and line breaks become CR LF, so no part of the
// message can add recipients or fields of its own.
QUrl mailtoUrl(const MailMessage &message);

// Opens the message in the user's mail program. Returns false, and does nothing, when no mail
// program is registered or it could not be started.
bool compose(const MailMessage &message);

}  // namespace mail

namespace store {

// The program's id in the software centre's catalogue.
QString applicationId();

// The page of the program in the software centre ("appstream://<id>").
QUrl applicationPageUrl();

// Opens the program's page in the software centre, where the user can rate it, when a software
// centre is registered for such links. Returns whether it was opened; otherwise nothing happens.
bool requestReview();

}  // namespace store
}  // namespace platform
