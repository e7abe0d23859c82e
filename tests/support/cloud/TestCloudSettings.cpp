#include "TestCloudSettings.h"

#include "CloudSettings.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex hostMutex;

QString &hostValue() {
  // A closed loopback port until a test starts its cloud.
  static QString value = QStringLiteral("127.0.0.1:9");
  return value;
}

}  // namespace

void TestCloudSettings::setApiHost(const QString &host) {
  QMutexLocker lock(&hostMutex);
  hostValue() = host;
}

namespace CloudSettings {

QString apiHost() {
  QMutexLocker lock(&hostMutex);
  return hostValue();
}

QString managementKey() { return QString::fromLatin1(TestCloudSettings::managementKey); }

QByteArray clientSecret() { return QByteArray(TestCloudSettings::clientSecret); }

}  // namespace CloudSettings
