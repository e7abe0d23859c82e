// The Bluetooth and BLE tabs: classic Bluetooth test modes and the BLE direct
// test mode.
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringList>

#include <algorithm>
#include <array>
#include <vector>

#include "DeviceManager.h"
#include "MfgTestDialog.h"
#include "MyLoader.h"
#include "netcom_records.h"

namespace {

// Makes an empty list that carries `name` as its object name; the caller fills the entries.
QComboBox *combo(const char *name) {
  auto *c = new QComboBox;
  c->setObjectName(QString::fromLatin1(name));
  return c;
}

// The spin box clamps to [min, max], so each value read later lies in that range.
QSpinBox *spin(const char *name, int min, int max) {
  auto *s = new QSpinBox;
  s->setObjectName(QString::fromLatin1(name));
  s->setRange(min, max);
  return s;
}

QRadioButton *radio(const char *text, const char *name) {
  auto *r = new QRadioButton(QString::fromLatin1(text));
  r->setObjectName(QString::fromLatin1(name));
  return r;
}

// Picks the entry whose item data equals `data`; if there is none, the current choice stays as it
// was.
void selectData(QComboBox *c, int data) {
  const int i = c->findData(data);
  if (i >= 0) c->setCurrentIndex(i);
}

// Gives the item data of the current entry, or 0 when nothing is selected, because an invalid
// QVariant converts to 0.
int dataOf(const QComboBox *c) { return c->currentData().toInt(); }

void showEnabled(QWidget *w, bool shown, bool enabled) {
  w->setVisible(shown);
  w->setEnabled(enabled);
}

}  // namespace

// Gives the Bluetooth address one past the MAC text, as six colon-separated groups of two
// lowercase hex digits. For example, "00:11:22:33:44:ff" becomes "00:11:22:33:45:00", and
// "ff:ff:ff:ff:ff:ff" wraps to "00:00:00:00:00:00" because of the 48-bit mask. An empty text
// yields "00:00:00:00:00:01".
QString MfgTestDialog::btAddressAfter(const QByteArray &macText) {
  // The text up to its first NUL; six groups, a missing or unreadable one as 0.
  const qsizetype nul = macText.indexOf('\0');
  const QList<QByteArray> groups = (nul >= 0 ? macText.left(nul) : macText).split(':');
  uint64_t value = 0;
  for (int i = 0; i < 6; ++i) {
    bool ok = false;
    const uint byte = i < groups.size() ? groups[i].toUInt(&ok, 16) : 0;
    // Groups are read from the first to the last, with the first group ending up in the top byte.
    // A group such as "1ff" parses but keeps only its low byte, ff.
    value = (value << 8) | (ok ? (byte & 0xFF) : 0);
  }
  // Plus one across the whole address: an ff last byte carries into the one
  // before, and every group keeps its two digits.
  value = (value + 1) & 0xFFFFFFFFFFFFull;
  QStringList out;
  // The groups are written from the top byte down, so they keep the text's order. The width 2 with
  // fill '0' turns 5 into "05".
  for (int i = 5; i >= 0; --i)
    out << QStringLiteral("%1").arg(uint((value >> (8 * i)) & 0xFF), 2, 16, QLatin1Char('0'));
  return out.join(QLatin1Char(':'));
}

