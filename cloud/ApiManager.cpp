/*
 * Sends the program's cloud requests as form POSTs and hands each reply to the handler of the call
 * that sent it. A public slot runs beginCall() to take a fresh call id. It then either posts at
 * once with the management key, or first gets a device or user token through requestToken(). While
 * the token is pending, the call's continuation waits in tokenWaits and its fields wait in
 * callParams, both keyed by that id. track() records each request in inFlight and, when the reply
 * finishes, makes its call the running one again, so handlers and continuations find their own
 * entries. The firmware chain fetches an image under a size cap, fetches its ".md5" side file,
 * compares digests and ends with fwDownloadCompleted(); every other call ends with completed().
 */
#include "ApiManager.h"

#include <QCryptographicHash>
#include <QHostInfo>
#include <QMetaType>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <utility>

#include "CloudReply.h"
#include "CloudSettings.h"

namespace {

// Appended to both the user and the device OAuth2 paths to form their token addresses.
const char *const tokenSuffix = "/token";
const QByteArray formContentType = QByteArrayLiteral("application/x-www-form-urlencoded");

// A reply that the cloud answered: no network error (an HTTP status of 400 or
// more is one) and no redirect, which is never followed and so never the
// cloud's answer. Under the manual redirect policy a redirect carries no
// network error of its own.
bool answered(QNetworkReply *rep) {
  if (rep->error() != QNetworkReply::NoError) return false;
  // With no status attribute toInt() gives 0, which counts as answered; 200 or 404 (already an
  // error above) pass this line, while 302 returns false.
  const int status = rep->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  return status < 300 || status >= 400;
}

// readAll() drains the reply, so each handler parses a reply at most once and reuses the map.
QVariantMap parseReply(QNetworkReply *rep) { return cloudreply::parseBody(rep->readAll()); }

QVariantMap asMap(const QVariantMap &map, const QString &key) { return cloudreply::objectValue(map, key); }

// Both the transport and the JSON body must agree before a call counts as a success.
bool replySucceeded(QNetworkReply *rep, const QVariantMap &map) { return answered(rep) && cloudreply::bodySaysOk(map); }

// Qt follows redirects unless told otherwise; the cloud never sends one on
// purpose, so an answer that redirects is taken as the answer itself.
QNetworkRequest plainRequest(const QUrl &url) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  return request;
}

// How much of a download's body the HTTP layer holds before the manager takes
// it: what a server sends beyond a size limit is then never held in memory.
constexpr qint64 downloadPieceBytes = 256 * 1024;

// Gives a caller of a token-based call the cloud's verdict on the credentials as the completed()
// body.
QVariantMap idFailBody(bool idFail) {
  QVariantMap body;
  body.insert(QStringLiteral("idFail"), idFail);
  return body;
}

}  // namespace

