#pragma once

#include <QPointer>

#include "InstallerPage.h"
#include "WizardTimings.h"

class ApiManager;
class LogManager;
class MyLoader;
class QCheckBox;
class QLabel;
class QNetworkReply;
class QTimer;

// First page: what the installation needs, the network check, the statistics
// choice. Next opens once no newer wizard is required and the cloud answers (at
// once in manufacturing mode).
class WelcomePage : public InstallerPage {
  Q_OBJECT

 public:
  WelcomePage(ApiManager *api, LogManager *log, QWidget *parent = nullptr);

  void enterPage() override;

  // Shows or hides the cable picture and its text together.
  void hideCableHint();
  void showCableHint();

  // For tests.
  QLabel *statusLabel() const { return status; }
  QCheckBox *statisticsCheckBox() const { return statistics; }
  MyLoader *loader() const { return busy; }
  // How long the page waits for the version file or for a ping's answer
  // before it takes the path of a failed one.
  static constexpr int cloudWaitMs = CloudWait::boundMs;
  // Test seam: that wait (cloudMs).
  void setTimingsForTesting(const WizardTimings &timings);

 signals:
  // The checks passed (or manufacturing mode): Next opens.
  void netConnected();

 public slots:
  void pongHandler(bool success);
  void continueDeprecationCheck(QNetworkReply *rep);

 protected:
  QLayout *createContent() override;

 private:
  void showReady();
  void startPing();
  void sendPing();
  // Aborts the minimum-version download this page waits for, if any.
  void dropVersionReply();

  ApiManager *apiManager;
  LogManager *logManager;
  QLabel *status = nullptr;
  QLabel *cablePicture = nullptr;
  QLabel *cableText = nullptr;
  MyLoader *busy = nullptr;
  QCheckBox *statistics = nullptr;
  // The minimum-version download under way.
  QPointer<QNetworkReply> versionReply;
  // The ping under way, so that starting over can end it.
  quint64 pingCall = 0;
  // Repeats a failed ping; stopped when the page starts over.
  QTimer *retryTimer = nullptr;
  // Bounds the wait for the version file and for each ping: a server that
  // takes the connection and never answers is a failed check.
  CloudWait *cloudWait = nullptr;
  // Set while the page waits for the cloud's answer to its ping.
  bool waitingForPong = false;
};
