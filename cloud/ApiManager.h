#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>

#include "JsonSerializer.h"
#include "netcom_bounds.h"

class QNetworkReply;

// The program's one client of the cloud API. Every call is an HTTPS form POST
// answered by a JSON object; its outcome arrives as completed() (or, for the
// firmware chain, fwDownloadCompleted()). Each request's reply goes to the
// handler of the call that sent it and to no other, so calls that overlap
// (the quit's upload beside a page's call) cannot take each other's answers;
// an abandoned call's late answer reaches nobody. Callers still start one
// call of their own at a time, since completed() does not say whose it is.
class ApiManager : public QNetworkAccessManager {
  Q_OBJECT

 public:
  struct AccessToken {
    QByteArray value;
    QByteArray login;
    QDateTime expiry;  // null while no usable token is held
  };

  // Names one call from its start to its result; 0 names none.
  using CallId = quint64;

  // How the last firmware chain ended, for a caller that must tell the
  // causes of fwDownloadCompleted(false) apart.
  enum class FirmwareResult {
    None,            // no chain has ended yet
    NotOffered,      // the cloud answered without newer firmware
    QueryFailed,     // the token or the query failed
    AddressRefused,  // newer firmware offered at an address that is not https
    DownloadFailed,  // the image or its side file did not arrive
    DigestMismatch,  // the image arrived but does not match its digest
    Downloaded,      // the image arrived and matches
  };

  // The largest firmware image a download may bring: the largest the device
  // takes (netcom_bounds.h says why). Larger images are refused before they are
  // kept, as a failed download.
  static constexpr qint64 firmwareImageLimit = NETCOM_FW_IMAGE_MAX_BYTES;
  // The largest side file: a digest, a blank and a file name fit many times over.
  static constexpr qint64 firmwareDigestLimit = 4096;

  explicit ApiManager(QObject *parent = nullptr);
  ~ApiManager() override;

  // The last downloaded firmware image; unchanged until the next download.
  QByteArray &firmware();

  // Blocking look-up of the API host; first address or "".
  QString resolveApiHost();

  // Ends an associateDevice() chain that is still under way: the step in
  // flight is aborted, no later step is sent and no completed() follows.
  // Does nothing once the chain has ended; other calls are left alone.
  void abandonAssociateDevice();

  // The call that the last public call slot started; it stays its id
  // after the call has ended.
  CallId lastCall() const { return startedCall; }
  // Inside a receiver of a call's result (completed() and the like): the
  // call that result belongs to.
  CallId answeringCall() const { return runningCall; }
  // Ends that call if it is still under way: its request in flight is
  // aborted, no later step is sent and no result follows. Other calls are
  // left alone.
  void abandonCall(CallId call);
  // Ends every call under way, as abandonCall() does.
  void abandonCalls();
  // Ends that call as one whose connection failed: its request in flight
  // is aborted, and the call reports the failure it reports for a lost
  // connection. For a server that took the request and never answers.
  void expireCall(CallId call);

  FirmwareResult firmwareResult() const { return fwResult; }

 signals:
  void accessTokenProcessed(bool success, bool idFail = false);
  void fwDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
  void fwDownloadCompleted(bool success);
  void completed(bool success, QVariantMap body = QVariantMap(), QVariantMap error = QVariantMap());

 public slots:
  void ping();
  void getIpInfo();
  void wifiCountryTranslation(const QString &country);
  void associateIfIpMatch(const QByteArray &mac, const QByteArray &secret);
  void associateDevice(const QString &login, const QString &passwd, const QByteArray &mac, const QByteArray &secret);
  void getFirmwareInfo(const QByteArray &mac, const QByteArray &secret, unsigned char current_version,
                       unsigned char product_id);
  void upsertPlaceFromIp(const QByteArray &mac, const QByteArray &secret);
  void storeStats(const QByteArray &mac, const QByteArray &secret, const QVariant &log);
  void associateModule(const QByteArray &mac, const QByteArray &secret, const QByteArray &module_mac,
                       bool manual = false);
  void getDeviceType(const QByteArray &mac);
  void getDevice(const QByteArray &mac, const QByteArray &secret);
  void getDevice(const QByteArray &mac, const QByteArray &secret, const QByteArray &module_id);
  void modifyDeviceName(const QByteArray &mac, const QByteArray &secret, const QString &station_name,
                        const QString &module_name);
  void modifyDeviceName(const QByteArray &mac, const QByteArray &secret, const QString &station_name);
  void modifyDeviceName(const QByteArray &mac, const QByteArray &secret, const QByteArray &module_id,
                        const QString &module_name);
  void dissociateModule(const QByteArray &mac, const QByteArray &secret, const QByteArray &module_mac);
  void checkDeviceGrant(const QByteArray &mac, const QByteArray &secret);
  void deviceCheckDoubleMac(const QByteArray &mac, const QByteArray &secret, unsigned char firmware_version,
                            const QList<QByteArray> &module_macs);
  void isDeviceInstalled(const QByteArray &mac, const QByteArray &secret);
  void deviceSelfReset(const QByteArray &mac, const QByteArray &secret);
  void isCameraInstalled(const QByteArray &mac, const QByteArray &secret);
  void cameraSelfReset(const QByteArray &mac, const QByteArray &secret);
  void debugConnectivity();

