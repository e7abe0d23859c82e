// One scanned network as a list row: name, icon per signal and security, the
// security predicates, and the name's bytes kept for the join.
#include <QListWidget>
#include <QTest>

#include <cstring>

#include "UiTexts.h"
#include "WifiListElmt.h"

namespace {

// Builds one scanned record. A non-negative lengthByte replaces the real name length, so a row can
// claim more or fewer bytes than the array holds. For example, "network" with 3 stores ssid_len 3
// while all seven bytes sit in ssid. At most 32 bytes are copied, so a length byte of 40 meets
// only 32 bytes of name.
wifi_ap_t ap(const QByteArray &ssid, uint8_t security, uint8_t signal, int lengthByte = -1) {
  // Zeroed first, so ssid bytes past the name are zero and any field not set below starts at zero.
  wifi_ap_t a = {};
  a.ssid_len = uint8_t(lengthByte >= 0 ? lengthByte : ssid.size());
  // A non-zero ap_info here is what lets the round trip tell a written 0 from a copied scan value.
  a.ap_info = 1;
  a.security = security;
  a.signal = signal;
  std::memcpy(a.ssid, ssid.constData(), size_t(qMin<qsizetype>(ssid.size(), 32)));
  // The extra bytes are filled with a marker. The round trip expects eight zero bytes back, so a
  // copy of the scanned extra would show as a mismatch.
  std::memset(a.extra, 0x5A, sizeof a.extra);
  return a;
}

}  // namespace

class WifiListTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows sit on each edge of the bands. 87 and above is level 0, 72 to 86 is level 1, 57 to 71
  // is level 2, and 56 and below is level 3.
  void iconLevelFollowsTheSignal_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("level");
    QTest::newRow("255") << 255 << 0;
    QTest::newRow("87") << 87 << 0;
    QTest::newRow("86") << 86 << 1;
    QTest::newRow("72") << 72 << 1;
    QTest::newRow("71") << 71 << 2;
    QTest::newRow("57") << 57 << 2;
    QTest::newRow("56") << 56 << 3;
    QTest::newRow("0") << 0 << 3;
  }
  void iconLevelFollowsTheSignal() {
    QFETCH(int, signal);
    QFETCH(int, level);
    QCOMPARE(WifiListElmt::signalLevel(uint8_t(signal)), level);
    // With security 0x84, the WPA2 AES row, the suffix is S. Signal 72, for example, expects
    // ":/resources/WifiRSSI1S.png".
    QCOMPARE(WifiListElmt::iconPath(uint8_t(signal), 0x84), QStringLiteral(":/resources/WifiRSSI%1S.png").arg(level));
  }

  void securityBytes_data() {
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("secured");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<bool>("wep");
    QTest::addColumn<bool>("wpa");
    // The text comes from the UTF-8 UiText strings. The suffix is plain Latin-1: empty for an open
    // network, "S" for a supported secured one and "SU" for an unsupported one.
    auto row = [](const char *name, int b, const char *text, const char *suffix, bool sec, bool sup, bool wep,
                  bool wpa) {
      QTest::newRow(name) << b << QString::fromUtf8(text) << QString::fromLatin1(suffix) << sec << sup << wep << wpa;
    };
    row("open", 0x00, UiText::securityNone, "", false, true, false, false);
    row("WEP", 0x20, UiText::securityWep, "S", true, true, true, false);
    row("WEP open", 0x21, UiText::securityWepOpen, "S", true, true, true, false);
    row("WEP shared", 0x22, UiText::securityWepShared, "S", true, true, true, false);
    row("WPA", 0x40, UiText::securityWpa, "S", true, true, false, true);
    row("WPA AES", 0x44, UiText::securityWpaAes, "S", true, true, false, true);
    row("WPA TKIP", 0x48, UiText::securityWpaTkip, "S", true, true, false, true);
    row("WPA both", 0x4C, UiText::securityWpaAesTkip, "S", true, true, false, true);
    row("WPA2", 0x80, UiText::securityWpa2, "S", true, true, false, true);
    row("WPA2 AES", 0x84, UiText::securityWpa2Aes, "S", true, true, false, true);
    row("WPA2 TKIP", 0x88, UiText::securityWpa2Tkip, "S", true, true, false, true);
    row("WPA2 both", 0x8C, UiText::securityWpa2AesTkip, "S", true, true, false, true);
    // These three bytes stand outside the named rows. They count as secured, but they are neither
    // supported nor WEP nor WPA, and they show the unsupported text.
    row("0x41", 0x41, UiText::securityUnsupported, "SU", true, false, false, false);
    row("0x23", 0x23, UiText::securityUnsupported, "SU", true, false, false, false);
    row("0xC4", 0xC4, UiText::securityUnsupported, "SU", true, false, false, false);
  }
  void securityBytes() {
    QFETCH(int, security);
    QFETCH(QString, text);
    QFETCH(QString, suffix);
    QFETCH(bool, secured);
    QFETCH(bool, supported);
    QFETCH(bool, wep);
    QFETCH(bool, wpa);
    QListWidget list;
    // A fixed signal of 60 lies in level 2, which is why the expected icon path below is always
    // WifiRSSI2 plus the suffix.
    const wifi_ap_t a = ap("net", uint8_t(security), 60);
    // Built with the list as its argument. The count check confirms the row went into the list.
    auto *e = new WifiListElmt(&a, &list);
    QCOMPARE(list.count(), 1);
    QCOMPARE(e->type(), int(QListWidgetItem::Type));
    QCOMPARE(e->securityText(), text);
    QCOMPARE(WifiListElmt::iconPath(60, uint8_t(security)), ":/resources/WifiRSSI2" + suffix + ".png");
    QCOMPARE(e->isSecured(), secured);
    QCOMPARE(e->isSupported(), supported);
    QCOMPARE(e->isWEP(), wep);
    QCOMPARE(e->isWPA(), wpa);
  }

  void namesAsShownAndAsScanned_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("lengthByte");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("joined");
    const QByteArray full(32, 'n');
    QTest::newRow("32 bytes") << full << 32 << QString(32, QLatin1Char('n')) << full;
    QTest::newRow("length byte over 32") << full << 40 << QString(32, QLatin1Char('n')) << full;
    QTest::newRow("utf-8") << QByteArray("Caf\xC3\xA9") << -1 << QString::fromUtf8("Caf\xC3\xA9")
                           << QByteArray("Caf\xC3\xA9");
    // Latin-1 bytes are not UTF-8: shown with a replacement character, kept as they are.
    QTest::newRow("not utf-8") << QByteArray("Caf\xE9 \xFF") << -1 << QString::fromUtf8("Caf\xEF\xBF\xBD \xEF\xBF\xBD")
                               << QByteArray("Caf\xE9 \xFF");
    // The name is cut at the embedded NUL, both in the shown text and in the bytes kept for the
    // join, so only "home" remains.
    QTest::newRow("embedded NUL") << QByteArray("home\0guest", 10) << -1 << "home" << QByteArray("home");
    // The length byte wins over the seven bytes present: only "net" is shown and kept.
    QTest::newRow("shorter than its bytes") << QByteArray("network") << 3 << "net" << QByteArray("net");
  }
  void namesAsShownAndAsScanned() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, lengthByte);
    QFETCH(QString, shown);
    QFETCH(QByteArray, joined);
    QListWidget list;
    // Security 0x84 and signal 50 are fixed so that the round trip below can compare them.
    const wifi_ap_t a = ap(bytes, 0x84, 50, lengthByte);
    auto *e = new WifiListElmt(&a, &list);
    QCOMPARE(e->text(), shown);
    QCOMPARE(e->ssid(), shown);
    QCOMPARE(e->ssidBytes(), joined);

    wifi_ap_t back;
    // The target is filled with 0xEE, so every field the conversion leaves unwritten would show up
    // against the expected values.
    std::memset(&back, 0xEE, sizeof back);
    e->toWifiAp(&back);
    // The length equals the bytes kept, not the scanned length byte. The "length byte over 32" row
    // expects 32, not 40.
    QCOMPARE(int(back.ssid_len), int(joined.size()));
    QCOMPARE(back.ap_info, uint8_t(0));
    QCOMPARE(back.security, uint8_t(0x84));
    QCOMPARE(back.signal, uint8_t(50));
    // The 32-byte array holds the kept bytes followed by zero padding. For "home" that is 4 bytes
    // and 28 zeros.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(back.ssid), 32), joined + QByteArray(32 - joined.size(), '\0'));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(back.extra), 8), QByteArray(8, '\0'));
  }
};

QTEST_MAIN(WifiListTest)
#include "wifi_list_test.moc"
