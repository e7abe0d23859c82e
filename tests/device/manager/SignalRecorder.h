// Records every signal of one object, in the order in which its receivers see
// them on the GUI thread, with the arguments as text.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

struct RecordedSignal {
  QByteArray name;       // "wifiProbeStarted"
  QVariantList args;     // pointer arguments as quintptr
  QString text() const;  // "wifiProbeStarted(true)"
};

class SignalRecorder : public QObject {
 public:
  explicit SignalRecorder(QObject *source);

  // Reconnects to every signal of the source, after someone has cut all of its
  // connections.
  void attach();

  const QList<RecordedSignal> &all() const { return events; }
  // Signal texts in order, without the given names.
  QStringList texts(const QList<QByteArray> &ignore = {}) const;
  // Signal texts of only the given names.
  QStringList only(const QList<QByteArray> &names) const;
  int count(const QByteArray &name) const;
  // The arguments of the n-th emission of a signal (0-based); empty when absent.
  QVariantList args(const QByteArray &name, int n = 0) const;
  // Runs the event loop until `name` has been seen `n` times or the time is up.
  bool waitFor(const QByteArray &name, int n = 1, int timeoutMs = 5000);
  void clear() { events.clear(); }

  // Called on the GUI thread for each signal as it is recorded, before the wait
  // returns: lets a test answer a signal (such as a module offer) while the
  // emitting command still holds the argument valid.
  std::function<void(const RecordedSignal &)> onSignal;

  int qt_metacall(QMetaObject::Call call, int id, void **argv) override;

 private:
  QObject *source;
  QList<int> signalIndexes;  // method index of each recorded signal
  QList<RecordedSignal> events;
};
