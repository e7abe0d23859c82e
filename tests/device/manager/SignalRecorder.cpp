/*
 * Records the source object's own signals by connecting each one to a made-up slot index on the
 * recorder and catching the calls in qt_metacall, which turns the raw argument pointers into
 * QVariants. attach() builds the list that maps each slot index to a signal's method index.
 * qt_metacall uses that list to name the signal, stores a RecordedSignal and then calls onSignal.
 * The queries scan the stored list in arrival order, and waitFor spins the event loop so that
 * queued emissions from other threads get delivered.
 */
#include "SignalRecorder.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QMetaType>
#include <QTest>

QString RecordedSignal::text() const {
  QStringList parts;
  for (const QVariant &v : args) {
    // Bools print as true/false and byte arrays as hex; everything else uses QVariant's own string
    // form, so an int argument 514 gives "fatalError(514)".
    if (v.metaType().id() == QMetaType::Bool)
      parts << (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    else if (v.metaType().id() == QMetaType::QByteArray)
      parts << QString::fromLatin1(v.toByteArray().toHex());
    else
      parts << v.toString();
  }
  return QString::fromLatin1(name) + QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')');
}

SignalRecorder::SignalRecorder(QObject *source_) : source(source_) { attach(); }

void SignalRecorder::attach() {
  signalIndexes.clear();
  const QMetaObject *mo = source->metaObject();
  // Only the class's own signals: QThread's started() and finished() come with
  // every command and say nothing about its outcome.
  for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
    const QMetaMethod m = mo->method(i);
    if (m.methodType() != QMetaMethod::Signal || (m.attributes() & QMetaMethod::Cloned)) continue;
    // The recorder has no meta-object of its own, so indexes past QObject's methods name no real
    // slot. The n-th recorded signal is connected to the n-th index past them, and qt_metacall
    // maps it back through signalIndexes.
    const int slot = QObject::staticMetaObject.methodCount() + static_cast<int>(signalIndexes.size());
    // Automatic connection: a signal emitted on the command thread arrives as a
    // queued call, the way every page receives it.
    QMetaObject::connect(source, i, this, slot, Qt::AutoConnection, nullptr);
    signalIndexes << i;
  }
}

int SignalRecorder::qt_metacall(QMetaObject::Call call, int id, void **argv) {
  // The base call handles QObject's own methods and shifts id down by their count, which leaves
  // the 0-based position in signalIndexes.
  id = QObject::qt_metacall(call, id, argv);
  if (id < 0 || call != QMetaObject::InvokeMetaMethod) return id;
  if (id < signalIndexes.size()) {
    const QMetaMethod m = source->metaObject()->method(signalIndexes.at(id));
    RecordedSignal s;
    s.name = m.name();
    for (int p = 0; p < m.parameterCount(); ++p) {
      const QMetaType t = m.parameterMetaType(p);
      // argv[0] is the return slot, so parameter p sits at argv[p + 1]; a pointer is stored as its
      // address value.
      if (t.flags() & QMetaType::IsPointer)
        s.args << QVariant::fromValue<quintptr>(*reinterpret_cast<quintptr *>(argv[p + 1]));
      else
        s.args << QVariant(t, argv[p + 1]);
    }
    events << s;
    if (onSignal) onSignal(s);
  }
  return -1;
}

QStringList SignalRecorder::texts(const QList<QByteArray> &ignore) const {
  QStringList out;
  for (const RecordedSignal &s : events)
    if (!ignore.contains(s.name)) out << s.text();
  return out;
}

QStringList SignalRecorder::only(const QList<QByteArray> &names) const {
  QStringList out;
  for (const RecordedSignal &s : events)
    if (names.contains(s.name)) out << s.text();
  return out;
}

int SignalRecorder::count(const QByteArray &name) const {
  int n = 0;
  for (const RecordedSignal &s : events)
    if (s.name == name) ++n;
  return n;
}

QVariantList SignalRecorder::args(const QByteArray &name, int n) const {
  for (const RecordedSignal &s : events)
    if (s.name == name && n-- == 0) return s.args;
  return {};
}

bool SignalRecorder::waitFor(const QByteArray &name, int n, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (count(name) < n && t.elapsed() < timeoutMs) QTest::qWait(5);
  return count(name) >= n;
}
