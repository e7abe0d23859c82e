#include "ApiManager.h"

#include <QCryptographicHash>
#include <QHostInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <utility>

#include "CloudReply.h"
#include "CloudSettings.h"

namespace {

const char* const tokenSuffix = "/token";

// A reply that the cloud answered: no network error (an HTTP status of 400 or
// more is one) and no redirect, which is never followed and so never the
// cloud's answer. Under the manual redirect policy a redirect carries no
// network error of its own.
bool answered(QNetworkReply* rep)
{
    if (rep->error() != QNetworkReply::NoError)
        return false;
    const int status = rep->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status < 300 || status >= 400;
}

QVariantMap parseReply(QNetworkReply* rep)
{
    return cloudreply::parseBody(rep->readAll());
}

QVariantMap asMap(const QVariantMap& map, const QString& key)
{
    return cloudreply::objectValue(map, key);
}

bool replySucceeded(QNetworkReply* rep, const QVariantMap& map)
{
    return answered(rep) && cloudreply::bodySaysOk(map);
}

// Qt follows redirects unless told otherwise; the cloud never sends one on
// purpose, so an answer that redirects is taken as the answer itself.
QNetworkRequest plainRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QVariantMap idFailBody(bool idFail)
{
    QVariantMap body;
    body.insert(QStringLiteral("idFail"), idFail);
    return body;
}

}  // namespace

ApiManager::ApiManager(QObject* parent) : QNetworkAccessManager(parent)
{
    // Process-wide: TLS only, with the TLS layer's own CA list and peer
    // verification left as they are. Certificate errors are never handled
    // here, so a peer that does not verify fails its request.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::SecureProtocols);
    QSslConfiguration::setDefaultConfiguration(tls);

    // Also covers plain GETs that other code sends through this manager.
    setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ApiManager::~ApiManager() = default;

QByteArray& ApiManager::firmware()
{
    return firmwareImage;
}

QString ApiManager::resolveApiHost()
{
    const QHostInfo info = QHostInfo::fromName(QUrl(CloudSettings::apiBaseUrl()).host());
    if (info.addresses().isEmpty())
        return QString("");
    return info.addresses().first().toString();
}

// ---------------------------------------------------------------------------
// Request frame

void ApiManager::postForm(const QUrl& url, const Params& params, const char* replySlot)
{
    QByteArray body("");
    bool first = true;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (!first)
            body += '&';
        first = false;
        body += it.key().toUtf8();
        body += '=';
        body += it.value().toPercentEncoding();
    }
    connect(this, SIGNAL(finished(QNetworkReply*)), this, replySlot);
    lastPosted = post(plainRequest(url), body);
    lastPostedSlot = replySlot;
}

void ApiManager::requestToken(AccessToken& token, const QUrl& tokenUrl, const QByteArray& login,
                              const QByteArray& password, const char* replySlot,
                              const char* continuation)
{
    connect(this, SIGNAL(accessTokenProcessed(bool,bool)), this, continuation);

    if (token.expiry.isValid() && token.expiry >= QDateTime::currentDateTime()
        && token.login == login) {
        emit accessTokenProcessed(true, false);
        return;
    }

    token.login = login;
    token.expiry = QDateTime();

    Params params;
    params.insert(QStringLiteral("client_id"), CloudSettings::clientId());
    params.insert(QStringLiteral("client_secret"), CloudSettings::clientSecret());
    params.insert(QStringLiteral("grant_type"), QByteArrayLiteral("password"));
    params.insert(QStringLiteral("password"), password);
    params.insert(QStringLiteral("username"), login);
    postForm(QUrl(tokenUrl), params, replySlot);
}

void ApiManager::requestUserToken(const QString& login, const QString& password,
                                  const char* continuation)
{
    const QUrl url(CloudSettings::apiBaseUrl() + CloudSettings::oauth2Path + tokenSuffix);
    requestToken(userToken, url, login.toUtf8(), password.toUtf8(),
                 SLOT(userAccessTokenHandler(QNetworkReply*)), continuation);
}

void ApiManager::requestDeviceToken(const QByteArray& mac, const QByteArray& secret,
                                    const char* continuation)
{
    const QUrl url(CloudSettings::apiBaseUrl() + CloudSettings::oauth2DevicePath + tokenSuffix);
    requestToken(deviceToken, url, mac, secret,
                 SLOT(deviceAccessTokenHandler(QNetworkReply*)), continuation);
}

