/*
 * Declares the event keys of the installation log as inline string constants, each holding its own
 * identifier. Every translation unit shares one definition of each key. LogManager writes several
 * of these keys itself; the others name an event only when they are passed to its logging methods.
 */
#pragma once

#include <QString>

// Event keys of the installation statistics log. Each constant holds its own
// name, so that a key reads the same in the code and in the uploaded JSON.
namespace LogKey {

// newEvent puts this key into every event map, set to the current time in whole seconds since the
// epoch and stored as an unsigned int.
inline const QString Timestamp = QStringLiteral("Timestamp");
// resetLocked logs this key, with the installer version as its value, as the second event of each
// fresh list, right after the wizard-name event.
inline const QString InstallerVersion = QStringLiteral("InstallerVersion");
inline const QString System = QStringLiteral("System");
inline const QString ApiIpInfo = QStringLiteral("ApiIpInfo");
inline const QString TcpTarget = QStringLiteral("TcpTarget");
inline const QString CountryParams = QStringLiteral("CountryParams");
inline const QString SaveCountryParams = QStringLiteral("SaveCountryParams");
inline const QString CountryParamsRestored = QStringLiteral("CountryParamsRestored");
inline const QString FwUpdateStart = QStringLiteral("FwUpdateStart");
inline const QString FwUpdateForced = QStringLiteral("FwUpdateForced");
inline const QString FwUpdateDone = QStringLiteral("FwUpdateDone");
inline const QString CurrentFw = QStringLiteral("CurrentFw");
inline const QString ExistingConfig = QStringLiteral("ExistingConfig");
inline const QString JoinTry = QStringLiteral("JoinTry");
inline const QString JoinStart = QStringLiteral("JoinStart");
inline const QString JoinDone = QStringLiteral("JoinDone");
inline const QString DHCPDone = QStringLiteral("DHCPDone");
inline const QString IpInfo = QStringLiteral("IpInfo");
inline const QString NetwCheck = QStringLiteral("NetwCheck");
inline const QString NetwLog = QStringLiteral("NetwLog");
inline const QString WifiChangePwSv = QStringLiteral("WifiChangePwSv");
inline const QString NetcomConnectivityCheck = QStringLiteral("NetcomConnectivityCheck");
inline const QString LocalIpInfo = QStringLiteral("LocalIpInfo");
inline const QString ExistingModule = QStringLiteral("ExistingModule");
inline const QString ModuleNotAssociated = QStringLiteral("ModuleNotAssociated");
inline const QString ModuleAlreadyPaired = QStringLiteral("ModuleAlreadyPaired");
inline const QString DeleteModule = QStringLiteral("DeleteModule");
// handleDeviceError logs FatalError for a critical device error and Error otherwise, each with the
// errno as its value.
inline const QString FatalError = QStringLiteral("FatalError");
inline const QString Error = QStringLiteral("Error");
// handleNetwInterfaceChange logs this key with an empty value, and only for a report from the
// current session generation.
inline const QString NetwInterfaceChange = QStringLiteral("NetwInterfaceChange");
inline const QString FactoryReset = QStringLiteral("FactoryReset");
inline const QString ChangeMac = QStringLiteral("ChangeMac");
inline const QString FwPairingNotSupported = QStringLiteral("FwPairingNotSupported");
inline const QString RfCouplingStarted = QStringLiteral("RfCouplingStarted");
inline const QString RfCouplingModuleFound = QStringLiteral("RfCouplingModuleFound");
inline const QString RfCouplingNoSlot = QStringLiteral("RfCouplingNoSlot");
inline const QString RfCouplingConsistencyError = QStringLiteral("RfCouplingConsistencyError");
inline const QString RfCouplingComplete = QStringLiteral("RfCouplingComplete");
inline const QString RfCouplingTimeout = QStringLiteral("RfCouplingTimeout");
inline const QString RfCouplingStopped = QStringLiteral("RfCouplingStopped");
inline const QString RfCouplingEvent = QStringLiteral("RfCouplingEvent");
inline const QString TavenorWizard = QStringLiteral("TavenorWizard");
inline const QString TavenorPairingWizard = QStringLiteral("TavenorPairingWizard");
// When logging is disabled, commit restarts the list and adds this event. The upload then holds
// just four events: the wizard name, the installer version, LogDisabled and LogCommit.
inline const QString LogDisabled = QStringLiteral("LogDisabled");
// commit appends this as the last event of every upload, whether logging is enabled or not.
inline const QString LogCommit = QStringLiteral("LogCommit");

}  // namespace LogKey
