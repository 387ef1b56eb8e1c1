#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace platform {

// Links handed to other programs of the desktop (the mail program, the software centre).
//
// A program is registered for a link scheme when the desktop's application files say so: an
// installed, not hidden ".desktop" entry lists "x-scheme-handler/<scheme>" among its types, or a
// "mimeapps.list" names an installed entry as the default or an added association for it (and no
// list removes it again). The folders searched are the XDG data and configuration folders, in
// their usual order of precedence.
bool hasUrlHandler(const QString &scheme);

// The same question, asked of explicit folders: applicationFolders hold ".desktop" files (searched
// with their sub-folders), mimeappsFiles are "mimeapps.list" files, both most important first.
bool hasUrlHandler(const QString &scheme, const QStringList &applicationFolders, const QStringList &mimeappsFiles);

// Opens the link with the program registered for its scheme. Returns false when none is
// registered (then nothing happens) or the desktop could not start it.
bool openWithRegisteredHandler(const QUrl &url);

}  // namespace platform