void ApiManager::processTokenReply(QNetworkReply* rep, AccessToken& token)
{
    const cloudreply::Token reply = cloudreply::readToken(answered(rep), parseReply(rep));
    if (reply.ok) {
        token.value = reply.value;
        token.expiry = QDateTime::currentDateTime().addSecs(reply.expiresIn);
    }
    emit accessTokenProcessed(reply.ok, reply.idFail);
    rep->deleteLater();
}

void ApiManager::userAccessTokenHandler(QNetworkReply* rep)
{
    disconnect(this, SIGNAL(finished(QNetworkReply*)), this,
               SLOT(userAccessTokenHandler(QNetworkReply*)));
    processTokenReply(rep, userToken);
}

void ApiManager::deviceAccessTokenHandler(QNetworkReply* rep)
{
    disconnect(this, SIGNAL(finished(QNetworkReply*)), this,
               SLOT(deviceAccessTokenHandler(QNetworkReply*)));
    processTokenReply(rep, deviceToken);
}

void ApiManager::mgtCall(const QString& name, Params params, const char* replySlot)
{
    params.insert(QStringLiteral("mgtkey"), CloudSettings::managementKey().toLatin1());
    postForm(QUrl(CloudSettings::apiBaseUrl() + CloudSettings::mgtPath + "/" + name), params,
             replySlot);
}

void ApiManager::mgtCall(const QString& name, const char* replySlot)
{
    mgtCall(name, Params(), replySlot);
}

void ApiManager::apiCall(const QString& name, const Params& params, const char* replySlot)
{
    postForm(QUrl(CloudSettings::apiBaseUrl() + CloudSettings::apiPath + "/" + name), params,
             replySlot);
}

void ApiManager::apiCall(const QString& name, const char* replySlot)
{
    apiCall(name, Params(), replySlot);
}

void ApiManager::genericReplyHandler(QNetworkReply* rep)
{
    disconnect(this, SIGNAL(finished(QNetworkReply*)), this,
               SLOT(genericReplyHandler(QNetworkReply*)));
    const QVariantMap map = parseReply(rep);
    const bool success = replySucceeded(rep, map);
    emit completed(success, asMap(map, QStringLiteral("body")),
                   asMap(map, QStringLiteral("error")));
    rep->deleteLater();
}

void ApiManager::sendWithDeviceToken(bool success, const char* continuation, const QString& name,
                                     const Params& fields)
{
    disconnect(this, SIGNAL(accessTokenProcessed(bool,bool)), this, continuation);
    if (!success) {
        emit completed(false, QVariantMap(), QVariantMap());
        return;
    }
    Params params = fields;
    params.insert(QStringLiteral("access_token"), deviceToken.value);
    apiCall(name, params, SLOT(genericReplyHandler(QNetworkReply*)));
}

// ---------------------------------------------------------------------------
// Management-key calls

void ApiManager::ping()
{
    mgtCall(QStringLiteral("ping"), SLOT(genericReplyHandler(QNetworkReply*)));
}

void ApiManager::getIpInfo()
{
    ipInfo.clear();
    mgtCall(QStringLiteral("getipinfo"), SLOT(getIpInfoHandler(QNetworkReply*)));
}

void ApiManager::getIpInfoHandler(QNetworkReply* rep)
{
    disconnect(this, SIGNAL(finished(QNetworkReply*)), this,
               SLOT(getIpInfoHandler(QNetworkReply*)));
    const QVariantMap map = parseReply(rep);
    const QVariantMap body = asMap(map, QStringLiteral("body"));
    if (replySucceeded(rep, map)) {
        ipInfo = body;
        wifiCountryTranslation(ipInfo.value(QStringLiteral("wifi_country")).toString());
    } else {
        ipInfo.clear();
        emit completed(false, body, asMap(map, QStringLiteral("error")));
    }
    rep->deleteLater();
}

void ApiManager::wifiCountryTranslation(const QString& country)
{
    if (!ipInfo.contains(QStringLiteral("wifi_country")))
        ipInfo.insert(QStringLiteral("wifi_country"), country);
    Params params;
    params.insert(QStringLiteral("country"), country.toUtf8());
    mgtCall(QStringLiteral("wificountrytranslation"), params,
            SLOT(wifiCountryTranslationHandler(QNetworkReply*)));
}

