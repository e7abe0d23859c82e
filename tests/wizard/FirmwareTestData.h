// What the wizard's firmware tests share: their set-up (the local cloud, each
// test with a clean one), the device that takes an image, an image to offer,
// the texts of the boxes the wizard showed, the firmware starts the device
// received.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTest>

#include <random>
#include <string>

#include "BoxAnswerer.h"
#include "PageRig.h"
#include "UiTexts.h"
#include "netcom_records.h"
#include "sim_device.h"

namespace fwtests {

// Where the local cloud offers the image.
inline const std::string kFwPath = "/fw/rozir-41.bin";

// The set-up of a firmware test program: the texts in English and the local
// cloud started once; every test starts with the cloud's script and requests
// cleared.
class FirmwareTestCase : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    applyLanguage(UiLanguageEnglish);
    QVERIFY(pagerig::startCloud());
  }

  void init() {
    pagerig::cloud().clearScript();
    pagerig::cloud().clearRequests();
  }
};

// A device without a stored network configuration, so that the connection page
// goes straight on to the Wi-Fi page.
inline void noStoredConfig(rozir_sim::RozirDevice &d) { d.setItem(NETCOM_ITEM_NETW_CONFIG, {}); }

// Such a device that reboots into a complete image, with the version it then reports.
inline void updatable(rozir_sim::RozirDevice &d) {
  noStoredConfig(d);
  d.edit([](rozir_sim::Script &s) {
    s.rebootAfterImage = true;
    s.fwVersionAfterUpdate = 41;
  });
}

// `size` bytes that no transfer gets right by chance.
inline std::string image(size_t size) {
  std::mt19937 rng(7);
  std::string out(size, '\0');
  for (char &c : out) c = static_cast<char>(rng());
  return out;
}

inline QStringList boxTexts(const BoxAnswerer &boxes) {
  QStringList out;
  for (const BoxAnswerer::Box &b : boxes.boxes()) out << b.text;
  return out;
}

inline int fwStarts(rozir_sim::RozirDevice &dev) {
  int n = 0;
  for (const rozir_sim::Record &r : dev.sim().requests())
    if (r.type == NETCOM_REC_FW_UPDATE_START) ++n;
  return n;
}

}  // namespace fwtests
