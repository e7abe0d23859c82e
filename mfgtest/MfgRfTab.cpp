// The RF tab: the band change with its reboot, then the sub-GHz test.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "DeviceManager.h"
#include "MfgTestDialog.h"
#include "MyLoader.h"
#include "QueuedCall.h"
#include "SafeMessageBox.h"
#include "netcom_products.h"
#include "netcom_records.h"

// The band list holds the device's country codes, and the visible text is only the frequency. The
// US, CN and SG entries are dropped unless the product's rf_bands mask has their bit; any other
// code, such as ALL, is always added. startRfTest later sends the selected code to the device.
void MfgTestDialog::addRfBand(int band, const char *country) {
  const QString code = QString::fromLatin1(country);
  const netcom_product_t p = netcom_product(product);
  const struct {
    const char *code;
    netcom_rf_band_t band;
  } extraBands[] = {{"US", NETCOM_RF_BAND_US}, {"CN", NETCOM_RF_BAND_CN}, {"SG", NETCOM_RF_BAND_SG}};
  for (const auto &b : extraBands)
    if (code == QLatin1String(b.code) && !(p.rf_bands & b.band)) return;
  // When the product has an offset, 1.4 is added to the nominal value, so 868 reads "869.4 MHz".
  // Otherwise the integer is shown unchanged.
  const QString label = p.rf_band_offset ? QString::number(band + 1.4, 'g', 6) : QString::number(band);
  rfBand->addItem(label + QStringLiteral(" MHz"), code);
}

void MfgTestDialog::addRfChannel(int channel) {
  const int shown = netcom_product_rf_channel_shown(product, channel);
  // The text shows the product's channel number and its offset at 0.2 MHz per step, so a shown 9
  // reads "9 (+ 1.8 MHz)". The item data keeps the unmapped channel, which
  // deviceConnectedAfterBandUpdate compares against 5.
  rfChannel->addItem(QStringLiteral("%1 (+ %2 MHz)").arg(shown).arg(QString::number(shown * 0.2, 'g', 6)), channel);
}

// This is the channel value the device receives, used only by the packet-test start.
int MfgTestDialog::mapRfChannel(int channel) const { return netcom_product_rf_channel_sent(product, channel); }

// The band and channel boxes are built only when the product offers that choice. When they are not
// built, the members stay unset, and every later use checks them first.
QWidget *MfgTestDialog::buildRfPage() {
  if (netcom_product(product).rf_band_choice) {
    rfBand = new QComboBox;
    rfBand->setObjectName(QStringLiteral("rfBand"));
    addRfBand(868, "ALL");
    addRfBand(915, "US");
    addRfBand(783, "CN");
    addRfBand(921, "SG");
  }
  if (netcom_product(product).rf_channel_choice) {
    rfChannel = new QComboBox;
    rfChannel->setObjectName(QStringLiteral("rfChannel"));
    addRfChannel(5);
    addRfChannel(9);
  }
  // The data values 0 to 4 are the mode numbers that the enable rules, the record choice and the
  // stop request all read.
  rfMode = new QComboBox;
  rfMode->setObjectName(QStringLiteral("rfMode"));
  rfMode->addItem(QStringLiteral("Normal"), 0);
  rfMode->addItem(QStringLiteral("Base: TX permanent"), 1);
  rfMode->addItem(QStringLiteral("Base: RX permanent"), 2);
  rfMode->addItem(QStringLiteral("Base: TX packet"), 3);
  rfMode->addItem(QStringLiteral("Base: RX packet"), 4);
  rfDataModulation = new QCheckBox;
  rfDataModulation->setObjectName(QStringLiteral("rfDataModulation"));

  QGridLayout *grid = nullptr;
  QWidget *page = newTabPage(QStringLiteral("<h2>RF Manufacturing tests</h2>"), &grid);
  grid->addWidget(buddyLabel("&Mode:", rfMode), 1, 0);
  grid->addWidget(rfMode, 1, 1);
  if (rfBand) {
    grid->addWidget(buddyLabel("Ba&nd:", rfBand), 2, 0);
    grid->addWidget(rfBand, 2, 1);
  }
  if (rfChannel) {
    grid->addWidget(buddyLabel("&Channel:", rfChannel), 3, 0);
    grid->addWidget(rfChannel, 3, 1);
  }
  grid->addWidget(buddyLabel("Data mod&ulation:", rfDataModulation), 4, 0, Qt::AlignTop);
  grid->addWidget(rfDataModulation, 4, 1, Qt::AlignTop);
  // Stretching the last row keeps the rows packed under the title instead of spreading them down
  // the page.
  grid->setRowStretch(4, 1);

  connect(rfMode, &QComboBox::currentIndexChanged, this, &MfgTestDialog::updateRfTestParameters);
  return page;
}

void MfgTestDialog::setRfControlsEnabled(bool enabled) {
  rfMode->setEnabled(enabled);
  if (rfBand) rfBand->setEnabled(enabled);
  if (rfChannel) rfChannel->setEnabled(enabled);
  rfDataModulation->setEnabled(enabled);
}