void ApiManager::wifiCountryTranslationHandler(QNetworkReply* rep)
{
    disconnect(this, SIGNAL(finished(QNetworkReply*)), this,
               SLOT(wifiCountryTranslationHandler(QNetworkReply*)));
    const QVariantMap map = parseReply(rep);
    if (replySucceeded(rep, map)) {
        const QVariantMap body = asMap(map, QStringLiteral("body"));
        ipInfo.insert(QStringLiteral("wifi_country_tr"),
                      QString(QStringLiteral("TR:")
                              + ipInfo.value(QStringLiteral("wifi_country")).toString()));
        ipInfo.insert(QStringLiteral("wifi_country"), body.value(QStringLiteral("country")));
    }
    // Best effort: the location data counts as found even when the
    // translation failed, with the country left as it was.
    emit completed(true, ipInfo, asMap(map, QStringLiteral("error")));
    rep->deleteLater();
}

void ApiManager::getDeviceType(const QByteArray& mac)
{
    Params params;
    params.insert(QStringLiteral("device_id"), mac);
    mgtCall(QStringLiteral("getdevicetype"), params, SLOT(genericReplyHandler(QNetworkReply*)));
}

// ---------------------------------------------------------------------------
// Device-token calls

void ApiManager::associateIfIpMatch(const QByteArray& mac, const QByteArray& secret)
{
    requestDeviceToken(mac, secret, SLOT(continueAssociateIfIpMatch(bool)));
}

void ApiManager::continueAssociateIfIpMatch(bool success)
{
    sendWithDeviceToken(success, SLOT(continueAssociateIfIpMatch(bool)),
                        QStringLiteral("associateifipmatch"));
}

void ApiManager::upsertPlaceFromIp(const QByteArray& mac, const QByteArray& secret)
{
    requestDeviceToken(mac, secret, SLOT(continueUpsertPlaceFromIp(bool)));
}

void ApiManager::continueUpsertPlaceFromIp(bool success)
{
    sendWithDeviceToken(success, SLOT(continueUpsertPlaceFromIp(bool)),
                        QStringLiteral("upsertplacefromip"));
}

void ApiManager::storeStats(const QByteArray& mac, const QByteArray& secret, const QVariant& log)
{
    if (log.isNull()) {
        emit completed(false, QVariantMap(), QVariantMap());
        return;
    }
    // Serialised now, so the caller may drop its list as soon as we return.
    const QByteArray json = serializer.serialize(log);
    serializedLog = json.isNull() ? QByteArray() : json.toPercentEncoding();
    if (serializedLog.isNull()) {
        emit completed(false, QVariantMap(), QVariantMap());
        return;
    }
    requestDeviceToken(mac, secret, SLOT(continueStoreStats(bool)));
}

void ApiManager::continueStoreStats(bool success)
{
    Params fields;
    fields.insert(QStringLiteral("log"), serializedLog);
    sendWithDeviceToken(success, SLOT(continueStoreStats(bool)), QStringLiteral("storestats"),
                        fields);
}

void ApiManager::associateModule(const QByteArray& mac, const QByteArray& secret,
                                 const QByteArray& module_mac, bool manual)
{
    pendingModules = {module_mac};
    manualModule = manual;
    requestDeviceToken(mac, secret, SLOT(continueAssociateModule(bool)));
}

void ApiManager::continueAssociateModule(bool success)
{
    Params fields;
    if (!pendingModules.isEmpty()) {
        fields.insert(QStringLiteral("module_id"), pendingModules.first());
        if (manualModule)
            fields.insert(QStringLiteral("manual"), QByteArrayLiteral("true"));
    }
    sendWithDeviceToken(success && !pendingModules.isEmpty(),
                        SLOT(continueAssociateModule(bool)), QStringLiteral("associatemodule"),
                        fields);
}

void ApiManager::dissociateModule(const QByteArray& mac, const QByteArray& secret,
                                  const QByteArray& module_mac)
{
    pendingModules = {module_mac};
    requestDeviceToken(mac, secret, SLOT(continueDissociateModule(bool)));
}

void ApiManager::continueDissociateModule(bool success)
{
    Params fields;
    if (!pendingModules.isEmpty())
        fields.insert(QStringLiteral("module_id"), pendingModules.first());
    sendWithDeviceToken(success && !pendingModules.isEmpty(),
                        SLOT(continueDissociateModule(bool)), QStringLiteral("dissociatemodule"),
                        fields);
}