// Both the TLS default and the redirect policy are set here, before any request is sent through
// this manager.
ApiManager::ApiManager(QObject *parent) : QNetworkAccessManager(parent) {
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

// Returned by reference, so a caller may read or move the image out; the next download overwrites
// it.
QByteArray &ApiManager::firmware() { return firmwareImage; }

QString ApiManager::resolveApiHost() {
  const QHostInfo info = QHostInfo::fromName(QUrl(CloudSettings::apiBaseUrl()).host());
  // An unresolvable or empty host yields no addresses and so the empty string.
  if (info.addresses().isEmpty()) return QString("");
  return info.addresses().first().toString();
}

// ---------------------------------------------------------------------------
// Request frame

void ApiManager::beginCall() {
  // The serial starts at 0 and is incremented first, so the first call is 1 and no call takes the
  // reserved id 0.
  startedCall = ++callSerial;
  runningCall = startedCall;
}

void ApiManager::track(QNetworkReply *rep, ReplySlot handler) {
  // Captured when the request is sent, so the reply stays bound to its call even if other calls
  // begin before it finishes.
  const CallId call = runningCall;
  inFlight.insert(call, rep);
  connect(rep, &QNetworkReply::finished, this, [this, rep, call, handler] {
    // Removes the entry only if it still names this reply, so an entry that already names another
    // reply of the same call is left alone.
    if (inFlight.value(call) == rep) inFlight.remove(call);
    // A receiver of the handler's result may start a call of its own.
    const CallId outer = runningCall;
    // The handler and anything it sends run as this call; restoring the outer id afterwards
    // matters when finished() fires inside another call's step, such as an abort from expireCall()
    // issued by a receiver of call 7 for call 5.
    runningCall = call;
    (this->*handler)(rep);
    runningCall = outer;
  });
}

void ApiManager::abandonCall(CallId call) {
  // Id 0 names no call, so abandonAssociateDevice() before any association does nothing.
  if (call == 0) return;
  // Dropping the waiting continuation and the kept fields means no later step of this call can
  // run, even if its token reply had already been handled.
  tokenWaits.remove(call);
  callParams.remove(call);
  // The QPointer is null once the reply has been deleted, so a finished and deleted request needs
  // no more work.
  QPointer<QNetworkReply> rep = inFlight.take(call);
  if (!rep) return;
  // Silenced first, so that the abort reaches no handler.
  rep->blockSignals(true);
  if (!rep->isFinished()) rep->abort();
  // Deferred rather than deleted at once, since this may run inside one of the reply's own
  // signals.
  rep->deleteLater();
}

void ApiManager::expireCall(CallId call) {
  // Unlike abandonCall(), this leaves the call's entries in place so that its handler and
  // continuation run their failure paths.
  if (call == 0) return;
  // The reply's finished() runs the call's handler with the abort's error.
  const QPointer<QNetworkReply> rep = inFlight.value(call);
  if (rep && !rep->isFinished()) rep->abort();
}

void ApiManager::abandonCalls() {
  // A call can be present in only some of the three maps, for example one already past its reply
  // but still holding fields, so the keys of all three are gathered; a repeated id finds nothing
  // the second time.
  QList<CallId> calls = inFlight.keys();
  calls += tokenWaits.keys();
  calls += callParams.keys();
  for (CallId call : std::as_const(calls)) abandonCall(call);
}

void ApiManager::postForm(const QUrl &url, const Params &params, ReplySlot replySlot) {
  // Empty params give an empty body. QMap iterates in key order, so fields are always joined
  // alphabetically: {"b":"x y","a":"1"} becomes "a=1&b=x%20y".
  QByteArray body("");
  bool first = true;
  for (auto it = params.cbegin(); it != params.cend(); ++it) {
    if (!first) body += '&';
    first = false;
    // Keys go out as raw UTF-8 and only values are percent-encoded, so keys must not contain '&'
    // or '='.
    body += it.key().toUtf8();
    body += '=';
    body += it.value().toPercentEncoding();
  }
  QNetworkRequest request = plainRequest(url);
  // The type the HTTP layer would otherwise add itself, with a warning on
  // every call; the cloud reads the form by it.
  request.setHeader(QNetworkRequest::ContentTypeHeader, formContentType);
  // The reply is bound to whichever call is running at this moment.
  track(post(request, body), replySlot);
}

void ApiManager::requestToken(AccessToken &token, const QUrl &tokenUrl, const QByteArray &login,
                              const QByteArray &password, ReplySlot replySlot, Continuation continuation) {
  // A cached token is reused only while its expiry is set and not yet past, and only if it was
  // issued for this same login.
  if (token.expiry.isValid() && token.expiry >= QDateTime::currentDateTime() && token.login == login) {
    // A receiver of accessTokenProcessed may start a call and so move runningCall; restoring it
    // lets the continuation run as this call and find this call's fields.
    const CallId call = runningCall;
    emit accessTokenProcessed(true, false);
    runningCall = call;
    continuation(true, false);
    return;
  }

  // The expiry is cleared before sending, so a failed, expired or abandoned request leaves no
  // token that the check above would accept.
  token.login = login;
  token.expiry = QDateTime();

  Params params;
  params.insert(QStringLiteral("client_id"), CloudSettings::clientId());
  params.insert(QStringLiteral("client_secret"), CloudSettings::clientSecret());
  params.insert(QStringLiteral("grant_type"), QByteArrayLiteral("password"));
  params.insert(QStringLiteral("password"), password);
  params.insert(QStringLiteral("username"), login);
  // Parked under the running call; processTokenReply() takes it back when the reply is handled
  // under the same id.
  tokenWaits.insert(runningCall, std::move(continuation));
  postForm(QUrl(tokenUrl), params, replySlot);
}

void ApiManager::requestUserToken(const QString &login, const QString &password, Continuation continuation) {
  const QUrl url(CloudSettings::apiBaseUrl() + CloudSettings::oauth2Path + tokenSuffix);
  requestToken(userToken, url, login.toUtf8(), password.toUtf8(), &ApiManager::userAccessTokenHandler,
               std::move(continuation));
}

void ApiManager::requestDeviceToken(const QByteArray &mac, const QByteArray &secret, Continuation continuation) {
  const QUrl url(CloudSettings::apiBaseUrl() + CloudSettings::oauth2DevicePath + tokenSuffix);
  requestToken(deviceToken, url, mac, secret, &ApiManager::deviceAccessTokenHandler, std::move(continuation));
}

void ApiManager::processTokenReply(QNetworkReply *rep, AccessToken &token) {
  // The transport result is passed alongside the body, so a token counts only when the cloud
  // actually answered.
  const cloudreply::Token reply = cloudreply::readToken(answered(rep), parseReply(rep));
  if (reply.ok) {
    token.value = reply.value;
    // For example, an expiresIn of 3600 makes the token reusable for one hour from now; on failure
    // the expiry stays null from requestToken().
    token.expiry = QDateTime::currentDateTime().addSecs(reply.expiresIn);
  }
  rep->deleteLater();
  const CallId call = runningCall;
  // Taken before the signal, so no wait is left behind; it is empty when nothing waits, and then
  // only the signal reports.
  const Continuation continuation = tokenWaits.take(call);
  emit accessTokenProcessed(reply.ok, reply.idFail);
  runningCall = call;
  if (continuation) continuation(reply.ok, reply.idFail);
}

void ApiManager::userAccessTokenHandler(QNetworkReply *rep) { processTokenReply(rep, userToken); }

void ApiManager::deviceAccessTokenHandler(QNetworkReply *rep) { processTokenReply(rep, deviceToken); }

void ApiManager::mgtCall(const QString &name, Params params, ReplySlot replySlot) {
  // Params is taken by value, so adding the key never alters the caller's map.
  params.insert(QStringLiteral("mgtkey"), CloudSettings::managementKey().toLatin1());
  postForm(QUrl(CloudSettings::apiBaseUrl() + CloudSettings::mgtPath + "/" + name), params, replySlot);
}

void ApiManager::mgtCall(const QString &name, ReplySlot replySlot) { mgtCall(name, Params(), replySlot); }

void ApiManager::apiCall(const QString &name, const Params &params, ReplySlot replySlot) {
  // No key is added here; callers that need a token put it into the params themselves.
  postForm(QUrl(CloudSettings::apiBaseUrl() + CloudSettings::apiPath + "/" + name), params, replySlot);
}

void ApiManager::apiCall(const QString &name, ReplySlot replySlot) { apiCall(name, Params(), replySlot); }

void ApiManager::genericReplyHandler(QNetworkReply *rep) {
  const QVariantMap map = parseReply(rep);
  const bool success = replySucceeded(rep, map);
  // Only the "body" and "error" sub-objects of the reply reach receivers, each empty when absent.
  emit completed(success, asMap(map, QStringLiteral("body")), asMap(map, QStringLiteral("error")));
  rep->deleteLater();
}

void ApiManager::sendWithDeviceToken(bool success, const QString &name, const Params &fields) {
  if (!success) {
    // A failed token step reports failure without sending anything.
    emit completed(false, QVariantMap(), QVariantMap());
    return;
  }
  Params params = fields;
  // Uses whatever device token was last stored, which requestToken() has just checked or refreshed
  // for this call.
  params.insert(QStringLiteral("access_token"), deviceToken.value);
  apiCall(name, params, &ApiManager::genericReplyHandler);
}

// ---------------------------------------------------------------------------
// Management-key calls

void ApiManager::ping() {
  beginCall();
  mgtCall(QStringLiteral("ping"), &ApiManager::genericReplyHandler);
}

void ApiManager::getIpInfo() {
  beginCall();
  // Cleared up front, so a failed lookup never leaves a previous call's data behind.
  ipInfo.clear();
  mgtCall(QStringLiteral("getipinfo"), &ApiManager::getIpInfoHandler);
}

void ApiManager::getIpInfoHandler(QNetworkReply *rep) {
  const QVariantMap map = parseReply(rep);
  const QVariantMap body = asMap(map, QStringLiteral("body"));
  if (replySucceeded(rep, map)) {
    ipInfo = body;
    // On success no completed() is sent yet; the translation request runs under this same call,
    // and its handler reports.
    sendTranslation(ipInfo.value(QStringLiteral("wifi_country")).toString());
  } else {
    ipInfo.clear();
    emit completed(false, body, asMap(map, QStringLiteral("error")));
  }
  rep->deleteLater();
}

void ApiManager::wifiCountryTranslation(const QString &country) {
  beginCall();
  // ipInfo is not cleared here, so a standalone translation keeps the data of the last
  // getIpInfo().
  sendTranslation(country);
}

void ApiManager::sendTranslation(const QString &country) {
  // Only fills a missing country, so the one that getIpInfo() received is kept as the value to
  // translate.
  if (!ipInfo.contains(QStringLiteral("wifi_country"))) ipInfo.insert(QStringLiteral("wifi_country"), country);
  Params params;
  params.insert(QStringLiteral("country"), country.toUtf8());
  mgtCall(QStringLiteral("wificountrytranslation"), params, &ApiManager::wifiCountryTranslationHandler);
}

void ApiManager::wifiCountryTranslationHandler(QNetworkReply *rep) {
  const QVariantMap map = parseReply(rep);
  const QVariant country = asMap(map, QStringLiteral("body")).value(QStringLiteral("country"));
  // A reply that names no country did not translate: writing its nothing
  // into the device would clear the device's country.
  const bool named = country.metaType().id() == QMetaType::QString && !country.toString().trimmed().isEmpty();
  if (replySucceeded(rep, map) && named) {
    // The untranslated country is kept as "TR:" followed by it, for example "TR:XX", before the
    // translation replaces "wifi_country".
    ipInfo.insert(QStringLiteral("wifi_country_tr"),
                  QString(QStringLiteral("TR:") + ipInfo.value(QStringLiteral("wifi_country")).toString()));
    ipInfo.insert(QStringLiteral("wifi_country"), country);
  }
  // Best effort: the location data counts as found even when the
  // translation failed, with the country left as it was.
  emit completed(true, ipInfo, asMap(map, QStringLiteral("error")));
  rep->deleteLater();
}

void ApiManager::getDeviceType(const QByteArray &mac) {
  beginCall();
  Params params;
  // Sent with the management key alone; no token step takes place.
  params.insert(QStringLiteral("device_id"), mac);
  mgtCall(QStringLiteral("getdevicetype"), params, &ApiManager::genericReplyHandler);
}

// ---------------------------------------------------------------------------
// Device-token calls
//
// Each call's own fields wait under its id for its token step, so a call
// started before an earlier call's token reply cannot change what the earlier
// one sends. The continue slots take them back with the call running again.

void ApiManager::afterDeviceToken(const QByteArray &mac, const QByteArray &secret, CallParams params,
                                  Continuation next) {
  // Stored before the token request, so the continuation, which runs under the same call id, finds
  // them again through takeCallParams().
  callParams.insert(runningCall, std::move(params));
  requestDeviceToken(mac, secret, std::move(next));
}

// A call that kept nothing gets a default-constructed CallParams with empty fields.
ApiManager::CallParams ApiManager::takeCallParams() { return callParams.take(runningCall); }

void ApiManager::sendCall(bool success, const QString &name) {
  sendWithDeviceToken(success, name, takeCallParams().fields);
}

ApiManager::CallParams ApiManager::moduleCall(const QByteArray &module_mac) {
  CallParams params;
  params.fields.insert(QStringLiteral("module_id"), module_mac);
  return params;
}

void ApiManager::associateIfIpMatch(const QByteArray &mac, const QByteArray &secret) {
  beginCall();
  // The second token flag is dropped; these calls report only success or failure.
  afterDeviceToken(mac, secret, CallParams(), [this](bool ok, bool) { continueAssociateIfIpMatch(ok); });
}

void ApiManager::continueAssociateIfIpMatch(bool success) { sendCall(success, QStringLiteral("associateifipmatch")); }

void ApiManager::upsertPlaceFromIp(const QByteArray &mac, const QByteArray &secret) {
  beginCall();
  afterDeviceToken(mac, secret, CallParams(), [this](bool ok, bool) { continueUpsertPlaceFromIp(ok); });
}

void ApiManager::continueUpsertPlaceFromIp(bool success) { sendCall(success, QStringLiteral("upsertplacefromip")); }

void ApiManager::storeStats(const QByteArray &mac, const QByteArray &secret, const QVariant &log) {
  beginCall();
  // A null log ends the call at once with a failure and sends nothing, though the call still has
  // its id.
  if (log.isNull()) {
    emit completed(false, QVariantMap(), QVariantMap());
    return;
  }
  // Serialised now, so the caller may drop its list as soon as we return.
  const QByteArray json = serializer.serialize(log);
  // A null serialisation is treated as a failure, with nothing sent.
  if (json.isNull()) {
    emit completed(false, QVariantMap(), QVariantMap());
    return;
  }
  CallParams params;
  params.fields.insert(QStringLiteral("log"), json.toPercentEncoding());
  afterDeviceToken(mac, secret, std::move(params), [this](bool ok, bool) { continueStoreStats(ok); });
}

void ApiManager::continueStoreStats(bool success) { sendCall(success, QStringLiteral("storestats")); }

void ApiManager::associateModule(const QByteArray &mac, const QByteArray &secret, const QByteArray &module_mac,
                                 bool manual) {
  beginCall();
  CallParams params = moduleCall(module_mac);
  // The flag goes out only when set, as the text "true".
  if (manual) params.fields.insert(QStringLiteral("manual"), QByteArrayLiteral("true"));
  afterDeviceToken(mac, secret, std::move(params), [this](bool ok, bool) { continueAssociateModule(ok); });
}

void ApiManager::continueAssociateModule(bool success) { sendCall(success, QStringLiteral("associatemodule")); }

void ApiManager::dissociateModule(const QByteArray &mac, const QByteArray &secret, const QByteArray &module_mac) {
  beginCall();
  afterDeviceToken(mac, secret, moduleCall(module_mac), [this](bool ok, bool) { continueDissociateModule(ok); });
}

void ApiManager::continueDissociateModule(bool success) { sendCall(success, QStringLiteral("dissociatemodule")); }

void ApiManager::getDevice(const QByteArray &mac, const QByteArray &secret) {
  beginCall();
  afterDeviceToken(mac, secret, CallParams(), [this](bool ok, bool) { continueGetDevice(ok); });
}

void ApiManager::getDevice(const QByteArray &mac, const QByteArray &secret, const QByteArray &module_id) {
  beginCall();
  afterDeviceToken(mac, secret, moduleCall(module_id), [this](bool ok, bool) { continueGetDevice(ok); });
}

void ApiManager::continueGetDevice(bool success) { sendCall(success, QStringLiteral("getdevice")); }

void ApiManager::modifyDeviceName(const QByteArray &mac, const QByteArray &secret, const QString &station_name,
                                  const QString &module_name) {
  modifyNames(mac, secret, QByteArray(), station_name, module_name);
}

void ApiManager::modifyDeviceName(const QByteArray &mac, const QByteArray &secret, const QString &station_name) {
  modifyNames(mac, secret, QByteArray(), station_name, QString());
}

void ApiManager::modifyDeviceName(const QByteArray &mac, const QByteArray &secret, const QByteArray &module_id,
                                  const QString &module_name) {
  // A module id equal to the device's own MAC names the device's own module.
  modifyNames(mac, secret, module_id != mac ? module_id : QByteArray(), QString(), module_name);
}

void ApiManager::modifyNames(const QByteArray &mac, const QByteArray &secret, const QByteArray &module_id,
                             const QString &station_name, const QString &module_name) {
  beginCall();
  CallParams params;
  // Empty arguments are left out, so the cloud only renames what was given; for example, a module
  // id equal to the MAC with an empty name leaves no fields, and the call reports failure unsent.
  if (!module_id.isEmpty()) params.fields.insert(QStringLiteral("module_id"), module_id);
  if (!module_name.isEmpty()) params.fields.insert(QStringLiteral("module_name"), module_name.toUtf8());
  if (!station_name.isEmpty()) params.fields.insert(QStringLiteral("station_name"), station_name.toUtf8());
  afterDeviceToken(mac, secret, std::move(params), [this](bool ok, bool) { continueModifyDeviceName(ok); });
}

void ApiManager::continueModifyDeviceName(bool success) {
  // Nothing to rename is not sent.
  const Params fields = takeCallParams().fields;
  sendWithDeviceToken(success && !fields.isEmpty(), QStringLiteral("modifydevicename"), fields);
}

void ApiManager::isDeviceInstalled(const QByteArray &mac, const QByteArray &secret) {
  beginCall();
  afterDeviceToken(mac, secret, CallParams(), [this](bool ok, bool) { continueIsDeviceInstalled(ok); });
}

void ApiManager::continueIsDeviceInstalled(bool success) { sendCall(success, QStringLiteral("isdeviceinstalled")); }

void ApiManager::deviceSelfReset(const QByteArray &mac, const QByteArray &secret) {
  beginCall();
  afterDeviceToken(mac, secret, CallParams(), [this](bool ok, bool) { continueDeviceSelfReset(ok); });
}

void ApiManager::continueDeviceSelfReset(bool success) {
  sendCall(success, QStringLiteral("deviceselfreset"));
  // After a reset the old token must not be reused.
  if (success) deviceToken.login.clear();
}

void ApiManager::isCameraInstalled(const QByteArray &mac, const QByteArray &secret) {
  beginCall();
  afterDeviceToken(mac, secret, CallParams(), [this](bool ok, bool) { continueIsCameraInstalled(ok); });
}

void ApiManager::continueIsCameraInstalled(bool success) { sendCall(success, QStringLiteral("iscamerainstalled")); }

void ApiManager::cameraSelfReset(const QByteArray &mac, const QByteArray &secret) {
  beginCall();
  afterDeviceToken(mac, secret, CallParams(), [this](bool ok, bool) { continueCameraSelfReset(ok); });
}

void ApiManager::continueCameraSelfReset(bool success) {
  sendCall(success, QStringLiteral("cameraselfreset"));
  if (success) deviceToken.login.clear();
}

void ApiManager::deviceCheckDoubleMac(const QByteArray &mac, const QByteArray &secret, unsigned char firmware_version,
                                      const QList<QByteArray> &module_macs) {
  beginCall();
  QVariantList macs;
  // The MACs go out as a JSON array of strings; the field is omitted if serialisation yields null.
  for (const QByteArray &m : module_macs) macs.append(QString::fromUtf8(m));
  const QByteArray json = serializer.serialize(QVariant(macs));

  CallParams params;
  // The version is sent as decimal text, for example 7 as "7".
  params.fields.insert(QStringLiteral("fw"), QByteArray::number(firmware_version));
  if (!json.isNull()) params.fields.insert(QStringLiteral("modules"), json);
  afterDeviceToken(mac, secret, std::move(params), [this](bool ok, bool) { continueDeviceCheckDoubleMac(ok); });
}

void ApiManager::continueDeviceCheckDoubleMac(bool success) {
  sendCall(success, QStringLiteral("devicecheckdoublemac"));
}

void ApiManager::checkDeviceGrant(const QByteArray &mac, const QByteArray &secret) {
  beginCall();
  // The token step is the whole call: its outcome and the cloud's refusal flag become the result.
  requestDeviceToken(mac, secret, [this](bool ok, bool idFail) { checkDeviceGrantHandler(ok, idFail); });
}

void ApiManager::checkDeviceGrantHandler(bool success, bool idFail) {
  emit completed(success, idFailBody(idFail), QVariantMap());
}

// ---------------------------------------------------------------------------
// User + device token

void ApiManager::associateDevice(const QString &login, const QString &passwd, const QByteArray &mac,
                                 const QByteArray &secret) {
  beginCall();
  // Remembered so abandonAssociateDevice() can still find this chain after other calls have begun.
  associateCall = startedCall;
  CallParams params;
  params.mac = mac;
  params.secret = secret;
  // The device credentials wait for the second token step, which follows the user token.
  callParams.insert(runningCall, std::move(params));
  requestUserToken(login, passwd, [this](bool ok, bool idFail) { continueAssociateDevice(ok, idFail); });
}

void ApiManager::abandonAssociateDevice() {
  abandonCall(associateCall);
  associateCall = 0;
}

void ApiManager::continueAssociateDevice(bool success, bool idFail) {
  // Taken before the failure check, so the entry never outlives the chain.
  const CallParams params = takeCallParams();
  if (!success) {
    emit completed(false, idFailBody(idFail), QVariantMap());
    return;
  }
  // The second token request is tracked under the same call, since this continuation runs with
  // that call restored.
  requestDeviceToken(params.mac, params.secret, [this](bool ok, bool) { continueAssociateDevice2(ok); });
}

void ApiManager::continueAssociateDevice2(bool success) {
  if (!success) {
    emit completed(false, QVariantMap(), QVariantMap());
    return;
  }
  Params params;
  // The cloud receives both tokens in one request: the user's and the device's.
  params.insert(QStringLiteral("access_token"), userToken.value);
  params.insert(QStringLiteral("access_token_device"), deviceToken.value);
  apiCall(QStringLiteral("associatedevice"), params, &ApiManager::genericReplyHandler);
}

void ApiManager::debugConnectivity() {}

// ---------------------------------------------------------------------------
// Firmware: query, image, side file, digest

void ApiManager::getFirmwareInfo(const QByteArray &mac, const QByteArray &secret, unsigned char current_version,
                                 unsigned char product_id) {
  beginCall();
  // Reset so that firmwareResult() reads None while a chain is under way.
  fwResult = FirmwareResult::None;
  CallParams params;
  params.fields.insert(QStringLiteral("fw"), QByteArray::number(current_version));
  params.fields.insert(QStringLiteral("hw_version"), QByteArray::number(product_id));
  afterDeviceToken(mac, secret, std::move(params), [this](bool ok, bool) { continueGetFirmwareInfo(ok); });
}

void ApiManager::endFirmwareChain(FirmwareResult result) {
  // Stored before the signal, so its receivers can read the cause through firmwareResult().
  fwResult = result;
  emit fwDownloadCompleted(result == FirmwareResult::Downloaded);
}

void ApiManager::continueGetFirmwareInfo(bool success) {
  // Taken even on failure, so the fields never linger under the call.
  Params params = takeCallParams().fields;
  if (!success) {
    endFirmwareChain(FirmwareResult::QueryFailed);
    return;
  }
  params.insert(QStringLiteral("access_token"), deviceToken.value);
  apiCall(QStringLiteral("getfirmwareinfo"), params, &ApiManager::getFirmwareInfoHandler);
}

void ApiManager::getFirmwareInfoHandler(QNetworkReply *rep) {
  // Deletion is deferred to the event loop, so the reply is still read below.
  rep->deleteLater();
  const QVariantMap map = parseReply(rep);
  const QVariantMap body = asMap(map, QStringLiteral("body"));
  const QString fwUrlKey = QStringLiteral("fw_url");

  if (!replySucceeded(rep, map)) {
    endFirmwareChain(FirmwareResult::QueryFailed);
    return;
  }
  // No "fw_url" is how the cloud says that nothing newer exists.
  if (!body.contains(fwUrlKey)) {
    endFirmwareChain(FirmwareResult::NotOffered);
    return;
  }
  // The image is written into the device, so it is only taken from a peer
  // whose certificate verifies: any scheme but https ends the chain.
  const QUrl url(body.value(fwUrlKey).toString());
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
    endFirmwareChain(FirmwareResult::AddressRefused);
    return;
  }
  QNetworkReply *image = get(plainRequest(url));
  // Set up right after get() and before control returns to the event loop, so no part of the body
  // arrives unwatched.
  gatherBodyUpTo(image, firmwareImageLimit);
  track(image, &ApiManager::fwDownloadHandler);
  // Progress is forwarded only for the image, not for the side file.
  connect(image, &QNetworkReply::downloadProgress, this, &ApiManager::fwDownloadProgressHandler);
}

