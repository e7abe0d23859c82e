// Waits for a signal that another thread (the device manager's command thread,
// a worker QThread) emits.
#pragma once

#include <QList>
#include <QObject>
#include <QTest>
#include <QVariant>

#include "QueuedCall.h"

// QSignalSpy records in its slot, on the emitting thread, while its wait()
// reads the record on the GUI thread: a race for a signal of another thread.
// This one takes the signal through the GUI thread's event queue and records
// it there, on the thread that waits; like QSignalSpy, it keeps each emission's
// arguments.
class GuiThreadSignal : public QObject {
 public:
  template <typename Sender, typename Signal>
  GuiThreadSignal(const Sender *sender, Signal signal) {
    // A cross-thread slot: the emitting thread may free the link's slot object
    // when this one goes during an emission (QueuedCall.h).
    connect(sender, signal, this,
            crossThreadSlot([this](const auto &...args) { seen.append(QVariantList{QVariant::fromValue(args)...}); }),
            Qt::QueuedConnection);
  }

  // True once the signal has come since this object was made, within the time.
  bool wait(int timeoutMs) {
    return QTest::qWaitFor([this] { return !seen.isEmpty(); }, timeoutMs);
  }

  int count() const { return int(seen.size()); }
  bool isEmpty() const { return seen.isEmpty(); }
  // The arguments of the first and of the latest emission.
  const QVariantList &first() const { return seen.first(); }
  const QVariantList &last() const { return seen.last(); }

 private:
  QList<QVariantList> seen;
};
