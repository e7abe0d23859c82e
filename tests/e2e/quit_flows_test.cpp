// Closing the wizard the way the program ends: the window's quitApp() wired to
// the application's quit() as start-up wires it, and the application's own event
// loop run until it returns. Every close must end that loop with 0 within the
// close budget, after exactly one statistics upload once the device is known and
// none before.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DeviceConnectionPage.h"
#include "DeviceManager.h"
#include "FirmwareUpdater.h"
#include "Installation.h"
#include "QuitRun.h"
#include "SimRequests.h"
#include "WizardRig.h"
#include "netcom_records.h"

using namespace e2e;

namespace {

const QString kHome = QStringLiteral("Tavenor-Home");
const QString kKey = QStringLiteral("correct horse battery");

void networksAround(WizardRig &rig) {
  rig.device().edit([](rozir_sim::Script &s) {
    s.aps = {accessPoint(kHome.toUtf8(), kWpa2, 70), accessPoint("Neighbours", kWpa2, 40)};
  });
}

// Through the welcome page into the firmware transfer: until its first chunk
// has gone in, or with `stallChunk` until the device sits on that chunk.
bool intoTransfer(WizardRig &rig, Installation &in, int stallChunk = 0) {
  if (!in.throughWelcome()) return false;
  FirmwareUpdater *updater = rig.wizard().connection()->firmwareUpdater();
  if (stallChunk > 0)
    return in.waitOn([&] { return updater->isTransferring() && rig.device().observed().fwChunks == stallChunk; },
                     "transfer stalled");
  return in.waitOn([&] { return updater->isTransferring() && updater->progressBar()->value() > 0; },
                   "transfer under way");
}

// Answers the keep-alive ping only after `delayMs`, from threads of its own, so the
// device's link goes on meanwhile. Its state outlives it in the device's handler:
// once it is gone, pings are answered at once.
class SlowPong {
 public:
  SlowPong(rozir_sim::SimRozir &sim, int delayMs) {
    std::shared_ptr<State> st = state;
    sim.on(NETCOM_REC_PING, [st, delayMs](rozir_sim::SimRozir &d, const rozir_sim::Record &) {
      std::lock_guard<std::mutex> lock(st->mu);
      ++st->pings;
      if (st->closing) {
        uint8_t pong[8];
        d.sendRecord(pong, netcom_rec_build_pong(pong, sizeof pong));
        ++st->pongs;
        return;
      }
      // Joined by the destructor, before which the state cannot go.
      State *raw = st.get();
      st->threads.emplace_back([raw, &d, delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        uint8_t pong[8];
        d.sendRecord(pong, netcom_rec_build_pong(pong, sizeof pong));
        ++raw->pongs;
      });
    });
  }
  ~SlowPong() {
    std::vector<std::thread> running;
    {
      std::lock_guard<std::mutex> lock(state->mu);
      state->closing = true;
      running.swap(state->threads);
    }
    for (std::thread &t : running) t.join();
  }
  bool pingInFlight() const { return state->pings.load() > state->pongs.load(); }

 private:
  struct State {
    std::atomic<int> pings{0}, pongs{0};
    std::mutex mu;
    bool closing = false;
    std::vector<std::thread> threads;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
};

}  // namespace

class QuitFlowsTest : public QObject {
  Q_OBJECT

 private slots:
  // The window's close button on each page, and Finish on the last one.
  void closeOnEveryPage_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("uploads");
    QTest::newRow("welcome, no device yet") << QStringLiteral("welcome") << 0;
    QTest::newRow("Wi-Fi page") << QStringLiteral("wifi") << 1;
    QTest::newRow("during the join") << QStringLiteral("join") << 1;
    QTest::newRow("end page") << QStringLiteral("end") << 1;
    QTest::newRow("Finish") << QStringLiteral("finish") << 1;
  }