void ApiManager::getDevice(const QByteArray& mac, const QByteArray& secret)
{
    pendingModules.clear();
    requestDeviceToken(mac, secret, SLOT(continueGetDevice(bool)));
}

void ApiManager::getDevice(const QByteArray& mac, const QByteArray& secret,
                           const QByteArray& module_id)
{
    pendingModules = {module_id};
    requestDeviceToken(mac, secret, SLOT(continueGetDevice(bool)));
}

void ApiManager::continueGetDevice(bool success)
{
    Params fields;
    if (!pendingModules.isEmpty())
        fields.insert(QStringLiteral("module_id"), pendingModules.first());
    sendWithDeviceToken(success, SLOT(continueGetDevice(bool)), QStringLiteral("getdevice"),
                        fields);
}

void ApiManager::modifyDeviceName(const QByteArray& mac, const QByteArray& secret,
                                  const QString& station_name, const QString& module_name)
{
    stationName = station_name;
    moduleName = module_name;
    pendingModules.clear();
    requestDeviceToken(mac, secret, SLOT(continueModifyDeviceName(bool)));
}

void ApiManager::modifyDeviceName(const QByteArray& mac, const QByteArray& secret,
                                  const QString& station_name)
{
    stationName = station_name;
    moduleName.clear();
    pendingModules.clear();
    requestDeviceToken(mac, secret, SLOT(continueModifyDeviceName(bool)));
}

void ApiManager::modifyDeviceName(const QByteArray& mac, const QByteArray& secret,
                                  const QByteArray& module_id, const QString& module_name)
{
    stationName.clear();
    moduleName = module_name;
    pendingModules.clear();
    // A module id equal to the device's own MAC names the device's own module.
    if (module_id != mac)
        pendingModules.append(module_id);
    requestDeviceToken(mac, secret, SLOT(continueModifyDeviceName(bool)));
}

void ApiManager::continueModifyDeviceName(bool success)
{
    Params fields;
    if (!pendingModules.isEmpty() && !pendingModules.first().isEmpty())
        fields.insert(QStringLiteral("module_id"), pendingModules.first());
    if (!moduleName.isEmpty())
        fields.insert(QStringLiteral("module_name"), moduleName.toUtf8());
    if (!stationName.isEmpty())
        fields.insert(QStringLiteral("station_name"), stationName.toUtf8());
    sendWithDeviceToken(success && !fields.isEmpty(), SLOT(continueModifyDeviceName(bool)),
                        QStringLiteral("modifydevicename"), fields);
}

void ApiManager::isDeviceInstalled(const QByteArray& mac, const QByteArray& secret)
{
    requestDeviceToken(mac, secret, SLOT(continueIsDeviceInstalled(bool)));
}

void ApiManager::continueIsDeviceInstalled(bool success)
{
    sendWithDeviceToken(success, SLOT(continueIsDeviceInstalled(bool)),
                        QStringLiteral("isdeviceinstalled"));
}

void ApiManager::deviceSelfReset(const QByteArray& mac, const QByteArray& secret)
{
    requestDeviceToken(mac, secret, SLOT(continueDeviceSelfReset(bool)));
}

void ApiManager::continueDeviceSelfReset(bool success)
{
    sendWithDeviceToken(success, SLOT(continueDeviceSelfReset(bool)),
                        QStringLiteral("deviceselfreset"));
    // After a reset the old token must not be reused.
    if (success)
        deviceToken.login.clear();
}

void ApiManager::isCameraInstalled(const QByteArray& mac, const QByteArray& secret)
{
    requestDeviceToken(mac, secret, SLOT(continueIsCameraInstalled(bool)));
}

void ApiManager::continueIsCameraInstalled(bool success)
{
    sendWithDeviceToken(success, SLOT(continueIsCameraInstalled(bool)),
                        QStringLiteral("iscamerainstalled"));
}

void ApiManager::cameraSelfReset(const QByteArray& mac, const QByteArray& secret)
{
    requestDeviceToken(mac, secret, SLOT(continueCameraSelfReset(bool)));
}

void ApiManager::continueCameraSelfReset(bool success)
{
    sendWithDeviceToken(success, SLOT(continueCameraSelfReset(bool)),
                        QStringLiteral("cameraselfreset"));
    if (success)
        deviceToken.login.clear();
}

