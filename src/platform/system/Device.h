#pragma once

#include <QString>

namespace platform::device {

// What the support mail says about the machine it was written on.
struct Description {
  QString model;          // the machine's product name ("ThinkPad X1 Carbon Gen 9")
  QString hardware;       // the processor architecture as the kernel names it ("x86_64")
  QString systemFamily;   // the kind of system ("Linux")
  QString systemName;     // the running system ("Debian GNU/Linux")
  QString systemVersion;  // its version ("12")
};

// The description of this machine. Parts that cannot be read get a plain stand-in ("Computer"
// for a machine without a product name), never an empty text.
Description current();

// The machine field of the kernel's uname information.
QString hardwarePlatform();

// The product name of a machine from the firmware's text files (the DMI product name, or the
// device-tree model of a board), given the root under which "sys/" lies ("/" for this machine);
// empty when none can be read.
QString productName(const QString &root = QStringLiteral("/"));

// The value of a key ("NAME", "VERSION_ID") in the text of an os-release file, unquoted; empty
// when the key is missing.
QString osReleaseValue(const QString &osRelease, const QString &key);

}  // namespace platform::device