// Creates every Bluetooth control and sets the member pointers to them. prepareBtTab,
// updateBtTestParameters and startBtTest all dereference these pointers, so this must run before
// any of them.
QWidget *MfgTestDialog::buildBtPage() {
  btAddress = new QLineEdit;
  btAddress->setObjectName(QStringLiteral("btAddress"));
  // Each H requires a hex digit and blanks show as '_'. hasAcceptableInput is therefore true only
  // once all twelve digits are filled in, and that is what start depends on.
  btAddress->setInputMask(QStringLiteral("HH:HH:HH:HH:HH:HH;_"));
  btReportPeriod = spin("btReportPeriod", 0, 65535);
  btHopping = combo("btHopping");
  btHopping->addItem(QStringLiteral("79 channel"), 0);
  btHopping->addItem(QStringLiteral("Single frequency"), 1);
  btHopping->addItem(QStringLiteral("Fixed pattern"), 2);
  btFrequency = combo("btFrequency");
  // The item data is the offset from 2402 MHz, so 2402 MHz is 0 and 2480 MHz is 78.
  // updateBtTestParameters may later append an entry with data 240.
  for (int f = 2402; f <= 2480; ++f) btFrequency->addItem(QStringLiteral("%1 MHz").arg(f), f - 2402);
  btCarrierFrequency = combo("btCarrierFrequency");
  // Unlike btFrequency, the item data here is the frequency in MHz itself.
  for (int f = 2400; f <= 2485; ++f) btCarrierFrequency->addItem(QStringLiteral("%1 MHz").arg(f), f);
  btCarrierMode = combo("btCarrierMode");
  int i = 0;
  // The data numbers the modes 0 to 5 in list order. updateBtTestParameters checks for 0 (the
  // first entry) to decide whether carrier modulation applies.
  for (const char *m : {"Unmodulated", "PRBS9", "PRBS15", "All Zeros", "All Ones", "Incrementing Symbols"})
    btCarrierMode->addItem(QString::fromLatin1(m), i++);
  btModulation = combo("btModulation");
  // The item data is what gets sent, and it does not follow the row order (1, 2, 3, 9, 4). Moving
  // a row therefore leaves its value unchanged.
  btModulation->addItem(QStringLiteral("0x00 8-bit Pattern"), 1);
  btModulation->addItem(QStringLiteral("0xFF 8-bit Pattern"), 2);
  btModulation->addItem(QStringLiteral("0xAA 8-bit Pattern"), 3);
  btModulation->addItem(QStringLiteral("0xF0 8-bit Pattern"), 9);
  btModulation->addItem(QStringLiteral("PRBS9 Pattern"), 4);
  btCarrierModulation = combo("btCarrierModulation");
  btCarrierModulation->addItem(QStringLiteral("GFSK"), 0);
  btCarrierModulation->addItem(QStringLiteral("QPSK"), 1);
  btCarrierModulation->addItem(QStringLiteral("8PSK"), 2);
  btLogicalChannel = combo("btLogicalChannel");
  i = 0;
  for (const char *c : {"ACL EDR", "ACL Basic", "eSCO EDR", "eSCO Basic", "SCO Basic"})
    btLogicalChannel->addItem(QString::fromLatin1(c), i++);
  btPacketType = combo("btPacketType");
  // Numbering starts at 3. Data 0 to 2 belong to the FHS, POLL and NULL entries, which
  // updateBtTestParameters adds only for TX.
  i = 3;
  for (const char *t : {"DM1", "DH1 / 2-DH1", "HV1", "HV2 / 2-EV3", "HV3 / EV3 / 3-EV3", "DV / 3-DH1", "AUX1 / PS",
                        "DM3 / 2-DH3", "DH3 / 3-DH3", "EV4 / 2-EV5", "EV5 / 3-EV5", "DM5 / 2-DH5", "DH5 / 3-DH5"})
    btPacketType->addItem(QString::fromLatin1(t), i++);
  // The range matches uint16_t, so the cast in startBtTest never truncates.
  btPacketLength = spin("btPacketLength", 0, 65535);
  btTxPower = combo("btTxPower");
  i = 0;
  for (const char *p : {"0 dBm", "-4 dBm", "-8 dBm", "-12 dBm", "-16 dBm", "-20 dBm", "-24 dBm", "-28 dBm"})
    btTxPower->addItem(QString::fromLatin1(p), i++);
  btTx = radio("&TX test", "btTxTest");
  btRx = radio("RX t&est", "btRxTest");
  btCarrier = radio("Set TX &Carrier", "btCarrierTest");
  btDut = radio("D&UT", "btDutTest");

  QGridLayout *grid = nullptr;
  QWidget *page = newTabPage(QStringLiteral("<h2>BT Manufacturing tests</h2>"), &grid);
  auto *radios = new QHBoxLayout;
  // No radio button is checked at first. Until one is clicked, updateBtTestParameters takes the
  // last, idle branch of each choice and start stays disabled.
  for (QRadioButton *r : {btTx, btCarrier, btRx, btDut}) radios->addWidget(r);
  grid->addLayout(radios, 1, 0, 1, 2);
  // Places a buddy label in column 0 and its control in column 1 of row r.
  auto row = [grid](int r, const char *label, QWidget *w) {
    grid->addWidget(buddyLabel(label, w), r, 0);
    grid->addWidget(w, r, 1);
  };
  row(2, "BD &Addr:", btAddress);
  row(3, "Report per&iod:", btReportPeriod);
  row(4, "&Hopping mode:", btHopping);
  // Both frequency lists share one row; updateBtTestParameters shows exactly one of them for each
  // mode. The modulation row below works the same way.
  auto *frequencyRow = new QHBoxLayout;
  frequencyRow->addWidget(btFrequency);
  frequencyRow->addWidget(btCarrierFrequency);
  grid->addWidget(new QLabel(QStringLiteral("Frequency:")), 5, 0);
  grid->addLayout(frequencyRow, 5, 1);
  row(6, "&Mode:", btCarrierMode);
  auto *modulationRow = new QHBoxLayout;
  modulationRow->addWidget(btModulation);
  modulationRow->addWidget(btCarrierModulation);
  grid->addWidget(new QLabel(QStringLiteral("Modulation:")), 7, 0);
  grid->addLayout(modulationRow, 7, 1);
  row(8, "Lo&gical Channel:", btLogicalChannel);
  row(9, "Packet t&ype:", btPacketType);
  row(10, "Packet le&ngth:", btPacketLength);
  // The last row is aligned to the top and given the stretch, so any extra height stays below it.
  grid->addWidget(buddyLabel("TX &Power:", btTxPower), 11, 0, Qt::AlignTop);
  grid->addWidget(btTxPower, 11, 1, Qt::AlignTop);
  grid->setRowStretch(11, 1);

  // These are all the inputs updateBtTestParameters reads, so any change to them brings enablement
  // and start up to date.
  for (QRadioButton *r : {btTx, btRx, btCarrier, btDut})
    connect(r, &QRadioButton::clicked, this, &MfgTestDialog::updateBtTestParameters);
  for (QComboBox *c : {btHopping, btFrequency, btCarrierMode})
    connect(c, &QComboBox::currentIndexChanged, this, &MfgTestDialog::updateBtTestParameters);
  connect(btAddress, &QLineEdit::textChanged, this, &MfgTestDialog::updateBtTestParameters);
  return page;
}

