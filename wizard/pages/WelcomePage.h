#pragma once

#include "InstallerPage.h"

class ApiManager;
class LogManager;

// First page: what the installation needs, the network check, the statistics
// choice.
class WelcomePage : public InstallerPage {
  Q_OBJECT

 public:
  WelcomePage(ApiManager *api, LogManager *log, QWidget *parent = nullptr);

 protected:
  QLayout *createContent() override;

  ApiManager *apiManager;
  LogManager *logManager;
};
