// The desktop shortcut's name and content, and the system text of the
// installation statistics.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "DesktopShortcut.h"
#include "UiTexts.h"

// initTestCase points HOME at a temporary folder, so every path below lies inside it. The test
// functions share that folder and run in the order they are declared.
class ShortcutTest : public QObject {
  Q_OBJECT

  QTemporaryDir home;

 private slots:
  void initTestCase() {
    // English, so the file names and texts match the English literals in these tests.
    applyLanguage(UiLanguageEnglish);
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    // With XDG_DATA_HOME unset, the data folder falls back to $HOME/.local/share, which is where
    // the link test expects the icon.
    qunsetenv("XDG_DATA_HOME");
  }

  void shortcutOnTheDesktop() {
    // The Desktop folder must exist; noDesktopFolderWritesNothing shows that nothing is written
    // without it.
    QVERIFY(QDir(home.path()).mkpath("Desktop"));
    const QString path = home.path() + "/Desktop/Tavenor Thermostat.webloc";
    QCOMPARE(desktopShortcutPath(), path);

    createDesktopShortcut("https://web.example/app/therm");
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    f.close();
    // Splitting eight lines, each ended by a line feed, gives nine parts, the last one empty.
    QCOMPARE(lines.size(), 9);  // eight lines, each ended by a line feed
    QCOMPARE(lines[0], QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    QVERIFY(lines[1].startsWith("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http"));
    QVERIFY(lines[1].endsWith("/DTDs/PropertyList-1.0.dtd\">"));
    QCOMPARE(lines[2], QByteArray("<plist version=\"1.0\">"));
    QCOMPARE(lines[3], QByteArray("<dict>"));
    QCOMPARE(lines[4], QByteArray("\t<key>URL</key>"));
    QCOMPARE(lines[5], QByteArray("\t<string>https://web.example/app/therm</string>"));
    QCOMPARE(lines[6], QByteArray("</dict>"));
    QCOMPARE(lines[7], QByteArray("</plist>"));
    QCOMPARE(lines[8], QByteArray());

    // A later run overwrites it, a shorter URL leaving nothing behind.
    createDesktopShortcut("https://a/b");
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The whole file equals the content for the shorter URL, so the file was truncated and no tail
    // of the longer one is left.
    QCOMPARE(f.readAll(), desktopShortcutContent("https://a/b"));
  }

  // Beside the web-location file, the link entry a Linux desktop opens: the
  // same URL, the application icon, executable and, through gio where it
  // exists, trusted. Where the desktop keeps no such metadata gio complains on
  // its standard error, which must not reach the user's terminal.
  void linkEntryBesideTheShortcut_data() {
    QTest::addColumn<bool>("withGio");
    QTest::newRow("gio installed") << true;
    QTest::newRow("no gio") << false;
  }
  void linkEntryBesideTheShortcut() {
    QFETCH(bool, withGio);
    QVERIFY(QDir(home.path()).mkpath("Desktop"));
    // A gio of the test's own, which fails as where the metadata is not
    // supported, then records how it was called.
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString record = bin.path() + "/gio-args";
    // The script writes a complaint to standard error and a word to standard output, then exits 1
    // like a gio that cannot set the metadata. It records its arguments in a ".part" file that it
    // moves into place, so the test never reads a half-written record.
    if (withGio) {
      QFile gio(bin.path() + "/gio");
      QVERIFY(gio.open(QIODevice::WriteOnly));
      gio.write(
          "#!/bin/sh\necho 'gio: Setting attribute metadata::trusted not supported' >&2\n"
          "echo 'done'\nprintf '%s\\n' \"$@\" > \"$0-args.part\" && /bin/mv \"$0-args.part\" \"$0-args\"\n"
          "exit 1\n");
      gio.close();
      QVERIFY(gio.setPermissions(gio.permissions() | QFile::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    // PATH holds only the temporary folder: without the script no gio can be found, and the script
    // calls mv by its full path for the same reason.
    qputenv("PATH", bin.path().toUtf8());

    // This process's standard output and error, as gio inherits them, go to
    // files while the shortcut is made.
    const QString outFile = bin.path() + "/stdout", errFile = bin.path() + "/stderr";
    // Buffered output is flushed before the descriptors are swapped, so text written earlier does
    // not end up in the capture files.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    // O_CLOEXEC keeps these extra descriptors from reaching gio; only the copies made on 1 and 2
    // are inherited, since dup2 clears that flag on the copy.
    const int outFd = ::open(QFile::encodeName(outFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = ::open(QFile::encodeName(errFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QVERIFY(savedOut >= 0 && savedErr >= 0 && outFd >= 0 && errFd >= 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    const QString entry = home.path() + "/Desktop/Tavenor Thermostat.desktop";
    // Between the two dup2 pairs, anything written to standard output or error, this test's own
    // output included, lands in the capture files.
    createDesktopShortcut("https://web.example/app/therm");
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    // The streams are restored first, then all four spare descriptors are closed and PATH is put
    // back.
    for (const int fd : {savedOut, savedErr, outFd, errFd}) ::close(fd);
    qputenv("PATH", path);
    QCOMPARE(desktopLinkPath(), entry);

    QVERIFY(QFile::exists(desktopShortcutPath()));  // the web-location file stays as it is
    QFile f(entry);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString icon = home.path() + "/.local/share/icons/rozir-wizard.png";
    QCOMPARE(QString::fromUtf8(f.readAll()),
             QStringLiteral("[Desktop Entry]\nVersion=1.0\nType=Link\nName=Tavenor Thermostat\n"
                            "URL=https://web.example/app/therm\nIcon=") +
                 icon + "\n");
    // The link entry must be executable by its owner.
    QVERIFY(f.permissions() & QFile::ExeOwner);
    QFile iconFile(icon), resource(":/resources/KDRAppIcon.png");
    QVERIFY(iconFile.open(QIODevice::ReadOnly));
    QVERIFY(resource.open(QIODevice::ReadOnly));
    // The icon is a byte-for-byte copy of the resource.
    QCOMPARE(iconFile.readAll(), resource.readAll());

    if (withGio) {
      // The record may appear only after createDesktopShortcut returns, so it is polled for up to
      // 20 seconds.
      QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
      QFile args(record);
      QVERIFY(args.open(QIODevice::ReadOnly));
      // One argument per line, in the order printf wrote them.
      QCOMPARE(QString::fromUtf8(args.readAll()),
               QStringLiteral("set\n--nofollow-symlinks\n") + entry + QStringLiteral("\nmetadata::trusted\ntrue\n"));
    }
    // gio wrote both before its record.
    for (const QString &stream : {outFile, errFile}) {
      QFile said(stream);
      QVERIFY(said.open(QIODevice::ReadOnly));
      // An empty file means nothing from gio reached the streams; in the row without gio, nothing
      // may be written either.
      QVERIFY2(said.size() == 0, said.readAll().constData());
    }
  }

  // Each of the three names may be a link that someone left to another of the
  // user's files, existing or not: Finish puts a file of its own in its place
  // and leaves what the link points to as it was, content and mode.
  void plantedLinksAreReplacedNotFollowed_data() {
    QTest::addColumn<bool>("targetsExist");
    QTest::newRow("links to the user's files") << true;
    QTest::newRow("dangling links") << false;
  }
  void plantedLinksAreReplacedNotFollowed() {
    QFETCH(bool, targetsExist);
    // A fixed umask of 022 makes the modes of the new files exact, so they can be compared with
    // plain and runnable; the old umask is restored right after the shortcut is made.
    const mode_t umaskWas = ::umask(022);
    QVERIFY(QDir(home.path()).mkpath("Desktop"));
    QVERIFY(QDir(home.path()).mkpath(".local/share/icons"));
    QTemporaryDir mine;
    QVERIFY(mine.isValid());
    struct Planted {
      QString path;
      QByteArray content;
      QFile::Permissions mode;
    };
    QFile resource(":/resources/KDRAppIcon.png");
    QVERIFY(resource.open(QIODevice::ReadOnly));
    // What a new file gets under the umask 022; the entry is executable besides.
    const QFile::Permissions plain =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions runnable = plain | QFile::ExeOwner | QFile::ExeUser;
    // The targets get mode 0600, so any change of mode made by following a link would show.
    const QFile::Permissions usersOwn = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    const QString url = "https://web.example/app/therm";
    // The web-location file, the link entry and the icon, each with the content and mode its
    // replacement must have.
    const QList<Planted> planted = {
        {desktopShortcutPath(), desktopShortcutContent(url.toUtf8().constData()), plain},
        {desktopLinkPath(), desktopLinkContent(url.toUtf8().constData(), desktopLinkIconPath()), runnable},
        {desktopLinkIconPath(), resource.readAll(), plain},
    };
    for (int i = 0; i < planted.size(); ++i) {
      const QString target = mine.path() + "/target" + QString::number(i);
      if (targetsExist) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the user's own " + QByteArray::number(i) + "\n");
        f.close();
        QVERIFY(f.setPermissions(usersOwn));
      }
      // Any file left by an earlier test is removed, so the link can be made; each name then
      // points at target i, which exists or not depending on the row.
      QFile::remove(planted[i].path);
      QVERIFY(QFile::link(target, planted[i].path));
    }

    createDesktopShortcut(url.toUtf8().constData());
    ::umask(umaskWas);

    for (int i = 0; i < planted.size(); ++i) {
      const QString target = mine.path() + "/target" + QString::number(i);
      if (targetsExist) {
        QFile t(target);
        QVERIFY(t.open(QIODevice::ReadOnly));
        QCOMPARE(t.readAll(), "the user's own " + QByteArray::number(i) + "\n");
        QCOMPARE(t.permissions(), usersOwn);
      } else {
        // A dangling link must not create its target.
        QVERIFY2(!QFileInfo::exists(target), qPrintable(target));
      }
      const QFileInfo at(planted[i].path);
      // Each name is now a regular file in place of the link.
      QVERIFY2(!at.isSymLink() && at.isFile(), qPrintable(planted[i].path));
      QFile f(planted[i].path);
      QVERIFY(f.open(QIODevice::ReadOnly));
      QCOMPARE(f.readAll(), planted[i].content);
      QCOMPARE(f.permissions(), planted[i].mode);
      // Removed so that the empty-folder checks below can pass.
      QFile::remove(planted[i].path);
    }
    // Nothing of the files' making is left beside them.
    QCOMPARE(QDir(home.path() + "/Desktop").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(
        QDir(home.path() + "/.local/share/icons").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());
  }

  void linkEntryEscapesItsValues() {
    // Backslash is doubled, a line feed becomes \n, a tab \t and a carriage return \r, while the
    // space in the icon path is kept. The seven parts are six field lines and the empty part after
    // the final line feed.
    const QList<QByteArray> lines = desktopLinkContent("https://a/b\\c\nd\te", "/x y/i\r.png").split('\n');
    QCOMPARE(lines[4], QByteArray("URL=https://a/b\\\\c\\nd\\te"));
    QCOMPARE(lines[5], QByteArray("Icon=/x y/i\\r.png"));
    QCOMPARE(lines.size(), 7);
  }

  void noDesktopFolderWritesNothing() {
    // Removing the folder leaves neither file written, not even the one that doesn't depend on the
    // desktop metadata.
    QVERIFY(QDir(home.path() + "/Desktop").removeRecursively());
    createDesktopShortcut("https://a/b");
    QVERIFY(!QFile::exists(desktopShortcutPath()));
    QVERIFY(!QFile::exists(desktopLinkPath()));
  }

  // Value 1 gives version 9 and values 2 to 14 give 10.(value−2), e.g. 8 gives 10.6. Any other
  // value, 0 and 15 included, gives the unknown text with the value in hexadecimal: 17 gives 0x11.
  void macintoshVersionText_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("1") << 1 << "Mac OS 9";
    QTest::newRow("2") << 2 << "Mac OS X 10.0";
    QTest::newRow("3") << 3 << "Mac OS X 10.1";
    QTest::newRow("8") << 8 << "Mac OS X 10.6";
    QTest::newRow("14") << 14 << "Mac OS X 10.12";
    QTest::newRow("15") << 15 << "Mac OS (Unknown version 0xf)";
    QTest::newRow("17") << 17 << "Mac OS (Unknown version 0x11)";
    QTest::newRow("0") << 0 << "Mac OS (Unknown version 0x0)";
  }
  void macintoshVersionText() {
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(macOsVersionText(value), text);
  }

  // The text is built from PRETTY_NAME, with its quotes removed, and the kernel string; either
  // part may be missing. NAME alone is ignored, and with neither part the text says the version is
  // unknown.
  void linuxVersionText_data() {
    QTest::addColumn<QByteArray>("osRelease");
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<QString>("text");
    QTest::newRow("both") << QByteArray("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n")
                          << "6.1.0-18-amd64"
                          << "Linux Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)";
    QTest::newRow("unquoted") << QByteArray("PRETTY_NAME=Plain\n") << ""
                              << "Linux Plain";
    QTest::newRow("kernel only") << QByteArray("NAME=x\n") << "6.1"
                                 << "Linux (kernel 6.1)";
    QTest::newRow("nothing") << QByteArray() << ""
                             << "Linux (Unknown version)";
  }
  void linuxVersionText() {
    QFETCH(QByteArray, osRelease);
    QFETCH(QString, kernel);
    QFETCH(QString, text);
    QCOMPARE(::linuxVersionText(osRelease, kernel), text);
    // The running system's text must start with "Linux ", so this row only passes on a Linux host.
    QVERIFY(systemVersionText().startsWith("Linux "));
  }
};

QTEST_MAIN(ShortcutTest)
#include "shortcut_test.moc"