void ApiManager::fwDownloadProgressHandler(qint64 bytesReceived, qint64 bytesTotal) {
  emit fwDownloadProgress(bytesReceived, bytesTotal);
}

void ApiManager::fwDownloadHandler(QNetworkReply *rep) {
  // Disconnected so no progress signal is forwarded after the result.
  disconnect(rep, &QNetworkReply::downloadProgress, this, &ApiManager::fwDownloadProgressHandler);
  rep->deleteLater();
  // On success the image moves into firmwareImage; on failure it holds what arrived, or is empty
  // after a refusal.
  if (!takeGatheredBody(rep, firmwareImage)) {
    endFirmwareChain(FirmwareResult::DownloadFailed);
    return;
  }
  // Copying the request keeps its attributes, including the manual redirect policy.
  QNetworkRequest side = rep->request();
  // Appended to the whole text, after a query when there is one.
  side.setUrl(QUrl(rep->request().url().toString(QUrl::FullyEncoded) + ".md5"));
  QNetworkReply *md5 = get(side);
  // gatherBodyUpTo() resets the shared buffer, which the image has already left.
  gatherBodyUpTo(md5, firmwareDigestLimit);
  track(md5, &ApiManager::fwMd5Handler);
}

void ApiManager::fwMd5Handler(QNetworkReply *rep) {
  rep->deleteLater();
  QByteArray text;
  if (!takeGatheredBody(rep, text)) {
    endFirmwareChain(FirmwareResult::DownloadFailed);
    return;
  }
  const qsizetype blank = text.indexOf(' ');
  // Only the text before the first blank, trimmed, is the expected digest: "0a1b fw.bin" gives
  // "0a1b"; text with no blank is taken whole.
  const QByteArray expected = (blank < 0 ? text : text.left(blank)).trimmed();
  // toHex() yields lowercase digits and the comparison is exact, so a digest written in uppercase
  // does not match.
  const QByteArray actual = QCryptographicHash::hash(firmwareImage, QCryptographicHash::Md5).toHex();
  endFirmwareChain(expected == actual ? FirmwareResult::Downloaded : FirmwareResult::DigestMismatch);
}

