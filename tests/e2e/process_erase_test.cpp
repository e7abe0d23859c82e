// The program as a process, closed while the device makes room for new
// firmware: the device erases its image area before it answers the transfer's
// start, which may take minutes, and this one never answers. Nothing of the
// image has been written yet, so the close ends the program as on any other
// page: by itself, with code 0, one statistics upload, within the quit
// sequence's own waits.
#include <QTest>

#include "DemoRun.h"

class ProcessEraseTest : public QObject {
  Q_OBJECT

 private slots:
  void closeDuringTheEraseEnds() {
    // 5 s into the wait: well past any answer of the simulated device's, long
    // before the start's own bound.
    const QString wrong = closedAtStageEnds(QStringLiteral("erasing"),
                                            {"--firmware-erase-hangs", "--close-delay", "5000"}, 1, kCloseBudgetMs);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  }
};

QTEST_GUILESS_MAIN(ProcessEraseTest)
#include "process_erase_test.moc"
