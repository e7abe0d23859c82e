// The Wi-Fi page over the real device manager and the simulated Rozir, which
// answers at once: scan list, key checks, joins and their errors, the retry
// without power saving, the hidden search, static settings after a failed DHCP
// or check, and what must not happen once the device is gone.
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "AccessPoint.h"
#include "BoxAnswerer.h"
#include "BuildPath.h"
#include "DeviceManager.h"
#include "FastTimings.h"
#include "GuiThreadSignal.h"
#include "IPField.h"
#include "IpFinder.h"
#include "LogManager.h"
#include "ManagerSettled.h"
#include "ModulesManager.h"
#include "NetcomClient.h"
#include "SimRequests.h"
#include "SimulatedCable.h"
#include "StaticIpWidget.h"
#include "UiTexts.h"
#include "WifiPage.h"
#include "netw_fixture.h"
#include "sim_device.h"

// Lets a vector of scanned records be a QTest data column, as in scanList_data and
// nulNamedNetworkJoinsByItsBytes_data.
Q_DECLARE_METATYPE(std::vector<wifi_ap_t>)

namespace {

using rozir_sim::Script;

// The UiText strings are UTF-8 C strings; this turns them into QString for comparison with what
// the widgets show.
QString ui(const char *text) { return QString::fromUtf8(text); }

wifi_ap_t ap(const QByteArray &ssid, uint8_t security, uint8_t signal = 50) {
  return accessPoint(ssid, security, signal);
}

// Joins the four octet texts with dots. A blank field reads "...", which checkFailures uses as the
// expected value for fields left empty.
QString dotted(const IPField *f) {
  QStringList parts;
  for (int i = 0; i < 4; ++i) parts << f->octet(i)->text();
  return parts.join('.');
}

// Puts a dotted address into a field octet by octet (0.0.0.0 included, which
// setValue() would clear).
void put(IPField *f, const QString &address) {
  // parts.value(i) gives an empty string past the end, so a short address leaves the remaining
  // octets empty rather than failing.
  const QStringList parts = address.split(QLatin1Char('.'));
  for (int i = 0; i < 4; ++i) f->octet(i)->setText(parts.value(i));
}

QString dotted(const uint8_t (&a)[4]) { return QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]); }

// Types as a user does, letters outside ASCII included.
void type(QWidget *w, const QString &text) {
  // ASCII characters go through keyClick. Any other character is sent as a key event that carries
  // the text with Qt::Key_unknown, so the edit still inserts it, as "ö" in the WPA non-ASCII row.
  for (const QChar c : text) {
    if (c.unicode() < 0x80)
      QTest::keyClick(w, char(c.unicode()));
    else
      QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// Screenshots go to a directory beside the program, created if needed. The QVERIFY fails the
// running test if the image cannot be saved.
void shot(QWidget &w, const char *name) {
  const QString dir = QString::fromStdString(besideProgram(ROZIR_SCREENS_DIR));
  QDir().mkpath(dir);
  QVERIFY(w.grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
}

// Host-network facts for every reader in the process: a laptop on
// 192.168.1.0/24 whose interface list can be held back, so that a lookup is
// still running when the test wants it to be.
struct HostGate {
  // One mutex guards every field below, since the interface lister runs on whichever thread
  // performs a lookup.
  std::mutex mu;
  std::condition_variable cv;
  bool open = true;
  // Lookups that reached the gate; this counts up before waiting, so a lookup held at a closed
  // gate already counts.
  int entered = 0;
  // Lookups that passed the gate. It equals entered once nothing is held.
  int left = 0;
  bool unreadable = false;  // the computer's configuration cannot be read

  // From now on every interface lookup blocks inside the lister until release().
  void close() {
    std::lock_guard<std::mutex> lock(mu);
    open = false;
  }
  // Releases first so no lookup stays blocked across tests, then zeroes the counters and makes the
  // configuration readable again.
  void reset() {
    release();
    std::lock_guard<std::mutex> lock(mu);
    entered = 0;
    left = 0;
    unreadable = false;
  }
  // Notifies after the lock is dropped, so woken readers can take the mutex at once.
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu);
      open = true;
    }
    cv.notify_all();
  }
  // Tests read this before and after a step to count how many host lookups the step made, e.g.
  // lookups + 1.
  int readers() {
    std::lock_guard<std::mutex> lock(mu);
    return entered;
  }
  // True when every lookup that entered has left. It is used after release() to be sure no lookup
  // is still on its way before the page is inspected.
  bool drained() {
    std::lock_guard<std::mutex> lock(mu);
    return left == entered;
  }
};

// The addresses the finder's probe reports as taken, and every candidate asked.
struct Probe {
  // Guards taken and asked, which are written from whatever thread runs the finder's probe.
  std::mutex mu;
  std::set<uint32_t> taken;
  std::vector<uint32_t> asked;

  // Replaces the taken set and forgets earlier questions. init() calls it with an empty set, so by
  // default no address is taken.
  void set(std::set<uint32_t> t) {
    std::lock_guard<std::mutex> lock(mu);
    taken = std::move(t);
    asked.clear();
  }
  int askedCount() {
    std::lock_guard<std::mutex> lock(mu);
    return int(asked.size());
  }
};

// These are globals because the callbacks installed in initTestCase capture nothing and reach them
// by name. init() resets both before every test.
HostGate hostGate;
Probe probe;

// The page on a device manager attached to a fresh simulated Rozir, with the
// window's reaction to a lost device standing in for the window: every
// connection to the manager is dropped.
struct Bench {
  // Members are built in declaration order: the device and cable slot first, then log, modules,
  // manager and page, and the spies last, once the page exists.
  rozir_sim::RozirDevice dev;
  std::unique_ptr<SimulatedCable> cable;
  LogManager log{QStringLiteral("TavenorWizard"), 1};
  ModulesManager modules{&log};
  DeviceManager dm{&log, &modules};
  BoxAnswerer boxes;
  WifiPage page{&dm, &log};
  // Counts each goToNextPage; waitNext() polls it.
  QSignalSpy next{&page, &WizardPage::goToNextPage};
  QSignalSpy quit{&page, &WizardPage::requestQuit};
  // Counted by the deviceError reaction in standInForTheWindow(); tests expect exactly one after a
  // hang-up.
  int deviceErrors = 0;

  explicit Bench(const std::function<void(Script &)> &script = {}, uint8_t productId = 0x02) {
    rozir_sim::Identity id;
    id.productId = productId;
    dev.setIdentity(id);
    dev.edit([&](Script &s) {
      s.dhcpConfig = {{192, 168, 1, 60}, {255, 255, 255, 0}, {192, 168, 1, 1}, {192, 168, 1, 1}, {0, 0, 0, 0}};
      s.checkStatus = 1;
      if (script) script(s);
    });
    // The cable is made only after identity and script are set, and the manager gets fast timings
    // before attach.
    cable = std::make_unique<SimulatedCable>(dev);
    dm.setTimingsForTesting(fastTimings());
    cable->attach(&dm);
    // Registered before any traffic, so even an error during connect() gets the window's reaction.
    standInForTheWindow();
    page.resize(640, 700);
  }

  // Opens the gate first, so a lookup held by close() can finish before the device and cable are
  // torn down.
  ~Bench() {
    hostGate.release();
    dm.disconnectDevice();
    cable.reset();
  }

  // On deviceError this counts the error and drops every connection from the manager, this handler
  // included. It then restores the manager's internal links, tells the page its links are cut, and
  // registers itself again, so a later error is also counted.
  void standInForTheWindow() {
    QObject::connect(&dm, &DeviceManager::deviceError, &dm, [this] {
      ++deviceErrors;
      QObject::disconnect(&dm, nullptr, nullptr, nullptr);
      dm.reconnectInternalSignals();
      page.linksCut();
      standInForTheWindow();
    });
  }

  // Each step waits up to ten seconds for its signal. The waiter is created before the call, so a
  // signal sent during the call is not missed. withWifi false stops before wifiInit, as
  // refusedScanLeavesNothingConnected needs.
  bool connect(bool withWifi = true) {
    GuiThreadSignal connected(&dm, &DeviceManager::deviceConnected);
    dm.connectDevice();
    if (!connected.wait(10000)) return false;
    GuiThreadSignal ids(&dm, &DeviceManager::deviceGotIDs);
    dm.getDeviceIDs();
    if (!ids.wait(10000)) return false;
    return !withWifi || initWifi();
  }