QWidget *MfgTestDialog::buildBlePage() {
  bleFrequency = combo("bleFrequency");
  // The data is the channel index 0 to 39, shown as 2402 + 2 × index MHz; channel 39 is 2480 MHz.
  for (int i = 0; i < 40; ++i) bleFrequency->addItem(QStringLiteral("%1 MHz").arg(2402 + 2 * i), i);
  blePacketType = combo("blePacketType");
  blePacketType->addItem(QStringLiteral("PRBS9 packet payload"), 0);
  blePacketType->addItem(QStringLiteral("11110000 packet payload"), 1);
  blePacketType->addItem(QStringLiteral("10101010 packet payload"), 2);
  blePacketLength = spin("blePacketLength", 0, 37);
  bleTx = radio("&TX test", "bleTxTest");
  bleRx = radio("RX t&est", "bleRxTest");

  QGridLayout *grid = nullptr;
  QWidget *page = newTabPage(QStringLiteral("<h2>BLE Manufacturing tests</h2>"), &grid);
  auto *radios = new QHBoxLayout;
  radios->addWidget(bleTx);
  radios->addWidget(bleRx);
  grid->addLayout(radios, 1, 0, 1, 2);
  grid->addWidget(buddyLabel("&Frequency:", bleFrequency), 2, 0);
  grid->addWidget(bleFrequency, 2, 1);
  grid->addWidget(buddyLabel("Packet t&ype:", blePacketType), 3, 0);
  grid->addWidget(blePacketType, 3, 1);
  grid->addWidget(buddyLabel("Packet le&ngth:", blePacketLength), 4, 0);
  grid->addWidget(blePacketLength, 4, 1);
  grid->setRowStretch(5, 1);

  // Only the radio buttons are connected, because updateBleTestParameters reads nothing else.
  for (QRadioButton *r : {bleTx, bleRx})
    connect(r, &QRadioButton::clicked, this, &MfgTestDialog::updateBleTestParameters);
  return page;
}

// ---- BT ----

void MfgTestDialog::setBtControlsEnabled(bool enabled) {
  // The radio buttons are included, so while a test runs the checked mode cannot change.
  // btBusyVariant relies on this when a stop is sent.
  for (QWidget *w : std::vector<QWidget *>{
           btTx, btRx, btCarrier, btDut, btAddress, btReportPeriod, btHopping, btFrequency, btCarrierFrequency,
           btCarrierMode, btModulation, btCarrierModulation, btLogicalChannel, btPacketType, btPacketLength, btTxPower})
    w->setEnabled(enabled);
}

