// The Wi-Fi tab: packet transmission, unmodulated carrier and packet reception.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <climits>
#include <vector>

#include "DeviceManager.h"
#include "MfgTestDialog.h"
#include "MyLoader.h"
#include "SafeMessageBox.h"
#include "netcom_records.h"

namespace {

// The combo has no parent yet; adding it to the page's grid later reparents it, so the page owns
// and deletes it.
QComboBox *combo(const char *name) {
  auto *c = new QComboBox;
  c->setObjectName(QString::fromLatin1(name));
  return c;
}

// The range is set before the value so the value is not clamped. With the default range of 0 to
// 99, 10000 would become 99.
QSpinBox *spin(const char *name, int min, int max, int value) {
  auto *s = new QSpinBox;
  s->setObjectName(QString::fromLatin1(name));
  s->setRange(min, max);
  s->setValue(value);
  return s;
}

// Mode item data to the direction of the test; the table holds modes 1 to 4.
wmfgt_direction_t directionOfMode(int m) {
  // Mode data 1 to 4 index the table as data minus one; any other data gives WMFGT_TX_PACKET. The
  // combo offers 0, 2, 3 and 4. So 0 is packet transmission, 2 takes the second entry, and 3 and 4
  // both receive.
  static const wmfgt_direction_t table[] = {WMFGT_TX_PERMANENT, wmfgt_direction_t(3), WMFGT_RX, WMFGT_RX};
  return m >= 1 && m <= 4 ? table[m - 1] : WMFGT_TX_PACKET;
}

// When no item carries the data, the current selection stays as it was.
void selectData(QComboBox *c, const QVariant &data) {
  const int i = c->findData(data);
  if (i >= 0) c->setCurrentIndex(i);
}

}  // namespace

// The channels are 5 MHz apart, e.g. channel 9 gives 2407 + 45 = 2452 MHz. Channel 14 stands
// outside that spacing at 2484.
int MfgTestDialog::wifiChannelFrequency(int channel) { return channel == 14 ? 2484 : 2407 + 5 * channel; }

QWidget *MfgTestDialog::buildWifiPage() {
  wifiMode = combo("wifiMode");
  wifiMode->addItem(QStringLiteral("TX packet"), 0);
  wifiMode->addItem(QStringLiteral("TX unmodulated"), 2);
  wifiMode->addItem(QStringLiteral("RX packet"), 3);
  wifiMode->addItem(QStringLiteral("RX sensitivity"), 4);
  wifiPacketNumber = spin("wifiPacketNumber", 1, INT_MAX, 10000);
  wifiInfinite = new QCheckBox;
  wifiInfinite->setObjectName(QStringLiteral("wifiInfinite"));
  wifiPacketLength = spin("wifiPacketLength", 1, INT_MAX, 1000);
  wifiRate = combo("wifiRate");
  // Items are listed by speed, but the item data is the value the command carries. So "11 Mbps"
  // follows "9 Mbps" yet carries 4.
  static const struct {
    const char *label;
    int value;
  } rates[] = {{"Auto", 0},     {"1 Mbps", 1},  {"2 Mbps", 2},  {"5.5 Mbps", 3}, {"6 Mbps", 5},   {"9 Mbps", 6},
               {"11 Mbps", 4},  {"12 Mbps", 7}, {"18 Mbps", 8}, {"24 Mbps", 9},  {"36 Mbps", 10}, {"48 Mbps", 11},
               {"54 Mbps", 12}, {"MCS0", 13},   {"MCS1", 14},   {"MCS2", 15},    {"MCS3", 16},    {"MCS4", 17},
               {"MCS5", 18},    {"MCS6", 19},   {"MCS7", 20}};
  for (const auto &r : rates) wifiRate->addItem(QString::fromLatin1(r.label), r.value);
  wifiChannel = combo("wifiChannel");
  for (int c = 1; c <= 14; ++c) wifiChannel->addItem(QString::number(c), c);
  wifiBandwidth = combo("wifiBandwidth");
  // The data does not follow the item order: the upper sideband carries 2 and the lower one
  // carries 1.
  wifiBandwidth->addItem(QStringLiteral("20MHz"), 0);
  wifiBandwidth->addItem(QStringLiteral("40MHz Upper Sideband"), 2);
  wifiBandwidth->addItem(QStringLiteral("40MHz Lower Sideband"), 1);
  wifiPower = combo("wifiPower");
  for (int p = 0; p <= 20; ++p) wifiPower->addItem(QString::number(p), p);

  QGridLayout *grid = nullptr;
  QWidget *page = newTabPage(QStringLiteral("<h2>Wi-Fi Manufacturing tests</h2>"), &grid);
  grid->addWidget(buddyLabel("&Mode:", wifiMode), 1, 0);
  grid->addWidget(wifiMode, 1, 1);
  grid->addWidget(buddyLabel("Packet &number:", wifiPacketNumber), 2, 0);
  grid->addWidget(wifiPacketNumber, 2, 1);
  auto *infiniteRow = new QHBoxLayout;
  QLabel *infiniteLabel = buddyLabel("&Infinite", wifiInfinite);
  infiniteRow->addWidget(infiniteLabel);
  infiniteRow->addWidget(wifiInfinite, 1, Qt::AlignLeft);
  // The checkbox and its label share column 1 of row 3, leaving column 0 of that row empty.
  grid->addLayout(infiniteRow, 3, 1);
  grid->addWidget(buddyLabel("Packet len&gth:", wifiPacketLength), 4, 0);
  grid->addWidget(wifiPacketLength, 4, 1);
  grid->addWidget(buddyLabel("R&ate:", wifiRate), 5, 0);
  grid->addWidget(wifiRate, 5, 1);
  grid->addWidget(buddyLabel("&Channel:", wifiChannel), 6, 0);
  grid->addWidget(wifiChannel, 6, 1);
  grid->addWidget(buddyLabel("C&hannel bandwidth:", wifiBandwidth), 7, 0);
  grid->addWidget(wifiBandwidth, 7, 1);
  grid->addWidget(buddyLabel("&Power:", wifiPower), 8, 0, Qt::AlignTop);
  grid->addWidget(wifiPower, 8, 1, Qt::AlignTop);
  // Stretching the last row keeps the rows above it packed at the top of the page.
  grid->setRowStretch(8, 1);

  // QCheckBox::clicked fires only on user action, not on setChecked. That is why prepareWifiTab
  // calls updateWifiTestParameters itself after setting its defaults.
  connect(wifiMode, &QComboBox::currentIndexChanged, this, &MfgTestDialog::updateWifiTestParameters);
  connect(wifiInfinite, &QCheckBox::clicked, this, &MfgTestDialog::updateWifiTestParameters);
  return page;
}

