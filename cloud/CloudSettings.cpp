/*
 * Defines the client identifier and the base URL built from apiHost().
 */
#include "CloudSettings.h"

namespace CloudSettings {

QByteArray clientId() { return QByteArrayLiteral("in_dulnkk_ito"); }

QString apiBaseUrl() { return QStringLiteral("https://") + apiHost(); }

}  // namespace CloudSettings
