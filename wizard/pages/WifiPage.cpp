/*
 * Lets the user pick a network from the device's scan, or probe one hidden name, checks the key,
 * and has the device join. A join that gets no DHCP address, or whose connectivity check finds no
 * gateway, DNS or address, opens a static-IP panel, prefilled from the host's settings and a free
 * address when those are read. Each device command runs under a Stage and a serial: beginCommand
 * and endCommand cut the previous command's connections and bump the serial, and link drops any
 * signal of an older command. A join goes JoinLink, JoinAddress, JoinCheck, JoinPassed, then Save,
 * whose success emits goToNextPage.
 */
#include "WifiPage.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVariantList>
#include <QWizard>

#include <cstring>
#include <utility>

#include "DeviceManager.h"
#include "IPField.h"
#include "IpFinder.h"
#include "LocalNetwManager.h"
#include "LogManager.h"
#include "MyLoader.h"
#include "MyValidator.h"
#include "NetcomClient.h"
#include "QueuedCall.h"
#include "SafeMessageBox.h"
#include "StaticIpWidget.h"
#include "UiTexts.h"
#include "WifiListElmt.h"

namespace {

QString ui(const char *text) { return QString::fromUtf8(text); }

// The reader fills a record of its own, which lives as long as the reader: the
// page may drop its own record (or be entered again) while the thread still
// writes.
class HostLookup : public LocalNetwManager {
 public:
  using LocalNetwManager::LocalNetwManager;
  netcom_ip_config_t record{};
};

// Copies the four bytes as they lie in memory, so the word's value follows the host's byte order.
// memcpy avoids reading the byte array through a pointer of another type.
uint32_t word(const uint8_t (&field)[4]) {
  uint32_t v;
  std::memcpy(&v, field, 4);
  return v;
}

// WEP key as hex: exactly 10 or 26 digits. The anchored pattern must match the whole key.
const QRegularExpression &wepHexPattern() {
  static const QRegularExpression re(QRegularExpression::anchoredPattern("([0-9A-Fa-f]{10})|([0-9A-Fa-f]{26})"));
  return re;
}

const QRegularExpression &wepPrintablePattern() {
  // WEP key as text: exactly 5 or 13 printable ASCII characters. deviceKey turns these into hex.
  static const QRegularExpression re(QRegularExpression::anchoredPattern("([\\x20-\\x7E]{5})|([\\x20-\\x7E]{13})"));
  return re;
}

const QRegularExpression &wpaPattern() {
  // WPA key: 64 hex digits, or a passphrase of 8 to 63 printable ASCII characters. A 63-digit hex
  // string passes as a passphrase.
  static const QRegularExpression re(QRegularExpression::anchoredPattern("([0-9A-Fa-f]{64})|([\\x20-\\x7E]{8,63})"));
  return re;
}

}  // namespace