 private slots:
  void genericReplyHandler(QNetworkReply *rep);
  void userAccessTokenHandler(QNetworkReply *rep);
  void deviceAccessTokenHandler(QNetworkReply *rep);
  void getFirmwareInfoHandler(QNetworkReply *rep);
  void fwDownloadProgressHandler(qint64 bytesReceived, qint64 bytesTotal);
  void fwDownloadHandler(QNetworkReply *rep);
  void fwMd5Handler(QNetworkReply *rep);
  void getIpInfoHandler(QNetworkReply *rep);
  void wifiCountryTranslationHandler(QNetworkReply *rep);

  void continueAssociateDevice(bool success, bool idFail);
  void continueAssociateDevice2(bool success);
  void continueAssociateIfIpMatch(bool success);
  void continueGetFirmwareInfo(bool success);
  void continueUpsertPlaceFromIp(bool success);
  void continueStoreStats(bool success);
  void continueAssociateModule(bool success);
  void continueGetDevice(bool success);
  void continueModifyDeviceName(bool success);
  void continueDissociateModule(bool success);
  void checkDeviceGrantHandler(bool success, bool idFail);
  void continueIsCameraInstalled(bool success);
  void continueCameraSelfReset(bool success);
  void continueDeviceCheckDoubleMac(bool success);
  void continueIsDeviceInstalled(bool success);
  void continueDeviceSelfReset(bool success);

 private:
  using Params = QMap<QString, QByteArray>;
  using ReplySlot = void (ApiManager::*)(QNetworkReply *);
  // Receives a token result: success, and whether the cloud refused.
  using Continuation = std::function<void(bool, bool)>;

  // Starts a new call: the requests sent until the slot returns are its.
  void beginCall();
  // Binds `rep` to the running call and to `handler`: the reply's own
  // finished() runs the handler, with that call running again.
  void track(QNetworkReply *rep, ReplySlot handler);
  void postForm(const QUrl &url, const Params &params, ReplySlot replySlot);
  void requestToken(AccessToken &token, const QUrl &tokenUrl, const QByteArray &login, const QByteArray &password,
                    ReplySlot replySlot, Continuation continuation);
  void requestUserToken(const QString &login, const QString &password, Continuation continuation);
  void requestDeviceToken(const QByteArray &mac, const QByteArray &secret, Continuation continuation);
  void processTokenReply(QNetworkReply *rep, AccessToken &token);
  void mgtCall(const QString &name, Params params, ReplySlot replySlot);
  void mgtCall(const QString &name, ReplySlot replySlot);
  void apiCall(const QString &name, const Params &params, ReplySlot replySlot);
  void apiCall(const QString &name, ReplySlot replySlot);
  void sendTranslation(const QString &country);
  // What one call sends after its token step, kept under the call's id.
  struct CallParams {
    Params fields;
    QByteArray mac;  // for a second token step
    QByteArray secret;
  };

  // A device-token call's continuation: sends `name` with the token and
  // `fields`, or reports failure when the token step failed.
  void sendWithDeviceToken(bool success, const QString &name, const Params &fields = Params());
  // Keeps the running call's `params`, then runs `next` once its device
  // token step has ended.
  void afterDeviceToken(const QByteArray &mac, const QByteArray &secret, CallParams params, Continuation next);
  // Hands back what the running call kept (nothing for a call that kept
  // nothing) and forgets it.
  CallParams takeCallParams();
  // The usual continuation: the call's kept fields, sent as `name`.
  void sendCall(bool success, const QString &name);
  // A call whose one field is the module's id.
  static CallParams moduleCall(const QByteArray &module_mac);
  void modifyNames(const QByteArray &mac, const QByteArray &secret, const QByteArray &module_id,
                   const QString &station_name, const QString &module_name);
  void endFirmwareChain(FirmwareResult result);
  // Gathers the body of the download `rep` into `incoming` as it arrives, and
  // aborts the download as soon as the body is known to pass `limit`: by its
  // announced length when the headers come, else once the bytes pass it.
  void gatherBodyUpTo(QNetworkReply *rep, qint64 limit);
  void gatherPiece(QNetworkReply *rep);
  void refuseIncoming(QNetworkReply *rep);
  // The gathered body of the finished download `rep`; false when the
  // download failed or was refused for its size.
  bool takeGatheredBody(QNetworkReply *rep, QByteArray &body);

  JsonSerializer serializer;
  AccessToken userToken;
  AccessToken deviceToken;
  CallId callSerial = 0;
  CallId startedCall = 0;
  // The call whose step runs now: the one a public slot started, or the
  // one whose reply is being handled.
  CallId runningCall = 0;
  CallId associateCall = 0;
  // Each call has at most one request in flight, and at most one token
  // step waiting for its reply.
  QHash<CallId, QPointer<QNetworkReply>> inFlight;
  QHash<CallId, Continuation> tokenWaits;
  QHash<CallId, CallParams> callParams;
  FirmwareResult fwResult = FirmwareResult::None;
  QByteArray firmwareImage;
  // The body of the download in flight, and whether it was cut for its size.
  QByteArray incoming;
  qint64 incomingLimit = 0;
  bool incomingTooLarge = false;
  QVariantMap ipInfo;
};
