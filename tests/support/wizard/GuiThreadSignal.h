// Waits for a signal that the device manager's command thread emits.
#pragma once

#include <QObject>
#include <QTest>

// QSignalSpy records in its slot, on the emitting thread, while its wait()
// reads the record on the GUI thread: a race for a signal of the command thread.
// This one takes the signal through the GUI thread's event queue and counts it
// there, on the thread that waits.
class GuiThreadSignal : public QObject {
 public:
  template <typename Sender, typename Signal>
  GuiThreadSignal(const Sender *sender, Signal signal) {
    connect(sender, signal, this, [this] { ++seen; }, Qt::QueuedConnection);
  }

  // True once the signal has come since this object was made, within the time.
  bool wait(int timeoutMs) {
    return QTest::qWaitFor([this] { return seen > 0; }, timeoutMs);
  }

 private:
  int seen = 0;
};