void MfgTestDialog::setWifiControlsEnabled(bool enabled) {
  for (QWidget *w : std::vector<QWidget *>{wifiMode, wifiPacketNumber, wifiInfinite, wifiPacketLength, wifiRate,
                                           wifiChannel, wifiBandwidth, wifiPower})
    w->setEnabled(enabled);
}

// The defaults are TX packet, infinite, rate data 13 (MCS0), channel 9, 20 MHz and power 20. The
// packet number is disabled because infinite is checked.
void MfgTestDialog::prepareWifiTab() {
  setWifiControlsEnabled(true);
  wifiPacketNumber->setEnabled(false);
  selectData(wifiMode, 0);
  wifiInfinite->setChecked(true);
  selectData(wifiRate, 13);
  selectData(wifiChannel, 9);
  selectData(wifiBandwidth, 0);
  selectData(wifiPower, 20);
  startButton->setEnabled(true);
  updateWifiTestParameters();
}

// Only TX packet (data 0) uses a count and a length. For example, mode data 3 disables the number,
// infinite and length fields, while the number is enabled only for TX packet without infinite.
void MfgTestDialog::updateWifiTestParameters() {
  const int m = wifiMode->currentData().toInt();
  wifiPacketNumber->setEnabled(m == 0 && !wifiInfinite->isChecked());
  wifiInfinite->setEnabled(m == 0);
  wifiPacketLength->setEnabled(m == 0);
  wifiRate->setEnabled(true);
  wifiBandwidth->setEnabled(true);
  startButton->setEnabled(true);
}

