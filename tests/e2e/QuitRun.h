// A close of the wizard run the way the program ends: the window's quitApp()
// wired to the application's quit() as start-up wires it, and the application's
// own event loop run until it returns.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "StartUp.h"
#include "WizardRig.h"

namespace e2e {

// What the quit sequence may take: the wait for the statistics upload (5 s), the
// Wi-Fi release's slot and the disconnection (1 s and 1.8 s) and the link's close
// (2 s), with room for a loaded machine.
constexpr int kCloseBudgetMs = 15000;

struct Ending {
  int code = -1;
  qint64 ms = -1;  // from the close request to the return of the event loop
  bool endedByTest = false;
};

// The application's event loop, wired as the program wires it, with `close`
// posted into it; the test ends the loop itself only when the wizard has not
// after `limitMs`.
inline Ending closeAndRun(WizardRig &rig, const std::function<void()> &close, int limitMs = 60000) {
  auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
  connectQuitApp(&rig.wizard(), app);
  Ending e;
  QElapsedTimer clock;
  clock.start();
  QTimer::singleShot(0, app, [&] {
    clock.restart();
    close();
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, app, [&] {
    e.endedByTest = true;
    QCoreApplication::exit(3);
  });
  limit.start(limitMs);
  e.code = QApplication::exec();
  e.ms = clock.elapsed();
  return e;
}

// Empty when the program ended as it must, else what went wrong.
inline QString endedWell(const Ending &e, WizardRig &rig, int uploads, int budgetMs = kCloseBudgetMs) {
  const int sent = int(rig.cloudPaths().count(QStringLiteral("/api/storestats")));
  QStringList wrong;
  if (e.endedByTest) wrong << QStringLiteral("the event loop did not end by itself");
  if (e.code != 0 && !e.endedByTest) wrong << QStringLiteral("exit code %1").arg(e.code);
  if (e.ms >= budgetMs) wrong << QStringLiteral("took %1 ms").arg(e.ms);
  if (rig.wizard().isVisible()) wrong << QStringLiteral("the window is still open");
  if (sent != uploads) wrong << QStringLiteral("%1 statistics uploads, not %2").arg(sent).arg(uploads);
  if (rig.wizard().deviceManager()->sessionForTesting()) wrong << QStringLiteral("the device session is still open");
  return wrong.join(QStringLiteral("; "));
}

}  // namespace e2e