void MfgTestDialog::prepareRfTab() {
  setRfControlsEnabled(true);
  // Each visit to the tab starts in Normal mode, and the mode's rules are then applied.
  rfMode->setCurrentIndex(rfMode->findData(0));
  updateRfTestParameters();
  startButton->setEnabled(true);
}

// TX permanent lets the operator pick both channel and modulation. The packet tests allow a
// channel but force modulation on. Normal and RX permanent force the first channel and modulation
// on, so the values they send are fixed.
void MfgTestDialog::updateRfTestParameters() {
  const int m = rfMode->currentData().toInt();
  if (m == 1) {
    if (rfChannel) rfChannel->setEnabled(true);
    rfDataModulation->setEnabled(true);
  } else if (m == 3 || m == 4) {
    if (rfChannel) rfChannel->setEnabled(true);
    rfDataModulation->setEnabled(false);
    rfDataModulation->setChecked(true);
  } else {
    if (rfChannel) {
      rfChannel->setCurrentIndex(0);
      rfChannel->setEnabled(false);
    }
    rfDataModulation->setEnabled(false);
    rfDataModulation->setChecked(true);
  }
}

void MfgTestDialog::disconnectBandChange() {
  // Only the dialog's own links: the manager's keep-alive and reconnection wiring
  // on the same signals stays.
  for (QMetaObject::Connection *c : {&geoConnection, &connectedConnection, &idsConnection, &wifiInitConnection}) {
    // Resetting each handle makes a second call harmless. The destructor, the timeout and finish
    // all call this.
    if (*c) QObject::disconnect(*c);
    *c = QMetaObject::Connection();
  }
}

void MfgTestDialog::startRfTest() {
  // Links left over from an earlier band change would otherwise run the chain twice.
  disconnectBandChange();
  setRfControlsEnabled(false);
  setTabsEnabled(false, RfTest);
  startButton->setEnabled(false);
  stopButton->setEnabled(false);
  exitButton->setEnabled(false);
  deferredCheck->setEnabled(false);
  loader->show();
  statusLine->setText(QStringLiteral("Setting band..."));
  // Exit stays disabled until the chain ends; the bound makes sure it does.
  expect(WaitBandChange, bandChangeTimeout());
  if (rfBand && deviceManager) {
    geoConnection =
        connectAcross(deviceManager, &DeviceManager::deviceGeoInfoSet, this, &MfgTestDialog::rebootAfterBandUpdate);
    // The device answers with deviceGeoInfoSet, which continues with the reboot. Without a band
    // box there is nothing to write, so the reboot follows directly.
    deviceManager->setDeviceGeoInfo(rfBand->currentData().toString(), nullptr, 0x3FFF, 20);
  } else {
    rebootAfterBandUpdate();
  }
}

void MfgTestDialog::rebootAfterBandUpdate() {
  // The geo link is one-shot, so a later deviceGeoInfoSet cannot trigger a second reboot.
  if (geoConnection) QObject::disconnect(geoConnection);
  geoConnection = QMetaObject::Connection();
  // Without a manager nothing reboots, and the band-change bound ends the wait.
  if (!deviceManager) return;
  // All three are emitted on the manager's command thread.
  connectedConnection =
      connectAcross(deviceManager, &DeviceManager::deviceConnected, deviceManager, &DeviceManager::getDeviceIDs);
  idsConnection = connectAcross(deviceManager, &DeviceManager::deviceGotIDs, deviceManager, &DeviceManager::wifiInit);
  wifiInitConnection =
      connectAcross(deviceManager, &DeviceManager::wifiInitOK, this, &MfgTestDialog::deviceConnectedAfterBandUpdate);
  statusLine->setText(QStringLiteral("Updating base..."));
  deviceManager->rebootDevice(NETCOM_MFG_REBOOT_BUDGET_MS);
}

