/*
 * Runs the welcome checks on each entry. It first downloads the minimum-version file; if this
 * wizard is older, it shows a download link and goes no further. Otherwise it pings the cloud, and
 * after each failed ping it pings again a second later, until a pong emits netConnected and opens
 * Next. Manufacturing mode skips both checks. CloudWait bounds the download and each ping.
 * enterPage first tears down the timer, the connection, the call and the reply of any earlier
 * entry, so a late answer to that entry changes nothing.
 */
#include "WelcomePage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "ApiManager.h"
#include "CloudWait.h"
#include "InstallerWizard.h"
#include "LinkText.h"
#include "LogManager.h"
#include "MyLoader.h"
#include "MyValidator.h"
#include "UiTexts.h"
#include "WizardSettings.h"

namespace {

QString ui(const char *text) { return QString::fromUtf8(text); }

}  // namespace

WelcomePage::WelcomePage(ApiManager *api, LogManager *log, QWidget *parent)
    : InstallerPage(parent), apiManager(api), logManager(log) {
  setObjectName(QStringLiteral("welcomePage"));
  // Single-shot, one second. It fires a new ping only while a pong is still awaited and the wizard
  // is not quitting, so stopping the wait also stops the retries.
  retryTimer = new QTimer(this);
  retryTimer->setSingleShot(true);
  retryTimer->setInterval(1000);
  connect(retryTimer, &QTimer::timeout, this, [this] {
    if (waitingForPong && !quitting()) sendPing();
  });
  // A version file that never comes passes as a failed download; a ping that is
  // never answered as a failed ping.
  cloudWait = new CloudWait(api, this);

  buildLayout(true, false);
  setTitle(ui(UiText::welcomeTitle));

  auto *gate = new MyValidator(this);
  // Next stays closed until this page emits netConnected, whether after the pong or at once in
  // manufacturing mode.
  gate->add(this, SIGNAL(netConnected()), MyValidator::OneShotValid, false);
  setNextValidator(gate);
}

QLayout *WelcomePage::createContent() {
  auto *grid = new QGridLayout;
  auto *thanks = new QLabel(ui(UiText::thankYouForBuying));
  thanks->setObjectName(QStringLiteral("thankYouLabel"));

  status = new QLabel;
  status->setObjectName(QStringLiteral("statusLabel"));
  status->setOpenExternalLinks(true);
  status->setTextFormat(Qt::RichText);
  status->setWordWrap(true);

  busy = new MyLoader;
  busy->setObjectName(QStringLiteral("loader"));

  cableText = new QLabel(ui(UiText::usbCableRequired));
  cableText->setObjectName(QStringLiteral("cableText"));
  cableText->setWordWrap(true);

  cablePicture = new QLabel(QStringLiteral("<img src=\"%1\" />").arg(imagePath(QStringLiteral("USBCable.png"))));
  cablePicture->setObjectName(QStringLiteral("cablePicture"));
  cablePicture->setTextFormat(Qt::RichText);

  statistics = new QCheckBox(ui(UiText::sendStatistics));
  statistics->setObjectName(QStringLiteral("statisticsCheckBox"));
  // The box drives logging directly. enterPage sets it from the log manager's state, which emits
  // stateChanged only when the state changes and then hands back the same value.
  connect(statistics, &QCheckBox::stateChanged, logManager, &LogManager::enableLog);

  grid->addWidget(thanks, 0, 0, 1, 2, Qt::AlignLeft | Qt::AlignTop);
  // The two word-wrapped labels keep the whole width of their cells (their text
  // stays left-aligned): aligned as widgets they would shrink to their narrowest
  // wrap and cut their last lines.
  grid->addWidget(status, 1, 0, 1, 1, Qt::AlignTop);
  grid->addWidget(busy, 1, 1, 1, 1, Qt::AlignRight | Qt::AlignTop);
  grid->addWidget(cableText, 2, 0, 1, 2, Qt::AlignTop);
  grid->addWidget(cablePicture, 3, 0, 1, 2, Qt::AlignHCenter | Qt::AlignTop | Qt::AlignVCenter);
  grid->addWidget(statistics, 4, 0, 1, 2, Qt::AlignLeft | Qt::AlignBottom);
  grid->setRowStretch(4, 1);
  grid->setColumnStretch(0, 1);
  return grid;
}

