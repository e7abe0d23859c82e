#pragma once

#include <QByteArray>
#include <QString>

// Where the cloud API lives and how the program authenticates to it. The host,
// the management key and the client secret are supplied with the build (CMake
// cache variables ROZIR_CLOUD_API_HOST, ROZIR_CLOUD_MGT_KEY,
// ROZIR_CLOUD_CLIENT_SECRET); the defaults reach nothing off this machine.
namespace CloudSettings {

// The three build settings. They are defined apart from the rest of the cloud
// library, so that a test build can link its own definitions instead.
QString apiHost();
QString managementKey();
QByteArray clientSecret();

QByteArray clientId();

// "https://" followed by apiHost().
QString apiBaseUrl();

inline const QString apiPath = QStringLiteral("/api");
inline const QString mgtPath = QStringLiteral("/mgt");
inline const QString oauth2Path = QStringLiteral("/oauth2");
inline const QString oauth2DevicePath = QStringLiteral("/oauth2device");
inline const QString statusOk = QStringLiteral("ok");

}  // namespace CloudSettings
