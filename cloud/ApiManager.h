#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include "JsonSerializer.h"

class QNetworkReply;

// The program's one client of the cloud API. Every call is an HTTPS form POST
// answered by a JSON object; its outcome arrives as completed() (or, for the
// firmware chain, fwDownloadCompleted()). Replies are routed through the
// manager-wide finished() signal, so callers start one call at a time and
// wait for its result before the next.
class ApiManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    struct AccessToken
    {
        QByteArray value;
        QByteArray login;
        QDateTime expiry;  // null while no usable token is held
    };

    explicit ApiManager(QObject* parent = nullptr);
    ~ApiManager() override;

    // The last downloaded firmware image; unchanged until the next download.
    QByteArray& firmware();

    // Blocking look-up of the API host; first address or "".
    QString resolveApiHost();

    // Ends an associateDevice() chain that is still under way: the step in
    // flight is aborted, no later step is sent and no completed() follows.
    // Does nothing once the chain has ended; other calls are left alone.
    void abandonAssociateDevice();

signals:
    void accessTokenProcessed(bool success, bool idFail = false);
    void fwDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void fwDownloadCompleted(bool success);
    void completed(bool success, QVariantMap body = QVariantMap(), QVariantMap error = QVariantMap());

public slots:
    void ping();
    void getIpInfo();
    void wifiCountryTranslation(const QString& country);
    void associateIfIpMatch(const QByteArray& mac, const QByteArray& secret);
    void associateDevice(const QString& login, const QString& passwd, const QByteArray& mac,
                         const QByteArray& secret);
    void getFirmwareInfo(const QByteArray& mac, const QByteArray& secret,
                         unsigned char current_version, unsigned char product_id);
    void upsertPlaceFromIp(const QByteArray& mac, const QByteArray& secret);
    void storeStats(const QByteArray& mac, const QByteArray& secret, const QVariant& log);
    void associateModule(const QByteArray& mac, const QByteArray& secret,
                         const QByteArray& module_mac, bool manual = false);
    void getDeviceType(const QByteArray& mac);
    void getDevice(const QByteArray& mac, const QByteArray& secret);
    void getDevice(const QByteArray& mac, const QByteArray& secret, const QByteArray& module_id);
    void modifyDeviceName(const QByteArray& mac, const QByteArray& secret,
                          const QString& station_name, const QString& module_name);
    void modifyDeviceName(const QByteArray& mac, const QByteArray& secret,
                          const QString& station_name);
    void modifyDeviceName(const QByteArray& mac, const QByteArray& secret,
                          const QByteArray& module_id, const QString& module_name);
    void dissociateModule(const QByteArray& mac, const QByteArray& secret,
                          const QByteArray& module_mac);
    void checkDeviceGrant(const QByteArray& mac, const QByteArray& secret);
    void deviceCheckDoubleMac(const QByteArray& mac, const QByteArray& secret,
                              unsigned char firmware_version, const QList<QByteArray>& module_macs);
    void isDeviceInstalled(const QByteArray& mac, const QByteArray& secret);
    void deviceSelfReset(const QByteArray& mac, const QByteArray& secret);
    void isCameraInstalled(const QByteArray& mac, const QByteArray& secret);
    void cameraSelfReset(const QByteArray& mac, const QByteArray& secret);
    void debugConnectivity();

private slots:
    void genericReplyHandler(QNetworkReply* rep);
    void userAccessTokenHandler(QNetworkReply* rep);
    void deviceAccessTokenHandler(QNetworkReply* rep);
    void getFirmwareInfoHandler(QNetworkReply* rep);
    void fwDownloadProgressHandler(qint64 bytesReceived, qint64 bytesTotal);
    void fwDownloadHandler(QNetworkReply* rep);
    void fwMd5Handler(QNetworkReply* rep);
    void getIpInfoHandler(QNetworkReply* rep);
    void wifiCountryTranslationHandler(QNetworkReply* rep);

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

    void postForm(const QUrl& url, const Params& params, const char* replySlot);
    void requestToken(AccessToken& token, const QUrl& tokenUrl, const QByteArray& login,
                      const QByteArray& password, const char* replySlot, const char* continuation);
    void requestUserToken(const QString& login, const QString& password, const char* continuation);
    void requestDeviceToken(const QByteArray& mac, const QByteArray& secret,
                            const char* continuation);
    // Runs one step of the associateDevice() chain and remembers the request
    // it sent, if any, so that abandonAssociateDevice() can reach it.
    template <typename Step>
    void associateStep(Step step);
    void processTokenReply(QNetworkReply* rep, AccessToken& token);
    void mgtCall(const QString& name, Params params, const char* replySlot);
    void mgtCall(const QString& name, const char* replySlot);
    void apiCall(const QString& name, const Params& params, const char* replySlot);
    void apiCall(const QString& name, const char* replySlot);
    // A device-token call whose continuation sends `name` with the token and
    // `fields`, or reports failure when the token step failed.
    void sendWithDeviceToken(bool success, const char* continuation, const QString& name,
                             const Params& fields = Params());

    JsonSerializer serializer;
    AccessToken userToken;
    AccessToken deviceToken;
    // The request sent last, with the slot that handles its reply, and the
    // associateDevice() chain's own request in flight.
    QPointer<QNetworkReply> lastPosted;
    const char* lastPostedSlot = nullptr;
    QPointer<QNetworkReply> associateReply;
    const char* associateReplySlot = nullptr;
    QByteArray pendingMac;
    QByteArray pendingSecret;
    quint8 fwVersion = 0;
    quint8 productId = 0;
    QByteArray firmwareImage;
    QByteArray serializedLog;
    QList<QByteArray> pendingModules;
    QVariantMap ipInfo;
    QString stationName;
    QString moduleName;
    bool manualModule = false;
};
