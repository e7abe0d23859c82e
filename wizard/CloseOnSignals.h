#pragma once

#include <QObject>

class QSocketNotifier;
class TavenorWizard;

// SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, Ctrl+C) taken as a
// close of the window: the quit sequence runs, with its upload and the device's
// release, and the program ends with 0. A signal once the quit is under way
// starts nothing. SIGHUP and SIGINT that the program was started ignoring (by
// nohup, as a background job) stay ignored.
//
// The handler only writes the signal's number into a pipe (async-signal-safe);
// the window is asked on the GUI thread, where the pipe is read. One at a time
// in a process; the dispositions found are restored on destruction.
class CloseOnSignals : public QObject {
 public:
  explicit CloseOnSignals(TavenorWizard *wizard);
  ~CloseOnSignals() override;

 private:
  void readSignals();

  TavenorWizard *wizard;
  QSocketNotifier *notifier = nullptr;
  int pipeFds[2] = {-1, -1};
};
