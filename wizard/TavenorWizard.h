#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "ApiManager.h"  // ApiManager::CallId
#include "WizardTimings.h"

class DeviceManager;
class LogManager;
class ModulesManager;
class NavigationItem;
class QCloseEvent;
class QHBoxLayout;
class QStackedWidget;
class QTimer;
class WizardPage;

// The program's one top-level window. It owns the four service objects, keeps
// the pages in a stack under a bar of step indicators, switches pages on their
// request, routes the device manager's errors and runs the quit sequence, which
// uploads the installation statistics before the program ends.
class TavenorWizard : public QWidget {
  Q_OBJECT

 public:
  TavenorWizard(const QString &logName, const QString &title, QWidget *parent = nullptr);
  ~TavenorWizard() override;

  int addPage(WizardPage *page, const QString &stepName);
  void removeCloseButton();

  ApiManager *apiManager() const { return api; }
  DeviceManager *deviceManager() const { return device; }
  LogManager *logManager() const { return log; }
  ModulesManager *modulesManager() const { return modules; }
  QStackedWidget *pageStack() const { return stack; }
  WizardPage *currentPage() const;
  // The step indicators, in the order of creation.
  QList<NavigationItem *> navigationItems() const;

  // Read by installMenuBar().
  bool showQuitMenu = false;

  // Work that must not be cut short (a firmware transfer into the device) holds
  // the quit sequence back: a quit requested meanwhile starts when the last hold
  // is released. Holds do not nest across pages; each holder releases its own.
  void holdQuit();
  void releaseQuit();
  bool isQuitHeld() const { return quitHolds > 0; }
  bool isQuitWaiting() const { return quitPhase == QuitPhase::Held; }
  // A quit has been asked for (it may wait for a hold) or is under way, or an
  // error box that leads into it is up: nothing new is to start, but the quit's
  // own steps.
  bool isQuitting() const { return quitPhase != QuitPhase::Running; }
  // The statistics upload is out or the sequence has run: a further close
  // request would only upload again.
  bool isQuitUnderWay() const { return quitPhase == QuitPhase::Uploading || quitPhase == QuitPhase::Ended; }

  // Test seam: the quit sequence's wait for the statistics upload (quitMs).
  void setTimingsForTesting(const WizardTimings &timings) { quitTimeoutMs = timings.quitMs; }

 signals:
  void quitApp();
  // A quit request that holds would keep waiting, before it waits: a holder
  // whose work may still be dropped without harm lets go of its hold in its
  // slot (a direct connection), and the quit goes on at once.
  void quitHeldBack();

 public slots:
  void setCurrentIndex(int index);
  void setCurrentWidget(WizardPage *page);
  void show();
  void quitRequest();
  void deviceError();
  void netwInterfaceChange();
  void fatalError(int code);
  void nextPageRequest();
  void continueClose();

 private slots:
  // The statistics upload's answer, or another call's.
  void statsAnswered();

 protected:
  virtual void showError(bool fatal, int code) = 0;
  // Runs when Next (Finish) is pressed on the last page.
  virtual void finish(WizardPage *lastPage) = 0;
  // The page shown again after a device error or a network-interface change.
  virtual WizardPage *restartPage() = 0;

  void closeEvent(QCloseEvent *event) override;

  ApiManager *api;
  DeviceManager *device;
  LogManager *log;
  ModulesManager *modules;
  QTimer *quitTimer = nullptr;
  // Called before the box of an error that leads into the quit (fatal, refused
  // device grant): what the box holds back restarts nothing.
  void boxLeadsToQuit();

 private:
  // Where the quit stands. It only moves forward: Running, then ErrorBox or
  // Held (or both, in that order), then Uploading, then Ended.
  enum class QuitPhase {
    Running,    // no quit asked for
    ErrorBox,   // the box of an error that ends the program is up; the quit follows it
    Held,       // asked for while work in the device holds it back (holdQuit())
    Uploading,  // the statistics upload is out; its answer or the quit timer ends the wait
    Ended,      // the device released and disconnected, quitApp() emitted
  };

  struct NavigationEntry {
    NavigationItem *item;
    QList<int> pages;
  };

  void setQuitPhase(QuitPhase phase);
  void connectPage(int index);
  // Refused once the program is quitting, but for `duringQuit`.
  void switchTo(int index, bool afterNetwChange = false, bool duringQuit = false);
  void connectPageSignals(WizardPage *page);
  void disconnectPageSignals(WizardPage *page);
  void connectDeviceErrors();
  // The common part of deviceError() and netwInterfaceChange().
  void restart(bool afterNetwChange);
  // Drops every page's connection to the device and the cloud and ends the
  // calls in flight; the window's own error routing stays.
  void cutPages();
  // The device is gone while the quit waits for work held in it: the holder
  // learns of it on the restart page's entry, lets go, and the quit goes on.
  void endHeldWork();

  QStackedWidget *stack;
  QList<NavigationEntry> navigation;
  QHBoxLayout *navigationBar;
  int quitTimeoutMs = WizardTimings{}.quitMs;
  // The statistics upload of the quit, once it is under way.
  ApiManager::CallId statsCall = 0;
  QuitPhase quitPhase = QuitPhase::Running;
  int quitHolds = 0;
};