// Item choices are made by data: hopping 1 is "Single frequency", logical channel 1 is "ACL
// Basic", and packet type 3 is "DM1". Without a device manager, the address becomes
// 00:00:00:00:00:01.
void MfgTestDialog::prepareBtTab() {
  btAddress->setText(btAddressAfter(deviceManager ? deviceManager->deviceMac(true) : QByteArray()));
  btReportPeriod->setValue(100);
  selectData(btHopping, 1);
  selectData(btLogicalChannel, 1);
  selectData(btPacketType, 3);
  btPacketLength->setValue(20);
  // Called explicitly because setText and the list selections emit change signals only when
  // something actually changes.
  updateBtTestParameters();
}

// Recomputes which Bluetooth controls are shown and enabled, and whether start is offered, from
// the checked mode and the current choices.
void MfgTestDialog::updateBtTestParameters() {
  const bool tx = btTx->isChecked(), rx = btRx->isChecked(), car = btCarrier->isChecked(), dut = btDut->isChecked();
  // "Fixed" means TX with the "Fixed pattern" hopping mode (data 2), or RX with the "Fixed
  // Pattern" frequency entry (data 240).
  const bool fixed = (tx && dataOf(btHopping) == 2) || (rx && dataOf(btFrequency) == 240);
  // The lists change below; their own change signals would run this again.
  const QSignalBlocker blockFrequency(btFrequency);
  const QSignalBlocker blockPacketType(btPacketType);

  // Re-enables the radio buttons, which setBtControlsEnabled(false) turned off while a test ran.
  for (QRadioButton *r : {btTx, btRx, btCarrier, btDut}) r->setEnabled(true);
  btAddress->setEnabled(tx || rx);
  btReportPeriod->setEnabled(rx);
  btHopping->setEnabled(tx);
  btCarrierMode->setEnabled(car);
  btPacketLength->setEnabled(tx || rx);
  btTxPower->setEnabled(tx || car);

  if (tx || rx) {
    showEnabled(btModulation, true, true);
    showEnabled(btCarrierModulation, false, false);
  } else if (car) {
    showEnabled(btModulation, false, false);
    // Carrier modulation applies only when the carrier mode is not the first mode, data 0
    // ("Unmodulated").
    showEnabled(btCarrierModulation, true, dataOf(btCarrierMode) != 0);
  } else {
    showEnabled(btModulation, true, false);
    showEnabled(btCarrierModulation, false, false);
  }

  // The "Fixed Pattern" entry is added for RX and removed for TX; carrier and idle leave the list
  // as it is. Removing the selected entry moves the selection without a signal, because the list
  // is blocked above.
  const int fixedEntry = btFrequency->findData(240);
  if (rx) {
    if (fixedEntry < 0) btFrequency->addItem(QStringLiteral("Fixed Pattern"), 240);
    showEnabled(btFrequency, true, true);
    showEnabled(btCarrierFrequency, false, false);
  } else if (tx) {
    if (fixedEntry >= 0) btFrequency->removeItem(fixedEntry);
    // In TX, the frequency can be chosen only with single-frequency hopping (data 1).
    showEnabled(btFrequency, true, dataOf(btHopping) == 1);
    showEnabled(btCarrierFrequency, false, false);
  } else if (car) {
    showEnabled(btFrequency, false, false);
    showEnabled(btCarrierFrequency, true, true);
  } else {
    showEnabled(btFrequency, true, false);
    showEnabled(btCarrierFrequency, false, false);
  }

  if (tx || rx) {
    // A fixed pattern forces "ACL Basic" and locks the list. This list is not connected, so
    // changing it does not re-enter this method.
    if (fixed) selectData(btLogicalChannel, 1);
    btLogicalChannel->setEnabled(!fixed);
  } else {
    btLogicalChannel->setEnabled(false);
  }

  // A fixed pattern forces data 4 ("DH1 / 2-DH1") and locks the packet type.
  if ((tx || rx) && fixed) {
    selectData(btPacketType, 4);
    btPacketType->setEnabled(false);
  } else if (tx) {
    // Each extra entry is inserted at the top only if it is missing. Inserting in this order
    // leaves NULL, POLL, FHS from the top, and repeated calls add nothing.
    static const struct {
      const char *label;
      int value;
    } extra[] = {{"FHS", 2}, {"POLL", 1}, {"NULL", 0}};
    for (const auto &e : extra)
      if (btPacketType->findData(e.value) < 0) btPacketType->insertItem(0, QString::fromLatin1(e.label), e.value);
    btPacketType->setEnabled(true);
  } else if (rx) {
    // RX drops the TX-only entries. If one of them was selected, the list moves to another entry
    // without emitting a signal.
    for (int v : {0, 1, 2}) {
      const int at = btPacketType->findData(v);
      if (at >= 0) btPacketType->removeItem(at);
    }
    btPacketType->setEnabled(true);
  } else {
    btPacketType->setEnabled(false);
  }

  // A test that sends the BD address needs all of it.
  startButton->setEnabled(((tx || rx) && btAddress->hasAcceptableInput()) || car || dut);
}

