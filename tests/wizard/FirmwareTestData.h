// What the wizard's firmware tests share: an image to offer, the texts of the
// boxes the wizard showed, the firmware starts the device received.
#pragma once

#include <QString>
#include <QStringList>

#include <random>
#include <string>

#include "BoxAnswerer.h"
#include "netcom_records.h"
#include "sim_device.h"

namespace fwtests {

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
