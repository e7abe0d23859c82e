#include "DesktopShortcut.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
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

bool writeAll(int fd, const QByteArray &content) {
  const char *p = content.constData();
  qsizetype left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// Puts a new file with `content` at `path` in place of whatever is there. Any
// name on the desktop or in the icon folder may be a link that someone left to
// another of the user's files: the content goes into a file of our own beside
// it, which is then renamed over the name, so a link there is replaced and
// never written through, and a reader never sees half a file. The new file has
// the mode a new file gets (0666 less the umask) plus `extraMode`, set before
// it takes the name.
bool replaceFile(const QString &path, const QByteArray &content, mode_t extraMode = 0) {
  const QFileInfo info(path);
  const QByteArray target = QFile::encodeName(path);
  // A dot file, which file managers and desktops do not show while it exists.
  const QByteArray stem = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + '.';
  for (int attempt = 0; attempt < 8; ++attempt) {
    const QByteArray temp = stem + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    // O_EXCL: a name that exists, a link included, is never opened.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    bool ok = writeAll(fd, content);
    if (ok && extraMode != 0) {
      struct stat st = {};
      ok = ::fstat(fd, &st) == 0 && ::fchmod(fd, (st.st_mode & 07777) | extraMode) == 0;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // rename(2) replaces the name itself, a link as much as a file.
    if (ok && ::rename(temp.constData(), target.constData()) == 0) return true;
    ::unlink(temp.constData());
    return false;
  }
  return false;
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
  if (!replaceFile(desktopShortcutPath(), desktopShortcutContent(url))) return;
  writeDesktopLink(url);
}

void writeDesktopLink(const char *url) {
  const QString path = desktopLinkPath();
  const QString icon = desktopLinkIconPath();
  // Desktops launch an entry on the desktop only once it is marked as the
  // user's own: executable, and for GNOME's desktop also trusted in the file's
  // metadata.
  if (!replaceFile(path, desktopLinkContent(url, icon), S_IXUSR)) return;
  // The icon is a resource: the entry names a copy of it on disk. Without the
  // copy the desktop shows its default icon.
  QFile resource(QStringLiteral(":/resources/KDRAppIcon.png"));
  if (QDir().mkpath(QFileInfo(icon).absolutePath()) && resource.open(QIODevice::ReadOnly))
    replaceFile(icon, resource.readAll());
  // The metadata call runs on its own and may fail unseen. It names the entry
  // just put in place; should a link take its name meanwhile, it is not followed.
  // Where the file system or the desktop keeps no such metadata, gio says so on
  // its standard error at every Finish: nothing the user could act on, so its
  // output goes nowhere.
  const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
  if (gio.isEmpty()) return;
  QProcess trust;
  trust.setProgram(gio);
  trust.setArguments({QStringLiteral("set"), QStringLiteral("--nofollow-symlinks"), path,
                      QStringLiteral("metadata::trusted"), QStringLiteral("true")});
  trust.setStandardOutputFile(QProcess::nullDevice());
  trust.setStandardErrorFile(QProcess::nullDevice());
  trust.startDetached();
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
