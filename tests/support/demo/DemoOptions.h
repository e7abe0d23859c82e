// The demo program's command line: what the simulated Rozir and the local cloud
// do, and how the run is watched or driven.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

class QCoreApplication;

namespace rozir_sim {
class RozirDevice;
}
namespace testcloud {
class TestCloud;
}

// A network around the demo's device.
struct DemoNetwork {
  const char *ssid;
  uint8_t security;  // the security byte the device reports
  int8_t signal;
  const char *kind;       // as the help names it
  const char *key;        // what the user types; null for an open network
  const char *deviceKey;  // what the device then receives (a WEP text key goes as hex)
};

class DemoOptions {
 public:
  static const std::vector<DemoNetwork> &networks();

  // When the command line asks for the help, prints it and returns the exit
  // code; -1 otherwise. Runs before the application object, so the help needs
  // no display.
  static int answerHelp(int argc, char **argv);
  // Without a display to show on, and no Qt platform chosen, says to run under
  // a virtual X server and returns the exit code; -1 otherwise. Qt itself would
  // abort with advice about reinstalling that does not apply.
  static int refuseWithoutDisplay(int argc, char **argv);
  // Reads the options of the application's command line (Qt's own already
  // taken out). Exits with a message for a bad option or value, as the help does.
  void read(const QCoreApplication &app);
  // Scripts the device and the cloud for the faults asked for.
  void apply(testcloud::TestCloud &cloud, rozir_sim::RozirDevice &device) const;

  // Watching and driving.
  QString screenshot;
  QString lockPath;
  bool quitAfterWelcome = false;
  int welcomeTimeoutS = 60;
  bool answerBoxes = false;
  bool verbose = false;
  bool mfg = false;  // the manufacturing-test mode
  int driveTo = -1;  // a DemoDriver::Stage, or -1: no driving
  QByteArray driveSsid, driveKey;
  QString clickAfterClose;  // a DemoDriver control name, or empty
  bool closeInDiagnosis = false;
  int closeAfterMs = -1;  // from the window's show to a close wherever the run stands; -1: none
  int closeDelayMs = 0;   // from meeting the stage to the close

  // The device and the cloud.
  bool offerFirmware = false;
  bool firmwareRefused = false;
  bool firmwareStalls = false;
  bool firmwareEraseHangs = false;
  bool grantRefused = false;
  bool duplicateMac = false;
  bool storedNetwork = false;
  bool dhcpFails = false;
  int checkFailure = 0;  // the device's check status, 0: passes
  bool login = false;
  int uploadDelayMs = 0;  // the statistics upload's answer comes this late
  bool unplugOnWifi = false;
  // The device's link, which nothing reads while the welcome page shows.
  bool waitFullLink = false;
  bool floodLink = false;
  QByteArray serverName;  // the device's server target; empty: the default
  QString cloudName;      // the local cloud's host name; empty: its address

  // With --unplug-on-wifi: the cable comes out this long after the Wi-Fi page
  // first shows, and stays out this long.
  static constexpr int unplugAfterMs = 4000;
  static constexpr int unpluggedForMs = 6000;
};
