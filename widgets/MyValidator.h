#pragma once

#include <QMap>
#include <QObject>

// Combines the validity reports of several sources into one verdict, emitted as
// changed(bool) and usually wired to a button's setEnabled(bool).
//
// A level source reports valid or not any number of times through a bool signal;
// a one-shot source marks itself valid once through a signal without argument; a
// reset source makes everything invalid again. Sources are keyed by address and
// their destruction is not watched: they live as long as the validator here.
class MyValidator : public QObject {
  Q_OBJECT

 public:
  // Any other value adds nothing (hence the fixed underlying type).
  enum SourceKind : int { BoolSignal = 0, OneShotValid = 1, OneShotInvalid = 2 };

  explicit MyValidator(QObject *parent = nullptr);

  // `signal` as SIGNAL() writes it. Adding emits nothing; `initial` is the level
  // of a BoolSignal source until it first reports.
  void add(QObject *source, const char *signal, SourceKind kind, bool initial);

  // Emits the current verdict, even when it did not change.
  void evaluate();

  static bool allTrue(const QMap<QObject *, bool> &map);

 signals:
  void changed(bool valid);
  void allValid();
  void oneInvalid();

 public slots:
  void catchOneShotInvalid();
  void catchOneShotValid();
  void catchBool(bool val);
  void catchChanged(bool val);

 private:
  QMap<QObject *, bool> levels;
  QMap<QObject *, bool> oneShots;
};
