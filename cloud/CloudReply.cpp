/*
 * Interprets cloud reply bodies. parseBody turns raw text into a map, and bodySaysOk and readToken
 * then judge that map; readToken also takes the caller's network verdict. None of the functions
 * keeps state, so each result depends only on its arguments.
 */
#include "CloudReply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaType>

#include "CloudSettings.h"

namespace cloudreply {

QVariantMap parseBody(const QByteArray &text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  // An unparsable body and a top-level array both give an empty map, which bodySaysOk then rejects
  // because it has no ok status.
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return QVariantMap();
  return doc.object().toVariantMap();
}

QVariantMap objectValue(const QVariantMap &map, const QString &key) {
  const QVariant value = map.value(key);
  if (value.metaType().id() == QMetaType::QVariantMap) return value.toMap();
  return QVariantMap();
}

bool bodySaysOk(const QVariantMap &map) {
  return map.value(QStringLiteral("error")).isNull() &&
         map.value(QStringLiteral("status")).toString() == CloudSettings::statusOk;
}

namespace {

// A text that can be sent as a credential: some printable, non-blank
// character. Blanks, control characters and NULs alone name nothing.
bool hasVisibleCharacter(const QString &text) {
  for (const QChar c : text)
    if (c.isPrint() && !c.isSpace()) return true;
  return false;
}

}  // namespace

Token readToken(bool answered, const QVariantMap &map) {
  Token token;
  token.idFail = !map.value(QStringLiteral("error")).isNull();
  const QVariant value = map.value(QStringLiteral("access_token"));
  const bool text = value.metaType().id() == QMetaType::QString;
  // An access_token of only spaces, or a number, leaves ok false while idFail stays false, so the
  // reply reads as a failure and not as a refusal.
  token.ok = answered && !token.idFail && text && hasVisibleCharacter(value.toString());
  if (token.ok) {
    token.value = value.toString().toUtf8();
    token.expiresIn = map.value(QStringLiteral("expires_in")).toLongLong();
  }
  return token;
}

}  // namespace cloudreply
