#include "DesktopShortcut.h"

#include <sys/utsname.h>

#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

#include "UiTexts.h"

QString desktopShortcutPath() {
  return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/') +
         QString::fromUtf8(UiText::productName) + QStringLiteral(".webloc");
}

QByteArray desktopShortcutContent(const char *url) {
  QByteArray out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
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
  // Linux file managers have no hidden-extension flag or per-file icon to set
  // here; the file itself is what opens the web application.
  QFile file(desktopShortcutPath());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) return;
  file.write(desktopShortcutContent(url));
  file.close();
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