WifiPage::WifiPage(DeviceManager *device, LogManager *log, QWidget *parent)
    : InstallerPage(parent), deviceManager(device), logManager(log) {
  setObjectName(QStringLiteral("wifiPage"));

  infoLabel = new QLabel;
  infoLabel->setObjectName(QStringLiteral("infoLabel"));
  infoLabel->setWordWrap(true);

  wifiList = new QListWidget;
  wifiList->setObjectName(QStringLiteral("wifiList"));
  wifiList->setIconSize(QSize(120, 40));
  wifiList->setFixedHeight(300);
  connect(wifiList, &QListWidget::currentRowChanged, this, &WifiPage::wifiSelected);
  connect(wifiList, &QListWidget::itemActivated, this, &WifiPage::wifiActivated);

  statusLabel = new QLabel;
  statusLabel->setObjectName(QStringLiteral("statusLabel"));
  statusLabel->setWordWrap(true);
  statusLabel->setFixedHeight(30);

  loader = new MyLoader;
  loader->setObjectName(QStringLiteral("loader"));

  searchButton = new QPushButton(ui(UiText::searchNetworksButton));
  searchButton->setObjectName(QStringLiteral("searchButton"));
  connect(searchButton, &QPushButton::clicked, this, &WifiPage::getWifiList);

  hiddenCheckBox = new QCheckBox(ui(UiText::hiddenNetworkCheckbox));
  hiddenCheckBox->setObjectName(QStringLiteral("hiddenCheckBox"));
  connect(hiddenCheckBox, &QCheckBox::stateChanged, this, &WifiPage::updateNetwSelectionMethod);

  ssidLabel = new QLabel(ui(UiText::hiddenNetworkNameLabel));
  ssidLabel->setObjectName(QStringLiteral("ssidLabel"));
  ssidEdit = new QLineEdit;
  ssidEdit->setObjectName(QStringLiteral("ssidEdit"));
  // The limit counts characters; hiddenSSIDChanged and probeHiddenWifi also check the UTF-8 byte
  // count against NETCOM_SSID_MAX.
  ssidEdit->setMaxLength(32);
  ssidLabel->setBuddy(ssidEdit);
  connect(ssidEdit, &QLineEdit::textEdited, this, &WifiPage::hiddenSSIDChanged);

  // Never placed in the page: the security of a hidden network comes from the search.
  securityBox = new QWidget(this);
  securityBox->setObjectName(QStringLiteral("securityBox"));
  securityBox->hide();
  securityLabel = new QLabel(ui(UiText::hiddenNetworkSecurityLabel));
  securityLabel->setObjectName(QStringLiteral("securityLabel"));
  securityChoice = new QComboBox;
  securityChoice->setObjectName(QStringLiteral("securityChoice"));
  // Each item's data is the security byte that hiddenAuthmodeChanged writes into the record it
  // builds.
  securityChoice->addItem(ui(UiText::securityNone), 0x00);
  securityChoice->addItem(ui(UiText::securityWep), 0x20);
  securityChoice->addItem(ui(UiText::securityWpaWpa2), 0x40);
  securityLabel->setBuddy(securityChoice);
  auto *securityRow = new QHBoxLayout(securityBox);
  securityRow->addWidget(securityLabel);
  securityRow->addWidget(securityChoice);
  // Choosing a security builds a hidden network from the typed name without any probe.
  connect(securityChoice, &QComboBox::currentIndexChanged, this, &WifiPage::hiddenAuthmodeChanged);

  hiddenSearchButton = new QPushButton(ui(UiText::searchHiddenButton));
  hiddenSearchButton->setObjectName(QStringLiteral("hiddenSearchButton"));
  connect(hiddenSearchButton, &QPushButton::clicked, this, &WifiPage::probeHiddenWifi);
  connect(ssidEdit, &QLineEdit::returnPressed, hiddenSearchButton, &QPushButton::click);

  passwordLabel = new QLabel(ui(UiText::wifiPasswordLabel));
  passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
  keyEdit = new QLineEdit;
  keyEdit->setObjectName(QStringLiteral("keyEdit"));
  // A Wi-Fi key is a secret: masked on the screen like any password field.
  keyEdit->setEchoMode(QLineEdit::Password);
  passwordLabel->setBuddy(keyEdit);

  macLabel = new QLabel;
  macLabel->setObjectName(QStringLiteral("macLabel"));

  connectButton = new QPushButton(ui(UiText::connectButton));
  connectButton->setObjectName(QStringLiteral("connectButton"));
  connectButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  connect(keyEdit, &QLineEdit::returnPressed, connectButton, &QPushButton::click);
  // Until the static panel takes it over, Connect runs keyEntered.
  bindConnect(false);

  staticPanel = new StaticIpWidget(true, false);
  connect(staticPanel, &StaticIpWidget::returnPressed, connectButton, &QPushButton::click);

  backButton =
      new QPushButton(QCoreApplication::translate("QWizard", wizardStyle == QWizard::MacStyle ? "Go Back" : "< &Back"));
  backButton->setObjectName(QStringLiteral("backButton"));
  connect(backButton, &QPushButton::clicked, this, &WifiPage::backToList);

  buildLayout(false, false);
  setTitle(ui(UiText::wifiConfigurationTitle));

  // Tab goes through the page top to bottom; what is hidden is passed over.
  QList<QWidget *> order{searchButton, wifiList};
  for (IPField *f : {staticPanel->ipField, staticPanel->netmaskField, staticPanel->gatewayField, staticPanel->dns1Field,
                     staticPanel->dns2Field})
    for (int i = 0; i < 4; ++i) order << f->octet(i);
  order << hiddenCheckBox << ssidEdit << hiddenSearchButton << keyEdit << backButton << connectButton;
  // Chains each widget to the next, pair by pair, in list order.
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void WifiPage::placeFirstFocus() {
  // When the static panel shows, its first field to fill takes the focus. Otherwise the list takes
  // it only when idle, enabled, not empty, in list mode and with nothing chosen.
  if (staticPanel->isVisibleTo(this)) {
    giveFirstFocus(staticPanel->firstToFill());
  } else if (stage == Stage::Idle && wifiList->isEnabled() && wifiList->count() > 0 && !hiddenCheckBox->isChecked() &&
             !currentNetw()) {
    // Focus alone chooses no network: the arrows or a click do.
    wifiList->setCurrentIndex(QModelIndex());
    giveFirstFocus(wifiList);
  }
}

WifiPage::~WifiPage() {
  // Cuts the device connections and lets the helpers go before the hidden network, which no list
  // owns, is deleted.
  endCommand();
  releaseHelpers();
  delete hiddenNetw;
}

QLayout *WifiPage::createContent() {
  auto *grid = new QGridLayout;
  grid->addWidget(infoLabel, 0, 0, 1, 3);
  // The search button shares row 0 with the info text, at its right.
  grid->addWidget(searchButton, 0, 0, 1, 3, Qt::AlignRight);
  grid->addWidget(wifiList, 1, 0, 1, 3, Qt::AlignTop);
  // The list and the static panel share one cell; only one of them shows at a time.
  grid->addWidget(staticPanel, 1, 0, 1, 3, Qt::AlignTop);

  auto *statusRow = new QHBoxLayout;
  statusRow->addWidget(statusLabel, 1, Qt::AlignVCenter);
  statusRow->addWidget(loader, 0, Qt::AlignRight | Qt::AlignVCenter);
  grid->addLayout(statusRow, 2, 0, 1, 3, Qt::AlignVCenter);

  grid->addWidget(hiddenCheckBox, 3, 0, 1, 3, Qt::AlignVCenter);
  grid->addWidget(ssidLabel, 4, 0, Qt::AlignVCenter);
  grid->addWidget(ssidEdit, 4, 1, Qt::AlignVCenter);
  grid->addWidget(hiddenSearchButton, 4, 2, Qt::AlignVCenter);

  auto *keyRow = new QHBoxLayout;
  keyRow->addWidget(passwordLabel, 0, Qt::AlignVCenter);
  keyRow->addWidget(keyEdit, 1, Qt::AlignVCenter);
  grid->addLayout(keyRow, 5, 0, 1, 3, Qt::AlignTop);
  grid->setRowStretch(5, 1);

  grid->addWidget(macLabel, 6, 0, Qt::AlignLeft | Qt::AlignVCenter);
  grid->addWidget(backButton, 6, 1, Qt::AlignRight | Qt::AlignBottom);
  grid->addWidget(connectButton, 6, 2, Qt::AlignBottom);
  return grid;
}

// ---- Command bookkeeping ----

template <typename Signal, typename Handler>
void WifiPage::link(Signal signal, Handler handler) {
  // The serial is fixed when the connection is made. Any later beginCommand or endCommand changes
  // it, so the handler then does nothing; it also does nothing while Idle or when the page is not
  // live.
  const quint64 mine = serial;
  commandLinks << connect(deviceManager, signal, this, crossThreadSlot([this, mine, handler](auto... args) -> void {
                            if (mine != serial || !commandLive()) return;
                            (this->*handler)(args...);
                          }));
}

bool WifiPage::commandLive() const { return stage != Stage::Idle && pageLive(); }

void WifiPage::beginCommand(Stage s) {
  // The old command's connections go before the serial moves on, so none of its late signals reach
  // the new stage.
  endCommand();
  ++serial;
  stage = s;
}

void WifiPage::endCommand() {
  for (const QMetaObject::Connection &c : std::as_const(commandLinks)) disconnect(c);
  commandLinks.clear();
  stage = Stage::Idle;
  // Also bumped here, so even a connection that escaped the list no longer matches the serial.
  ++serial;
}

void WifiPage::whenDeviceIdle(std::function<void()> start) {
  // The device manager drops a command that finds another one still running, so
  // a new command waits for the join's last signal.
  if (joining()) {
    // Only one start waits: a later request replaces one that has not run yet.
    pendingStart = std::move(start);
    return;
  }
  start();
}

void WifiPage::joinEnded() {
  // Runs on netwDownDone. After a passed check the save starts; after any other end of the join,
  // the command ends and the waiting start, if any, runs.
  if (!joining()) return;
  if (stage == Stage::JoinPassed) {
    wifiSaveConfig();
    return;
  }
  endCommand();
  // exchange clears pendingStart before the call, so the start may queue a new one.
  if (pendingStart) std::exchange(pendingStart, nullptr)();
}

void WifiPage::releaseHelpers() {
  if (hostReader) {
    disconnect(hostReader, nullptr, this, nullptr);
    // Its thread may still write into the reader's own record: it goes once done.
    connect(hostReader, &LocalNetwManager::completed, hostReader, &QObject::deleteLater);
    hostReader = nullptr;
  }
  if (ipFinder) {
    disconnect(ipFinder, nullptr, this, nullptr);
    // A started finder goes with its finished(); one that answered at once never started.
    if (!ipFinder->isRunning() && !ipFinder->isFinished()) ipFinder->deleteLater();
    ipFinder = nullptr;
  }
  // The client remains the page's child for reuse; with diagnosing false, a diagnosis still under
  // way is ignored.
  if (netcomClient) disconnect(netcomClient, nullptr, this, nullptr);
  diagnosing = false;
}

// ---- Entry and modes ----

void WifiPage::enterPage() {
  endCommand();
  // What an earlier entry started no longer belongs to what the page shows.
  entryGeneration = ++generation;
  pendingStart = nullptr;
  releaseHelpers();
  dropStaticPanel();
  dropHiddenNetw();
  listStale = false;

  {
    // Unchecks without stateChanged, so the mode update runs exactly once, on the next line.
    const QSignalBlocker quiet(hiddenCheckBox);
    hiddenCheckBox->setChecked(false);
  }
  updateNetwSelectionMethod();
  infoLabel->setText(ui(UiText::selectNetwork));

  QByteArray mac = deviceManager->deviceMac(false);
  // The address text ends at the first NUL; it is HTML-escaped because the label shows rich text.
  const qsizetype nul = mac.indexOf('\0');
  if (nul >= 0) mac.truncate(nul);
  macLabel->setText(QStringLiteral("<span style=\"font-size:small\">") + ui(UiText::relayMacAddressLabel) +
                    QLatin1Char(' ') + QString::fromUtf8(mac).toHtmlEscaped() + QStringLiteral("</span>"));

  getWifiList();
  WizardPage::enterPage();
}

void WifiPage::linksCut() {
  // The device went away or its network changed: the replies and the helpers'
  // results still on their way belong to a page the window restarts.
  ++generation;
}

void WifiPage::updateNetwSelectionMethod() {
  hideKeyEntry();
  loader->hide();
  staticPanel->hide();
  backButton->hide();
  statusLabel->show();
  wifiList->show();
  searchButton->show();
  hiddenCheckBox->show();
  hiddenCheckBox->setEnabled(true);
  infoLabel->setText(ui(UiText::selectNetwork));
  // A network is chosen again in either mode before Connect does anything.
  connectButton->setEnabled(false);

  const bool hidden = hiddenCheckBox->isChecked();
  if (hidden) {
    wifiList->setEnabled(false);
    searchButton->setEnabled(false);
    ssidEdit->setEnabled(true);
    hiddenSearchButton->setEnabled(true);
    // Re-enables the hidden search according to the name in the field.
    hiddenSSIDChanged();
    statusLabel->setText(ui(UiText::enterHiddenNetworkName));
    // Clears the list's choice, so chosenNetw falls back to the hidden network.
    wifiList->setCurrentItem(nullptr);
    for (QWidget *w :
         {static_cast<QWidget *>(ssidLabel), static_cast<QWidget *>(ssidEdit), static_cast<QWidget *>(securityLabel),
          static_cast<QWidget *>(securityChoice), static_cast<QWidget *>(hiddenSearchButton)})
      w->show();
  } else {
    wifiList->setEnabled(true);
    searchButton->setEnabled(true);
    ssidEdit->setEnabled(false);
    securityChoice->setEnabled(false);
    hiddenSearchButton->setEnabled(false);
    statusLabel->clear();
    for (QWidget *w :
         {static_cast<QWidget *>(ssidLabel), static_cast<QWidget *>(ssidEdit), static_cast<QWidget *>(securityLabel),
          static_cast<QWidget *>(securityChoice), static_cast<QWidget *>(hiddenSearchButton)})
      w->hide();
    // A hidden search replaced the device's scan results: the listed networks
    // are no longer ones the device can join.
    if (listStale) getWifiList();
  }
}

void WifiPage::hideKeyEntry() {
  passwordLabel->hide();
  keyEdit->hide();
}

// ---- Scan ----

void WifiPage::getWifiList() {
  // Refused while another command other than a join runs; during a join, the scan waits for the
  // join to end through whenDeviceIdle.
  if (stage != Stage::Idle && !joining()) return;
  wifiList->clear();
  // The next scan replaces the device's results, the hidden network's among them.
  dropHiddenNetw();
  listStale = false;
  hideKeyEntry();
  connectButton->setEnabled(false);
  wifiList->setEnabled(false);
  searchButton->setEnabled(false);
  hiddenCheckBox->setEnabled(false);
  loader->show();
  statusLabel->setText(ui(UiText::lookingForNetworks));

  whenDeviceIdle([this] {
    beginCommand(Stage::Scan);
    link(&DeviceManager::wifiProbeStarted, &WifiPage::wifiCheckProbe);
    link(&DeviceManager::wifiNewNetw, &WifiPage::populateWifiList);
    link(&DeviceManager::wifiProbeComplete, &WifiPage::wifiScanComplete);
    // No name given: the device scans for every network.
    deviceManager->wifiProbe(nullptr, 0);
  });
}

void WifiPage::wifiCheckProbe(bool success) {
  // Serves both scans. A started probe brings its records next.
  if (stage != Stage::Scan && stage != Stage::HiddenScan) return;
  if (success) return;  // the records follow
  // A refused scan emits nothing more: its connections go now, or the next
  // scan's records would arrive twice.
  endCommand();
  loader->hide();
  statusLabel->setText(ui(UiText::noNetworksAvailable));
  hiddenCheckBox->setEnabled(true);
  if (hiddenCheckBox->isChecked()) {
    hiddenSSIDChanged();
    ssidEdit->setEnabled(true);
  } else {
    searchButton->setEnabled(true);
  }
}

void WifiPage::populateWifiList(wifi_ap_t netw) {
  // Records with an empty name are skipped. Once the scan ends, late records are ignored.
  if (stage != Stage::Scan || netw.ssid_len == 0) return;
  // The item is built from this copy of the record; a duplicate is deleted again below.
  auto *item = new WifiListElmt(&netw, nullptr);
  // The device joins by the name's bytes, so two names that only look alike
  // (undecodable bytes) are two networks; the first record of a name wins.
  for (int i = 0; i < wifiList->count(); ++i) {
    auto *other = dynamic_cast<WifiListElmt *>(wifiList->item(i));
    if (other && other->ssidBytes() == item->ssidBytes()) {
      delete item;
      return;
    }
  }
  item->setToolTip(item->securityText());
  wifiList->addItem(item);
}

void WifiPage::wifiScanComplete(bool success) {
  if (stage != Stage::Scan) return;
  endCommand();
  loader->hide();
  hiddenCheckBox->setEnabled(true);
  searchButton->setEnabled(true);
  if (success) {
    wifiList->setEnabled(true);
    // An empty list says why it is empty.
    if (wifiList->count() == 0)
      statusLabel->setText(ui(UiText::noNetworksAvailable));
    else
      statusLabel->clear();
    placeFirstFocus();
  } else {
    statusLabel->setText(ui(UiText::noNetworksAvailable));
  }
}

// ---- Choice ----

WifiListElmt *WifiPage::currentNetw() const { return dynamic_cast<WifiListElmt *>(wifiList->currentItem()); }

WifiListElmt *WifiPage::chosenNetw() const {
  if (WifiListElmt *item = currentNetw()) return item;
  return hiddenNetw;
}

void WifiPage::wifiSelected(int idx) {
  // Selection changes that happen while the list fills are ignored.
  if (idx < 0 || stage == Stage::Scan) return;
  if (auto *item = dynamic_cast<WifiListElmt *>(wifiList->item(idx))) selectNetwork(item, true);
}

void WifiPage::wifiActivated(QListWidgetItem *item) {
  auto *netw = dynamic_cast<WifiListElmt *>(item);
  // A double-click or Enter connects at once only on an open network that is already the current
  // one.
  if (netw && !netw->isSecured() && netw == currentNetw()) connectButton->click();
}

void WifiPage::selectNetwork(WifiListElmt *netw, bool clearKey) {
  if (!netw) return;
  // Only the newly chosen network's validator may follow key edits.
  disconnect(keyCheck);
  connectButton->setEnabled(false);
  hideKeyEntry();
  statusLabel->clear();

  void (WifiPage::*validator)() = nullptr;
  // An open network needs no key. A secured one that is neither WEP nor WPA gets no key entry, so
  // Connect stays disabled.
  if (!netw->isSecured()) {
    connectButton->setEnabled(true);
  } else if (netw->isWEP()) {
    // 26 is the longest WEP form (hex); 64 is the longest WPA form (hex).
    keyEdit->setMaxLength(26);
    validator = &WifiPage::WEPValidator;
  } else if (netw->isWPA()) {
    keyEdit->setMaxLength(64);
    validator = &WifiPage::WPAValidator;
  }
  if (validator) {
    keyEdit->setEnabled(true);
    passwordLabel->show();
    keyEdit->show();
    keyEdit->setFocus(Qt::OtherFocusReason);
    keyCheck = connect(keyEdit, &QLineEdit::textEdited, this, validator);
  }

  // Keeping the key (clearKey false) re-validates it and selects it, so the next keystroke
  // replaces it.
  if (clearKey) {
    keyEdit->clear();
  } else if (!keyEdit->text().isEmpty()) {
    if (validator) (this->*validator)();
    keyEdit->selectAll();
  }

  // An open hidden network connects as soon as it is chosen.
  if (!netw->isSecured() && hiddenCheckBox->isChecked()) connectButton->click();
}

bool WifiPage::isWepKey(const QString &key) {
  // Besides the pattern, the UTF-8 byte count must fit NETCOM_KEY_MAX.
  return key.toUtf8().size() <= NETCOM_KEY_MAX &&
         (wepHexPattern().match(key).hasMatch() || wepPrintablePattern().match(key).hasMatch());
}

bool WifiPage::isWpaKey(const QString &key) {
  return key.toUtf8().size() <= NETCOM_KEY_MAX && wpaPattern().match(key).hasMatch();
}

void WifiPage::WEPValidator() { connectButton->setEnabled(isWepKey(keyEdit->text())); }

void WifiPage::WPAValidator() { connectButton->setEnabled(isWpaKey(keyEdit->text())); }

QByteArray WifiPage::deviceKey(const QString &typed, bool wep) {
  const QByteArray bytes = typed.toUtf8();
  // A printable WEP key goes to the device as hex text: "abcde" becomes "6162636465", ten digits.
  // Hex WEP keys and WPA keys go unchanged.
  if (wep && wepPrintablePattern().match(typed).hasMatch()) return bytes.toHex();
  return bytes;
}

// ---- Hidden network ----

void WifiPage::dropHiddenNetw() {
  delete hiddenNetw;
  hiddenNetw = nullptr;
}

void WifiPage::hiddenSSIDChanged() {
  const QByteArray typed = ssidEdit->text().toUtf8();
  // Counts bytes, not characters: a short name made of many-byte characters can still be refused.
  hiddenSearchButton->setEnabled(!typed.isEmpty() && typed.size() <= NETCOM_SSID_MAX);
  // The network found belongs to the name it was searched with: another name
  // needs its own search, so Connect never joins a name the user no longer shows.
  if (hiddenNetw && hiddenNetw->ssidBytes() != typed) {
    dropHiddenNetw();
    disconnect(keyCheck);
    hideKeyEntry();
    connectButton->setEnabled(false);
  }
}

void WifiPage::hiddenAuthmodeChanged() {
  // Ignored while a command runs. The name is cut to NETCOM_SSID_MAX bytes, and no probe confirms
  // that the network exists.
  if (stage != Stage::Idle) return;
  const QByteArray typed = ssidEdit->text().toUtf8().left(NETCOM_SSID_MAX);
  wifi_ap_t ap = {};
  ap.ssid_len = uint8_t(typed.size());
  ap.security = uint8_t(securityChoice->currentData().toUInt());
  std::memcpy(ap.ssid, typed.constData(), size_t(typed.size()));
  dropHiddenNetw();
  hiddenNetw = new WifiListElmt(&ap, nullptr);
  // Keeps any typed key and re-validates it for the chosen security.
  selectNetwork(hiddenNetw, false);
  ssidEdit->setFocus(Qt::OtherFocusReason);
}

void WifiPage::probeHiddenWifi() {
  const QByteArray wanted = ssidEdit->text().toUtf8();
  if (wanted.isEmpty() || wanted.size() > NETCOM_SSID_MAX) return;
  // Like the scan: refused during any other command, queued behind a join.
  if (stage != Stage::Idle && !joining()) return;
  hideKeyEntry();
  dropHiddenNetw();
  connectButton->setEnabled(false);
  hiddenCheckBox->setEnabled(false);
  hiddenSearchButton->setEnabled(false);
  ssidEdit->setEnabled(false);
  securityChoice->setEnabled(false);
  loader->show();
  statusLabel->setText(ui(UiText::lookingForNetworks));
  // The probe replaces the device's scan results, so the list must be fetched again when list mode
  // returns.
  listStale = true;
  // Kept as a member: the start may run later, after the join has ended.
  probedSsid = wanted;

  whenDeviceIdle([this] {
    beginCommand(Stage::HiddenScan);
    link(&DeviceManager::wifiProbeStarted, &WifiPage::wifiCheckProbe);
    link(&DeviceManager::wifiNewNetw, &WifiPage::hiddenWifiProbed);
    link(&DeviceManager::wifiProbeComplete, &WifiPage::wifiProbeComplete);
    deviceManager->wifiProbe(probedSsid.constData(), uint(probedSsid.size()));
  });
}

void WifiPage::hiddenWifiProbed(wifi_ap_t netw) {
  // Only the first record whose bytes equal the searched name is kept; other records are deleted.
  if (stage != Stage::HiddenScan || hiddenNetw) return;
  auto *found = new WifiListElmt(&netw, nullptr);
  if (found->ssidBytes() == probedSsid)
    hiddenNetw = found;
  else
    delete found;
}

void WifiPage::wifiProbeComplete(bool success) {
  if (stage != Stage::HiddenScan) return;
  endCommand();
  hiddenCheckBox->setEnabled(true);
  ssidEdit->setEnabled(true);
  securityChoice->setEnabled(true);
  // Re-enables the hidden search for the name in the field.
  hiddenSSIDChanged();
  loader->hide();
  if (success && hiddenNetw) {
    selectNetwork(hiddenNetw, true);
  } else {
    statusLabel->setText(ui(UiText::networkNotFound));
    dropHiddenNetw();
    // The name is what to mend.
    giveFirstFocus(ssidEdit);
  }
}

// ---- Join ----

void WifiPage::keyEntered() {
  // Connect is accepted when idle or after a failed join, whose stage stays JoinFailed until the
  // next command begins.
  if (stage != Stage::Idle && stage != Stage::JoinFailed) return;
  WifiListElmt *netw = chosenNetw();
  if (!netw) return;
  QByteArray key;
  if (netw->isWEP() || netw->isWPA()) {
    const QString typed = keyEdit->text();
    // Invalid keys do nothing; the validators keep Connect disabled for them anyway.
    if (!(netw->isWEP() ? isWepKey(typed) : isWpaKey(typed))) return;
    key = deviceKey(typed, netw->isWEP());
  } else if (netw->isSecured()) {
    return;  // a security the device cannot join
  }

  disconnect(keyCheck);
  loader->show();
  statusLabel->setText(ui(UiText::connecting));
  // Every input stays disabled while the device joins.
  for (QWidget *w : {static_cast<QWidget *>(wifiList), static_cast<QWidget *>(searchButton),
                     static_cast<QWidget *>(hiddenCheckBox), static_cast<QWidget *>(ssidEdit),
                     static_cast<QWidget *>(securityChoice), static_cast<QWidget *>(hiddenSearchButton),
                     static_cast<QWidget *>(keyEdit), static_cast<QWidget *>(connectButton)})
    w->setEnabled(false);

  // Name and key are kept for the static join, which joins the same network again.
  joinSsid = netw->ssidBytes();
  joinKey = key;
  if (logManager) logManager->logList(LogKey::JoinTry, QVariantList{netw->ssid(), uint(netw->signal())});
  whenDeviceIdle([this] { startJoin(false); });
}

void WifiPage::startJoin(bool withStaticIp) {
  beginCommand(Stage::JoinLink);
  staticJoin = withStaticIp;
  // Link status goes to the handler for this mode; the other handlers check staticJoin themselves.
  link(&DeviceManager::netwLinkStatus, withStaticIp ? &WifiPage::wifiStaticJoined : &WifiPage::wifiDHCPJoined);
  link(&DeviceManager::netwDHCPDone, &WifiPage::wifiDHCPDone);
  link(&DeviceManager::netwStaticDone, &WifiPage::wifiStaticConfigured);
  link(&DeviceManager::netwCheckDone, &WifiPage::wifiCheckDone);
  const quint64 mine = serial;
  // The link-down report ends the join through joinEnded, which saves after a passed check or else
  // runs any waiting start.
  commandLinks << connect(deviceManager, &DeviceManager::netwDownDone, this, crossThreadSlot([this, mine](bool) {
                            if (mine == serial && commandLive()) joinEnded();
                          }));

  // The copy ends with a NUL, so the device reads the name up to its first NUL byte.
  const QByteArray ssid = joinSsid;  // NUL-terminated by QByteArray
  if (!withStaticIp) {
    deviceManager->netwWifiStartWithDHCP(ssid.constData(), joinKey.constData(), uint(joinKey.size()));
    return;
  }
  QByteArray ip, netmask, gateway, dns1, dns2;
  staticPanel->values(&ip, &netmask, &gateway, &dns1, &dns2);
  auto bytes = [](const QByteArray &a) { return reinterpret_cast<const unsigned char *>(a.constData()); };
  deviceManager->netwWifiStartWithIp(ssid.constData(), joinKey.constData(), uint(joinKey.size()), bytes(ip),
                                     bytes(netmask), bytes(gateway), bytes(dns1), bytes(dns2));
}

void WifiPage::wifiDHCPJoined(bool success, uint my_errno) {
  // Stops listening once the join has passed or failed, so a later link report changes nothing.
  if (!joining() || staticJoin || stage == Stage::JoinPassed || stage == Stage::JoinFailed) return;
  if (!success) {
    stage = Stage::JoinFailed;
    handleJoinError(my_errno);
    return;
  }
  // Also the second report of the retry without power saving: DHCP runs again.
  stage = Stage::JoinAddress;
  statusLabel->setText(ui(UiText::connectedTryDhcp));
}

void WifiPage::handleJoinError(uint my_errno) {
  WifiListElmt *netw = hiddenNetw ? hiddenNetw : currentNetw();
  loader->hide();
  staticPanel->loader->hide();
  // If the message box returns 0, the page is left as it is.
  if (showJoinError(my_errno, netw && netw->isWEP(), deviceManager) == 0) return;
  updateNetwSelectionMethod();
  // A wrong key brings back the same network with the typed key selected; any other error clears
  // the choice.
  if (netw && my_errno == NETCOM_WIFI_JOIN_WRONG_KEY)
    selectNetwork(netw, false);
  else
    wifiList->setCurrentItem(nullptr);
}

int WifiPage::showJoinError(uint my_errno, bool wep, DeviceManager *dm) {
  QString text;
  switch (my_errno) {
    case NETCOM_WIFI_JOIN_SIGNAL_LOST:
      text = ui(UiText::signalLost);
      break;
    case NETCOM_WIFI_JOIN_WRONG_KEY:
      text = ui(UiText::wrongPassword);
      break;
    case NETCOM_WIFI_JOIN_INTERNAL_ERROR:
      // Internal and unknown errors show the device's code in the text.
      text = ui(UiText::internalErrorPrefix) + QString::number(my_errno) + ui(UiText::errorOccurredAdvice);
      break;
    case NETCOM_WIFI_JOIN_SIGNAL_TOO_WEAK:
      text = ui(UiText::signalTooWeak);
      break;
    case NETCOM_WIFI_JOIN_REJECTED:
      text = ui(UiText::accessPointRejected);
      break;
    case NETCOM_WIFI_JOIN_TIMEOUT:
      text = ui(wep ? UiText::connectionTimeoutWep : UiText::connectionTimeout);
      break;
    default:
      text = ui(UiText::unknownErrorPrefix) + QString::number(my_errno) + ui(UiText::errorOccurredAdvice);
  }
  return SafeMessageBox::warning(nullptr, ui(UiText::wizardTitle), text, dm, QMessageBox::Ok);
}

void WifiPage::wifiFinalCheck() {
  if (!joining()) return;
  // The hidden network is dropped once the address is set; from here on, error handling falls back
  // to the list's current item.
  dropHiddenNetw();
  stage = Stage::JoinCheck;
  statusLabel->setText(ui(UiText::checkingConnectivity));
  staticPanel->statusLabel->setText(ui(UiText::checkingConnectivity));
}

void WifiPage::wifiCheckDone(bool success, uint my_errno) {
  if (stage != Stage::JoinCheck) return;
  if (success) {
    // The device takes its test link down first; the save follows its report.
    stage = Stage::JoinPassed;
    return;
  }
  stage = Stage::JoinFailed;
  // The code is kept for wifiCheckHandleError, which runs once the host-side connectivity check
  // has finished.
  keptCheckCode = int(my_errno);
  if (!netcomClient) {
    // Created once and reused across checks; UniqueConnection keeps repeated failures from
    // connecting the handler twice.
    netcomClient = new NetcomClient(this);
    netcomClient->setObjectName(QStringLiteral("netcomClient"));
  }
  diagnosing = true;
  connect(netcomClient, &NetcomClient::connectivityCheckComplete, this, &WifiPage::wifiCheckHandleError,
          Qt::UniqueConnection);
  netcomClient->checkConnectivity(deviceManager->tcpTarget(), logManager);
}

void WifiPage::wifiSaveConfig() {
  // The device has taken its test link down after the passed check; the
  // join's connections go with the save's start.
  if (stage != Stage::JoinPassed) return;
  statusLabel->setText(ui(UiText::savingConfiguration));
  beginCommand(Stage::Save);
  link(&DeviceManager::netwConfigSaved, &WifiPage::wifiConfigSaved);
  deviceManager->netwSaveConfig();
}

void WifiPage::wifiConfigSaved(bool success) {
  if (stage != Stage::Save) return;
  endCommand();
  if (success) {
    // The configuration is saved on the device: the wizard moves on.
    emit goToNextPage();
    return;
  }
  loader->hide();
  statusLabel->clear();
  // A failed save ends the wizard after the message.
  SafeMessageBox::critical(this, ui(UiText::wizardTitle), ui(UiText::saveConfigFailed), deviceManager, QMessageBox::Ok);
  emit requestQuit();
}

// ---- No address from DHCP, static settings ----

void WifiPage::wifiDHCPDone(bool success) {
  if (stage != Stage::JoinAddress || staticJoin) return;
  if (success) {
    wifiFinalCheck();
    return;
  }
  stage = Stage::JoinFailed;
  statusLabel->clear();
  loader->hide();
  // For a WEP network, a missing address may come from a wrong key, so the user picks between the
  // key and static settings.
  WifiListElmt *netw = currentNetw() ? currentNetw() : hiddenNetw;
  if (netw && netw->isWEP()) {
    SafeMessageBox box(QMessageBox::Question, ui(UiText::wizardTitle), ui(UiText::noDhcpChooseAction), deviceManager,
                       QMessageBox::NoButton, nullptr);
    box.setObjectName(QStringLiteral("noDhcpBox"));
    QPushButton *reset = box.addButton(ui(UiText::resetPasswordButton), QMessageBox::AcceptRole);
    QPushButton *setStatic = box.addButton(ui(UiText::setStaticIpButton), QMessageBox::AcceptRole);
    reset->setObjectName(QStringLiteral("resetPasswordButton"));
    setStatic->setObjectName(QStringLiteral("setStaticIpButton"));
    box.setDefaultButton(reset);
    // On -1 the page is left with the join failed.
    if (box.exec() == -1) return;
    if (box.clickedButton() != setStatic) {
      updateNetwSelectionMethod();
      selectNetwork(hiddenNetw ? hiddenNetw : currentNetw(), false);
      return;
    }
  }
  // The first time, the host's network settings are read to prefill the panel; later, the panel
  // returns as it was, without prefill.
  if (!panelPrepared) {
    prepareStaticPanel();
    startLocalNetworkLookup();
  } else {
    showStaticPanel(ui(UiText::noDhcpEnterStatic), false);
  }
}

void WifiPage::startLocalNetworkLookup() {
  // A new reader for each lookup, with its own record; the page holds it only through hostReader.
  auto *reader = new HostLookup;
  reader->setObjectName(QStringLiteral("hostLookup"));
  hostReader = reader;
  connect(reader, &LocalNetwManager::completed, this, &WifiPage::gotLocalNetworkConfig);
  statusLabel->setText(ui(UiText::pleaseWait));
  statusLabel->show();
  loader->show();
  // Passing true is part of the reader's own interface, which is not shown here.
  reader->readLocalConfig(&reader->record, true);
}

void WifiPage::gotLocalNetworkConfig(int result) {
  auto *reader = static_cast<HostLookup *>(hostReader);
  // Only the reader the page still waits for counts; releaseHelpers clears hostReader and cuts its
  // connections.
  if (!reader || sender() != reader) return;
  disconnect(reader, nullptr, this, nullptr);
  hostReader = nullptr;
  if (!pageLive()) {
    reader->deleteLater();
    return;
  }
  // completed() comes after the thread's end: the record is complete, and the
  // reader goes once this emission has returned.
  if (result < 0) {
    // A failed read leaves no host settings, so the panel opens without prefill.
    hostConfig.reset();
  } else {
    if (!hostConfig) hostConfig = std::make_unique<netcom_ip_config_t>();
    *hostConfig = reader->record;
  }
  reader->deleteLater();
  showStaticPanel(ui(UiText::noDhcpEnterStatic), result >= 0);
}

void WifiPage::showStaticPanel(const QString &message, bool prefill) {
  // With host settings, netmask, gateway and DNS are filled at once. The free address comes from
  // IpFinder, and the panel opens in setStaticIpAddr with the message kept here.
  if (prefill && hostConfig) {
    staticPanel->netmaskField->setValue(word(hostConfig->netmask));
    staticPanel->gatewayField->setValue(word(hostConfig->gateway));
    staticPanel->dns1Field->setValue(word(hostConfig->dns1));
    staticPanel->dns2Field->setValue(word(hostConfig->dns2));
    pendingPanelMessage = message;
    statusLabel->setText(ui(UiText::pleaseWait));
    statusLabel->show();
    loader->show();
    // Needed for ipfound's uint32_t to cross the queued connection.
    qRegisterMetaType<uint32_t>("uint32_t");
    auto *finder = new IpFinder;
    finder->setObjectName(QStringLiteral("ipFinder"));
    ipFinder = finder;
    connect(finder, &QThread::finished, finder, &QObject::deleteLater);
    // Queued also when the finder answers at once on this thread, so that it is
    // never deleted inside its own call.
    connect(
        finder, &IpFinder::ipfound, this,
        [this, finder](uint32_t ip) {
          // A finder the page has let go of no longer fills the field.
          if (finder == ipFinder) setStaticIpAddr(ip);
        },
        Qt::QueuedConnection);
    finder->findFreeIp(word(hostConfig->address), word(hostConfig->netmask));
    return;
  }

  // From here Connect runs the static join, and follows the panel's validity.
  bindPanelToConnect();
  staticPanel->dropRefusal();
  // Sets Connect's state from the fields as they are now.
  staticPanel->validator->evaluate();
  staticPanel->statusLabel->clear();

  infoLabel->setText(message);
  // Only the panel, the info text, Back and Connect stay on screen.
  for (QWidget *w :
       {static_cast<QWidget *>(wifiList), static_cast<QWidget *>(statusLabel), static_cast<QWidget *>(loader),
        static_cast<QWidget *>(searchButton), static_cast<QWidget *>(hiddenCheckBox), static_cast<QWidget *>(ssidLabel),
        static_cast<QWidget *>(ssidEdit), static_cast<QWidget *>(securityLabel), static_cast<QWidget *>(securityChoice),
        static_cast<QWidget *>(hiddenSearchButton), static_cast<QWidget *>(keyEdit),
        static_cast<QWidget *>(passwordLabel)})
    w->hide();
  backButton->setEnabled(true);
  backButton->show();
  staticPanel->setFieldsEnabled(true);
  staticPanel->show();
  staticPanel->loader->hide();
  placeFirstFocus();
}

void WifiPage::setStaticIpAddr(uint32_t ip) {
  IpFinder *finder = ipFinder;
  // Runs once per finder; the member is cleared before anything else.
  if (!finder) return;
  ipFinder = nullptr;
  disconnect(finder, nullptr, this, nullptr);
  // A finder whose thread ran goes with its finished(); one that answered at
  // once never started.
  if (!finder->isRunning() && !finder->isFinished()) finder->deleteLater();
  // A result for a page that is no longer live still releases the finder, but fills nothing.
  if (!pageLive()) return;
  staticPanel->ipField->setValue(ip);
  showStaticPanel(pendingPanelMessage, false);
}

void WifiPage::bindConnect(bool toStaticConfig) {
  // Connect has exactly one handler at a time.
  disconnect(connectClick);
  connectClick = toStaticConfig ? connect(connectButton, &QPushButton::clicked, this, &WifiPage::doStaticConfig)
                                : connect(connectButton, &QPushButton::clicked, this, &WifiPage::keyEntered);
}

void WifiPage::prepareStaticPanel() {
  panelPrepared = true;
  // A fresh, zeroed record for the settings the panel will use.
  hostConfig = std::make_unique<netcom_ip_config_t>();
}

void WifiPage::dropStaticPanel() {
  disconnect(panelGate);
  bindConnect(false);
  hostConfig.reset();
  panelPrepared = false;
}

void WifiPage::bindPanelToConnect() {
  bindConnect(true);
  disconnect(panelGate);
  // Connect is enabled exactly when the panel reports valid fields.
  panelGate = connect(staticPanel, &StaticIpWidget::fieldChanged, connectButton, &QWidget::setEnabled);
}

void WifiPage::doStaticConfig() {
  // The panel opens only after a join, whose network (its bytes as scanned, an
  // empty text for a name that begins with NUL) the static join takes again.
  if (staticPanel->isHidden()) return;
  // Like keyEntered: accepted when idle or after a failed join.
  if (stage != Stage::Idle && stage != Stage::JoinFailed) return;
  // Settings the panel itself refuses start no join.
  if (staticPanel->refuseUnusableSettings()) {
    // As after a failed static step: Connect comes back with the next edit.
    connectButton->setEnabled(false);
    return;
  }
  // A verdict on the last attempt is not about this one.
  staticPanel->dropRefusal();
  staticPanel->setFieldsEnabled(false);
  backButton->setEnabled(false);
  connectButton->setEnabled(false);
  staticPanel->loader->show();
  staticPanel->statusLabel->setText(ui(UiText::connecting));
  whenDeviceIdle([this] { startJoin(true); });
}

void WifiPage::wifiStaticJoined(bool success, uint my_errno) {
  // Only the static join's link report, and only until the join has passed or failed.
  if (!joining() || !staticJoin || stage == Stage::JoinPassed || stage == Stage::JoinFailed) return;
  if (!success) {
    stage = Stage::JoinFailed;
    // Back to the list as the Back button goes there: Connect joins with DHCP
    // again and the panel is prepared afresh next time.
    dropStaticPanel();
    handleJoinError(my_errno);
    return;
  }
  // The static step's own report moves the join to the check.
  stage = Stage::JoinAddress;
}

void WifiPage::wifiStaticConfigured(bool success) {
  if (stage != Stage::JoinAddress || !staticJoin) return;
  if (success) {
    // Passed: Connect goes back to the list's key entry.
    disconnect(panelGate);
    bindConnect(false);
    wifiFinalCheck();
    return;
  }
  stage = Stage::JoinFailed;
  // After a retry without power saving the first run's static step may have
  // passed and handed Connect back to the list: the panel takes it again.
  bindPanelToConnect();
  connectButton->setEnabled(false);
  staticPanel->loader->hide();
  // About the settings tried: the next edit takes it back.
  staticPanel->refuseField(nullptr, ui(UiText::staticConfigFailed));
  backButton->setEnabled(true);
  staticPanel->setFieldsEnabled(true);
  placeFirstFocus();
}

// ---- Check failures ----

void WifiPage::wifiCheckHandleError() {
  // Runs once per diagnosis; it is ignored after releaseHelpers.
  if (!diagnosing) return;
  diagnosing = false;
  disconnect(netcomClient, nullptr, this, nullptr);
  if (!pageLive()) return;
  loader->hide();

  const int code = keptCheckCode;
  const bool noGateway = code == NETCOM_WIFI_CHECK_NO_GATEWAY;
  const bool noDns = code == NETCOM_WIFI_CHECK_NO_DNS;
  // A missing gateway, DNS or address leads to the static panel; any other code gets a message.
  if (noGateway || noDns || code == NETCOM_WIFI_CHECK_NO_ADDRESS) {
    const QString text = ui(noGateway ? UiText::gatewayUnreachable
                            : noDns   ? UiText::dnsUnreachable
                                      : UiText::noDhcpEnterStatic);
    // With a panel already used, it returns without prefill, and for a static join the panel marks
    // the field concerned.
    if (panelPrepared) {
      showStaticPanel(text, false);
      // The panel's own settings were tried: it says so at the field the check
      // is about, or the panel would look as it did before Connect.
      if (staticJoin) {
        IPField *concerned = noGateway ? staticPanel->gatewayField
                             : noDns   ? staticPanel->dns1Field
                                       : staticPanel->ipField;
        staticPanel->refuseField(concerned, ui(noGateway ? UiText::gatewayUnreachable
                                               : noDns   ? UiText::dnsUnreachable
                                                         : UiText::staticConfigFailed));
        placeFirstFocus();
      }
      return;
    }
    prepareStaticPanel();
    // Without an address, the host's settings are read. With one, the device's own IP settings
    // prefill the panel and pick a free address.
    if (code == NETCOM_WIFI_CHECK_NO_ADDRESS) {
      startLocalNetworkLookup();
      return;
    }
    *hostConfig = deviceManager->ipInfo();
    showStaticPanel(text, true);
    return;
  }
  // Gateway and DNS codes return 0 without a box; the other codes, once shown, send the page back
  // to list mode.
  if (showConnectivityError(code, deviceManager) != 0) {
    updateNetwSelectionMethod();
    wifiList->setCurrentItem(nullptr);
  }
}

int WifiPage::showConnectivityError(int code, DeviceManager *dm) {
  QString text;
  switch (code) {
    case NETCOM_WIFI_CHECK_NO_CLOUD_25:
    case NETCOM_WIFI_CHECK_NO_CLOUD_24:
    case NETCOM_WIFI_CHECK_NO_CLOUD:
      text = ui(UiText::cloudServicesUnreachable);
      break;
    case NETCOM_WIFI_CHECK_NO_DNS:
    case NETCOM_WIFI_CHECK_NO_GATEWAY:
      // Handled by the static panel, so no box is shown.
      return 0;
    default:
      text = ui(UiText::unknownErrorPrefix) + QString::number(code) + ui(UiText::errorOccurredAdvice);
  }
  return SafeMessageBox::warning(nullptr, ui(UiText::wizardTitle), text, dm, QMessageBox::Ok);
}

void WifiPage::backToList() {
  // Connect goes back to the key entry, and the panel is prepared afresh after the next failure.
  dropStaticPanel();
  connectButton->setEnabled(false);
  updateNetwSelectionMethod();
  wifiList->setCurrentItem(nullptr);
}