// Locks the tab before anything is checked. Every early return below sets startAccepted to false
// and calls restoreBtTab, which undoes this locking.
void MfgTestDialog::startBtTest() {
  setBtControlsEnabled(false);
  setTabsEnabled(false, BtTest);
  loader->show();
  startButton->setEnabled(false);
  stopButton->setEnabled(false);
  deferredCheck->setEnabled(false);

  // Each setting is the item data of its entry, cast to the record's type.
  const auto hopping = brcm43xx_btmfg_hm_t(dataOf(btHopping));
  const auto frequency = brcm43xx_btmfg_freq_t(dataOf(btFrequency));
  const auto modulation = brcm43xx_btmfg_mt_t(dataOf(btModulation));
  const auto channel = brcm43xx_btmfg_lc_t(dataOf(btLogicalChannel));
  const auto packetType = brcm43xx_btmfg_bbpt_t(dataOf(btPacketType));
  const auto txPower = brcm43xx_btmfg_txpwr_t(dataOf(btTxPower));
  const auto carrierFrequency = uint16_t(dataOf(btCarrierFrequency));
  const auto carrierMode = brcm43xx_btmfg_txcarrier_mode_t(dataOf(btCarrierMode));
  const auto carrierModulation = brcm43xx_btmfg_txcarrier_mt_t(dataOf(btCarrierModulation));
  const auto packetLength = uint16_t(btPacketLength->value());
  const auto reportPeriod = uint16_t(btReportPeriod->value());
  unsigned char address[6] = {};
  const QStringList groups = btAddress->text().split(QLatin1Char(':'));
  // The first group becomes address[0]. For example, "00:11:22:33:45:00" gives {0x00, 0x11, 0x22,
  // 0x33, 0x45, 0x00}. A blank group like "__" fails to parse and leaves 0, but such text is
  // turned away just below.
  for (int i = 0; i < 6 && i < groups.size(); ++i) address[i] = uchar(groups[i].toUInt(nullptr, 16));
  if ((btTx->isChecked() || btRx->isChecked()) && !btAddress->hasAcceptableInput()) {
    // Start is offered only with a whole address; a part of one never goes out.
    startAccepted = false;
    restoreBtTab();
    return;
  }

  if (deferredCheck->isChecked()) {
    // The buffer holds the largest payload plus 4 bytes.
    std::vector<uint8_t> record(size_t(netcom_rec_max_payload) + 4);
    // n stays -1 when none of TX, RX or carrier is checked, which the check below turns into a
    // refusal.
    int n = -1;
    if (btTx->isChecked())
      n = netcom_rec_build_bt_tx_test(record.data(), record.size(), address, uint8_t(hopping), uint8_t(frequency),
                                      uint8_t(modulation), uint8_t(channel), uint8_t(packetType), packetLength,
                                      uint8_t(txPower));
    else if (btRx->isChecked())
      n = netcom_rec_build_bt_rx_test(record.data(), record.size(), address, reportPeriod, uint8_t(frequency),
                                      uint8_t(modulation), uint8_t(channel), uint8_t(packetType), packetLength);
    else if (btCarrier->isChecked())
      n = netcom_rec_build_bt_carrier_start(record.data(), record.size(), carrierFrequency, uint8_t(carrierMode),
                                            uint8_t(carrierModulation), uint8_t(txPower));
    if (n <= 0) {
      // The device has no stored form of the DUT mode: nothing is sent.
      idleNote = QStringLiteral("The DUT mode can't be stored as a deferred test.");
      startAccepted = false;
      restoreBtTab();
      return;
    }
    statusLine->setText(QStringLiteral("Please wait...\n"));
    sendDeferred(DeferredBt, record.data(), n);
    return;
  }

  // A live test needs a device manager and a checked mode. Without either, nothing is sent.
  if (!deviceManager || !(btTx->isChecked() || btRx->isChecked() || btCarrier->isChecked() || btDut->isChecked())) {
    startAccepted = false;
    restoreBtTab();
    return;
  }
  statusLine->setText(QStringLiteral("Initializing BT..."));
  Request r;
  r.what = WaitStart;
  r.test = BtTest;
  r.variant = btBusyVariant();
  // The lambdas copy addr. mutable makes that copy non-const, so addr.data() yields unsigned char
  // * rather than a pointer to const.
  std::array<unsigned char, 6> addr;
  std::copy(std::begin(address), std::end(address), addr.begin());
  switch (r.variant) {
    case BtTxVariant:
      // Each test but the DUT mode's enters the Bluetooth test mode first, in the same command.
      r.records = {NETCOM_REC_BT_MFG_ON, NETCOM_REC_BT_TX_TEST};
      // Every setting is captured by value now, so later edits to the controls do not change what
      // is sent. deviceManager, as a member, is read only when the lambda is called.
      r.issue = [=]() mutable {
        return deviceManager->btMfgTxTest(addr.data(), hopping, frequency, modulation, channel, packetType,
                                          packetLength, txPower);
      };
      break;
    case BtRxVariant:
      r.records = {NETCOM_REC_BT_MFG_ON, NETCOM_REC_BT_RX_TEST};
      r.issue = [=]() mutable {
        return deviceManager->btMfgRxTest(addr.data(), reportPeriod, frequency, modulation, channel, packetType,
                                          packetLength);
      };
      break;
    case BtCarrierVariant:
      r.records = {NETCOM_REC_BT_MFG_ON, NETCOM_REC_BT_CARRIER_START};
      r.issue = [=] {
        return deviceManager->btMfgTxCarrierStart(carrierFrequency, carrierMode, carrierModulation, txPower);
      };
      break;
    default:
      r.records = {NETCOM_REC_BT_DUT_START};
      r.issue = [this] { return deviceManager->btMfgDeviceUnderTestStart(); };
      break;
  }
  // The expected answer and its wait are registered before the request is handed on.
  expect(WaitStart, answerWaitMs(r));
  request(std::move(r));
}

