#pragma once

#include <QByteArray>
#include <QListWidgetItem>
#include <QString>

#include <cstdint>

#include "netcom_records.h"

// One row of the Wi-Fi page's network list, made from one scanned access point:
// the name with a signal icon, and the network's security.
//
// The name's bytes are kept as the device reported them. A name that is not
// valid UTF-8 (or that decoding would change) shows with replacement characters,
// but the join must name the network by ssidBytes(), never by the shown text.
class WifiListElmt : public QListWidgetItem {
 public:
  WifiListElmt(const wifi_ap_t *ap, QListWidget *list);

  // The name decoded as UTF-8, up to its first NUL.
  QString ssid() const;
  // The name's bytes up to its first NUL, as scanned: what the device matches.
  QByteArray ssidBytes() const;
  uint8_t signal() const { return signalByte; }
  uint8_t securityByte() const { return security; }
  QString securityText() const;
  bool isSecured() const { return security != 0; }
  bool isSupported() const;
  bool isWEP() const;
  bool isWPA() const;
  void toWifiAp(wifi_ap_t *out) const;

  // 0 (no arc) .. 3 (all arcs) for a signal byte; larger bytes are weaker.
  static int signalLevel(uint8_t signal);
  // The icon's resource name for a signal and security byte.
  static QString iconPath(uint8_t signal, uint8_t security);

 private:
  char ssidText[33];
  uint8_t security;
  uint8_t signalByte;
};
