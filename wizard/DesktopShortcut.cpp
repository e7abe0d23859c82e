#include "DesktopShortcut.h"

#include <sys/utsname.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "UiTexts.h"

namespace {

QString onTheDesktop(const char *extension) {
  return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/') +
         QString::fromUtf8(UiText::productName) + QLatin1String(extension);
}

// A string value of a desktop entry: backslash, line feed, tab and carriage
// return are the characters the format escapes.
QByteArray entryValue(const QByteArray &raw) {
  QByteArray out;
  for (const char c : raw) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool writeWhole(const QString &path, const QByteArray &content) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const bool ok = file.write(content) == content.size();
  file.close();
  return ok;
}

}  // namespace

QString desktopShortcutPath() { return onTheDesktop(".webloc"); }

QString desktopLinkPath() { return onTheDesktop(".desktop"); }

QString desktopLinkIconPath() {
  // Outside every icon theme, under the user's own icon folder, so the entry
  // names it by its full path.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/icons/rozir-wizard.png");
}

QByteArray desktopLinkContent(const char *url, const QString &iconPath) {
  QByteArray out;
  out += "[Desktop Entry]\n";
  out += "Version=1.0\n";
  out += "Type=Link\n";
  out += "Name=" + entryValue(QByteArray(UiText::productName)) + "\n";
  out += "URL=" + entryValue(QByteArray(url)) + "\n";
  out += "Icon=" + entryValue(iconPath.toUtf8()) + "\n";
  return out;
}

QByteArray desktopShortcutContent(const char *url) {
  QByteArray out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out +=
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out += "<plist version=\"1.0\">\n";
  out += "<dict>\n";
  out += "\t<key>URL</key>\n";
  // The URL goes in as it is: the wizard's own, made of a host setting.
  out += "\t<string>";
  out += url;
  out += "</string>\n";
  out += "</dict>\n";
  out += "</plist>\n";
  return out;
}

void createDesktopShortcut(const char *url) {
  // The web-location file, as on every platform. Linux file managers have no
  // hidden-extension flag for it and open it as text, so a link entry that
  // they open goes beside it.
  QFile file(desktopShortcutPath());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) return;
  file.write(desktopShortcutContent(url));
  file.close();
  writeDesktopLink(url);
}

void writeDesktopLink(const char *url) {
  const QString path = desktopLinkPath();
  const QString icon = desktopLinkIconPath();
  if (!writeWhole(path, desktopLinkContent(url, icon))) return;
  // The icon is a resource: the entry names a copy of it on disk. Without the
  // copy the desktop shows its default icon.
  QFile resource(QStringLiteral(":/resources/KDRAppIcon.png"));
  if (QDir().mkpath(QFileInfo(icon).absolutePath()) && resource.open(QIODevice::ReadOnly))
    writeWhole(icon, resource.readAll());
  // Desktops launch an entry on the desktop only once it is marked as the
  // user's own: executable, and for GNOME's desktop also trusted in the file's
  // metadata. The metadata call runs on its own and may fail unseen.
  QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
  const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
  if (!gio.isEmpty())
    QProcess::startDetached(gio,
                            {QStringLiteral("set"), path, QStringLiteral("metadata::trusted"), QStringLiteral("true")});
}

QString macOsVersionText(int v) {
  QString part;
  if (v == 1)
    part = QStringLiteral("9");
  else if (v == 2)
    part = QStringLiteral("X 10.0");
  else if (v >= 3 && v <= 14)
    part = QStringLiteral("X 10.") + QString::number(v - 2);
  else
    part = QStringLiteral("(Unknown version 0x") + QString::number(uint(v), 16) + QLatin1Char(')');
  return QStringLiteral("Mac OS ") + part;
}

QString linuxVersionText(const QByteArray &osRelease, const QString &kernelRelease) {
  QString pretty;
  for (const QByteArray &raw : osRelease.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (!line.startsWith("PRETTY_NAME=")) continue;
    QByteArray value = line.mid(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.mid(1, value.size() - 2);
    pretty = QString::fromUtf8(value).trimmed();
  }
  QString part = pretty;
  if (!kernelRelease.isEmpty()) {
    if (!part.isEmpty()) part += QLatin1Char(' ');
    part += QStringLiteral("(kernel ") + kernelRelease + QLatin1Char(')');
  }
  if (part.isEmpty()) part = QStringLiteral("(Unknown version)");
  return QStringLiteral("Linux ") + part;
}

QString systemVersionText() {
  QByteArray osRelease;
  for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
    QFile f(QString::fromLatin1(path));
    if (f.open(QIODevice::ReadOnly)) {
      osRelease = f.read(64 * 1024);
      break;
    }
  }
  struct utsname u = {};
  const QString kernel = uname(&u) == 0 ? QString::fromUtf8(u.release) : QString();
  return linuxVersionText(osRelease, kernel);
}
