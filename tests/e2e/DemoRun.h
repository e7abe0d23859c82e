// The program without hardware run as a process by a test: offscreen, in
// English, with a home of its own, its output gathered as it comes.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <signal.h>

#include "BuildPath.h"

// The quit sequence's own bounds: the wait for the statistics upload, then the
// wait for a running device command.
constexpr int kStatsWaitMs = 5000;
constexpr int kDeviceWaitMs = 1800;
// What the end of a process adds (threads joined, the local cloud stopped),
// generous for a loaded machine.
constexpr int kProcessEndMs = 4000;
constexpr int kCloseBudgetMs = kStatsWaitMs + kDeviceWaitMs + kProcessEndMs;
// How long a drive (--drive-to) to a stage may take.
constexpr int kDriveMs = 90000;
// The statistics upload, as the program prints its cloud requests (--verbose).
inline const QByteArray kUpload = "POST /api/storestats ";

class DemoRun {
 public:
  // `lockPath`: the single-instance lock of another run (default: one of its own);
  // `program` the demo or a copy of it; `unset` variables taken out of its
  // environment last (QT_QPA_PLATFORM among them for a run without a display);
  // `display` an X display to show on instead of offscreen.
  explicit DemoRun(const QStringList &args, const QString &lockPath = QString(),
                   const QString &program = QString::fromStdString(besideProgram(ROZIR_DEMO)),
                   const QStringList &unset = {}, const QString &display = QString())
      : lock(lockPath.isEmpty() ? home.filePath(QStringLiteral("wizard.lock")) : lockPath) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display.isEmpty()) {
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
      env.insert(QStringLiteral("DISPLAY"), display);
    }
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    // Qt lets its first entry override LANG.
    env.remove(QStringLiteral("LANGUAGE"));
    env.insert(QStringLiteral("HOME"), home.path());
    for (const QString &name : unset) env.remove(name);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // As from a terminal, whatever started the test (a background job ignores
    // SIGINT): the closing signals reach the program.
    p.setChildProcessModifier([] {
      sigset_t closing;
      sigemptyset(&closing);
      for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        ::signal(sig, SIG_DFL);
        sigaddset(&closing, sig);
      }
      ::sigprocmask(SIG_UNBLOCK, &closing, nullptr);
    });
    p.start(program, QStringList{"--verbose", "--lock-path", lock} + args);
  }
  ~DemoRun() {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(10000);
    }
  }

  // Until `line` was printed (true), or the process ended or the time is up.
  bool waitForLine(const QByteArray &line, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!out.contains(line)) {
      if (p.state() == QProcess::NotRunning || deadline.hasExpired()) {
        out += p.readAll();
        return out.contains(line);
      }
      gather(int(qBound(qint64(1), deadline.remainingTime(), qint64(200))));
    }
    return true;
  }
  // What it printed within `timeoutMs`, added to `out`.
  void gather(int timeoutMs) {
    p.waitForReadyRead(timeoutMs);
    out += p.readAll();
  }
  // Until the process ended by itself.
  bool waitExit(int timeoutMs) {
    const bool ended = p.state() == QProcess::NotRunning || p.waitForFinished(timeoutMs);
    out += p.readAll();
    return ended;
  }
  // Until the process ended by itself, at most `timeoutMs` from now: empty when
  // it did, else a failure message with how long it ran on and its last output.
  QString endWithin(int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    if (waitExit(timeoutMs)) return QString();
    return QStringLiteral("still running %1 ms later:\n%2").arg(waited.elapsed()).arg(QString::fromUtf8(tail()));
  }
  void sendSignal(int sig) { ::kill(pid_t(p.processId()), sig); }
  // How often `what` appears in the output from `from`, up to `to` (the end when -1).
  int count(const QByteArray &what, qsizetype from = 0, qsizetype to = -1) const {
    return int(out.mid(from, to < 0 ? -1 : to - from).count(what));
  }
  qsizetype offsetOf(const QByteArray &line) const { return out.indexOf(line); }
  // It ended by itself with code 0.
  bool endedWell() const { return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0; }
  // The end of the output, for a failure message.
  QByteArray tail() const { return out.right(3000); }

  QTemporaryDir home;
  const QString lock;
  QProcess p;
  QByteArray out;
};

// A new start with the single-instance lock `lockPath` shows its welcome page and
// ends well: empty when it did, else what went wrong.
inline QString newStartRefused(const QString &lockPath) {
  DemoRun next({"--quit-after-welcome"}, lockPath);
  if (!next.waitExit(kDriveMs) || !next.endedWell() || next.count("READY welcome") != 1)
    return QStringLiteral("the new start:\n") + QString::fromUtf8(next.tail());
  return QString();
}

// The program run with `args` until it prints `closeLine`, where it closes its
// own window or presses Finish: from then on only its quit sequence may end it.
// It must exit by itself with code 0 within `budgetMs` of the close, after
// `uploads` statistics uploads and none before the close. Empty when it did, else
// what went wrong. `lockPath`: its single-instance lock (default: one of its own).
inline QString closedRunEnds(const QStringList &args, const QByteArray &closeLine, int uploads, int budgetMs,
                             const QString &lockPath = QString()) {
  DemoRun run(args, lockPath);
  if (!run.waitForLine(closeLine, kDriveMs)) return QStringLiteral("never closed:\n") + QString::fromUtf8(run.tail());
  // The upload that follows the close may already have been read with its line.
  if (run.count(kUpload, 0, run.offsetOf(closeLine)) != 0)
    return QStringLiteral("uploaded before the close:\n") + QString::fromUtf8(run.tail());

  QElapsedTimer sinceClose;
  sinceClose.start();
  const bool exited = run.waitExit(budgetMs);
  const qint64 ms = sinceClose.elapsed();
  const int sent = run.count(kUpload, run.offsetOf(closeLine));
  if (!exited)
    return QStringLiteral("still running %1 ms after the close, %2 statistics uploads so far:\n%3")
        .arg(ms)
        .arg(sent)
        .arg(QString::fromUtf8(run.tail()));
  if (!run.endedWell()) return QStringLiteral("ended badly:\n") + QString::fromUtf8(run.tail());
  if (sent != uploads)
    return QStringLiteral("%1 statistics uploads, %2 expected:\n%3")
        .arg(sent)
        .arg(uploads)
        .arg(QString::fromUtf8(run.tail()));
  qInfo("%s: the process ended %lld ms after the close", closeLine.trimmed().constData(), ms);
  return QString();
}

// The program driven to `stage` (with the options in `extra`), where it closes its
// own window or presses Finish, as closedRunEnds() checks it.
inline QString closedAtStageEnds(const QString &stage, const QStringList &extra, int uploads, int budgetMs) {
  return closedRunEnds(QStringList{"--drive-to", stage} + extra, "CLOSE " + stage.toUtf8() + "\n", uploads, budgetMs);
}
