#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// What the request frame reads from the body of a cloud reply, apart from the
// network layer's own verdict. Pure functions, so that they can be tried
// against arbitrary bodies without a network.
namespace cloudreply {

// The body as a map when it is one JSON object, else an empty map: the cloud
// always answers with an object, so anything else reads as a failed call.
QVariantMap parseBody(const QByteArray &text);

// map[key] when it is an object, else an empty map.
QVariantMap objectValue(const QVariantMap &map, const QString &key);

// The body of an answered call says it succeeded: no "error" (missing or
// null) and a "status" of exactly "ok".
bool bodySaysOk(const QVariantMap &map);

struct Token {
  bool ok = false;       // a token to use: an answered reply with a token and no error
  bool idFail = false;   // the cloud refused the credentials ("error" present)
  QByteArray value;      // the token when ok, else empty
  qint64 expiresIn = 0;  // seconds, when ok
};

// Reads a token reply. `answered`: the reply arrived without a network error
// and is not a redirect. Only a JSON object with no "error" and a text
// "access_token" holding at least one printable, non-blank character is a
// token; an answer without one (a captive
// portal's page, an empty body, a redirect) is a failure but not a refusal.
Token readToken(bool answered, const QVariantMap &map);

}  // namespace cloudreply