void ApiManager::gatherBodyUpTo(QNetworkReply *rep, qint64 limit) {
  // One shared buffer means only one download at a time can be gathered; the image and its side
  // file run one after the other.
  incoming.clear();
  incomingLimit = limit;
  incomingTooLarge = false;
  // Caps what the HTTP layer holds, so the size check below sees the data before much more than
  // one piece is buffered.
  rep->setReadBufferSize(downloadPieceBytes);
  // The reply is the context object, so these connections end when the reply is deleted.
  connect(rep, &QNetworkReply::metaDataChanged, rep, [this, rep] {
    const QVariant announced = rep->header(QNetworkRequest::ContentLengthHeader);
    // For example, with a limit of 4096 a Content-Length of 5000 is refused before any of the body
    // arrives.
    if (announced.isValid() && announced.toLongLong() > incomingLimit) refuseIncoming(rep);
  });
  connect(rep, &QNetworkReply::readyRead, rep, [this, rep] { gatherPiece(rep); });
}

void ApiManager::gatherPiece(QNetworkReply *rep) {
  // Once refused, anything that still arrives is ignored.
  if (incomingTooLarge) return;
  // Checked before reading: with 4000 bytes kept, 200 available and a limit of 4096, the total
  // 4200 is refused.
  if (incoming.size() + rep->bytesAvailable() > incomingLimit) {
    refuseIncoming(rep);
    return;
  }
  incoming += rep->readAll();
}

void ApiManager::refuseIncoming(QNetworkReply *rep) {
  incomingTooLarge = true;
  // Assigning a new empty array frees the memory the partial body held.
  incoming = QByteArray();
  // Finishes an unfinished reply at once: its handler sees the abort's error.
  rep->abort();
}

bool ApiManager::takeGatheredBody(QNetworkReply *rep, QByteArray &body) {
  // Drains bytes that arrived after the last readyRead(), so the body is complete; a size refusal
  // can happen even here.
  gatherPiece(rep);
  // After a failure the body is what came; after a refusal, nothing.
  body = std::exchange(incoming, QByteArray());
  // False after a refusal or any network error, including an abort from expireCall().
  return !incomingTooLarge && rep->error() == QNetworkReply::NoError;
}