  bool initWifi() {
    GuiThreadSignal ok(&dm, &DeviceManager::wifiInitOK);
    dm.wifiInit();
    return ok.wait(10000);
  }

  // Entry as the window makes it; true once the scan has ended.
  bool enter() {
    // The scan counts as ended when Search is enabled again, or when the page sits in hidden mode.
    // Returns false after ten seconds otherwise.
    page.show();
    page.enterPage();
    return QTest::qWaitFor([&] { return searchButton()->isEnabled() || hiddenBox()->isChecked(); }, 10000);
  }

  // A missing child aborts the whole run through qFatal instead of handing back null.
  template <typename T>
  T *child(const char *name) {
    T *w = page.findChild<T *>(QLatin1String(name));
    if (!w) qFatal("no child %s", name);
    return w;
  }
  QListWidget *list() { return child<QListWidget>("wifiList"); }
  QLabel *info() { return child<QLabel>("infoLabel"); }
  QLabel *status() { return child<QLabel>("statusLabel"); }
  QPushButton *searchButton() { return child<QPushButton>("searchButton"); }
  QCheckBox *hiddenBox() { return child<QCheckBox>("hiddenCheckBox"); }
  QLineEdit *ssidEdit() { return child<QLineEdit>("ssidEdit"); }
  QPushButton *hiddenSearch() { return child<QPushButton>("hiddenSearchButton"); }
  QLineEdit *keyEdit() { return child<QLineEdit>("keyEdit"); }
  QPushButton *connectButton() { return child<QPushButton>("connectButton"); }
  QPushButton *back() { return child<QPushButton>("backButton"); }
  StaticIpWidget *panel() { return child<StaticIpWidget>("staticIpWidget"); }

  // Row texts in list order, for comparing the list as a whole.
  QStringList names() {
    QStringList out;
    for (int i = 0; i < list()->count(); ++i) out << list()->item(i)->text();
    return out;
  }

  // Returns the first row with that text, or -1. setCurrentRow(-1) then clears the selection.
  int row(const QString &name) {
    for (int i = 0; i < list()->count(); ++i)
      if (list()->item(i)->text() == name) return i;
    return -1;
  }

  // Chooses a listed network and types its key as a user does.
  void choose(const QString &name, const QString &key = QString()) {
    // A name not in the list clears the current row. An empty key types nothing, as for an open
    // network.
    list()->setCurrentRow(row(name));
    if (!key.isEmpty()) type(keyEdit(), key);
  }

  // Searches a hidden network by name, as typed.
  bool searchHidden(const QString &name) {
    // Clicks only when unchecked, since each click toggles hidden mode.
    if (!hiddenBox()->isChecked()) hiddenBox()->click();
    ssidEdit()->clear();
    type(ssidEdit(), name);
    // Returns false without searching when the button is disabled, as for a name over 32 bytes of
    // UTF-8.
    if (!hiddenSearch()->isEnabled()) return false;
    hiddenSearch()->click();
    // The name field coming back enabled is what marks the end of the hidden search.
    return QTest::qWaitFor([&] { return ssidEdit()->isEnabled(); }, 10000);
  }

  // Decodes every join request the simulator received, in order. A record that fails to parse
  // (non-zero result) is skipped.
  std::vector<netcom_rec_join_t> joins() {
    std::vector<netcom_rec_join_t> out;
    for (const rozir_sim::Record &r : dev.sim().requests()) {
      if (r.type != NETCOM_REC_WIFI_JOIN) continue;
      netcom_rec_join_t j;
      if (netcom_rec_parse_wifi_join(&j, r.raw.data()) == 0) out.push_back(j);
    }
    return out;
  }
  // The :: prefix reaches the free requestsOf, which this member of the same name would otherwise
  // hide.
  int requestsOf(uint16_t type) { return int(::requestsOf(dev.sim(), type).size()); }

  // Takes ssid_len bytes from the last join block, so leading NULs and non-UTF-8 bytes survive for
  // comparison.
  QByteArray joinedSsid() {
    const netcom_join_block_t j = dev.observed().lastJoin;
    return QByteArray(reinterpret_cast<const char *>(j.ssid), int(j.params.ssid_len));
  }
  QByteArray joinedKey() {
    const netcom_join_block_t j = dev.observed().lastJoin;
    return QByteArray(reinterpret_cast<const char *>(j.key), int(j.params.key_len));
  }

  // False when the device holds no stored network configuration, or when its first entry is not
  // the size of the struct.
  bool storedConfig(netcom_netw_config_t *out) {
    const std::vector<rozir_sim::Bytes> entries = dev.item(NETCOM_ITEM_NETW_CONFIG);
    if (entries.empty() || entries[0].size() != sizeof *out) return false;
    std::memcpy(out, entries[0].data(), sizeof *out);
    return true;
  }

  bool waitNext() {
    return QTest::qWaitFor([&] { return next.count() > 0; }, 10000);
  }

  // Joins the listed network whose DHCP is scripted to fail: true once the
  // static panel is open with Connect enabled.
  bool toStaticPanel(const QString &name = QStringLiteral("Home")) {
    // "sesame-street" is 13 printable characters, which the key check accepts for a WPA network
    // such as Home (0x84).
    choose(name, QStringLiteral("sesame-street"));
    connectButton()->click();
    return QTest::qWaitFor([&] { return panel()->isVisible() && connectButton()->isEnabled(); }, 10000);
  }
};

}  // namespace

class WifiPageTest : public QObject {
  Q_OBJECT

  NetwFixtureFiles files;

 private slots:
  void initTestCase() {
    // The texts are compared with what the page shows: fill them as start-up does.
    applyLanguage(UiLanguageEnglish);
    // Nothing in this test may probe a real network: the finder asks this.
    IpFinder::setDefaultInUseProbeForTesting([](const uint32_t *, const uint32_t *candidate) {
      std::lock_guard<std::mutex> lock(probe.mu);
      probe.asked.push_back(*candidate);
      return probe.taken.count(*candidate) ? int(NETW_IN_USE) : int(NETW_NOT_IN_USE);
    });
    files.install(laptopRoute(), nullptr, laptopResolv, laptopIfaces());
    netw_host_sources_t sources = netw_host_sources();
    // The computer's interface list comes from this lister. It counts entry, waits while the gate
    // is closed, counts exit, and then fails with -1 if unreadable is set, or else gives the
    // laptop's interfaces.
    sources.list_interfaces = [](std::vector<netw_iface_t> *out) {
      std::unique_lock<std::mutex> lock(hostGate.mu);
      ++hostGate.entered;
      hostGate.cv.wait(lock, [] { return hostGate.open; });
      ++hostGate.left;
      if (hostGate.unreadable) return -1;
      *out = laptopIfaces();
      return 0;
    };
    netw_set_host_sources(sources);
  }

  // Every test starts with an open gate, zero readers, a readable configuration and no address
  // taken.
  void init() {
    hostGate.reset();
    probe.set({});
  }

  // nullptr puts the finder's own probe back.
  void cleanupTestCase() { IpFinder::setDefaultInUseProbeForTesting(nullptr); }

  void scanList_data() {
    QTest::addColumn<std::vector<wifi_ap_t>>("aps");
    QTest::addColumn<int32_t>("scanStatus");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("firstTip");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<bool>("listEnabled");

    // The first "Home" (WPA2 AES) wins over the later open one, and the nameless record is
    // dropped. "home" differs only in case and is kept. The first row's tooltip is therefore the
    // WPA2 AES text.
    QTest::newRow("first record of a name wins, in device order")
        << std::vector<wifi_ap_t>{ap("Home", 0x84), ap("", 0x00), ap("Cafe", 0x00), ap("Home", 0x00), ap("home", 0x22)}
        << 0 << QStringList{"Home", "Cafe", "home"} << ui(UiText::securityWpa2Aes) << QString() << true;
    // Nameless records alone give an empty but enabled list, and the status says no networks are
    // available.
    QTest::newRow("only nameless records") << std::vector<wifi_ap_t>{ap("", 0x84), ap("", 0x00)} << 0 << QStringList{}
                                           << QString() << ui(UiText::noNetworksAvailable) << true;
    // A scan that reports failure at its end keeps the row already received, disables the list and
    // shows the no-networks text.
    QTest::newRow("scan fails at its end") << std::vector<wifi_ap_t>{ap("Home", 0x84)} << -2 << QStringList{"Home"}
                                           << ui(UiText::securityWpa2Aes) << ui(UiText::noNetworksAvailable) << false;
  }