  void closeOnEveryPage() {
    QFETCH(QString, where);
    QFETCH(int, uploads);
    WizardRig rig;
    networksAround(rig);
    WizardRig::cloud().setReply("/api/associateifipmatch", testcloud::Reply::error(33));
    rig.answer(ui(UiText::relayDetected), QMessageBox::Ok);
    Installation in(rig);
    std::function<void()> close = [&] { rig.wizard().close(); };
    if (where == QLatin1String("welcome")) {
      rig.start();
      QVERIFY2(in.waitOn([&] { return Installation::nextEnabled(rig.wizard().welcome()); }, "welcome page ready"),
               qPrintable(in.failure));
    } else {
      QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
      QVERIFY2(in.scanShows(kHome), qPrintable(in.failure));
    }
    if (where == QLatin1String("join")) {
      close = [&] {
        in.join(kHome, kKey);
        rig.wizard().close();
      };
    } else if (where == QLatin1String("end") || where == QLatin1String("finish")) {
      QVERIFY2(in.join(kHome, kKey), qPrintable(in.failure));
      QVERIFY2(in.associateInDialog(QStringLiteral("owner@example.invalid"), QStringLiteral("pa55word")),
               qPrintable(in.failure));
      QVERIFY2(in.waitOn([&] { return rig.wizard().end()->step() == MyEndPage::Final; }, "final screen"),
               qPrintable(in.failure));
      if (where == QLatin1String("finish")) close = [&] { in.finish(false); };
    }

    const Ending e = closeAndRun(rig, close);
    const QString wrong = endedWell(e, rig, uploads);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  }

  // The upload is slow to be answered, and a call of a page's own is answered
  // first (the device connection goes on under the quit and checks the grant):
  // that answer must not end the wait, which ends on the upload's own.
  void aPagesCallDoesNotEndTheUploadsWait() {
    constexpr int kAnswerMs = 1500;
    WizardRig rig;
    networksAround(rig);
    Installation in(rig);
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QVERIFY2(in.scanShows(kHome), qPrintable(in.failure));
    testcloud::Reply slow = testcloud::Reply::ok();
    slow.delayMs = kAnswerMs;
    WizardRig::cloud().queueReply("/api/storestats", slow);
    ApiManager *api = rig.wizard().apiManager();
    const Ending e = closeAndRun(rig, [&] {
      rig.wizard().close();
      QTimer::singleShot(200, &rig.wizard(), [api] { api->ping(); });
    });
    const QString wrong = endedWell(e, rig, 1);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY2(e.ms >= kAnswerMs - 100, qPrintable(QStringLiteral("ended %1 ms after the close").arg(e.ms)));
  }

  // Closed while the image goes in: the transfer ends first, then the program.
  void closeDuringAWorkingTransfer() {
    WizardRig rig;
    networksAround(rig);
    offerFirmwareWithReboot(rig, 96 * 1024);
    Installation in(rig);
    QVERIFY2(intoTransfer(rig, in), qPrintable(in.failure));

    const Ending e = closeAndRun(rig, [&] { rig.wizard().close(); });
    const rozir_sim::Observed seen = rig.device().observed();
    QVERIFY(seen.fwComplete);
    // A progressing transfer may hold the quit for as long as it runs.
    const QString wrong = endedWell(e, rig, 1, 60000);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  }

