// Stand-in for the UI text table until the real one (all ten languages) is
// merged: every id holds its English text whatever the language, and links point
// at the placeholder host. Delete this file when wizard/UiTexts.cpp arrives.
#include "UiTexts.h"

#include <cstring>

// The names are in the order of the UiLanguage indexes, so a name's position is its language's
// index; English, "en_US", is at position 1.
const char *const uiLanguageNames[UiLanguageCount] = {"de_DE", "en_US", "es_ES", "fr_FR", "hr_HR",
                                                      "it_IT", "nl_NL", "ru_RU", "sk_SK", "tr_TR"};

// Example: "fr_FR" matches exactly and gives 3. "FR_CA" matches nothing exactly, but its first two
// letters, compared without case, match "fr_FR" and also give 3. "pt_BR" matches nothing and gives
// English.
UiLanguage languageIndex(const char *localeName) {
  // A null name gives English instead of reaching strcmp.
  if (!localeName) return UiLanguageEnglish;
  for (int i = 0; i < UiLanguageCount; ++i)
    if (std::strcmp(localeName, uiLanguageNames[i]) == 0) return i;
  // Lowers ASCII letters only; any other byte is compared as it is.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  // Names shorter than two characters, such as "" or "e", skip the prefix pass and fall back to
  // English. The ten two-letter prefixes all differ, so at most one entry can match.
  if (std::strlen(localeName) >= 2)
    for (int i = 0; i < UiLanguageCount; ++i)
      if (lower(localeName[0]) == lower(uiLanguageNames[i][0]) && lower(localeName[1]) == lower(uiLanguageNames[i][1]))
        return i;
  return UiLanguageEnglish;
}

// Accepts any index and changes nothing, so every UiText pointer keeps the English text it is
// initialized with.
void applyLanguage(int) {}