  void scanList() {
    QFETCH(std::vector<wifi_ap_t>, aps);
    QFETCH(int32_t, scanStatus);
    Bench b([&](Script &s) {
      s.aps = aps;
      s.scanStatus = scanStatus;
    });
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    QTEST(b.names(), "names");
    if (b.list()->count()) QTEST(b.list()->item(0)->toolTip(), "firstTip");
    QTEST(b.status()->text(), "statusText");
    QTEST(b.list()->isEnabled(), "listEnabled");
    QVERIFY(b.searchButton()->isEnabled());
    QVERIFY(!b.connectButton()->isEnabled());
    // One full scan on entry, no more.
    QCOMPARE(b.requestsOf(NETCOM_REC_WIFI_SCAN_ALL), 1);
    // The simulated device's MAC address appears in the page's label.
    QVERIFY(b.page.findChild<QLabel *>("macLabel")->text().contains("70:ee:50:00:00:01"));
    if (QByteArray(QTest::currentDataTag()).startsWith("first")) shot(b.page, "01-list");
    if (QByteArray(QTest::currentDataTag()).startsWith("only")) shot(b.page, "01-list-empty");
  }

  void keyChecks_data() {
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("keyShown");
    QTest::addColumn<bool>("connectEnabled");

    // Open networks hide the key field and allow Connect. Unsupported security allows neither.
    QTest::newRow("open") << 0x00 << QString() << false << true;
    QTest::newRow("unsupported security") << 0x41 << QString() << false << false;
    // WEP takes 10 or 26 hex digits, or 5 or 13 printable characters. 6 characters and 11 hex
    // digits are refused.
    QTest::newRow("WEP 10 hex") << 0x21 << "0123456789" << true << true;
    QTest::newRow("WEP 26 hex") << 0x21 << "0123456789abcdefABCDEF0123" << true << true;
    QTest::newRow("WEP 5 printable") << 0x21 << "ab# Z" << true << true;
    QTest::newRow("WEP 13 printable") << 0x22 << "abcdefghij~lm" << true << true;
    QTest::newRow("WEP 6 characters") << 0x21 << "abcdef" << true << false;
    QTest::newRow("WEP 11 hex") << 0x21 << "0123456789a" << true << false;
    // WPA takes 8 to 63 printable characters or 64 hex digits. 7 characters, 64 with a non-hex
    // letter, and non-ASCII text are refused.
    QTest::newRow("WPA 7") << 0x84 << "abcdefg" << true << false;
    QTest::newRow("WPA 8") << 0x84 << "abcdefgh" << true << true;
    QTest::newRow("WPA 63 printable") << 0x44 << QString(63, 'x') << true << true;
    QTest::newRow("WPA 64 hex") << 0x8C << QString(64, 'F') << true << true;
    QTest::newRow("WPA 64 not hex") << 0x84 << QString(63, 'a') + "g" << true << false;
    QTest::newRow("WPA non-ASCII") << 0x84 << QString::fromUtf8("m\xC3\xB6tley-cr\xC3\xBC") << true << false;
  }

  void keyChecks() {
    QFETCH(int, security);
    QFETCH(QString, key);
    Bench b([&](Script &s) { s.aps = {ap("Net", uint8_t(security))}; });
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    b.choose("Net", key);
    QTEST(b.keyEdit()->isVisible(), "keyShown");
    QTEST(b.connectButton()->isEnabled(), "connectEnabled");
    if (QByteArray(QTest::currentDataTag()) == "WPA 8") shot(b.page, "02-key");
  }

  // What reaches the device's join request, and the whole way to the save.
  void joinSendsTheChosenNetwork_data() {
    QTest::addColumn<QByteArray>("ssid");
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("sentKey");

    // Printable WEP keys go to the device as hex. For example, "ab#1Z" becomes 61 62 23 31 5a,
    // i.e. "616223315a". Hex keys are sent exactly as typed.
    QTest::newRow("WEP printable as hex") << QByteArray("Attic") << 0x21 << "ab#1Z" << QByteArray("616223315a");
    QTest::newRow("WEP 13 printable as hex")
        << QByteArray("Attic") << 0x20 << "Hello, World!" << QByteArray("48656c6c6f2c20576f726c6421");
    QTest::newRow("WEP hex as typed") << QByteArray("Attic") << 0x22 << "ABCDEF0123" << QByteArray("ABCDEF0123");
    QTest::newRow("WPA as typed") << QByteArray("Home") << 0x84 << "correct horse" << QByteArray("correct horse");
    // Names that are not valid UTF-8 must be joined and stored by their scanned bytes, not by the
    // text shown.
    QTest::newRow("name not UTF-8") << QByteArray("\xFF\xFEHome\x80") << 0x84 << "12345678" << QByteArray("12345678");
    QTest::newRow("Latin-1 name") << QByteArray("Caf\xE9 Wi-Fi") << 0x84 << "12345678" << QByteArray("12345678");
    QTest::newRow("32-byte name") << QByteArray(32, 'n') << 0x84 << "12345678" << QByteArray("12345678");
  }

