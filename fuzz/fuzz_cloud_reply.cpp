// Arbitrary reply bodies through the cloud client's reply reading: the JSON parse,
// the object values a caller is handed, the ok rule and the token rule. The maps
// it yields also go through the request serialiser, whose text must read back as
// the same values.
#include <QByteArray>
#include <QVariant>

#include "CloudReply.h"
#include "JsonSerializer.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  const QVariantMap map = cloudreply::parseBody(text);
  cloudreply::objectValue(map, QStringLiteral("body"));
  cloudreply::objectValue(map, QStringLiteral("error"));
  const bool ok = cloudreply::bodySaysOk(map);
  if (ok) require(!map.isEmpty());

  for (bool answered : {false, true}) {
    const cloudreply::Token token = cloudreply::readToken(answered, map);
    if (token.ok)
      require(answered && !token.idFail && !token.value.isEmpty());
    else
      require(token.value.isEmpty());
  }

  // What the serialiser writes, read back and written again, is the same text.
  static const JsonSerializer serializer;
  const QByteArray once = serializer.serialize(QVariant(map));
  require(!once.isNull());
  const QByteArray twice = serializer.serialize(QVariant(cloudreply::parseBody(once)));
  require(once == twice);
  return 0;
}
