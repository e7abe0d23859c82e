/*
 * Keeps one bool per level source and per one-shot source, keyed by the sender, and recomputes the
 * verdict after each report: valid only when every recorded value is true. Each changed also
 * becomes allValid or oneInvalid through catchChanged.
 */
#include "MyValidator.h"

MyValidator::MyValidator(QObject *parent) : QObject(parent) {
  connect(this, &MyValidator::changed, this, &MyValidator::catchChanged);
}

void MyValidator::add(QObject *source, const char *signal, SourceKind kind, bool initial) {
  switch (kind) {
    case BoolSignal:
      levels[source] = initial;
      connect(source, signal, this, SLOT(catchBool(bool)));
      break;
    case OneShotValid:
      oneShots[source] = false;
      connect(source, signal, this, SLOT(catchOneShotValid()));
      break;
    case OneShotInvalid:
      connect(source, signal, this, SLOT(catchOneShotInvalid()));
      break;
    default:
      break;
  }
}

// An empty map counts as all true, so a validator with no sources of a kind judges that kind
// valid.
bool MyValidator::allTrue(const QMap<QObject *, bool> &map) {
  for (bool v : map)
    if (!v) return false;
  return true;
}

void MyValidator::evaluate() {
  if (!allTrue(levels)) {
    emit changed(false);
    return;
  }
  emit changed(allTrue(oneShots));
}

void MyValidator::catchBool(bool val) {
  // A direct call has no source to record the level for.
  QObject *source = sender();
  if (!source) return;
  levels[source] = val;
  evaluate();
}

void MyValidator::catchOneShotValid() {
  QObject *source = sender();
  if (!source) return;
  oneShots[source] = true;
  evaluate();
}

void MyValidator::catchOneShotInvalid() {
  // After a reset, each level source stays invalid until it reports true again, and each one-shot
  // source until it fires again.
  for (bool &v : oneShots) v = false;
  for (bool &v : levels) v = false;
  emit changed(false);
}

void MyValidator::catchChanged(bool val) {
  if (val)
    emit allValid();
  else
    emit oneInvalid();
}