// Every control, both buttons and the other tabs stay locked until the device answers. Stop is
// enabled later, only once the start is accepted.
void MfgTestDialog::startWifiTest() {
  setTabsEnabled(false, WifiTest);
  setWifiControlsEnabled(false);
  startButton->setEnabled(false);
  stopButton->setEnabled(false);
  deferredCheck->setEnabled(false);
  loader->show();

  const auto rate = wifi_rates_e(wifiRate->currentData().toInt());
  const auto channel = uint8_t(wifiChannel->currentData().toInt());
  const auto bandwidth = wifi_bw_e(wifiBandwidth->currentData().toInt());
  const auto power = uint8_t(wifiPower->currentData().toInt());
  const int m = wifiMode->currentData().toInt();
  const wmfgt_direction_t direction = directionOfMode(m);
  // Length and count stay 0 outside packet transmission. A count of 0 is also what the infinite
  // checkbox sends.
  uint length = 0, count = 0;
  if (direction == WMFGT_TX_PACKET) {
    length = uint(wifiPacketLength->value());
    count = wifiInfinite->isChecked() ? 0 : uint(wifiPacketNumber->value());
  }

  // A deferred test is stored as a record rather than started, and no Request is built for it. The
  // permanent-carrier direction uses its own deferred record type here, while the live start uses
  // NETCOM_REC_WIFI_TEST_TX_PERMANENT.
  if (deferredCheck->isChecked()) {
    const uint16_t type = direction == WMFGT_TX_PACKET      ? NETCOM_REC_WIFI_TEST_TX_PACKET
                          : direction == WMFGT_RX           ? NETCOM_REC_WIFI_TEST_RX
                          : direction == WMFGT_TX_PERMANENT ? NETCOM_REC_WIFI_TEST_TX_PERMANENT_DEFERRED
                                                            : NETCOM_REC_WIFI_TEST_TX_UNMODULATED;
    // The buffer holds the largest payload plus 4 bytes. n, the size the builder reports, is what
    // sendDeferred sends.
    std::vector<uint8_t> record(size_t(netcom_rec_max_payload) + 4);
    const int n = netcom_rec_build_wifi_test(record.data(), record.size(), type, 2, rate, channel, power, bandwidth,
                                             length, count);
    statusLine->setText(QStringLiteral("Please wait..."));
    stopButton->setEnabled(false);
    sendDeferred(DeferredWifi, record.data(), n);
    return;
  }
  // "Running..." only once the device has accepted the test.
  statusLine->setText(QStringLiteral("Starting Wi-Fi test..."));
  Request r;
  r.what = WaitStart;
  r.test = WifiTest;
  // The variant keeps the mode so that stopRequest and the stop's answer know which test ran. Mode
  // 4 later shows a packet count.
  r.variant = m;
  // The record type lets answerWaitMs lengthen the tab's bound to cover what the device control
  // may take for it.
  r.records = {direction == WMFGT_TX_PACKET      ? NETCOM_REC_WIFI_TEST_TX_PACKET
               : direction == WMFGT_RX           ? NETCOM_REC_WIFI_TEST_RX
               : direction == WMFGT_TX_PERMANENT ? NETCOM_REC_WIFI_TEST_TX_PERMANENT
                                                 : NETCOM_REC_WIFI_TEST_TX_UNMODULATED};
  // The settings are captured by value, so a request held behind the one in flight still sends
  // what was chosen at start.
  r.issue = [this, direction, rate, channel, power, bandwidth, length, count] {
    return deviceManager->wifiStartMfgTest(direction, rate, channel, power, bandwidth, length, count);
  };
  // The bound starts now, so time spent held behind an earlier request counts against it.
  expect(WaitStart, answerWaitMs(r));
  request(std::move(r));
}

void MfgTestDialog::stopWifiTest() {
  const int m = wifiMode->currentData().toInt();
  // A deferred start sent nothing to the radio, and mode data outside 0 to 4 has no stop. Either
  // way the tab goes idle at once.
  if (startedDeferred || m < 0 || m > 4) {
    restoreWifiTab();
    return;
  }
  // Idle again only once the device has answered the stop.
  Request stop = stopRequest(WifiTest, m);
  awaitStopAnswer(stop);
  request(std::move(stop));
}

void MfgTestDialog::restoreWifiTab() {
  showIdleStatus();
  loader->hide();
  stopButton->setEnabled(false);
  startButton->setEnabled(true);
  deferredCheck->setEnabled(true);
  // Enabling every control and then calling updateWifiTestParameters re-disables the fields the
  // selected mode does not use.
  setWifiControlsEnabled(true);
  setTabsEnabled(true, WifiTest);
  updateWifiTestParameters();
}

void MfgTestDialog::updateWifiMfgStatus(int status) {
  // settle returns nothing for an answer that no tab waits for any more, such as a late one. Such
  // an answer leaves the tab untouched.
  const std::optional<Request> answeredRequest = settle(WifiTest, status == 0);
  if (!answeredRequest) return;
  answered();
  if (answeredRequest->what == WaitStart) {
    startAnswered(status, QStringLiteral("Can't start Wi-Fi test"));
    return;
  }
  // The refusal is read and cleared before the tab goes idle, so the next run starts without it.
  const bool refused = startRefused;
  startRefused = false;
  restoreWifiTab();
  // For RX sensitivity, the stop's status is the number of packets received. It is shown only when
  // the start was not refused.
  if (answeredRequest->variant == 4 && !refused)
    runBox(QMessageBox::Information, QStringLiteral("Sensitivity test"),
           QStringLiteral("Number of packets received: ") + QString::number(status));
}
