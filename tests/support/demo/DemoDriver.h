// Drives the wizard through an installation as a user would, for runs nobody
// watches: Next on the welcome page, the network chosen and its key typed, the
// association's login, Finish. At the chosen stage it closes the window instead
// of going on (or, at `finish`, presses Finish), and from then on only watches:
// the process must end by the wizard's own quit sequence.
//
// It reads the window's state every few milliseconds and acts only while no
// message box is open (boxes are the box answerer's).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class InstallerWizard;
class QListWidget;
class QTimer;
class WifiPage;

class DemoDriver : public QObject {
 public:
  // The stages of an installation, in the order a run meets them.
  enum Stage {
    Welcome,     // the welcome page, its checks passed
    Connecting,  // the connection page as it shows, the device not yet identified
    Connection,  // the connection page, the device identified and being checked
    Erasing,     // the image downloaded, the device making room for it: its start not answered yet
    Firmware,    // the device took the start: the image going into it
    Rebooting,   // the image written, the device rebooting into it
    Wifi,        // the Wi-Fi page, the network listed
    Joining,     // just after Connect, the device joining
    End,         // the final screen of the end page
    Finish,      // Finish pressed
    // The manufacturing mode's test page, its dialog open. The mode goes no
    // further on its own, so it ends every drive beyond the connection.
    Manufacturing,
  };
  static QStringList stageNames();
  // -1 for a name that is no stage.
  static int stageFromName(const QString &name);

  DemoDriver(InstallerWizard *wizard, Stage closeAt, const QString &ssid, const QString &key, QObject *parent);

  // True when the run passed the stage to close at without meeting it (for
  // example the firmware stage when no firmware was offered): the window was
  // closed at the next stage instead.
  bool missedStage() const { return missed; }
  // Runs once on the ready welcome page, before the driver acts there.
  void setWelcomeHook(std::function<void()> hook) { welcomeHook = std::move(hook); }
  // Runs once where the drive ends, just before the window is closed or Finish
  // pressed: the page of the stage shows (a picture).
  void setCloseHook(std::function<void()> hook) { closeHook = std::move(hook); }
  // The driver stays on the ready welcome page until this returns true.
  void setWelcomeGate(std::function<bool()> gate) { welcomeGate = std::move(gate); }
  // A second after the close, the driver clicks this control (a name of
  // controlNames()) as a user would, and prints "CLICKED <name>".
  void setClickAfterClose(const QString &control) { clickAfterClose = control; }
  static QStringList controlNames();
  // The driver closes the window (or presses Finish) this long after it met
  // its stage, instead of at once.
  void setCloseDelay(int ms) { closeDelayMs = ms; }

 private:
  void tick();
  void pageShown();
  // Notes a stage; returns true when the driving ends there (the window closed
  // or Finish pressed).
  bool reach(Stage stage);
  // Stops driving and closes the window (or presses Finish) at `stage`.
  void closeAt(Stage stage, bool pressFinish);
  // The run cannot reach the stage asked for: says why on the standard error
  // and closes the window where it stands.
  void giveUp(const char *why);
  // After Connect: why the Wi-Fi page waits on the user again, or null while
  // the join runs.
  const char *joinCameBack(WifiPage *page, QListWidget *list) const;
  void onWelcome();
  void onConnection();
  void onWifi();
  void onEnd();
  bool onMfgTest();
  void clickLate();

  InstallerWizard *w;
  Stage target;
  QString ssid, key;
  QTimer *poll;
  std::function<void()> welcomeHook, closeHook;
  std::function<bool()> welcomeGate;
  QString clickAfterClose;
  int closeDelayMs = 0;
  int reached = -1;  // the last stage met
  bool leftWelcome = false, joined = false, loggedIn = false;
  bool missed = false;
};
