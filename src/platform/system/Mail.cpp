/*
 * Builds "mailto:" and "appstream:" links from message text and hands them to the handler
 * registered for their scheme. compose checks for a "mailto" handler first, while requestReview
 * just tries to open the page link. Every piece of text is normalised and percent-encoded before
 * it is joined, and the finished link is parsed in strict mode.
 */
#include "platform/system/Mail.h"

#include "platform/system/ExternalLinks.h"


namespace platform {
namespace mail {
namespace {

// Percent-encodes text after turning every kind of line break into CR LF. For example, "a\rb\nc"
// becomes "a\r\nb\r\nc" before encoding. Characters listed in keep stay literal.
QByteArray encoded(const QString &text, const QByteArray &keep = {}) {
  QString normalised = text;
  // CR LF is folded to LF first, so the last step does not turn one break into two.
  normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  normalised.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return QUrl::toPercentEncoding(normalised, keep);
}

}  // namespace

bool canSendMail() { return hasUrlHandler(QStringLiteral("mailto")); }

QUrl mailtoUrl(const MailMessage &message) {
  QByteArrayList to;
  // Each recipient is trimmed and encoded with only "@" kept. A comma, "?" or "&" inside it is
  // therefore encoded and cannot start another recipient or a field.
  for (const QString &recipient : message.recipients) to << encoded(recipient.trimmed(), "@");
  QByteArray link = "mailto:" + to.join(',');
  QByteArrayList fields;
  if (!message.subject.isEmpty()) fields << "subject=" + encoded(message.subject);
  if (!message.body.isEmpty()) fields << "body=" + encoded(message.body);
  // The "?" is added only when there is a subject or a body, so an empty message gives "mailto:"
  // followed by the recipients alone.
  if (!fields.isEmpty()) link += '?' + fields.join('&');
  return QUrl::fromEncoded(link, QUrl::StrictMode);
}

bool compose(const MailMessage &message) {
  if (!canSendMail()) return false;
  return openWithRegisteredHandler(mailtoUrl(message));
}

}  // namespace mail

namespace store {

// Lower case on purpose: the id stands where a link's host name stands, and host names are
// compared without case.
QString applicationId() { return QStringLiteral("org.parvolens.parvolens"); }

QUrl applicationPageUrl() {
  // Only the id's dots stay literal, so the id becomes the link's host part.
  return QUrl::fromEncoded("appstream://" + QUrl::toPercentEncoding(applicationId(), "."), QUrl::StrictMode);
}

bool requestReview() { return openWithRegisteredHandler(applicationPageUrl()); }

}  // namespace store
}  // namespace platform