  // Closed while the device makes room for the image, before it answers the
  // transfer's start, which it does only while the upload is out: nothing of the
  // image was in the device at the close, so nothing goes in now, and the
  // program ends as on any other page.
  void closeWhileTheDeviceMakesRoomForTheImage() {
    WizardRig rig;
    networksAround(rig);
    offerFirmwareWithReboot(rig, 96 * 1024);
    rig.device().edit([](rozir_sim::Script &s) { s.fwStartAnswers = false; });
    testcloud::Reply slow = testcloud::Reply::ok();
    slow.delayMs = 1000;
    WizardRig::cloud().setReply("/api/storestats", slow);
    Installation in(rig);
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QVERIFY2(in.waitOn([&] { return requestCount(rig.device().sim(), NETCOM_REC_FW_UPDATE_START) == 1; }, "start sent"),
             qPrintable(in.failure));

    const Ending e = closeAndRun(rig, [&] {
      rig.wizard().close();
      QTimer::singleShot(300, &rig.wizard(), [&rig] { rozir_sim::sendFwStatus(rig.device().sim(), 0); });
    });
    const QString wrong = endedWell(e, rig, 1);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // What the device took, through any reboot.
    QCOMPARE(rig.device().observed().fwChunks, 0);
    QVERIFY2(rig.boxTexts().isEmpty(), qPrintable(rig.boxTexts().join(QStringLiteral(" | "))));
  }

  // Closed while the device sits on a chunk it took but never answers: the quit
  // waits only as long as a transfer may go without progress.
  void closeDuringAStalledTransfer() {
    WizardRig rig;
    networksAround(rig);
    offerFirmwareWithReboot(rig, 96 * 1024);
    rig.device().edit([](rozir_sim::Script &s) { s.fwStallAtChunk = 5; });
    Installation in(rig);
    QVERIFY2(intoTransfer(rig, in, 5), qPrintable(in.failure));

    const Ending e = closeAndRun(rig, [&] { rig.wizard().close(); });
    QVERIFY(!rig.device().observed().fwComplete);
    const QString wrong = endedWell(e, rig, 1, FirmwareUpdater::stallLimitMs + kCloseBudgetMs);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY2(rig.boxTexts().isEmpty(), qPrintable(rig.boxTexts().join(QStringLiteral(" | "))));
  }

  // Closed while a page goes on with the device, the upload answered only
  // after 3 s: nothing goes on behind the quit. No page is entered, no box
  // opens, no device command but the quit's own is sent, and no cloud call
  // but the upload.
  void closeWhileAPageGoesOn_data() {
    QTest::addColumn<QString>("moment");
    QTest::newRow("the device saves the Wi-Fi settings") << QStringLiteral("save");
    QTest::newRow("the device writes the location data") << QStringLiteral("location");
  }

  void closeWhileAPageGoesOn() {
    QFETCH(QString, moment);
    WizardRig rig;
    networksAround(rig);
    rig.answer(ui(UiText::relayDetected), QMessageBox::Ok);
    testcloud::Reply slow = testcloud::Reply::ok();
    slow.delayMs = 3000;
    WizardRig::cloud().setReply("/api/storestats", slow);
    Installation in(rig);
    InstallerWizard &w = rig.wizard();
    const bool save = moment == QLatin1String("save");

    WizardPage *closedOn = nullptr;
    qsizetype boxesAtClose = -1, callsAtClose = -1;
    size_t recordsAtClose = 0;
    // Posted from the handler of the result that makes the page go on, which
    // runs before the page's own: the close lands once the page has started
    // its next command, before that command's answer.
    auto closeNext = [&] {
      if (closedOn) return;
      closedOn = w.currentPage();
      QMetaObject::invokeMethod(
          &w,
          [&] {
            boxesAtClose = rig.boxes().size();
            callsAtClose = rig.cloudPaths().size();
            recordsAtClose = rig.device().sim().requests().size();
            w.close();
          },
          Qt::QueuedConnection);
    };
    QObject guard;
    std::function<void()> act;
    if (save) {
      QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
      QVERIFY2(in.scanShows(kHome), qPrintable(in.failure));
      // The test link's release comes last before the save.
      QObject::connect(w.deviceManager(), &DeviceManager::netwDownDone, &guard, [&] {
        if (w.currentPage() == w.wifi()) closeNext();
      });
      act = [&] { in.join(kHome, kKey); };
    } else {
      QObject::connect(w.apiManager(), &ApiManager::completed, &guard, [&] {
        if (w.connection()->step() == DeviceConnectionPage::Locating) closeNext();
      });
      rig.start();
      QVERIFY2(in.waitOn([&] { return Installation::nextEnabled(w.welcome()); }, "welcome page ready"),
               qPrintable(in.failure));
      act = [&] { rig.clickNext(); };
    }

    const Ending e = closeAndRun(rig, act);
    const QString wrong = endedWell(e, rig, 1);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(closedOn, save ? static_cast<WizardPage *>(w.wifi()) : static_cast<WizardPage *>(w.connection()));
    QCOMPARE(w.currentPage(), closedOn);
    QCOMPARE(rig.boxes().size(), boxesAtClose);
    QStringList after = rig.cloudPaths().mid(callsAtClose);
    after.removeAll(QStringLiteral("/oauth2device/token"));
    QCOMPARE(after, QStringList{QStringLiteral("/api/storestats")});
    const std::vector<rozir_sim::Record> records = rig.device().sim().requests();
    for (size_t i = recordsAtClose; i < records.size(); ++i) {
      const uint16_t type = records[i].type;
      QVERIFY2(type != NETCOM_REC_WIFI_INIT && type != NETCOM_REC_WIFI_SCAN_ALL && type != NETCOM_REC_WIFI_JOIN &&
                   type != NETCOM_REC_ITEM_READ,
               qPrintable(QStringLiteral("record 0x%1 after the close").arg(type, 4, 16, QLatin1Char('0'))));
    }
  }

