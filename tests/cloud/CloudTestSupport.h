#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTest>

#include <string>

#include "TestCloud.h"
#include "TestCloudSettings.h"

namespace cloudtest {

inline QByteArray mgtKeyField() { return QByteArray("mgtkey=") + TestCloudSettings::managementKey; }

// Only this test process trusts the test CA, through the default
// configuration's CA list, the same place the program's requests read it.
inline void trustOnly(const std::string &caCertPath) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(caCertPath)));
  QSslConfiguration::setDefaultConfiguration(tls);
}

inline void pointAt(const testcloud::TestCloud &cloud) {
  TestCloudSettings::setApiHost(QString::fromStdString(cloud.host()));
}

// Starts `cloud`, trusts its CA and points the settings at it.
inline bool startTrusted(testcloud::TestCloud &cloud) {
  if (!cloud.start()) return false;
  trustOnly(cloud.certificates().caCert);
  pointAt(cloud);
  return true;
}

inline bool waitFor(QSignalSpy &spy, int count = 1, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (spy.count() < count && timer.elapsed() < timeoutMs) spy.wait(static_cast<int>(timeoutMs - timer.elapsed()));
  return spy.count() >= count;
}

// A wait for something that must not happen.
inline void settle(int ms = 200) { QTest::qWait(ms); }

// The form fields of a body, values decoded.
inline QList<QPair<QByteArray, QByteArray>> formFields(const std::string &body) {
  QList<QPair<QByteArray, QByteArray>> fields;
  for (const QByteArray &pair : QByteArray::fromStdString(body).split('&')) {
    const qsizetype eq = pair.indexOf('=');
    fields.append({pair.left(eq), QByteArray::fromPercentEncoding(pair.mid(eq + 1))});
  }
  return fields;
}

inline QByteArray formValue(const std::string &body, const QByteArray &key) {
  for (const auto &f : formFields(body))
    if (f.first == key) return f.second;
  return QByteArray();
}

// One local cloud per test executable, trusted and pointed at, with a
// clean script and record before every test function.
class CloudTestCase : public QObject {
  Q_OBJECT

 protected:
  testcloud::TestCloud cloud;

  void resetCloud() {
    pointAt(cloud);
    cloud.clearScript();
    cloud.clearRequests();
  }

 private slots:
  void initTestCase() { QVERIFY(startTrusted(cloud)); }

  void init() { resetCloud(); }
};

}  // namespace cloudtest