  void joinSendsTheChosenNetwork() {
    QFETCH(QByteArray, ssid);
    QFETCH(int, security);
    QFETCH(QString, typed);
    QFETCH(QByteArray, sentKey);
    // A network whose name decodes to the same text stands before the chosen one.
    Bench b([&](Script &s) { s.aps = {ap("\xFF\xFFHome\x80", 0x84), ap(ssid, uint8_t(security)), ap("Other", 0x00)}; });
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    const QString shown = QString::fromUtf8(ssid);
    QCOMPARE(b.names().count(shown), ssid.startsWith("\xFF") ? 2 : 1);
    // The row is chosen by position, because the text alone cannot tell the two look-alike names
    // apart.
    b.list()->setCurrentRow(1);
    QCOMPARE(b.list()->currentItem()->text(), shown);
    type(b.keyEdit(), typed);
    QVERIFY(b.connectButton()->isEnabled());
    b.connectButton()->click();
    if (QByteArray(QTest::currentDataTag()) == "WPA as typed") shot(b.page, "03-connecting");
    QVERIFY(b.waitNext());
    QCOMPARE(b.joinedSsid(), ssid);
    QCOMPARE(b.joinedKey(), sentKey);
    // A successful join opens no message box.
    QCOMPARE(b.boxes.count(), 0);
    netcom_netw_config_t stored;
    QVERIFY(b.storedConfig(&stored));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(stored.ssid), stored.ssid_len), ssid);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(stored.key), stored.key_len), sentKey);
    // A DHCP join stores an all-zero static address.
    QCOMPARE(dotted(stored.static_config.address), QStringLiteral("0.0.0.0"));
    QCOMPARE(b.quit.count(), 0);
  }

  void openNetworkJoinsOnDoubleClick() {
    Bench b([](Script &s) { s.aps = {ap("Secure", 0x84), ap("Lobby", 0x00)}; });
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    // A double click as the window system delivers it: a click, then the second press.
    auto doubleClick = [&](int row) {
      const QPoint at = b.list()->visualItemRect(b.list()->item(row)).center();
      QTest::mouseClick(b.list()->viewport(), Qt::LeftButton, {}, at);
      QTest::mouseDClick(b.list()->viewport(), Qt::LeftButton, {}, at);
    };
    doubleClick(0);
    // After the manager has settled there must still be no join request: the secured row only
    // opened its key field.
    QVERIFY(managerSettled(b.dm));
    QCOMPARE(b.requestsOf(NETCOM_REC_WIFI_JOIN), 0);  // a secured network waits for its key
    QVERIFY(b.keyEdit()->isVisible());
    doubleClick(1);
    QVERIFY(b.waitNext());
    QCOMPARE(b.joinedSsid(), QByteArray("Lobby"));
    QCOMPARE(b.joinedKey(), QByteArray());
    QCOMPARE(b.requestsOf(NETCOM_REC_WIFI_JOIN), 1);
  }

  void joinErrors_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("text");

    const QString advice = ui(UiText::errorOccurredAdvice);
    // Most codes have their own text. 16 depends on the security: WEP gets its own timeout text.
    QTest::newRow("3 signal lost") << 3 << 0x84 << ui(UiText::signalLost);
    QTest::newRow("8 wrong password") << 8 << 0x84 << ui(UiText::wrongPassword);
    QTest::newRow("8 wrong WEP password") << 8 << 0x21 << ui(UiText::wrongPassword);
    // Code 13 and unknown codes give prefix, number and advice, e.g. 42 gives the unknown prefix,
    // "42", then the advice.
    QTest::newRow("13 internal") << 13 << 0x84 << ui(UiText::internalErrorPrefix) + "13" + advice;
    QTest::newRow("14 too weak") << 14 << 0x84 << ui(UiText::signalTooWeak);
    QTest::newRow("15 rejected") << 15 << 0x84 << ui(UiText::accessPointRejected);
    QTest::newRow("16 WEP") << 16 << 0x21 << ui(UiText::connectionTimeoutWep);
    QTest::newRow("16 WPA") << 16 << 0x84 << ui(UiText::connectionTimeout);
    QTest::newRow("unknown") << 42 << 0x84 << ui(UiText::unknownErrorPrefix) + "42" + advice;
  }

  void joinErrors() {
    QFETCH(int, code);
    QFETCH(int, security);
    // Each key passes its network's check: a 13-character WPA key for 0x84, and 10 hex digits for
    // WEP 0x21.
    const QString key = security == 0x84 ? QStringLiteral("sesame-street") : QStringLiteral("0123456789");
    Bench b([&](Script &s) {
      // "Other" is listed so the second attempt at the end has a different network to choose.
      s.aps = {ap("Other", 0x84), ap("Home", uint8_t(security))};
      s.joinStatus = code;
    });
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    b.choose("Home", key);
    b.connectButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.boxes.count() == 1; }, 10000));
    QTEST(b.boxes.boxes()[0].text, "text");
    // Every join error here is shown as a warning box.
    QCOMPARE(b.boxes.boxes()[0].icon, QMessageBox::Warning);
    QVERIFY(b.list()->isEnabled());
    QVERIFY(b.searchButton()->isEnabled());
    // Only a wrong password (8) keeps the network and selects the typed key. Every other error
    // clears the choice.
    if (code == 8) {
      // The same network, the typed key selected for correction.
      QCOMPARE(b.list()->currentItem()->text(), QStringLiteral("Home"));
      QCOMPARE(b.keyEdit()->text(), key);
      QCOMPARE(b.keyEdit()->selectedText(), key);
      QVERIFY(b.keyEdit()->isEnabled());
      QVERIFY(b.connectButton()->isEnabled());
      if (security == 0x84) shot(b.page, "04-wrong-password");
    } else {
      QVERIFY(!b.list()->currentItem());
      QVERIFY(!b.connectButton()->isEnabled());
      QVERIFY(!b.keyEdit()->isVisible());
    }
    // The join's last report (the link taken down) ends the command: a second
    // try goes out and fails the same way.
    b.dev.edit([](Script &s) { s.joinStatus = 3; });
    b.choose("Other", "another-key");
    b.connectButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.boxes.count() == 2; }, 10000));
    QCOMPARE(b.boxes.boxes()[1].text, ui(UiText::signalLost));
    QCOMPARE(b.next.count(), 0);
  }

  // The device's join retries once without power saving and then reports the
  // link a second time; the page follows that report to the save.
  void powerSaveRetryRunsToTheSave_data() {
    QTest::addColumn<bool>("dhcpFailsFirst");
    // dhcpSequence {-1, 0} fails DHCP under power saving and passes it on the retry. checkSequence
    // {-23, 1} does the same for the check.
    QTest::newRow("DHCP fails with power saving") << true;
    QTest::newRow("check fails with power saving") << false;
  }

  void powerSaveRetryRunsToTheSave() {
    QFETCH(bool, dhcpFailsFirst);
    Bench b(
        [&](Script &s) {
          s.aps = {ap("Home", 0x84)};
          if (dhcpFailsFirst)
            s.dhcpSequence = {-1, 0};
          else
            s.checkSequence = {-23, 1};
        },
        241);
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    b.choose("Home", "sesame-street");
    b.connectButton()->click();
    QVERIFY(b.waitNext());
    const std::vector<netcom_rec_join_t> joins = b.joins();
    QCOMPARE(int(joins.size()), 2);
    // Two joins, the first with power saving and the retry without. The stored configuration keeps
    // the retry's value, 0.
    QCOMPARE(int(joins[0].power_save), 1);
    QCOMPARE(int(joins[1].power_save), 0);
    netcom_netw_config_t stored;
    QVERIFY(b.storedConfig(&stored));
    QCOMPARE(int(stored.power_save), 0);
    QCOMPARE(b.boxes.count(), 0);
    QCOMPARE(b.next.count(), 1);
  }

  void hiddenSearchBindsTheNameItFound() {
    Bench b([](Script &s) { s.aps = {ap("Secret", 0x84), ap("Secret2", 0x84), ap("Guest", 0x00)}; });
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    b.hiddenBox()->click();
    // Hidden mode locks the list and Search until it is left.
    QVERIFY(!b.list()->isEnabled());
    QVERIFY(!b.searchButton()->isEnabled());
    QCOMPARE(b.status()->text(), ui(UiText::enterHiddenNetworkName));
    shot(b.page, "05-hidden");

    // 32 bytes of UTF-8 may be searched, 33 not.
    type(b.ssidEdit(), QString::fromUtf8(QByteArray(15, 'a') + QByteArray("\xC3\xA9").repeated(8) + "a"));
    QCOMPARE(b.ssidEdit()->text().toUtf8().size(), 32);
    QVERIFY(b.hiddenSearch()->isEnabled());
    type(b.ssidEdit(), QStringLiteral("b"));
    QCOMPARE(b.ssidEdit()->text().toUtf8().size(), 33);
    QVERIFY(!b.hiddenSearch()->isEnabled());

    // A name the device cannot find leaves Connect disabled.
    QVERIFY(b.searchHidden("Nowhere"));
    QCOMPARE(b.status()->text(), ui(UiText::networkNotFound));
    QVERIFY(!b.connectButton()->isEnabled());
    shot(b.page, "06-hidden-not-found");

    QVERIFY(b.searchHidden("Secret"));
    // The hidden search sends the typed name to the device as its scan name.
    QCOMPARE(QByteArray::fromStdString(b.dev.observed().lastScanSsid), QByteArray("Secret"));
    QVERIFY(b.keyEdit()->isVisible());
    // A name edited after the search is not the network found.
    type(b.ssidEdit(), QStringLiteral("2"));
    QVERIFY(!b.keyEdit()->isVisible());
    QVERIFY(!b.connectButton()->isEnabled());
    QVERIFY(b.hiddenSearch()->isEnabled());
    b.hiddenSearch()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.keyEdit()->isVisible(); }, 10000));
    type(b.keyEdit(), QStringLiteral("sesame-street"));
    b.connectButton()->click();
    QVERIFY(b.waitNext());
    QCOMPARE(b.joinedSsid(), QByteArray("Secret2"));
    QCOMPARE(b.joinedKey(), QByteArray("sesame-street"));
    // The hidden search adds nothing to the list, which still holds the first scan's three rows.
    QCOMPARE(b.names(), (QStringList{"Secret", "Secret2", "Guest"}));  // no hidden record in the list
  }

  void openHiddenNetworkJoinsAtOnce() {
    Bench b([](Script &s) { s.aps = {ap("Guest", 0x00)}; });
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    // An open network found by the hidden search joins without Connect, through a single name
    // scan.
    b.searchHidden("Guest");  // found, it joins without Connect
    QVERIFY(b.waitNext());
    QCOMPARE(b.joinedSsid(), QByteArray("Guest"));
    QCOMPARE(b.requestsOf(NETCOM_REC_WIFI_SCAN_SSID), 1);
  }

  void leavingHiddenModeScansAgain() {
    Bench b([](Script &s) { s.aps = {ap("Secret", 0x84), ap("Home", 0x84)}; });
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    // After the hidden search, leaving hidden mode must read the list again. That is the second
    // full scan, after which Home can still be joined.
    QVERIFY(b.searchHidden("Secret"));
    // The device now holds only the hidden search's result: the list is read again.
    b.hiddenBox()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.searchButton()->isEnabled(); }, 10000));
    QCOMPARE(b.requestsOf(NETCOM_REC_WIFI_SCAN_ALL), 2);
    b.choose("Home", "sesame-street");
    b.connectButton()->click();
    QVERIFY(b.waitNext());
    QCOMPARE(b.joinedSsid(), QByteArray("Home"));
  }

  // The manager gives only wifiProbeStarted(false) for a refused scan; the next
  // search's records must reach only the next search's handlers.
  void refusedScanLeavesNothingConnected() {
    Bench b([](Script &s) { s.aps = {ap("Secret", 0x84)}; });
    // Wi-Fi is left uninitialised, so the manager drops the scan. The refusal is then played by
    // hand below.
    QVERIFY(b.connect(false));  // Wi-Fi off: the manager drops the scan, and the refusal is played here
    b.page.show();
    b.page.enterPage();
    QCOMPARE(b.status()->text(), ui(UiText::lookingForNetworks));
    // The only signal of a refused scan is wifiProbeStarted(false), and it must turn the status to
    // no networks and enable Search.
    emit b.dm.wifiProbeStarted(false);
    QCOMPARE(b.status()->text(), ui(UiText::noNetworksAvailable));
    QVERIFY(b.searchButton()->isEnabled());
    // Wi-Fi is initialised now, so that the hidden search can really run.
    QVERIFY(b.initWifi());

    QVERIFY(b.searchHidden("Secret"));
    QVERIFY(b.keyEdit()->isVisible());
    // The found network shows only as the key field, never as a list row. This is what handlers
    // left from the refused scan would have added.
    QCOMPARE(b.list()->count(), 0);
    QVERIFY(!b.searchButton()->isEnabled());
    QVERIFY(!b.list()->isEnabled());

    b.hiddenBox()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.searchButton()->isEnabled(); }, 10000));
    QCOMPARE(b.names(), QStringList{"Secret"});
  }

  void dhcpFailureOpensThePrefilledPanel() {
    Bench b([](Script &s) {
      s.aps = {ap("Home", 0x84)};
      s.dhcpStatus = -1;
    });
    probe.set({ip("192.168.1.21")});
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    b.choose("Home", "sesame-street");
    b.connectButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.panel()->isVisible(); }, 10000));
    StaticIpWidget *p = b.panel();
    QCOMPARE(b.info()->text(), ui(UiText::noDhcpEnterStatic));
    QCOMPARE(dotted(p->ipField), QStringLiteral("192.168.1.22"));
    QCOMPARE(dotted(p->netmaskField), QStringLiteral("255.255.255.0"));
    QCOMPARE(dotted(p->gatewayField), QStringLiteral("192.168.1.1"));
    QCOMPARE(dotted(p->dns1Field), QStringLiteral("8.8.8.8"));
    QCOMPARE(dotted(p->dns2Field), QStringLiteral("8.8.4.4"));
    QVERIFY(b.back()->isVisible() && b.back()->isEnabled());
    QVERIFY(!b.list()->isVisible());
    QVERIFY(b.connectButton()->isEnabled());
    QCOMPARE(b.boxes.count(), 0);
    shot(b.page, "07-static-panel");

    // DHCP is allowed to pass again. The single DHCP start counted below shows that the static
    // join never asked for it.
    b.dev.edit([](Script &s) { s.dhcpStatus = 0; });
    b.connectButton()->click();
    QVERIFY(b.waitNext());
    const rozir_sim::Observed seen = b.dev.observed();
    QCOMPARE(dotted(seen.staticConfig.address), QStringLiteral("192.168.1.22"));
    QCOMPARE(dotted(seen.staticConfig.netmask), QStringLiteral("255.255.255.0"));
    QCOMPARE(dotted(seen.staticConfig.gateway), QStringLiteral("192.168.1.1"));
    QCOMPARE(dotted(seen.staticConfig.dns1), QStringLiteral("8.8.8.8"));
    QCOMPARE(dotted(seen.staticConfig.dns2), QStringLiteral("8.8.4.4"));
    QCOMPARE(b.joinedSsid(), QByteArray("Home"));
    QCOMPARE(b.joinedKey(), QByteArray("sesame-street"));
    QCOMPARE(b.requestsOf(NETCOM_REC_DHCP_START), 1);  // the static join runs no DHCP
    netcom_netw_config_t stored;
    QVERIFY(b.storedConfig(&stored));
    QCOMPARE(dotted(stored.static_config.address), QStringLiteral("192.168.1.22"));
    QCOMPARE(dotted(stored.static_config.gateway), QStringLiteral("192.168.1.1"));
  }

  void wepDhcpFailureAsks_data() {
    QTest::addColumn<bool>("setStatic");
    QTest::newRow("reset password") << false;
    QTest::newRow("set static parameters") << true;
  }

  void wepDhcpFailureAsks() {
    QFETCH(bool, setStatic);
    Bench b([](Script &s) {
      s.aps = {ap("Attic", 0x21)};
      s.dhcpStatus = -1;
    });
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    b.choose("Attic", "ab#1Z");
    if (setStatic) {
      // For the static choice, the handler makes the button named setStaticIpButton the default
      // and returns NoButton. The test then expects the panel to open.
      b.boxes.push([](QMessageBox *box) {
        for (QAbstractButton *button : box->buttons())
          if (button->objectName() == QLatin1String("setStaticIpButton"))
            box->setDefaultButton(qobject_cast<QPushButton *>(button));
        return QMessageBox::NoButton;
      });
    }
    b.connectButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.boxes.count() == 1; }, 10000));
    QCOMPARE(b.boxes.boxes()[0].text, ui(UiText::noDhcpChooseAction));
    QCOMPARE(b.boxes.boxes()[0].icon, QMessageBox::Question);
    if (setStatic) {
      QVERIFY(QTest::qWaitFor([&] { return b.panel()->isVisible(); }, 10000));
      QCOMPARE(dotted(b.panel()->gatewayField), QStringLiteral("192.168.1.1"));
      return;
    }
    QVERIFY(managerSettled(b.dm));
    QVERIFY(!b.panel()->isVisible());
    QCOMPARE(b.list()->currentItem()->text(), QStringLiteral("Attic"));
    QCOMPARE(b.keyEdit()->selectedText(), QStringLiteral("ab#1Z"));
    QVERIFY(b.connectButton()->isEnabled());
    // Choosing to reset the password reads nothing from the computer: no reader ever entered the
    // gate.
    QCOMPARE(hostGate.readers(), 0);  // no lookup of the computer's network
  }

  void checkFailures_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("publicSubnet");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("fields");  // address, netmask, gateway, DNS 1, DNS 2; empty: a box

    const QString advice = ui(UiText::errorOccurredAdvice);
    // With the DHCP address .60 and .61 marked taken, the panel expects .62, together with the
    // lease's netmask, gateway and DNS, and an empty DNS 2.
    QTest::newRow("-20 gateway") << -20 << false << ui(UiText::gatewayUnreachable)
                                 << QStringList{"192.168.1.62", "255.255.255.0", "192.168.1.1", "192.168.1.1", ""};
    QTest::newRow("-21 DNS") << -21 << false << ui(UiText::dnsUnreachable)
                             << QStringList{"192.168.1.62", "255.255.255.0", "192.168.1.1", "192.168.1.1", ""};
    QTest::newRow("-20 on a public subnet") << -20 << true << ui(UiText::gatewayUnreachable)
                                            << QStringList{"", "255.255.255.0", "203.0.113.1", "203.0.113.1", ""};
    QTest::newRow("-26 no address") << -26 << false << ui(UiText::noDhcpEnterStatic)
                                    << QStringList{"192.168.1.21", "255.255.255.0", "192.168.1.1", "8.8.8.8",
                                                   "8.8.4.4"};
    // Cloud failures and unexplained codes open a box and return to the list instead of opening
    // the panel.
    QTest::newRow("-22 cloud") << -22 << false << ui(UiText::cloudServicesUnreachable) << QStringList{};
    QTest::newRow("-24 cloud") << -24 << false << ui(UiText::cloudServicesUnreachable) << QStringList{};
    QTest::newRow("-23 unexplained") << -23 << false << ui(UiText::unknownErrorPrefix) + "-23" + advice
                                     << QStringList{};
  }

  void checkFailures() {
    QFETCH(int, code);
    QFETCH(bool, publicSubnet);
    QFETCH(QStringList, fields);
    Bench b([&](Script &s) {
      s.aps = {ap("Home", 0x84)};
      s.checkStatus = code;
      if (publicSubnet)
        s.dhcpConfig = {{203, 0, 113, 60}, {255, 255, 255, 0}, {203, 0, 113, 1}, {203, 0, 113, 1}, {0, 0, 0, 0}};
    });
    probe.set({ip("192.168.1.61")});
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    b.choose("Home", "sesame-street");
    b.connectButton()->click();
    if (fields.isEmpty()) {
      QVERIFY(QTest::qWaitFor([&] { return b.boxes.count() == 1; }, 15000));
      QTEST(b.boxes.boxes()[0].text, "text");
      QVERIFY(b.list()->isVisible() && b.list()->isEnabled());
      QVERIFY(!b.list()->currentItem());
      QVERIFY(!b.connectButton()->isEnabled());
      QVERIFY(!b.panel()->isVisible());
      return;
    }
    QVERIFY(QTest::qWaitFor([&] { return b.panel()->isVisible(); }, 15000));
    QTEST(b.info()->text(), "text");
    StaticIpWidget *p = b.panel();
    // replaceInStrings turns each empty expected field into "...", which is what dotted() reads
    // from a blank field.
    QCOMPARE((QStringList{dotted(p->ipField), dotted(p->netmaskField), dotted(p->gatewayField), dotted(p->dns1Field),
                          dotted(p->dns2Field)}),
             fields.replaceInStrings(QRegularExpression("^$"), "..."));
    QCOMPARE(b.boxes.count(), 0);
    if (publicSubnet) QCOMPARE(probe.askedCount(), 0);  // no search outside a private subnet
    if (code == -20 && !publicSubnet) shot(b.page, "08-gateway-unreachable");
  }

  // The check fails again after the panel's own settings were tried: the panel
  // comes back saying so at the field the failure is about, until an edit.
  void checkFailureAfterStaticSaysWhy_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("reason");
    // Each code names the field it concerns, in the status line and in that field's mark.
    QTest::newRow("-26 no address") << -26 << "ipField" << ui(UiText::ipAddressLabel) << ui(UiText::staticConfigFailed);
    QTest::newRow("-20 gateway") << -20 << "gatewayField" << ui(UiText::defaultGatewayLabel)
                                 << ui(UiText::gatewayUnreachable);
    QTest::newRow("-21 DNS") << -21 << "dns1Field" << ui(UiText::primaryDnsLabel) << ui(UiText::dnsUnreachable);
  }

  void checkFailureAfterStaticSaysWhy() {
    QFETCH(int, code);
    QFETCH(QString, field);
    QFETCH(QString, label);
    QFETCH(QString, reason);
    Bench b([&](Script &s) {
      s.aps = {ap("Home", 0x84)};
      s.checkStatus = code;
    });
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    b.choose("Home", "sesame-street");
    b.connectButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.panel()->isVisible() && b.connectButton()->isEnabled(); }, 15000));
    StaticIpWidget *p = b.panel();
    // The first panel, opened by a failed DHCP-path check, carries no status of its own.
    QCOMPARE(p->statusLabel->text(), QString());
    const QString info = b.info()->text();
    b.connectButton()->click();
    // Back once the static attempt's check was diagnosed.
    QVERIFY(QTest::qWaitFor(
        [&] {
          // The wait ends once exactly one static request went out and the panel is back with its
          // fields and Connect enabled.
          return b.requestsOf(NETCOM_REC_STATIC_IP) == 1 && p->isVisible() && p->ipField->octet(0)->isEnabled() &&
                 b.connectButton()->isEnabled();
        },
        15000));
    // The info text from the first failure stays; only the panel's status line changes.
    QCOMPARE(b.info()->text(), info);
    // The status line is the field's label, a space, then the reason.
    QCOMPARE(p->statusLabel->text(), label + ' ' + reason);
    IPField *concerned = p->findChild<IPField *>(field);
    QCOMPARE(concerned->mark()->toolTip(), reason);
    if (code == -20) shot(b.page, "11-static-check-failed");
    // The same settings may be tried again; an edit takes the verdict back.
    put(p->dns2Field, QStringLiteral("9.9.9.9"));
    QCOMPARE(p->statusLabel->text(), QString());
    QCOMPARE(concerned->mark()->toolTip(), ui(UiText::validIpAddress));
    QVERIFY(b.connectButton()->isEnabled());
  }

  // A second failure after a static attempt keeps what the user entered.
  void laterPanelsKeepTheFields() {
    Bench b([](Script &s) {
      s.aps = {ap("Home", 0x84)};
      // The first check fails on the gateway and opens the panel. The check after the static
      // attempt reports no address (-26), which shows the no-DHCP text but keeps the typed .99.
      s.checkSequence = {-20, -26};
    });
    probe.set({ip("192.168.1.61")});
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    b.choose("Home", "sesame-street");
    b.connectButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.panel()->isVisible(); }, 15000));
    IPField *address = b.panel()->ipField;
    address->octet(3)->clear();
    type(address->octet(3), QStringLiteral("99"));
    QVERIFY(b.connectButton()->isEnabled());
    // The host reader count is taken here, so that exactly one more read can be required later.
    const int lookups = hostGate.readers();
    b.connectButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.info()->text() == ui(UiText::noDhcpEnterStatic); }, 15000));
    QVERIFY(QTest::qWaitFor([&] { return b.panel()->isVisible() && b.connectButton()->isEnabled(); }, 15000));
    QCOMPARE(dotted(b.panel()->ipField), QStringLiteral("192.168.1.99"));
    QCOMPARE(dotted(b.panel()->gatewayField), QStringLiteral("192.168.1.1"));
    QCOMPARE(dotted(b.dev.observed().staticConfig.address), QStringLiteral("192.168.1.99"));
    // One more read, by the diagnosis; the second panel is not filled from the computer.
    QCOMPARE(hostGate.readers(), lookups + 1);  // the diagnosis's own reading, no panel lookup
  }

  void staticStepFailureAndBack() {
    Bench b([](Script &s) {
      s.aps = {ap("Home", 0x84)};
      s.dhcpStatus = -1;
      // Both DHCP and the static step fail, so the panel comes back with the static failure text.
      s.staticStatus = -1;
    });
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    b.choose("Home", "sesame-street");
    b.connectButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.panel()->isVisible(); }, 10000));
    b.connectButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.back()->isEnabled(); }, 10000));
    QCOMPARE(b.panel()->statusLabel->text(), ui(UiText::staticConfigFailed));
    // Connect stays disabled until an edit, so the same failing settings are not sent again
    // unchanged.
    QVERIFY(!b.connectButton()->isEnabled());
    QVERIFY(b.panel()->ipField->octet(0)->isEnabled());
    shot(b.page, "09-static-failed");
    // Connect comes back with the next edit, and the failure's text, which was
    // about the settings tried, goes.
    type(b.panel()->dns2Field->octet(0), QStringLiteral("9"));
    type(b.panel()->dns2Field->octet(1), QStringLiteral("9"));
    type(b.panel()->dns2Field->octet(2), QStringLiteral("9"));
    type(b.panel()->dns2Field->octet(3), QStringLiteral("9"));
    QVERIFY(b.connectButton()->isEnabled());
    QCOMPARE(b.panel()->statusLabel->text(), QString());

    // Back returns to the list with no network chosen and Connect disabled.
    b.back()->click();
    QVERIFY(b.list()->isVisible());
    QVERIFY(!b.panel()->isVisible());
    QVERIFY(!b.back()->isVisible());
    QVERIFY(!b.connectButton()->isEnabled());
    QVERIFY(!b.list()->currentItem());
    // Connect joins with DHCP again.
    b.dev.edit([](Script &s) { s.dhcpStatus = 0; });
    // The static request count is taken before the new join. It must not change, since Connect
    // from the list uses DHCP.
    const int statics = b.requestsOf(NETCOM_REC_STATIC_IP);
    b.choose("Home", "sesame-street");
    b.connectButton()->click();
    QVERIFY(b.waitNext());
    QCOMPARE(b.requestsOf(NETCOM_REC_STATIC_IP), statics);
  }

  // After a refused static join the list's Connect joins with DHCP, and the
  // next panel is prepared afresh.
  // Settings that no network can use are refused in the panel: nothing reaches
  // the device, the field at fault is marked and named, and the page stays usable.
  void unusableSettingsAreRefused_data() {
    QTest::addColumn<QString>("field");  // the field that gets the bad value
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("status");
    // Each expected status is the field's label, a space, then the reason.
    const QString address = ui(UiText::ipAddressLabel) + ' ' + ui(UiText::addressNotUsable);
    QTest::newRow("address 0.0.0.0") << "ipField"
                                     << "0.0.0.0" << address;
    QTest::newRow("broadcast address") << "ipField"
                                       << "192.168.1.255" << address;
    QTest::newRow("gateway outside the subnet")
        << "gatewayField"
        << "10.0.0.5" << ui(UiText::defaultGatewayLabel) + ' ' + ui(UiText::gatewayOutsideSubnet);
    QTest::newRow("netmask with a hole") << "netmaskField"
                                         << "255.0.255.0"
                                         << ui(UiText::netmaskLabel) + ' ' + ui(UiText::invalidNetmask);
  }

  void unusableSettingsAreRefused() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    Bench b([](Script &s) {
      s.aps = {ap("Home", 0x84)};
      s.dhcpStatus = -1;
    });
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    QVERIFY(b.toStaticPanel());
    IPField *bad = b.panel()->findChild<IPField *>(field);
    QVERIFY(bad);
    put(bad, value);
    // Every octet is valid on its own, so Connect is enabled until the whole set is judged on the
    // click.
    QVERIFY(b.connectButton()->isEnabled());  // each octet on its own is fine
    const int joins = b.requestsOf(NETCOM_REC_WIFI_JOIN);
    b.connectButton()->click();
    QVERIFY(managerSettled(b.dm));
    QTEST(b.panel()->statusLabel->text(), "status");
    // The mark beside the field gives the same reason.
    QVERIFY(!bad->mark()->toolTip().isEmpty());
    QVERIFY(b.panel()->statusLabel->text().endsWith(' ' + bad->mark()->toolTip()));
    // A refused set sends nothing: no new join and no static request.
    QCOMPARE(b.requestsOf(NETCOM_REC_WIFI_JOIN), joins);
    QCOMPARE(b.requestsOf(NETCOM_REC_STATIC_IP), 0);
    QVERIFY(b.back()->isEnabled());
    QVERIFY(bad->octet(0)->isEnabled());
    QVERIFY(!b.connectButton()->isEnabled());
    if (field == "ipField" && value == "0.0.0.0") shot(b.page, "10-static-refused");

    // Mended, the settings go to the device.
    put(b.panel()->ipField, QStringLiteral("192.168.1.30"));
    put(b.panel()->netmaskField, QStringLiteral("255.255.255.0"));
    put(b.panel()->gatewayField, QStringLiteral("192.168.1.1"));
    QVERIFY(b.connectButton()->isEnabled());
    // The refusal's mark and text went with the values they were about.
    QCOMPARE(bad->mark()->toolTip(), ui(UiText::validIpAddress));
    QCOMPARE(b.panel()->statusLabel->text(), QString());
    b.dev.edit([](Script &s) { s.dhcpStatus = 0; });
    b.connectButton()->click();
    QVERIFY(b.waitNext());
    QCOMPARE(dotted(b.dev.observed().staticConfig.address), QStringLiteral("192.168.1.30"));
  }

  // A product that retries without power saving: the first static step passes,
  // the check fails, the retry's static step fails. Connect comes back with an edit.
  void retriedStaticFailureLetsConnectBack() {
    Bench b(
        [](Script &s) {
          s.aps = {ap("Home", 0x84)};
          s.dhcpStatus = -1;
          // With product 241, the first static step passes and the check then fails on the
          // gateway. The retry without power saving fails its static step. That makes two static
          // requests, then a third after the edit.
          s.staticSequence = {0, -1};
          s.checkSequence = {-20};
        },
        241);
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    QVERIFY(b.toStaticPanel());
    b.connectButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.panel()->statusLabel->text() == ui(UiText::staticConfigFailed); }, 10000));
    QCOMPARE(b.requestsOf(NETCOM_REC_STATIC_IP), 2);
    QVERIFY(b.back()->isEnabled());
    QVERIFY(!b.connectButton()->isEnabled());
    put(b.panel()->dns2Field, QStringLiteral("9.9.9.9"));
    QVERIFY(b.connectButton()->isEnabled());
    b.dev.edit([](Script &s) { s.staticStatus = 0; });
    b.connectButton()->click();
    QVERIFY(b.waitNext());
    QCOMPARE(b.requestsOf(NETCOM_REC_STATIC_IP), 3);
  }

  // The computer's configuration cannot be read: the user types the settings,
  // and a later failure keeps them.
  void typedSettingsSurviveALaterFailure() {
    Bench b([](Script &s) {
      s.aps = {ap("Home", 0x84)};
      s.dhcpStatus = -1;
      s.checkSequence = {-20};
    });
    // Set after init()'s reset, so the lister fails for this test only.
    hostGate.unreadable = true;
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    b.choose("Home", "sesame-street");
    b.connectButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.panel()->isVisible(); }, 10000));
    StaticIpWidget *p = b.panel();
    // With the configuration unreadable, the netmask is left blank.
    QCOMPARE(dotted(p->netmaskField), QStringLiteral("..."));
    put(p->ipField, QStringLiteral("192.168.1.40"));
    put(p->netmaskField, QStringLiteral("255.255.255.0"));
    put(p->gatewayField, QStringLiteral("192.168.1.1"));
    put(p->dns1Field, QStringLiteral("192.168.1.1"));
    QVERIFY(b.connectButton()->isEnabled());
    b.connectButton()->click();
    // The info text changes to the gateway failure, and the user's four values must survive it.
    QVERIFY(QTest::qWaitFor([&] { return b.info()->text() == ui(UiText::gatewayUnreachable); }, 15000));
    QVERIFY(QTest::qWaitFor([&] { return p->isVisible() && b.connectButton()->isEnabled(); }, 15000));
    QCOMPARE((QStringList{dotted(p->ipField), dotted(p->netmaskField), dotted(p->gatewayField), dotted(p->dns1Field)}),
             (QStringList{"192.168.1.40", "255.255.255.0", "192.168.1.1", "192.168.1.1"}));
  }

  // A network whose name begins with a NUL byte shows as a blank row; chosen,
  // it is joined and stored by its scanned bytes, with DHCP or static settings,
  // also when a nameless record (a hidden access point) came first.
  void nulNamedNetworkJoinsByItsBytes_data() {
    QTest::addColumn<std::vector<wifi_ap_t>>("before");
    QTest::addColumn<bool>("staticPath");
    QTest::newRow("alone, DHCP") << std::vector<wifi_ap_t>{} << false;
    QTest::newRow("alone, static") << std::vector<wifi_ap_t>{} << true;
    QTest::newRow("after a nameless record, DHCP") << std::vector<wifi_ap_t>{ap("", 0x84)} << false;
    QTest::newRow("after a nameless record, static") << std::vector<wifi_ap_t>{ap("", 0x84)} << true;
  }

  void nulNamedNetworkJoinsByItsBytes() {
    QFETCH(std::vector<wifi_ap_t>, before);
    QFETCH(bool, staticPath);
    // The name's first byte is NUL, and the length is given so the NUL and "Cellar" are both kept:
    // seven bytes.
    const QByteArray name("\0Cellar", 7);
    Bench b([&](Script &s) {
      s.aps = before;
      s.aps.push_back(ap(name, 0x00));
      if (staticPath) s.dhcpStatus = -1;
    });
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    // The row shows as an empty string, and a nameless record before it is not listed.
    QCOMPARE(b.names(), QStringList{QString()});
    // The blank row is found by its empty text. No key is typed, since the network is open.
    b.choose(QString());
    QVERIFY(b.connectButton()->isEnabled());
    b.connectButton()->click();
    if (staticPath) {
      QVERIFY(QTest::qWaitFor([&] { return b.panel()->isVisible() && b.connectButton()->isEnabled(); }, 10000));
      b.dev.edit([](Script &s) { s.dhcpStatus = 0; });
      b.connectButton()->click();
    }
    QVERIFY(b.waitNext());
    // The static path joins twice, by DHCP and then with static settings, and sends one static
    // request.
    QCOMPARE(b.requestsOf(NETCOM_REC_WIFI_JOIN), staticPath ? 2 : 1);
    QCOMPARE(b.requestsOf(NETCOM_REC_STATIC_IP), staticPath ? 1 : 0);
    QCOMPARE(b.joinedSsid(), name);
    netcom_netw_config_t stored;
    QVERIFY(b.storedConfig(&stored));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(stored.ssid), stored.ssid_len), name);
    QCOMPARE(int(stored.security), 0x00);
  }

  void failedStaticJoinReturnsToDhcp() {
    Bench b([](Script &s) {
      s.aps = {ap("Home", 0x84)};
      s.dhcpStatus = -1;
      // The first join passes and DHCP fails, which opens the panel. The static join is then
      // rejected with 15, which gives the rejected box and returns to the list.
      s.joinSequence = {0, 15};
    });
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    b.choose("Home", "sesame-street");
    b.connectButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.panel()->isVisible(); }, 10000));
    b.connectButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.boxes.count() == 1; }, 10000));
    QCOMPARE(b.boxes.boxes()[0].text, ui(UiText::accessPointRejected));
    QVERIFY(b.list()->isVisible());
    QVERIFY(!b.connectButton()->isEnabled());

    const int lookups = hostGate.readers();
    b.choose("Home", "sesame-street");
    b.connectButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.panel()->isVisible(); }, 10000));
    QCOMPARE(b.requestsOf(NETCOM_REC_DHCP_START), 2);
    // A new DHCP attempt that fails again reads the computer afresh to fill the panel.
    QCOMPARE(hostGate.readers(), lookups + 1);  // prefilled again from the computer
  }

  void saveFailureEndsInQuit() {
    Bench b([](Script &s) {
      s.aps = {ap("Home", 0x84)};
      s.checkStatus = 0;  // no server answer: the check marker is deleted, not written
    });
    QVERIFY(b.connect());
    QVERIFY(b.enter());
    // The device never answers the save; the manager's failure report is played here.
    b.dev.sim().on(NETCOM_REC_ITEM_WRITE, [](rozir_sim::SimRozir &, const rozir_sim::Record &r) { (void)r; });
    b.choose("Home", "sesame-street");
    b.connectButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return b.status()->text() == ui(UiText::savingConfiguration); }, 10000));
    // The failure is played directly, and it must give one critical box and a quit request, never
    // Next.
    emit b.dm.netwConfigSaved(false);
    QCOMPARE(b.boxes.count(), 1);
    QCOMPARE(b.boxes.boxes()[0].text, ui(UiText::saveConfigFailed));
    QCOMPARE(b.boxes.boxes()[0].icon, QMessageBox::Critical);
    QCOMPARE(b.quit.count(), 1);
    QCOMPARE(b.next.count(), 0);
  }

  // Once the device is gone the window drops the page's connections; what was
  // still on its way, from the device or from the page's own helpers, changes
  // nothing.
  void nothingLandsAfterTheDeviceIsGone_data() {
    QTest::addColumn<QString>("stage");
    QTest::newRow("scan stream cut") << "scan";
    QTest::newRow("lookup after a failed DHCP") << "lookup";
    QTest::newRow("diagnosis after a failed check") << "diagnosis";
  }

  void nothingLandsAfterTheDeviceIsGone() {
    QFETCH(QString, stage);
    Bench b([&](Script &s) {
      s.aps = {ap("Home", 0x84)};
      // Each stage scripts the failure that starts the helper held when the device goes.
      if (stage == "lookup") s.dhcpStatus = -1;
      if (stage == "diagnosis") s.checkStatus = -23;
    });
    QVERIFY(b.connect());
    if (stage == "scan") {
      // The scan sends one record and never ends, so the scan stream is still open at the hang-up.
      b.dev.sim().on(NETCOM_REC_WIFI_SCAN_ALL, [](rozir_sim::SimRozir &d, const rozir_sim::Record &) {
        const wifi_ap_t one = ap("Home", 0x84);
        // The buffer holds one record header and one access point.
        uint8_t rec[NETCOM_REC_HEADER_SIZE + sizeof one];
        d.sendRecord(rec, netcom_rec_build_wifi_ap(rec, sizeof rec, &one));
      });
      b.page.show();
      b.page.enterPage();
      QVERIFY(QTest::qWaitFor([&] { return b.requestsOf(NETCOM_REC_WIFI_SCAN_ALL) == 1; }, 10000));
      // A short wait, so that the record reaches the page before the hang-up.
      QTest::qWait(50);
    } else {
      QVERIFY(b.enter());
      // The join ends by taking the link down; the device goes before answering that.
      b.dev.sim().on(NETCOM_REC_NETW_DOWN, [](rozir_sim::SimRozir &, const rozir_sim::Record &) {});
      // Closing the gate holds the host lookup, either the panel's lookup or the diagnosis's,
      // until after the device is gone.
      hostGate.close();
      b.choose("Home", "sesame-street");
      b.connectButton()->click();
      QVERIFY(QTest::qWaitFor([&] { return hostGate.readers() > 0; }, 10000));
      QVERIFY(QTest::qWaitFor([&] { return b.requestsOf(NETCOM_REC_NETW_DOWN) == 1; }, 10000));
    }
    const QString statusBefore = b.status()->text();
    // In the diagnosis stage the client's completion is spied on, so the checks below run only
    // after the helper has really reported.
    std::unique_ptr<QSignalSpy> diagnosed;
    if (stage == "diagnosis") {
      auto *client = b.page.findChild<NetcomClient *>("netcomClient");
      QVERIFY(client);
      diagnosed = std::make_unique<QSignalSpy>(client, &NetcomClient::connectivityCheckComplete);
    }
    // The hang-up must lead to exactly one deviceError and the window's reaction.
    b.dev.sim().hangUp();
    QVERIFY(QTest::qWaitFor([&] { return b.deviceErrors == 1; }, 10000));
    // The gate opens only after the connections were dropped, so the held lookup finishes into a
    // page that must ignore it.
    hostGate.release();
    QVERIFY(QTest::qWaitFor([] { return hostGate.drained(); }, 10000));
    if (diagnosed) QVERIFY(diagnosed->count() == 1 || diagnosed->wait(15000));
    // Gives the helper's queued report time to reach this thread before the page is compared.
    QTest::qWait(200);  // the helper's report crosses to this thread
    QCOMPARE(b.status()->text(), statusBefore);
    QVERIFY(!b.panel()->isVisible());
    QCOMPARE(b.boxes.count(), 0);
    QCOMPARE(b.next.count(), 0);
    // Still exactly one error: nothing that arrived late raised another.
    QCOMPARE(b.deviceErrors, 1);
  }
};

QTEST_MAIN(WifiPageTest)
#include "wifi_page_test.moc"
