// The validator's verdict over level, one-shot and reset sources.
#include <QSignalSpy>
#include <QTest>

#include "MyValidator.h"

namespace {

// A source with the three kinds of signal a validator listens to.
class Source : public QObject {
  Q_OBJECT
 signals:
  void level(bool valid);
  void fired();
};

QList<bool> verdicts(const QSignalSpy &spy) {
  QList<bool> out;
  for (const auto &args : spy) out << args.at(0).toBool();
  return out;
}

}  // namespace

class ValidatorTest : public QObject {
  Q_OBJECT

 private slots:
  void verdictOverLevelsAndOneShots() {
    MyValidator v;
    Source a, b, shot;
    QSignalSpy changed(&v, &MyValidator::changed);
    QSignalSpy allValid(&v, &MyValidator::allValid);
    QSignalSpy oneInvalid(&v, &MyValidator::oneInvalid);

    // No source at all: valid.
    v.evaluate();
    QCOMPARE(verdicts(changed), QList<bool>{true});

    v.add(&a, SIGNAL(level(bool)), MyValidator::BoolSignal, true);
    v.add(&b, SIGNAL(level(bool)), MyValidator::BoolSignal, false);
    v.add(&shot, SIGNAL(fired()), MyValidator::OneShotValid, true);  // initial unused: not fired yet
    QCOMPARE(changed.count(), 1);                                    // adding emits nothing

    emit b.level(true);   // levels all true, the one-shot has not fired
    emit shot.fired();    // now all valid
    emit a.level(false);  // one level false beats a fired one-shot
    emit a.level(true);
    v.evaluate();  // emitted again although nothing changed
    QCOMPARE(verdicts(changed), (QList<bool>{true, false, true, false, true, true}));
    // Every verdict is followed by exactly one of the two summary signals.
    QCOMPARE(allValid.count(), 4);
    QCOMPARE(oneInvalid.count(), 2);
  }

  void resetNeedsEveryLevelToReportAgain() {
    MyValidator v;
    Source a, shot, reset;
    v.add(&a, SIGNAL(level(bool)), MyValidator::BoolSignal, true);
    v.add(&shot, SIGNAL(fired()), MyValidator::OneShotValid, false);
    v.add(&reset, SIGNAL(fired()), MyValidator::OneShotInvalid, false);
    emit shot.fired();
    QSignalSpy changed(&v, &MyValidator::changed);

    emit reset.fired();
    v.evaluate();        // the reset stays: a level must report first
    emit a.level(true);  // the one-shot was reset too
    emit shot.fired();
    QCOMPARE(verdicts(changed), (QList<bool>{false, false, false, true}));
  }

  void directCallsAndUnknownKindsChangeNothing() {
    MyValidator v;
    Source a, other;
    v.add(&a, SIGNAL(level(bool)), MyValidator::BoolSignal, false);
    v.add(&other, SIGNAL(level(bool)), MyValidator::SourceKind(7), true);  // adds nothing
    QSignalSpy changed(&v, &MyValidator::changed);

    v.catchBool(true);  // no sender: ignored, nothing emitted
    v.catchOneShotValid();
    QCOMPARE(changed.count(), 0);
    emit other.level(true);
    QCOMPARE(changed.count(), 0);
    v.evaluate();
    QCOMPARE(verdicts(changed), QList<bool>{false});
  }
};

QTEST_GUILESS_MAIN(ValidatorTest)
#include "validator_test.moc"
