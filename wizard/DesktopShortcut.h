#pragma once

#include <QByteArray>
#include <QString>

// Writes "<desktop>/<product name>.webloc", a web-location property list that
// opens `url`, replacing a file of that name, and beside it the link entry
// that Linux desktops open (writeDesktopLink). Each file is renamed into place:
// what held the name before, a symbolic link included, is replaced, never
// written through. Nothing is reported when the desktop folder cannot be
// written.
void createDesktopShortcut(const char *url);

// The shortcut's path and content, as createDesktopShortcut() writes them.
QString desktopShortcutPath();
QByteArray desktopShortcutContent(const char *url);

// "<desktop>/<product name>.desktop": a link entry (Type=Link) to `url` with
// the application icon, copied to desktopLinkIconPath(). The entry is made
// executable and, where the gio tool exists, marked trusted, which is what
// desktops ask before they open an entry on the desktop. Failures are silent,
// gio's own messages included.
void writeDesktopLink(const char *url);
QString desktopLinkPath();
QString desktopLinkIconPath();
QByteArray desktopLinkContent(const char *url, const QString &iconPath);

// "Mac OS " + the release named by a MacintoshVersion value (1 = "9", 2 = "X 10.0",
// 3..14 = "X 10.1".."X 10.12", else "(Unknown version 0x<hex>)").
QString macOsVersionText(int macintoshVersion);

// The operating system named for the installation statistics. Here that is
// Linux: "Linux " + the distribution's PRETTY_NAME from os-release + " (kernel "
// + the kernel release + ")", either part left out when unknown, and
// "Linux (Unknown version)" when both are.
QString systemVersionText();
QString linuxVersionText(const QByteArray &osRelease, const QString &kernelRelease);