void ApiManager::deviceCheckDoubleMac(const QByteArray& mac, const QByteArray& secret,
                                      unsigned char firmware_version,
                                      const QList<QByteArray>& module_macs)
{
    pendingModules.clear();
    pendingModules.append(module_macs);
    fwVersion = firmware_version;
    requestDeviceToken(mac, secret, SLOT(continueDeviceCheckDoubleMac(bool)));
}

void ApiManager::continueDeviceCheckDoubleMac(bool success)
{
    QVariantList macs;
    for (const QByteArray& m : std::as_const(pendingModules))
        macs.append(QString::fromUtf8(m));
    const QByteArray json = serializer.serialize(QVariant(macs));

    Params fields;
    fields.insert(QStringLiteral("fw"), QByteArray::number(fwVersion));
    if (!json.isNull())
        fields.insert(QStringLiteral("modules"), json);
    sendWithDeviceToken(success, SLOT(continueDeviceCheckDoubleMac(bool)),
                        QStringLiteral("devicecheckdoublemac"), fields);
}

void ApiManager::checkDeviceGrant(const QByteArray& mac, const QByteArray& secret)
{
    requestDeviceToken(mac, secret, SLOT(checkDeviceGrantHandler(bool,bool)));
}

void ApiManager::checkDeviceGrantHandler(bool success, bool idFail)
{
    disconnect(this, SIGNAL(accessTokenProcessed(bool,bool)), this,
               SLOT(checkDeviceGrantHandler(bool,bool)));
    emit completed(success, idFailBody(idFail), QVariantMap());
}

// ---------------------------------------------------------------------------
// User + device token

template <typename Step>
void ApiManager::associateStep(Step step)
{
    // A cached token runs the next steps at once, inside `step`; the request
    // in flight afterwards is the last one that any of them sent.
    lastPosted = nullptr;
    step();
    if (lastPosted) {
        associateReply = lastPosted;
        associateReplySlot = lastPostedSlot;
    }
}

void ApiManager::associateDevice(const QString& login, const QString& passwd,
                                 const QByteArray& mac, const QByteArray& secret)
{
    pendingMac = mac;
    pendingSecret = secret;
    associateReply = nullptr;
    associateStep([&] {
        requestUserToken(login, passwd, SLOT(continueAssociateDevice(bool,bool)));
    });
}

void ApiManager::abandonAssociateDevice()
{
    // The continuations belong to this chain alone.
    disconnect(this, SIGNAL(accessTokenProcessed(bool,bool)), this,
               SLOT(continueAssociateDevice(bool,bool)));
    disconnect(this, SIGNAL(accessTokenProcessed(bool,bool)), this,
               SLOT(continueAssociateDevice2(bool)));
    QNetworkReply* rep = associateReply;
    associateReply = nullptr;
    if (!rep || rep->isFinished())
        return;
    // The reply handler is shared with other calls: it is this chain's only
    // while no later call was sent (a wider disconnection may already have
    // taken it, and a later call connected its own).
    if (rep == lastPosted && associateReplySlot)
        disconnect(this, SIGNAL(finished(QNetworkReply*)), this, associateReplySlot);
    // Silenced first, so that the abort reaches no handler through the
    // manager-wide finished().
    rep->blockSignals(true);
    rep->abort();
    rep->deleteLater();
}

void ApiManager::continueAssociateDevice(bool success, bool idFail)
{
    disconnect(this, SIGNAL(accessTokenProcessed(bool,bool)), this,
               SLOT(continueAssociateDevice(bool,bool)));
    if (!success) {
        emit completed(false, idFailBody(idFail), QVariantMap());
        return;
    }
    associateStep([this] {
        requestDeviceToken(pendingMac, pendingSecret, SLOT(continueAssociateDevice2(bool)));
    });
}

void ApiManager::continueAssociateDevice2(bool success)
{
    disconnect(this, SIGNAL(accessTokenProcessed(bool,bool)), this,
               SLOT(continueAssociateDevice2(bool)));
    if (!success) {
        emit completed(false, QVariantMap(), QVariantMap());
        return;
    }
    Params params;
    params.insert(QStringLiteral("access_token"), userToken.value);
    params.insert(QStringLiteral("access_token_device"), deviceToken.value);
    associateStep([&] {
        apiCall(QStringLiteral("associatedevice"), params,
                SLOT(genericReplyHandler(QNetworkReply*)));
    });
}