namespace UiText {
// The link's href is only "#", so it names no outside target.
const char *manageAccessRightsLink = "<a href=\"#\">Manage access rights</a>";
// AssociationDialog shows this when a failed association is neither a rejected login nor a
// not-owner refusal. Its status label opens the link in the browser.
const char *networkErrorOccurred = "Sorry, a network error occurred. Please check your Internet connection. If the problem persists, contact the <a href=\"https://127.0.0.1:9\">Tavenor Support</a>.";
// Ends in a space and leaves the sentence open, so the account follows directly and
// mobileAppsSuffix, which starts with a space, closes it.
const char *webAppAccessIntro = "You can access to the Tavenor web application on <a href=\"https://127.0.0.1:9/app/therm\">127.0.0.1:9</a>, using your Tavenor account ";
const char *mobileAppsSuffix = " or use the Tavenor app for iPhone, iPad and Android.";
// The '&' marks the mnemonic, so Alt+A presses the button; the association dialog also makes this
// its default button.
const char *associateButton = "&Associate";
// Shown when the association reply's body carries a true "idFail".
const char *wrongLoginOrPassword = "Wrong login or password";
const char *checkingNetworkConnection = "Checking network connection...";
// The prefix and the suffix wrap a word placed between them; for example, the "Next" that
// nextButtonText() returns gives "Please click Next.".
const char *pleaseClickPrefix = "Please click ";
const char *pleaseClickSuffix = ".";
const char *checkInternetConnection = "Please check your Internet connection";
const char *congratulations = "Congratulations!";
const char *createDesktopShortcut = "Create a desktop shortcut to the Tavenor web application.";
const char *linkProductTitle = "Linking your Quorell product to your Tavenor account";
const char *enterAccountCredentials = "Please enter the email and the password of your Tavenor account. If you do not have a Tavenor account yet, you can <a href=\"https://127.0.0.1:9/access/signup\">create one</a>.";
const char *checkingExistingConfig = "Checking existing network configuration...";
const char *relayOnline = "Your Rozir has now access to the Internet!";
const char *finalizingConfiguration = "Finalizing configuration...";
// The trailing line break puts any text appended after it on its own line in a rich-text label.
const char *relayConnectedWait = "Rozir connected, please wait...<br />";
const char *connectRelayUsb = "Please connect the Rozir's USB port to your computer.";
const char *connectionLostRestart = "Sorry, we lost the connection to the Rozir. This installation will restart.";
const char *deviceAuthenticationFailed = "The wizard was unable to authenticate your Thermostat with Tavenor servers. Please contact the <a href=\"https://127.0.0.1:9\">Tavenor Support</a>.";
const char *thermostatRegistrationFailed = "We could not register your Thermostat. Please contact the <a href=\"https://127.0.0.1:9\">Tavenor Support</a>.";
const char *unplugAndUsePowerAdapter = "To use Rozir you should disconnect it from your computer and plug it back in using its power adapter.";
// Ends with "from " so a link can follow, for example one labelled with websiteLinkText, and then
// newVersionSuffix.
const char *newVersionAvailable = "A new version of this software is available.<br />Please download it from ";
const char *newVersionSuffix = ".";
const char *sendStatistics = "Send support statistics to help improve Tavenor's services";
const char *downloadingFirmware = "Downloading Firmware";
const char *firmwareUpdateTitle = "Firmware update";
const char *upgradingFirmware = "Upgrading firmware, please wait.";
const char *relayFirmwareUpgrading = "Rozir firmware upgrading";
const char *websiteLinkText = "the Tavenor website";
const char *alreadyRunning = "The setup wizard is already running!";
const char *setupWizardTitle = "Tavenor Setup Wizard";
const char *stepConfiguration = "Configuration";
const char *stepConnection = "Connection";
const char *stepFinal = "Final step";
const char *wizardTitle = "Tavenor Thermostat setup wizard";
// Ends with "number " so the error code follows, and errorOccurredAdvice completes the sentence.
const char *internalErrorPrefix = "Whoops! An internal error number ";
// The sample address is part of the message; this text pairs with validIpAddress for the result of
// checking an entry.
const char *invalidIpAddress = "Invalid IP address. An IP address should look like 192.168.0.1.";
const char *emailLabel = "Email:";
const char *networkChangeRestart = "A change in your network configuration has been detected. This installation will restart.";
const char *passwordLabel = "Password:";
const char *pleaseWait = "Please wait...";
const char *rebootingRelay = "Rebooting Rozir";
const char *productName = "Tavenor Thermostat";
// Example: this prefix plus "42" plus errorOccurredAdvice reads "Whoops! An unknown error number
// 42 occurred." and then shows the advice list.
const char *unknownErrorPrefix = "Whoops! An unknown error number ";
// Starts with a space and the verb, so it can only follow one of the two error-number prefixes and
// a code.
const char *errorOccurredAdvice = " occurred.<ul><li>Please unplug and replug the Rozir and retry the Installation.</li><li>If the problem persists, contact the <a href=\"https://127.0.0.1:9\">Tavenor Support</a>.</li></ul>";
const char *usbCableRequired = "This setup requires a micro-USB cable (for example, the one used to charge some smartphone).";
const char *validIpAddress = "Valid IP address.";
const char *welcomeTitle = "Welcome!";
// The space before the exclamation mark is part of the text as it stands.
const char *thankYouForBuying = "Thank you for buying a Tavenor Quorell product !";
const char *brokenConfigOverwrite = "A Wi-Fi configuration has been detected on your Rozir. However, it seems not to be working. This setup wizard is going to overwrite it.";
// The same text as brokenConfigOverwrite with "Update done! " in front; the two other "updateDone"
// texts pair with their plain versions in the same way.
const char *updateDoneBrokenConfigOverwrite = "Update done! A Wi-Fi configuration has been detected on your Rozir. However, it seems not to be working. This setup wizard is going to overwrite it.";
// Carries an HTML list, so it needs a rich-text label; its last item links to support.
const char *cloudServicesUnreachable = "The Rozir couldn't access Tavenor's Internet services. One of the following reasons could be responsible:<ul><li>Your Internet access does not work. Please check your Internet connection.</li><li>Tavenor online services are momentarely unavailable. Please try again later.</li><li>The Thermostat cannot access the Internet through public Wi-Fi networks (HotSpot) and through enterprise Wi-Fi networks that filter ports.</li><li> If the problem persists, contact the <a href=\"https://127.0.0.1:9\">Tavenor Support</a>.</li></ul>";
const char *wifiConfigurationTitle = "Wi-Fi configuration";
const char *validConfigOverwriteQuestion = "Your Rozir already has a valid Wi-Fi configuration. Do you want to overwrite it?";
const char *updateDoneValidConfigOverwriteQuestion = "Update done! Your Rozir already has a valid Wi-Fi configuration. Do you want to overwrite it?";
// The mnemonic is C, so Alt+C presses the button.
const char *connectButton = "&Connect";
const char *hiddenNetworkCheckbox = "My Wi-Fi network is hidden";
// The security labels, one for each kind of encryption a network can report, are plain text with
// no markup.
const char *securityNone = "No encryption";
const char *securityUnsupported = "Unsupported Encryption";
const char *securityWep = "WEP Encryption";
const char *securityWepOpen = "WEP Encryption (Open)";
const char *securityWepShared = "WEP Encryption (Shared)";
const char *securityWpa2Aes = "WPA2 Encryption (AES)";
const char *securityWpa2AesTkip = "WPA2 Encryption (AES/TKIP)";
const char *securityWpa2 = "WPA2 Encryption";
const char *securityWpa2Tkip = "WPA2 Encryption (TKIP)";
const char *securityWpaAes = "WPA Encryption (AES)";
const char *securityWpaAesTkip = "WPA Encryption (AES/TKIP)";
const char *securityWpa = "WPA Encryption";
const char *securityWpaTkip = "WPA Encryption (TKIP)";
const char *securityWpaWpa2 = "WPA / WPA2 Encryption";
const char *enterHiddenNetworkName = "Enter hidden network name";
const char *hiddenNetworkSecurityLabel = "Hidden Wi-Fi network security:";
const char *hiddenNetworkNameLabel = "Hidden Wi-Fi network name (SSID):";
const char *wrongPassword = "Wrong password";
const char *signalTooWeak = "Your Wi-Fi signal is too weak. Please bring the Rozir closer to the Wi-Fi access point and retry.";
const char *accessPointRejected = "The Wi-Fi access point rejected the connection request. The reasons for that can be that:<ul><li>The Thermostat cannot access the Internet through public Wi-Fi networks (HotSpot) and through enterprise Wi-Fi networks that filter ports.</li><li>Your router has MAC adress filter.</li><li>Your Wi-Fi router has a pairing button you must push before trying to connect your Rozir.</li><li> If the problem persists, contact the <a href=\"https://127.0.0.1:9\">Tavenor Support</a>.</li></ul>";
const char *signalLost = "The Wi-Fi signal from your router has been lost during the connection. Try one of the following solution:<ul><li>Bring the Rozir closer the the Wi-Fi router and retry.</li><li>Restart your Wi-Fi router and the Rozir and retry.</li><li> If the problem persists, contact the <a href=\"https://127.0.0.1:9\">Tavenor Support</a>.</li></ul>";
const char *connectionTimeout = "The connection delay has timed out. Please retry to connect to your Wi-Fi access point.";
// Adds the password hint to connectionTimeout, for WEP networks.
const char *connectionTimeoutWep = "The connection delay has timed out. It could be due to an incorrect password. Please retry to connect to your Wi-Fi access point.";
const char *wifiPasswordLabel = "Wi-Fi Password:";
const char *networkNotFound = "Wi-Fi network not found. Please check the name of the Wi-Fi access point you are looking for.";
const char *relayDetected = "Congratulations, your Rozir has been detected! We will now proceed to its Wi-Fi configuration.";
const char *updateDoneProceed = "Update done! We will now proceed to your Rozir's Wi-Fi configuration.";
const char *noNetworksAvailable = "There are no Wi-Fi networks available";
// The mnemonic is S; searchHiddenButton below marks e instead, so the two buttons do not share a
// key.
const char *searchNetworksButton = "&Search for Wi-Fi networks";
const char *saveConfigFailed = "Sorry, we were unable to save your Wi-Fi configuration to the Rozir.";
const char *lookingForNetworks = "Looking for Wi-Fi networks...";
const char *searchHiddenButton = "S&earch";
const char *selectNetwork = "Please select a Wi-Fi network";
const char *gatewayUnreachable = "The Rozir could not connect to your gateway. Please enter IP static parameters below.";
const char *resetPasswordButton = "Reset password";
const char *setStaticIpButton = "Set IP static parameters";
const char *noDhcpEnterStatic = "Your Wi-Fi network did not automatically provide an IP address for your Rozir. Please enter IP static parameters.";
// Introduces a choice that the buttons resetPasswordButton and setStaticIpButton can offer.
const char *noDhcpChooseAction = "Your router did not automatically provide an IP address for your Rozir. Reasons could be that:<ul><li>You entered a wrong password.</li><li>You have to set IP static parameters.</li></ul>Please choose one action below:";
const char *dnsUnreachable = "The Rozir could not connect to the Domain Name Server (DNS). Please enter IP static parameters below.";
const char *staticIpSettingsTitle = "Static IP settings:";
const char *defaultGatewayLabel = "Default gateway:";
const char *primaryDnsLabel = "Primary DNS server:";
const char *secondaryDnsLabel = "Secondary DNS server:";
const char *staticConfigFailed = "The IP configuration has failed. Please check the entered parameters.";
const char *ipAddressLabel = "IP Address:";
const char *netmaskLabel = "Netmask:";
const char *relayMacAddressLabel = "Rozir MAC address:";
const char *checkingConnectivity = "Checking connectivity...";
const char *connecting = "Connecting...";
const char *savingConfiguration = "Saving configuration...";
const char *connectedTryDhcp = "Connected. Try DHCP...";
// The line break splits the request into two lines in a rich-text label; this text is shown when
// the cloud refuses with the not-owner code.
const char *requestAccessFromOwner = "Request an access to the product owner.<br />In his App settings, the owner will just need to go to Manage Guests to give you access to the product. You will then receive an email invitation.";
}  // namespace UiText
