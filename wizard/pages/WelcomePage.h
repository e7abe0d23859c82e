#pragma once

#include "InstallerPage.h"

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

  ApiManager *apiManager;
  LogManager *logManager;
  QLabel *status = nullptr;
  QLabel *cablePicture = nullptr;
  QLabel *cableText = nullptr;
  MyLoader *busy = nullptr;
  QCheckBox *statistics = nullptr;
  // The one minimum-version reply this page waits for; any other reply of the
  // shared cloud client is not ours.
  QNetworkReply *versionReply = nullptr;
  // Repeats a failed ping; stopped when the page starts over.
  QTimer *retryTimer = nullptr;
  // Set while the page waits for the cloud's answer to its ping.
  bool waitingForPong = false;
};