  // Closed during a transfer whose device is then lost: the wait for the
  // transfer ends with it, the quit goes on at once with no restart box, and
  // nothing opens the device again once the program has ended.
  void deviceLostWhileTheQuitWaitsForATransfer() {
    WizardRig rig;
    networksAround(rig);
    offerFirmwareWithReboot(rig, 96 * 1024);
    Installation in(rig);
    QVERIFY2(intoTransfer(rig, in), qPrintable(in.failure));
    int opensAtQuit = -1;
    QObject guard;
    QObject::connect(&rig.wizard(), &TavenorWizard::quitApp, &guard, [&] { opensAtQuit = rig.transportOpens(); });

    const Ending e = closeAndRun(rig, [&] {
      rig.wizard().close();
      rig.unplug();
    });
    QVERIFY(!rig.device().observed().fwComplete);
    // Well inside the transfer's stall limit: nothing waited for it.
    const QString wrong = endedWell(e, rig, 1, FirmwareUpdater::stallLimitMs - 5000);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY2(rig.boxTexts().isEmpty(), qPrintable(rig.boxTexts().join(QStringLiteral(" | "))));
    QCOMPARE(rig.transportOpens(), opensAtQuit);
    QVERIFY(!rig.wizard().deviceManager()->sessionForTesting());
  }

  // Closed while the device is slow to answer a keep-alive ping (at the
  // program's own ping period): the Wi-Fi release still reaches the device
  // before its session ends.
  void closeBehindASlowPing() {
    WizardRig::Options o;
    o.pingIntervalMs = 3000;
    WizardRig rig(o);
    networksAround(rig);
    rig.answer(ui(UiText::relayDetected), QMessageBox::Ok);
    Installation in(rig);
    QVERIFY2(in.throughWelcome(), qPrintable(in.failure));
    QVERIFY2(in.scanShows(kHome), qPrintable(in.failure));
    QVERIFY(rig.device().observed().wifiOn);
    SlowPong slow(rig.device().sim(), 1500);
    QVERIFY2(in.waitOn([&] { return slow.pingInFlight(); }, "a ping in flight", 10000), qPrintable(in.failure));

    const Ending e = closeAndRun(rig, [&] { rig.wizard().close(); });
    QCOMPARE(requestCount(rig.device().sim(), NETCOM_REC_WIFI_RELEASE), 1);
    QVERIFY(!rig.device().observed().wifiOn);
    const QString wrong = endedWell(e, rig, 1);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  }
};

QTEST_MAIN(QuitFlowsTest)
#include "quit_flows_test.moc"
