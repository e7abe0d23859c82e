#pragma once

#include <QString>

// Cloud settings for test builds. Linking the `cloud_testable` library in
// place of `cloud` gives the same cloud code with these settings; the
// program itself links `cloud`, whose settings are fixed at build time.
namespace TestCloudSettings {

inline constexpr char managementKey[] = "0123456789abcdef0123456789abcdef";
inline constexpr char clientSecret[] = "fedcba9876543210fedcba9876543210";

// Points every later request at `host` ("127.0.0.1:<port>").
void setApiHost(const QString &host);

}  // namespace TestCloudSettings