void ApiManager::debugConnectivity()
{
}

// ---------------------------------------------------------------------------
// Firmware: query, image, side file, digest

void ApiManager::getFirmwareInfo(const QByteArray& mac, const QByteArray& secret,
                                 unsigned char current_version, unsigned char product_id)
{
    fwVersion = current_version;
    productId = product_id;
    requestDeviceToken(mac, secret, SLOT(continueGetFirmwareInfo(bool)));
}

void ApiManager::continueGetFirmwareInfo(bool success)
{
    disconnect(this, SIGNAL(accessTokenProcessed(bool,bool)), this,
               SLOT(continueGetFirmwareInfo(bool)));
    if (!success) {
        emit fwDownloadCompleted(false);
        return;
    }
    Params params;
    params.insert(QStringLiteral("access_token"), deviceToken.value);
    params.insert(QStringLiteral("fw"), QByteArray::number(fwVersion));
    params.insert(QStringLiteral("hw_version"), QByteArray::number(productId));
    apiCall(QStringLiteral("getfirmwareinfo"), params,
            SLOT(getFirmwareInfoHandler(QNetworkReply*)));
}

void ApiManager::getFirmwareInfoHandler(QNetworkReply* rep)
{
    disconnect(this, SIGNAL(finished(QNetworkReply*)), this,
               SLOT(getFirmwareInfoHandler(QNetworkReply*)));
    const QVariantMap map = parseReply(rep);
    const QVariantMap body = asMap(map, QStringLiteral("body"));
    const QString fwUrlKey = QStringLiteral("fw_url");

    // The image is written into the device, so it is only taken from a peer
    // whose certificate verifies: any scheme but https ends the chain.
    const QUrl url(body.value(fwUrlKey).toString());
    const bool https = url.isValid() && url.scheme() == QLatin1String("https")
                       && !url.host().isEmpty();

    if (replySucceeded(rep, map) && body.contains(fwUrlKey) && https) {
        connect(this, SIGNAL(finished(QNetworkReply*)), this,
                SLOT(fwDownloadHandler(QNetworkReply*)));
        QNetworkReply* image = get(plainRequest(url));
        connect(image, &QNetworkReply::downloadProgress, this,
                &ApiManager::fwDownloadProgressHandler);
    } else {
        emit fwDownloadCompleted(false);
    }
    rep->deleteLater();
}

void ApiManager::fwDownloadProgressHandler(qint64 bytesReceived, qint64 bytesTotal)
{
    emit fwDownloadProgress(bytesReceived, bytesTotal);
}

void ApiManager::fwDownloadHandler(QNetworkReply* rep)
{
    disconnect(this, SIGNAL(finished(QNetworkReply*)), this,
               SLOT(fwDownloadHandler(QNetworkReply*)));
    disconnect(rep, &QNetworkReply::downloadProgress, this,
               &ApiManager::fwDownloadProgressHandler);
    if (rep->error() != QNetworkReply::NoError) {
        emit fwDownloadCompleted(false);
    } else {
        QNetworkRequest side = rep->request();
        // Appended to the whole text, after a query when there is one.
        side.setUrl(QUrl(rep->request().url().toString(QUrl::FullyEncoded) + ".md5"));
        connect(this, SIGNAL(finished(QNetworkReply*)), this, SLOT(fwMd5Handler(QNetworkReply*)));
        get(side);
    }
    firmwareImage = rep->readAll();
    rep->deleteLater();
}

void ApiManager::fwMd5Handler(QNetworkReply* rep)
{
    disconnect(this, SIGNAL(finished(QNetworkReply*)), this, SLOT(fwMd5Handler(QNetworkReply*)));
    if (rep->error() != QNetworkReply::NoError) {
        emit fwDownloadCompleted(false);
    } else {
        const QByteArray text = rep->readAll();
        const qsizetype blank = text.indexOf(' ');
        const QByteArray expected = (blank < 0 ? text : text.left(blank)).trimmed();
        const QByteArray actual =
            QCryptographicHash::hash(firmwareImage, QCryptographicHash::Md5).toHex();
        emit fwDownloadCompleted(expected == actual);
    }
    rep->deleteLater();
}