void MfgTestDialog::deviceConnectedAfterBandUpdate() {
  const int m = rfMode->currentData().toInt();
  disconnectBandChange();

  // Without a channel box, channel 5 is assumed. For example, mode 1, unmodulated, uses the CH5
  // record.
  const int channel = rfChannel ? rfChannel->currentData().toInt() : 5;
  const QString country = rfBand ? rfBand->currentData().toString() : QString();
  const bool modulated = rfDataModulation->checkState() != Qt::Unchecked;
  uint16_t type = 0;
  uint8_t direction = 0;
  // Type 0 means there is no record to send. Normal mode sends one only for the JP code. In the
  // packet tests, direction 2 is TX (mode 3) and direction 1 is RX (mode 4).
  switch (m) {
    case 0:
      type = country == QLatin1String("JP") ? NETCOM_REC_RF_NORMAL_JP : 0;
      break;
    case 1:
      if (modulated)
        type = channel == 5 ? NETCOM_REC_RF_TX_PERMANENT_MOD_CH5 : NETCOM_REC_RF_TX_PERMANENT_MOD_CH9;
      else
        type = channel == 5 ? NETCOM_REC_RF_TX_PERMANENT_CH5 : NETCOM_REC_RF_TX_PERMANENT_CH9;
      break;
    case 2:
      type = NETCOM_REC_RF_RX_PERMANENT;
      break;
    case 3:
      type = NETCOM_REC_RF_PACKET_TEST_START;
      direction = 2;
      break;
    case 4:
      type = NETCOM_REC_RF_PACKET_TEST_START;
      direction = 1;
      break;
    default:
      break;
  }
  const auto sentChannel = uint8_t(rfChannel ? mapRfChannel(channel) : 5);

  // A deferred start stores a 4-byte record holding only the type header. The reply arrives as
  // deferredMfgSent, not as a test status.
  if (startedDeferred) {
    uint8_t record[4];
    netcom_rec_put_header(record, type, 0);
    sendDeferred(DeferredRf, record, 4);
    statusLine->setText(QStringLiteral("Please wait..."));
    return;
  }
  // Here the device already runs in Normal mode, so success is reported without a request.
  if (type == 0) {
    answered();
    rfTestStarted(0);
    return;
  }
  statusLine->setText(QStringLiteral("Starting RF test..."));
  Request r;
  r.what = WaitStart;
  r.test = RfTest;
  // The variant lets settle and stopRequest stop this mode if the answer comes late.
  r.variant = m;
  r.records = {type};
  if (type == NETCOM_REC_RF_PACKET_TEST_START)
    r.issue = [this, direction, sentChannel] { return deviceManager->rfMfgPacketStart(direction, sentChannel); };
  else
    r.issue = [this, type] { return deviceManager->rfMfgTest(type); };
  // The bound comes from the records, so a slow but valid answer still starts the test.
  expect(WaitStart, answerWaitMs(r));
  request(std::move(r));
}

void MfgTestDialog::restoreRfTab() {
  loader->hide();
  setRfControlsEnabled(true);
  setTabsEnabled(true, RfTest);
  // This has to follow setRfControlsEnabled(true), which enables every control. Without it, the
  // channel and modulation boxes would stay open in modes that lock them.
  updateRfTestParameters();
  startButton->setEnabled(true);
  stopButton->setEnabled(false);
  deferredCheck->setEnabled(true);
  exitButton->setEnabled(true);
  showIdleStatus();
}

void MfgTestDialog::rfTestStarted(int) {
  answered();
  statusLine->clear();
  loader->hide();
  // runBox returns true if the dialog finished while the box was open, and nothing more is done
  // then.
  if (!startedDeferred && runBox(QMessageBox::Information, QStringLiteral("RF Manufacturing tests"),
                                 QStringLiteral("The product will enter the selected mode in a few seconds.")))
    return;
  const int m = rfMode->currentData().toInt();
  // Only the packet tests wait for Stop. The permanent modes return to an idle-looking tab.
  if (m == 3 || m == 4) {
    startButton->setEnabled(false);
    stopButton->setEnabled(true);
  } else {
    // The device stays in the chosen mode; testRunning stays set, so Exit still
    // ends it with the packet-test stop.
    restoreRfTab();
  }
  statusLine->setText(QStringLiteral("RF Test started"));
  exitButton->setEnabled(true);
}

void MfgTestDialog::stopRfTest() {
  if (!deviceManager) return;
  // Exit stays off until the stop is answered or times out. The RF stop is always the packet-test
  // stop.
  exitButton->setEnabled(false);
  Request stop = stopRequest(RfTest, rfMode->currentData().toInt());
  awaitStopAnswer(stop);
  request(std::move(stop));
}

void MfgTestDialog::rfTestStopped(uint first, uint last, uint nb) {
  answered();
  statusLine->clear();
  restoreRfTab();
  // A deferred test has not run yet: its counters mean nothing.
  if (rfMode->currentData().toInt() == 4 && !startedDeferred)
    runBox(QMessageBox::Information, QStringLiteral("Sensitivity test"), packetErrorText(first, last, nb));
}

QString MfgTestDialog::packetErrorText(uint first, uint last, uint nb) {
  // The span of sequence numbers, in the counters' own 32-bit arithmetic, so a
  // counter that wrapped still gives the number of packets sent.
  const uint32_t sent = uint32_t(last) - uint32_t(first) + 1u;
  // The span is 0 only when last is one below first, such as first 0 and last 0xFFFFFFFF.
  if (sent == 0) return QStringLiteral("PER: not available (the product reported no packet range)");
  // Clamping keeps the PER from going negative. With 95 received out of 100, the PER is 5%.
  const float received = float(std::min<uint32_t>(nb, sent));
  const float per = 100.0f - received / float(sent) * 100.0f;
  return QStringLiteral("PER: ") + QString::number(per, 'g', 6) + QStringLiteral("%");
}