void WelcomePage::enterPage() {
  statistics->setCheckState(logManager->isEnabled() ? Qt::Checked : Qt::Unchecked);

  // Starting over: whatever an earlier entry still waits for is not ours any more.
  retryTimer->stop();
  cloudWait->stop();
  waitingForPong = false;
  // Removes the pongHandler connection left by an earlier entry; startPing connects it again.
  disconnect(apiManager, &ApiManager::completed, this, nullptr);
  apiManager->abandonCall(pingCall);
  pingCall = 0;
  dropVersionReply();

  InstallerWizard *w = installerWizard();
  if (w && w->isMfgMode()) {
    showReady();
    emit netConnected();
  } else {
    hideWidget(cablePicture);
    hideWidget(cableText);
    hideWidget(statistics);
    setLinkText(status, ui(UiText::checkingNetworkConnection));
    showWidget(busy);
    // Redirects are not followed, so a redirect reply has a status other than 200 and the check
    // goes on to the ping.
    QNetworkRequest request(WizardSettings::minVersionUrl());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *rep = apiManager->get(request);
    versionReply = rep;
    connect(rep, &QNetworkReply::finished, this, [this, rep] { continueDeprecationCheck(rep); });
    // Per the constructor's note, a version file that never arrives is treated as a failed
    // download.
    cloudWait->watchReply(rep);
  }
  WizardPage::enterPage();
}

void WelcomePage::dropVersionReply() {
  QNetworkReply *rep = versionReply;
  versionReply = nullptr;
  if (!rep) return;
  // Disconnecting before abort matters: the aborted reply still emits finished, which would
  // otherwise run continueDeprecationCheck and start a ping for an entry that has been abandoned.
  disconnect(rep, nullptr, this, nullptr);
  rep->abort();
  rep->deleteLater();
}

void WelcomePage::setTimingsForTesting(const WizardTimings &timings) { cloudWait->setTimingsForTesting(timings); }

void WelcomePage::continueDeprecationCheck(QNetworkReply *rep) {
  cloudWait->stop();
  // The reply has finished, so dropVersionReply must not abort it later. deleteLater keeps it
  // readable until this call returns.
  versionReply = nullptr;
  rep->deleteLater();

  InstallerWizard *w = installerWizard();
  const int httpStatus = rep->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Only a clean 200 outside manufacturing mode is read; any error, other status or unreadable
  // body goes on to the ping. For example, a body of " 12\n" trims to 12: with installerVersion 11
  // the link is shown and the page stops, with 12 or more it pings.
  if (rep->error() == QNetworkReply::NoError && httpStatus == 200 && !(w && w->isMfgMode())) {
    bool ok = false;
    const int required = QString::fromUtf8(rep->readAll()).trimmed().toInt(&ok, 10);
    if (ok && WizardSettings::installerVersion < required) {
      hideWidget(busy);
      setLinkText(status, ui(UiText::newVersionAvailable) + QStringLiteral("<a href=\"") +
                              WizardSettings::downloadPageUrl().toHtmlEscaped() + QStringLiteral("\">") +
                              ui(UiText::websiteLinkText) + QStringLiteral("</a>") + ui(UiText::newVersionSuffix));
      // The way on is the download page's link.
      giveFirstFocus(status);
      return;
    }
  }
  startPing();
}

void WelcomePage::startPing() {
  waitingForPong = true;
  // UniqueConnection keeps retries and later entries from stacking a second pongHandler on
  // completed.
  connect(apiManager, &ApiManager::completed, this, &WelcomePage::pongHandler, Qt::UniqueConnection);
  sendPing();
}

void WelcomePage::sendPing() {
  apiManager->ping();
  // The call's id is taken right after ping so that CloudWait bounds this call and enterPage can
  // abandon it.
  pingCall = apiManager->lastCall();
  cloudWait->watchCall(pingCall);
}

void WelcomePage::pongHandler(bool success) {
  // completed also comes for calls made after the wait ended; those are ignored.
  if (!waitingForPong) return;
  cloudWait->stop();
  pingCall = 0;
  if (success) {
    waitingForPong = false;
    disconnect(apiManager, &ApiManager::completed, this, nullptr);
    showReady();
    emit netConnected();
    placeFirstFocus();
  } else {
    // On failure the wait and the connection stay in place; the retry timer sends the next ping.
    setLinkText(status, ui(UiText::checkInternetConnection));
    retryTimer->start();
  }
}

void WelcomePage::showReady() {
  hideWidget(busy);
  setLinkText(status, ui(UiText::pleaseClickPrefix) + nextButtonText() + ui(UiText::pleaseClickSuffix));
  showWidget(cablePicture);
  showWidget(cableText);
  showWidget(statistics);
}

void WelcomePage::hideCableHint() {
  hideWidget(cablePicture);
  hideWidget(cableText);
}

void WelcomePage::showCableHint() {
  showWidget(cablePicture);
  showWidget(cableText);
}