// Returns the first checked mode in the order TX, RX, carrier; with none checked, it returns DUT.
// Start and stop both use it, and the radio buttons stay disabled in between.
int MfgTestDialog::btBusyVariant() const {
  return btTx->isChecked()        ? BtTxVariant
         : btRx->isChecked()      ? BtRxVariant
         : btCarrier->isChecked() ? BtCarrierVariant
                                  : BtDutVariant;
}

// A deferred test or a missing device manager is ended locally without sending a stop.
void MfgTestDialog::stopBtTest() {
  if (startedDeferred || !deviceManager) {
    restoreBtTab();
    return;
  }
  Request stop = stopRequest(BtTest, btBusyVariant());
  awaitStopAnswer(stop);
  request(std::move(stop));
}

// Re-enables the controls through updateBtTestParameters rather than setBtControlsEnabled(true),
// so controls that do not apply to the checked mode stay disabled and start is decided again.
void MfgTestDialog::restoreBtTab() {
  updateBtTestParameters();
  setTabsEnabled(true, BtTest);
  loader->hide();
  showIdleStatus();
  stopButton->setEnabled(false);
  deferredCheck->setEnabled(true);
}

void MfgTestDialog::updateBtMfgStatus(int status) {
  // restoreBtTab is passed in so that an answer to a stop returns this tab to idle.
  radioTestStatus(BtTest, status, QStringLiteral("Can't start BT test"), &MfgTestDialog::restoreBtTab);
}

// The device's answer to a Bluetooth or BLE start or stop: a stop's answer
// returns the tab to idle, a refused start is stopped and said so.
void MfgTestDialog::radioTestStatus(MfgTestKind kind, int status, const QString &refused,
                                    void (MfgTestDialog::*restore)()) {
  // Only -1 says the device refused the test mode itself: any other answer to a
  // start leaves the radio in the mode (and a start nobody waits for is then
  // stopped, which leaves it).
  const std::optional<Request> answeredRequest = settle(kind, status != -1);
  // settle gives back the request this answer settles. Without one, the answer is ignored.
  if (!answeredRequest) return;
  answered();
  if (answeredRequest->what == WaitStop) {
    (this->*restore)();
    return;
  }
  startAnswered(status, refused);
}

