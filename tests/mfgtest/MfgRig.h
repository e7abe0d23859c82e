// The manufacturing tests' rig: a DeviceManager on the whole simulated Rozir
// (reboots included, each new incarnation attached on the next transport open),
// and helpers to drive the dialog through its widgets.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTabWidget>
#include <QTest>

#include <vector>

#include "DeviceManager.h"
#include "LogManager.h"
#include "ModulesManager.h"
#include "SimulatedCable.h"
#include "sim_device.h"

namespace mfgrig {

using rozir_sim::Bytes;
using rozir_sim::Record;
using rozir_sim::RozirDevice;

// The fast timings with the manufacturing tests' own: longer identification
// and data-session waits and connect budget, a short pause after a reboot.
DeviceTimings mfgTimings();

// Attaches `dm` to `dev` over a SimulatedCable (reboots included); the caller
// deletes it after the manager has let go.
SimulatedCable *cableTo(DeviceManager *dm, RozirDevice *dev);

// A connected manager: identity read and, unless told otherwise, Wi-Fi
// initialised; the requests seen so far are forgotten.
class Rig {
 public:
  explicit Rig(uint8_t productId = 0x02, const char *mac = "70:ee:50:00:00:0a", bool initWifi = true,
               int pingMs = 600000);
  ~Rig();
  LogManager log;
  ModulesManager modules;
  DeviceManager dm;
  RozirDevice dev;
  SimulatedCable *link = nullptr;
  bool ready = false;

  std::vector<Record> requests() { return dev.sim().requests(); }
  std::vector<Record> requestsOf(uint16_t type);
  // Request types without the keep-alive pings.
  QList<uint16_t> requestTypes();
};

// The widget of the dialog with that object name.
template <typename W>
W *widget(QWidget *root, const char *name) {
  return root->findChild<W *>(QString::fromLatin1(name));
}
// The test dialog's shared controls, by object name, on the dialog a test holds.
struct DialogControls {
  virtual ~DialogControls() = default;
  virtual QWidget *dialog() const = 0;
  template <typename W>
  W *w(const char *name) const {
    return widget<W>(dialog(), name);
  }
  QPushButton *start() const { return w<QPushButton>("startButton"); }
  QPushButton *stop() const { return w<QPushButton>("stopButton"); }
  QPushButton *exit() const { return w<QPushButton>("exitButton"); }
  QCheckBox *deferred() const { return w<QCheckBox>("deferredCheckBox"); }
  QString status() const { return w<QLabel>("statusLine")->text(); }
  bool idle() const { return start()->isEnabled() && !stop()->isEnabled() && deferred()->isEnabled(); }
  void selectTab(const QString &label) const {
    auto *tabs = w<QTabWidget>("mfgTabs");
    for (int i = 0; i < tabs->count(); ++i)
      if (tabs->tabText(i) == label) tabs->setCurrentIndex(i);
  }
};

// Chooses the entry whose item data is `data`; false when there is none.
bool choose(QComboBox *c, const QVariant &data);
QStringList itemTexts(const QComboBox *c);
QList<int> itemData(const QComboBox *c);

}  // namespace mfgrig
