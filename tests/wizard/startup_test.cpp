// Start-up: the run mode from the program's path, the single-instance lock,
// which must hold across processes and never be redirected by what another
// user planted at its path, and the allocator setting for large blocks.
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "BoxAnswerer.h"
#include "StartUp.h"
#include "TestWizardSettings.h"
#include "UiTexts.h"

// Sanitizers bring an allocator of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ROZIR_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ROZIR_SANITIZED_ALLOCATOR 1
#endif
#endif

namespace {

// Runs `body` in a child process bounded by an alarm; its exit code, or -1 when
// it did not exit by itself (a hang ends in SIGALRM).
int inChild(const std::function<int()> &body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

mode_t modeOf(const QString &path) {
  struct stat st = {};
  return ::lstat(path.toLocal8Bit().constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

class StartUpTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  QByteArray path(const char *name) const { return (dir.path() + QLatin1Char('/') + name).toLocal8Bit(); }

 private slots:
  void languageFromTheLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("language");
    QTest::newRow("de_AT") << "de_AT" << int(UiLanguageGerman);
    QTest::newRow("fr_FR") << "fr_FR" << int(UiLanguageFrench);
    QTest::newRow("tr_TR") << "tr_TR" << int(UiLanguageTurkish);
    QTest::newRow("en_GB") << "en_GB" << int(UiLanguageEnglish);
    QTest::newRow("pt_BR") << "pt_BR" << int(UiLanguageEnglish);
    QTest::newRow("C") << "C" << int(UiLanguageEnglish);
  }
  void languageFromTheLocale() {
    QFETCH(QString, locale);
    QFETCH(int, language);
    QCOMPARE(uiLanguageForLocale(locale), language);
  }

  // A large block freed must not decide where the next ones go: after a freed
  // 1 MB block, a 600 kB one still gets pages of its own.
  void largeBlocksStayReturnable() {
#if !defined(__GLIBC__) || defined(ROZIR_SANITIZED_ALLOCATOR)
    QTest::qSkip("the C library's own allocator only", __FILE__, __LINE__);
#else
    keepLargeBlocksReturnable();
    // Volatile, so that the compiler keeps the blocks it could prove unused.
    void *volatile first = std::malloc(1 << 20);
    QVERIFY(first);
    std::memset(first, 1, 1 << 20);
    std::free(first);
    const size_t before = mallinfo2().hblks;
    void *volatile second = std::malloc(600 * 1024);
    QVERIFY(second);
    QCOMPARE(mallinfo2().hblks, before + 1);
    std::free(second);
    QCOMPARE(mallinfo2().hblks, before);
#endif
  }

  void runModeFromTheMarker_data() {
    const QString marker = QString::fromLatin1(TestWizardSettings::mfgModeMarker);
    QTest::addColumn<QString>("path");
    QTest::addColumn<RunMode>("mode");
    QTest::newRow("folder") << "/opt/" + marker + "/bin/rozir-wizard" << ManufacturingMode;
    QTest::newRow("program name") << "/usr/bin/rozir-wizard-" + marker << ManufacturingMode;
    QTest::newRow("other case") << "/opt/" + marker.toUpper() + "/rozir-wizard" << InstallerMode;
    QTest::newRow("part only") << "/opt/" + marker.left(14) + "/rozir-wizard" << InstallerMode;
    QTest::newRow("none") << "/usr/bin/rozir-wizard" << InstallerMode;
  }
  void runModeFromTheMarker() {
    QFETCH(QString, path);
    QFETCH(RunMode, mode);
    QCOMPARE(runModeForPath(path), mode);
  }

  void lockIsEmptyAndOpenToEveryUser() {
    const QByteArray lock = path("mode.lock");
    const mode_t old = umask(0077);
    const int fd = takeInstanceLock(lock.constData());
    umask(old);
    QVERIFY(fd >= 0);
    QCOMPARE(modeOf(lock), mode_t(0666));
    QCOMPARE(QFile(lock).size(), 0);
    QVERIFY(fcntl(fd, F_GETFD) & FD_CLOEXEC);  // a program started by the wizard holds nothing
    ::close(fd);
  }

  void oneHolderAtATime() {
    const QByteArray lock = path("holder.lock");
    int toChild[2], fromChild[2];
    QVERIFY(pipe(toChild) == 0 && pipe(fromChild) == 0);
    const pid_t pid = fork();
    if (pid == 0) {
      // The first wizard: takes the lock, reports, and runs until told to end.
      ::close(toChild[1]);
      const char ok = takeInstanceLock(lock.constData()) >= 0 ? 'y' : 'n';
      (void)!write(fromChild[1], &ok, 1);
      char c;
      (void)!read(toChild[0], &c, 1);
      _exit(0);
    }
    QVERIFY(pid > 0);
    char ok = 0;
    QCOMPARE(read(fromChild[0], &ok, 1), ssize_t(1));
    QCOMPARE(ok, 'y');

    // A second start while it runs is refused.
    QCOMPARE(takeInstanceLock(lock.constData()), -1);
    QCOMPARE(inChild([&] { return takeInstanceLock(lock.constData()) >= 0 ? 1 : 0; }), 0);

    // Once it ends, the lock dies with it and the same file is taken again.
    ::close(toChild[1]);
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    const int fd = takeInstanceLock(lock.constData());
    QVERIFY(fd >= 0);
    ::close(fd);
    for (int p : {toChild[0], fromChild[0], fromChild[1]}) ::close(p);
  }

  void plantedFilesRedirectNothing() {
    // A link to someone's file: refused, the file keeps its mode and content.
    const QByteArray target = path("victim");
    {
      QFile f(target);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("keep");
    }
    QVERIFY(::chmod(target.constData(), 0600) == 0);
    const QByteArray link = path("link.lock");
    QVERIFY(::symlink(target.constData(), link.constData()) == 0);
    QCOMPARE(takeInstanceLock(link.constData()), -1);
    QCOMPARE(modeOf(target), mode_t(0600));
    {
      QFile f(target);
      QVERIFY(f.open(QIODevice::ReadOnly));
      QCOMPARE(f.readAll(), QByteArray("keep"));
    }

    // A dangling link does not create its target.
    const QByteArray dangling = path("dangling.lock");
    QVERIFY(::symlink(path("created-by-link").constData(), dangling.constData()) == 0);
    QCOMPARE(takeInstanceLock(dangling.constData()), -1);
    QVERIFY(!QFile::exists(path("created-by-link")));

    // Not a regular file: a FIFO (which must not block the start) or a folder.
    const QByteArray fifo = path("fifo.lock");
    QVERIFY(::mkfifo(fifo.constData(), 0666) == 0);
    QCOMPARE(inChild([&] { return takeInstanceLock(fifo.constData()) >= 0 ? 1 : 0; }), 0);
    QVERIFY(QDir(dir.path()).mkdir("folder.lock"));
    QCOMPARE(takeInstanceLock(path("folder.lock").constData()), -1);
  }

  void fileLeftByAnotherUserIsReused() {
    if (geteuid() != 0) {
      QTest::qSkip("needs root to leave a file owned by another user", __FILE__, __LINE__);
      return;
    }
    // A sticky folder open to all, as /tmp is, in a folder the other user can pass.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0711) == 0);
    const QByteArray sticky = path("tmp");
    QVERIFY(::mkdir(sticky.constData(), 01777) == 0);
    QVERIFY(::chmod(sticky.constData(), 01777) == 0);
    const QByteArray lock = sticky + "/left.lock";
    const int made = ::open(lock.constData(), O_WRONLY | O_CREAT, 0666);
    QVERIFY(made >= 0);
    QVERIFY(::fchmod(made, 0666) == 0 && ::fchown(made, 4242, 4242) == 0);
    ::close(made);
    // Taken by a user who is neither the file's nor the folder's owner.
    const int taken = inChild([&] {
      if (setgid(4343) != 0 || setuid(4343) != 0) return 2;
      return takeInstanceLock(lock.constData()) >= 0 ? 0 : 1;
    });
    QCOMPARE(taken, 0);
  }

  void refusedLockShowsTheBox() {
    BoxAnswerer boxes;
    const QByteArray link = path("box.lock");
    QVERIFY(::symlink("/nonexistent", link.constData()) == 0);
    TestWizardSettings::setInstanceLockPath(QString::fromLocal8Bit(link));
    QVERIFY(!acquireInstanceLock());
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.boxes()[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.boxes()[0].title, QString::fromUtf8(UiText::setupWizardTitle));
    QCOMPARE(boxes.boxes()[0].text, QString::fromUtf8(UiText::alreadyRunning));

    TestWizardSettings::setInstanceLockPath(QString::fromLocal8Bit(path("free.lock")));
    QVERIFY(acquireInstanceLock());
    QCOMPARE(boxes.count(), 1);
  }
};

QTEST_MAIN(StartUpTest)
#include "startup_test.moc"
