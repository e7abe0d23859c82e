/*
 * Turns one scanned wifi_ap_t into a list row and back. The constructor copies the name into a
 * NUL-terminated buffer and sets the row's text and icon. The security byte is looked up in the
 * kinds table, and a byte missing from it counts as unsupported in securityText, isSupported,
 * isWEP, isWPA and the icon.
 */
#include "WifiListElmt.h"

#include <QIcon>

#include <cstring>

#include "Pictures.h"
#include "UiTexts.h"

namespace {

struct SecurityKind {
  uint8_t byte;
  const char *const *text;
};

// The supported security bytes: 0x20 WEP (+1 open, +2 shared), 0x40 WPA and
// 0x80 WPA2 (+4 AES, +8 TKIP, +0xC both).
const SecurityKind kinds[] = {
    {0x00, &UiText::securityNone},      {0x20, &UiText::securityWep},        {0x21, &UiText::securityWepOpen},
    {0x22, &UiText::securityWepShared}, {0x40, &UiText::securityWpa},        {0x44, &UiText::securityWpaAes},
    {0x48, &UiText::securityWpaTkip},   {0x4C, &UiText::securityWpaAesTkip}, {0x80, &UiText::securityWpa2},
    {0x84, &UiText::securityWpa2Aes},   {0x88, &UiText::securityWpa2Tkip},   {0x8C, &UiText::securityWpa2AesTkip},
};

const SecurityKind *kindOf(uint8_t security) {
  // Linear search; nullptr for any byte not listed, such as 0x60.
  for (const SecurityKind &k : kinds)
    if (k.byte == security) return &k;
  return nullptr;
}

}  // namespace

WifiListElmt::WifiListElmt(const wifi_ap_t *ap, QListWidget *list)
    : QListWidgetItem(list, QListWidgetItem::Type), security(ap->security), signalByte(ap->signal) {
  // At most 32 name bytes are copied, leaving room in ssidText for the terminating NUL.
  const size_t n = ap->ssid_len < 32 ? ap->ssid_len : 32;
  std::memcpy(ssidText, ap->ssid, n);
  ssidText[n] = '\0';
  setData(Qt::DisplayRole, ssid());
  setData(Qt::DecorationRole, QIcon(Pictures::get(iconPath(signalByte, security))));
}

QString WifiListElmt::ssid() const { return QString::fromUtf8(ssidText); }

QByteArray WifiListElmt::ssidBytes() const { return QByteArray(ssidText); }

QString WifiListElmt::securityText() const {
  const SecurityKind *k = kindOf(security);
  return QString::fromUtf8(k ? *k->text : UiText::securityUnsupported);
}

bool WifiListElmt::isSupported() const { return kindOf(security) != nullptr; }

bool WifiListElmt::isWEP() const { return isSupported() && (security & 0x20); }

bool WifiListElmt::isWPA() const { return isSupported() && security >= 0x40; }

void WifiListElmt::toWifiAp(wifi_ap_t *out) const {
  // Zeroing first leaves every ssid byte after the name at zero. The length is recounted with
  // strlen, so bytes from the first NUL on are not carried over.
  std::memset(out, 0, sizeof *out);
  const size_t n = std::strlen(ssidText);
  out->ssid_len = uint8_t(n);
  out->security = security;
  out->signal = signalByte;
  std::memcpy(out->ssid, ssidText, n);
}

int WifiListElmt::signalLevel(uint8_t signal) {
  if (signal >= 87) return 0;
  if (signal >= 72) return 1;
  if (signal >= 57) return 2;
  return 3;
}

QString WifiListElmt::iconPath(uint8_t signal, uint8_t security) {
  // Open networks get no suffix, listed secured ones "S", others "SU": signal 60 with 0x84 gives
  // ":/resources/WifiRSSI2S.png".
  const char *suffix = security == 0 ? "" : (kindOf(security) ? "S" : "SU");
  return QStringLiteral(":/resources/WifiRSSI") + QString::number(signalLevel(signal)) + QLatin1String(suffix) +
         QStringLiteral(".png");
}
