#pragma once

// The texts the wizard shows, one per id, in the language chosen at start-up.
//
// Every id points to a NUL-terminated UTF-8 string that stays valid for the
// whole process. applyLanguage() fills all of them once, before any window
// exists; afterwards they are only read. Texts may hold HTML (anchors, <br />,
// lists): the labels showing them interpret rich text.

// The language index, which is also the column of every text table.
typedef int UiLanguage;

enum : UiLanguage {
  UiLanguageGerman = 0,
  UiLanguageEnglish = 1,
  UiLanguageSpanish = 2,
  UiLanguageFrench = 3,
  UiLanguageCroatian = 4,
  UiLanguageItalian = 5,
  UiLanguageDutch = 6,
  UiLanguageRussian = 7,
  UiLanguageSlovak = 8,
  UiLanguageTurkish = 9,
  UiLanguageCount = 10
};

// The locale name of each language column ("de_DE" .. "tr_TR").
extern const char *const uiLanguageNames[UiLanguageCount];

// Column for a locale name: an exact match of a name above, else the first two
// letters compared without regard to case, else English.
UiLanguage languageIndex(const char *localeName);

// Points every id at its text in `language`; an empty entry falls back to English.
void applyLanguage(int language);

namespace UiText {
extern const char *manageAccessRightsLink;
extern const char *networkErrorOccurred;
extern const char *webAppAccessIntro;
extern const char *mobileAppsSuffix;
extern const char *associateButton;
// The association dialog's Cancel, with its mnemonic in every language.
extern const char *dialogCancelButton;
extern const char *wrongLoginOrPassword;
extern const char *checkingNetworkConnection;
extern const char *pleaseClickPrefix;
extern const char *pleaseClickSuffix;
extern const char *checkInternetConnection;
extern const char *congratulations;
extern const char *createDesktopShortcut;
extern const char *linkProductTitle;
extern const char *enterAccountCredentials;
extern const char *checkingExistingConfig;
extern const char *relayOnline;
extern const char *finalizingConfiguration;
extern const char *relayConnectedWait;
extern const char *connectRelayUsb;
extern const char *connectionLostRestart;
extern const char *deviceAuthenticationFailed;
extern const char *thermostatRegistrationFailed;
extern const char *unplugAndUsePowerAdapter;
extern const char *newVersionAvailable;
extern const char *newVersionSuffix;
extern const char *sendStatistics;
extern const char *downloadingFirmware;
extern const char *firmwareUpdateTitle;
extern const char *upgradingFirmware;
extern const char *relayFirmwareUpgrading;
extern const char *websiteLinkText;
extern const char *alreadyRunning;
extern const char *setupWizardTitle;
extern const char *stepConfiguration;
extern const char *stepConnection;
extern const char *stepFinal;
extern const char *wizardTitle;
extern const char *internalErrorPrefix;
extern const char *invalidIpAddress;
extern const char *emailLabel;
extern const char *networkChangeRestart;
extern const char *passwordLabel;
extern const char *pleaseWait;
extern const char *rebootingRelay;
extern const char *productName;
extern const char *unknownErrorPrefix;
extern const char *errorOccurredAdvice;
extern const char *usbCableRequired;
extern const char *validIpAddress;
extern const char *welcomeTitle;
extern const char *thankYouForBuying;
extern const char *brokenConfigOverwrite;
extern const char *updateDoneBrokenConfigOverwrite;
extern const char *cloudServicesUnreachable;
extern const char *wifiConfigurationTitle;
extern const char *validConfigOverwriteQuestion;
extern const char *updateDoneValidConfigOverwriteQuestion;
extern const char *connectButton;
extern const char *hiddenNetworkCheckbox;
extern const char *securityNone;
extern const char *securityUnsupported;
extern const char *securityWep;
extern const char *securityWepOpen;
extern const char *securityWepShared;
extern const char *securityWpa2Aes;
extern const char *securityWpa2AesTkip;
extern const char *securityWpa2;
extern const char *securityWpa2Tkip;
extern const char *securityWpaAes;
extern const char *securityWpaAesTkip;
extern const char *securityWpa;
extern const char *securityWpaTkip;
extern const char *securityWpaWpa2;
extern const char *enterHiddenNetworkName;
extern const char *hiddenNetworkSecurityLabel;
extern const char *hiddenNetworkNameLabel;
extern const char *wrongPassword;
extern const char *signalTooWeak;
extern const char *accessPointRejected;
extern const char *signalLost;
extern const char *connectionTimeout;
extern const char *connectionTimeoutWep;
extern const char *wifiPasswordLabel;
extern const char *networkNotFound;
extern const char *relayDetected;
extern const char *updateDoneProceed;
extern const char *noNetworksAvailable;
extern const char *searchNetworksButton;
extern const char *saveConfigFailed;
extern const char *lookingForNetworks;
extern const char *searchHiddenButton;
extern const char *selectNetwork;
extern const char *gatewayUnreachable;
extern const char *resetPasswordButton;
extern const char *setStaticIpButton;
extern const char *noDhcpEnterStatic;
extern const char *noDhcpChooseAction;
extern const char *dnsUnreachable;
extern const char *staticIpSettingsTitle;
extern const char *defaultGatewayLabel;
extern const char *primaryDnsLabel;
extern const char *secondaryDnsLabel;
extern const char *staticConfigFailed;
extern const char *ipAddressLabel;
extern const char *netmaskLabel;
extern const char *relayMacAddressLabel;
extern const char *checkingConnectivity;
extern const char *connecting;
extern const char *savingConfiguration;
extern const char *connectedTryDhcp;
extern const char *requestAccessFromOwner;
// Why the static panel refuses a setting, after the label of the field at fault.
extern const char *addressNotUsable;
extern const char *invalidNetmask;
extern const char *gatewayOutsideSubnet;
}  // namespace UiText