// ---- BLE ----

void MfgTestDialog::setBleControlsEnabled(bool enabled) {
  // Used to lock the whole BLE tab while a test runs.
  for (QWidget *w : std::vector<QWidget *>{bleTx, bleRx, bleFrequency, blePacketType, blePacketLength})
    w->setEnabled(enabled);
}

// Only the packet length is reset; frequency and packet type keep their earlier selection.
void MfgTestDialog::prepareBleTab() {
  blePacketLength->setValue(20);
  updateBleTestParameters();
}

void MfgTestDialog::updateBleTestParameters() {
  bleTx->setEnabled(true);
  bleRx->setEnabled(true);
  bleFrequency->setEnabled(true);
  // Packet type and length can be edited only for TX, and start needs one of the two radio
  // buttons.
  blePacketType->setEnabled(bleTx->isChecked());
  blePacketLength->setEnabled(bleTx->isChecked());
  startButton->setEnabled(bleTx->isChecked() || bleRx->isChecked());
}

void MfgTestDialog::startBleTest() {
  setBleControlsEnabled(false);
  setTabsEnabled(false, BleTest);
  loader->show();
  startButton->setEnabled(false);
  stopButton->setEnabled(false);
  deferredCheck->setEnabled(false);

  // The channel index 0 to 39 and the length 0 to 37 both fit in uint8_t.
  const auto frequency = uint8_t(dataOf(bleFrequency));
  const auto packetType = brcm43xx_btmfg_bledtm_pt_t(dataOf(blePacketType));
  const auto packetLength = uint8_t(blePacketLength->value());
  brcm43xx_btmfg_bledtm_tm_t mode;
  if (bleTx->isChecked()) {
    mode = BRCM43XX_BTMFG_BLEDTM_TX;
  } else if (bleRx->isChecked()) {
    mode = BRCM43XX_BTMFG_BLEDTM_RX;
  } else {
    // With neither radio button checked, nothing is started and the tab is unlocked again.
    startAccepted = false;
    restoreBleTab();
    return;
  }

  if (deferredCheck->isChecked()) {
    std::vector<uint8_t> record(size_t(netcom_rec_max_payload) + 4);
    // The record is built into a buffer that holds the largest payload plus 4 bytes, as for
    // Bluetooth.
    const int n = netcom_rec_build_ble_dtm_start(record.data(), record.size(), uint8_t(mode), frequency,
                                                 uint8_t(packetType), packetLength);
    statusLine->setText(QStringLiteral("Please wait..."));
    stopButton->setEnabled(false);
    sendDeferred(DeferredBle, record.data(), n);
    return;
  }
  if (!deviceManager) {
    startAccepted = false;
    restoreBleTab();
    return;
  }
  statusLine->setText(QStringLiteral("Initializing BT/BLE..."));
  Request r;
  r.what = WaitStart;
  r.test = BleTest;
  // The command enters the Bluetooth test mode and then starts the direct test mode.
  r.records = {NETCOM_REC_BT_MFG_ON, NETCOM_REC_BLE_DTM_START};
  // Type and length go out in reception too, where their controls are disabled.
  r.issue = [this, mode, frequency, packetType, packetLength] {
    return deviceManager->bleDtmStart(mode, frequency, packetType, packetLength);
  };
  expect(WaitStart, answerWaitMs(r));
  request(std::move(r));
}

void MfgTestDialog::stopBleTest() {
  if (startedDeferred || !deviceManager) {
    restoreBleTab();
    return;
  }
  // The BLE test is stopped with variant 0.
  Request stop = stopRequest(BleTest, 0);
  awaitStopAnswer(stop);
  request(std::move(stop));
}

// updateBleTestParameters re-enables the controls according to the checked mode before the tabs
// are unlocked.
void MfgTestDialog::restoreBleTab() {
  updateBleTestParameters();
  setTabsEnabled(true, BleTest);
  loader->hide();
  showIdleStatus();
  stopButton->setEnabled(false);
  deferredCheck->setEnabled(true);
}

void MfgTestDialog::updateBleMfgStatus(int status) {
  // Bluetooth and BLE answers go through the same path; only the refusal text and the tab restored
  // differ.
  radioTestStatus(BleTest, status, QStringLiteral("Can't start BLE test"), &MfgTestDialog::restoreBleTab);
}
