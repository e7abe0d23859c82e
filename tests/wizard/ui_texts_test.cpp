// The UI texts: the English column word for word, every language shaped like
// English (tags, links, spaces at the joins, accelerators), the locale choice
// and the fall-back to English for an empty entry.
#include <QtTest>

#include <QRegularExpression>
#include <vector>

#include "TestWizardSettings.h"
#include "UiTextTable.h"
#include "UiTexts.h"

namespace {

// The host that initTestCase hands to TestWizardSettings; the expected links below are built from
// the same value, so the applied texts and the expectations agree only after initTestCase has run.
const QString host = QStringLiteral("127.0.0.1:4711");

// One expected entry: a name used only in failure messages, the address of the UiText variable
// that applying a language fills, and the exact English text that variable must hold.
struct Expected {
  const char *name;
  // Rows are matched to expectations by comparing this address, never by text, and the current
  // text is read through it as *id.
  const char **id;
  QString text;
};

// Every id with its English text, links spelled out for `host`.
std::vector<Expected> englishTexts() {
  const QString supportLink = QStringLiteral("<a href=\"https://") + host + QStringLiteral("\">Tavenor Support</a>");
  const QString webappLink =
      QStringLiteral("<a href=\"https://") + host + QStringLiteral("/app/therm\">") + host + QStringLiteral("</a>");
  // Same host prefix with /access/signup, but with the fixed label "create one" instead of the
  // host.
  const QString signupLink =
      QStringLiteral("<a href=\"https://") + host + QStringLiteral("/access/signup\">create one</a>");
  // Order does not matter, since every lookup goes through the id pointer, but the count must stay
  // 115 for both size checks. Spaces at the ends (e.g. "account " and " or use") are part of the
  // expectation, because the shape test compares leading and trailing whitespace.
  return {
      {"manageAccessRightsLink", &UiText::manageAccessRightsLink,
       QStringLiteral("<a href=\"#\">Manage access rights</a>")},
      {"networkErrorOccurred", &UiText::networkErrorOccurred,
       QStringLiteral(
           "Sorry, a network error occurred. Please check your Internet connection. If the problem persists, contact the ") +
           supportLink + QStringLiteral(".")},
      {"webAppAccessIntro", &UiText::webAppAccessIntro,
       QStringLiteral("You can access to the Tavenor web application on ") + webappLink +
           QStringLiteral(", using your Tavenor account ")},
      {"mobileAppsSuffix", &UiText::mobileAppsSuffix,
       QStringLiteral(" or use the Tavenor app for iPhone, iPad and Android.")},
      {"associateButton", &UiText::associateButton, QStringLiteral("&Associate")},
      {"dialogCancelButton", &UiText::dialogCancelButton, QStringLiteral("&Cancel")},
      {"wrongLoginOrPassword", &UiText::wrongLoginOrPassword, QStringLiteral("Wrong login or password")},
      {"checkingNetworkConnection", &UiText::checkingNetworkConnection,
       QStringLiteral("Checking network connection...")},
      {"pleaseClickPrefix", &UiText::pleaseClickPrefix, QStringLiteral("Please click ")},
      {"pleaseClickSuffix", &UiText::pleaseClickSuffix, QStringLiteral(".")},
      {"checkInternetConnection", &UiText::checkInternetConnection,
       QStringLiteral("Please check your Internet connection")},
      {"congratulations", &UiText::congratulations, QStringLiteral("Congratulations!")},
      {"createDesktopShortcut", &UiText::createDesktopShortcut,
       QStringLiteral("Create a &desktop shortcut to the Tavenor web application.")},
      {"linkProductTitle", &UiText::linkProductTitle,
       QStringLiteral("Linking your Quorell product to your Tavenor account")},
      {"enterAccountCredentials", &UiText::enterAccountCredentials,
       QStringLiteral(
           "Please enter the email and the password of your Tavenor account. If you do not have a Tavenor account yet, you can ") +
           signupLink + QStringLiteral(".")},
      {"checkingExistingConfig", &UiText::checkingExistingConfig,
       QStringLiteral("Checking existing network configuration...")},
      {"relayOnline", &UiText::relayOnline, QStringLiteral("Your Rozir has now access to the Internet!")},
      {"finalizingConfiguration", &UiText::finalizingConfiguration, QStringLiteral("Finalizing configuration...")},
      {"relayConnectedWait", &UiText::relayConnectedWait, QStringLiteral("Rozir connected, please wait...<br />")},
      {"connectRelayUsb", &UiText::connectRelayUsb,
       QStringLiteral("Please connect the Rozir's USB port to your computer.")},
      {"connectionLostRestart", &UiText::connectionLostRestart,
       QStringLiteral("Sorry, we lost the connection to the Rozir. This installation will restart.")},
      {"deviceAuthenticationFailed", &UiText::deviceAuthenticationFailed,
       QStringLiteral(
           "The wizard was unable to authenticate your Thermostat with Tavenor servers. Please contact the ") +
           supportLink + QStringLiteral(".")},
      {"thermostatRegistrationFailed", &UiText::thermostatRegistrationFailed,
       QStringLiteral("We could not register your Thermostat. Please contact the ") + supportLink +
           QStringLiteral(".")},
      {"unplugAndUsePowerAdapter", &UiText::unplugAndUsePowerAdapter,
       QStringLiteral(
           "To use Rozir you should disconnect it from your computer and plug it back in using its power adapter.")},
      {"newVersionAvailable", &UiText::newVersionAvailable,
       QStringLiteral("A new version of this software is available.<br />Please download it from ")},
      {"newVersionSuffix", &UiText::newVersionSuffix, QStringLiteral(".")},
      {"sendStatistics", &UiText::sendStatistics,
       QStringLiteral("Send support &statistics to help improve Tavenor's services")},
      {"downloadingFirmware", &UiText::downloadingFirmware, QStringLiteral("Downloading Firmware")},
      {"firmwareUpdateTitle", &UiText::firmwareUpdateTitle, QStringLiteral("Firmware update")},
      {"upgradingFirmware", &UiText::upgradingFirmware, QStringLiteral("Upgrading firmware, please wait.")},
      {"relayFirmwareUpgrading", &UiText::relayFirmwareUpgrading, QStringLiteral("Rozir firmware upgrading")},
      {"websiteLinkText", &UiText::websiteLinkText, QStringLiteral("the Tavenor website")},
      {"alreadyRunning", &UiText::alreadyRunning, QStringLiteral("The setup wizard is already running!")},
      {"setupWizardTitle", &UiText::setupWizardTitle, QStringLiteral("Tavenor Setup Wizard")},
      {"stepConfiguration", &UiText::stepConfiguration, QStringLiteral("Configuration")},
      {"stepConnection", &UiText::stepConnection, QStringLiteral("Connection")},
      {"stepFinal", &UiText::stepFinal, QStringLiteral("Final step")},
      {"wizardTitle", &UiText::wizardTitle, QStringLiteral("Tavenor Thermostat setup wizard")},
      {"internalErrorPrefix", &UiText::internalErrorPrefix, QStringLiteral("Whoops! An internal error number ")},
      {"invalidIpAddress", &UiText::invalidIpAddress,
       QStringLiteral("Invalid IP address. An IP address should look like 192.168.0.1.")},
      {"emailLabel", &UiText::emailLabel, QStringLiteral("&Email:")},
      {"networkChangeRestart", &UiText::networkChangeRestart,
       QStringLiteral("A change in your network configuration has been detected. This installation will restart.")},
      {"passwordLabel", &UiText::passwordLabel, QStringLiteral("&Password:")},
      {"pleaseWait", &UiText::pleaseWait, QStringLiteral("Please wait...")},
      {"rebootingRelay", &UiText::rebootingRelay, QStringLiteral("Rebooting Rozir")},
      {"productName", &UiText::productName, QStringLiteral("Tavenor Thermostat")},
      {"unknownErrorPrefix", &UiText::unknownErrorPrefix, QStringLiteral("Whoops! An unknown error number ")},
      {"errorOccurredAdvice", &UiText::errorOccurredAdvice,
       QStringLiteral(
           " occurred.<ul><li>Please unplug and replug the Rozir and retry the Installation.</li><li>If the problem persists, contact the ") +
           supportLink + QStringLiteral(".</li></ul>")},
      {"usbCableRequired", &UiText::usbCableRequired,
       QStringLiteral("This setup requires a micro-USB cable (for example, the one used to charge some smartphone).")},
      {"validIpAddress", &UiText::validIpAddress, QStringLiteral("Valid IP address.")},
      {"welcomeTitle", &UiText::welcomeTitle, QStringLiteral("Welcome!")},
      {"thankYouForBuying", &UiText::thankYouForBuying,
       QStringLiteral("Thank you for buying a Tavenor Quorell product !")},
      {"brokenConfigOverwrite", &UiText::brokenConfigOverwrite,
       QStringLiteral(
           "A Wi-Fi configuration has been detected on your Rozir. However, it seems not to be working. This setup wizard is going to overwrite it.")},
      {"updateDoneBrokenConfigOverwrite", &UiText::updateDoneBrokenConfigOverwrite,
       QStringLiteral(
           "Update done! A Wi-Fi configuration has been detected on your Rozir. However, it seems not to be working. This setup wizard is going to overwrite it.")},
      {"cloudServicesUnreachable", &UiText::cloudServicesUnreachable,
       QStringLiteral(
           "The Rozir couldn't access Tavenor's Internet services. One of the following reasons could be responsible:<ul><li>Your Internet access does not work. Please check your Internet connection.</li><li>Tavenor online services are momentarely unavailable. Please try again later.</li><li>The Thermostat cannot access the Internet through public Wi-Fi networks (HotSpot) and through enterprise Wi-Fi networks that filter ports.</li><li> If the problem persists, contact the ") +
           supportLink + QStringLiteral(".</li></ul>")},
      {"wifiConfigurationTitle", &UiText::wifiConfigurationTitle, QStringLiteral("Wi-Fi configuration")},
      {"validConfigOverwriteQuestion", &UiText::validConfigOverwriteQuestion,
       QStringLiteral("Your Rozir already has a valid Wi-Fi configuration. Do you want to overwrite it?")},
      {"updateDoneValidConfigOverwriteQuestion", &UiText::updateDoneValidConfigOverwriteQuestion,
       QStringLiteral("Update done! Your Rozir already has a valid Wi-Fi configuration. Do you want to overwrite it?")},
      {"connectButton", &UiText::connectButton, QStringLiteral("&Connect")},
      {"hiddenNetworkCheckbox", &UiText::hiddenNetworkCheckbox, QStringLiteral("My Wi-Fi network is &hidden")},
      {"securityNone", &UiText::securityNone, QStringLiteral("No encryption")},
      {"securityUnsupported", &UiText::securityUnsupported, QStringLiteral("Unsupported Encryption")},
      {"securityWep", &UiText::securityWep, QStringLiteral("WEP Encryption")},
      {"securityWepOpen", &UiText::securityWepOpen, QStringLiteral("WEP Encryption (Open)")},
      {"securityWepShared", &UiText::securityWepShared, QStringLiteral("WEP Encryption (Shared)")},
      {"securityWpa2Aes", &UiText::securityWpa2Aes, QStringLiteral("WPA2 Encryption (AES)")},
      {"securityWpa2AesTkip", &UiText::securityWpa2AesTkip, QStringLiteral("WPA2 Encryption (AES/TKIP)")},
      {"securityWpa2", &UiText::securityWpa2, QStringLiteral("WPA2 Encryption")},
      {"securityWpa2Tkip", &UiText::securityWpa2Tkip, QStringLiteral("WPA2 Encryption (TKIP)")},
      {"securityWpaAes", &UiText::securityWpaAes, QStringLiteral("WPA Encryption (AES)")},
      {"securityWpaAesTkip", &UiText::securityWpaAesTkip, QStringLiteral("WPA Encryption (AES/TKIP)")},
      {"securityWpa", &UiText::securityWpa, QStringLiteral("WPA Encryption")},
      {"securityWpaTkip", &UiText::securityWpaTkip, QStringLiteral("WPA Encryption (TKIP)")},
      {"securityWpaWpa2", &UiText::securityWpaWpa2, QStringLiteral("WPA / WPA2 Encryption")},
      {"enterHiddenNetworkName", &UiText::enterHiddenNetworkName, QStringLiteral("Enter hidden network name")},
      {"hiddenNetworkSecurityLabel", &UiText::hiddenNetworkSecurityLabel,
       QStringLiteral("Hidden Wi-Fi network security:")},
      {"hiddenNetworkNameLabel", &UiText::hiddenNetworkNameLabel, QStringLiteral("Hidden Wi-Fi network name (SSID):")},
      {"wrongPassword", &UiText::wrongPassword, QStringLiteral("Wrong password")},
      {"signalTooWeak", &UiText::signalTooWeak,
       QStringLiteral(
           "Your Wi-Fi signal is too weak. Please bring the Rozir closer to the Wi-Fi access point and retry.")},
      {"accessPointRejected", &UiText::accessPointRejected,
       QStringLiteral(
           "The Wi-Fi access point rejected the connection request. The reasons for that can be that:<ul><li>The Thermostat cannot access the Internet through public Wi-Fi networks (HotSpot) and through enterprise Wi-Fi networks that filter ports.</li><li>Your router has MAC adress filter.</li><li>Your Wi-Fi router has a pairing button you must push before trying to connect your Rozir.</li><li> If the problem persists, contact the ") +
           supportLink + QStringLiteral(".</li></ul>")},
      {"signalLost", &UiText::signalLost,
       QStringLiteral(
           "The Wi-Fi signal from your router has been lost during the connection. Try one of the following solution:<ul><li>Bring the Rozir closer the the Wi-Fi router and retry.</li><li>Restart your Wi-Fi router and the Rozir and retry.</li><li> If the problem persists, contact the ") +
           supportLink + QStringLiteral(".</li></ul>")},
      {"connectionTimeout", &UiText::connectionTimeout,
       QStringLiteral("The connection delay has timed out. Please retry to connect to your Wi-Fi access point.")},
      {"connectionTimeoutWep", &UiText::connectionTimeoutWep,
       QStringLiteral(
           "The connection delay has timed out. It could be due to an incorrect password. Please retry to connect to your Wi-Fi access point.")},
      {"wifiPasswordLabel", &UiText::wifiPasswordLabel, QStringLiteral("Wi-Fi &Password:")},
      {"networkNotFound", &UiText::networkNotFound,
       QStringLiteral("Wi-Fi network not found. Please check the name of the Wi-Fi access point you are looking for.")},
      {"relayDetected", &UiText::relayDetected,
       QStringLiteral(
           "Congratulations, your Rozir has been detected! We will now proceed to its Wi-Fi configuration.")},
      {"updateDoneProceed", &UiText::updateDoneProceed,
       QStringLiteral("Update done! We will now proceed to your Rozir's Wi-Fi configuration.")},
      {"noNetworksAvailable", &UiText::noNetworksAvailable, QStringLiteral("There are no Wi-Fi networks available")},
      {"searchNetworksButton", &UiText::searchNetworksButton, QStringLiteral("&Search for Wi-Fi networks")},
      {"saveConfigFailed", &UiText::saveConfigFailed,
       QStringLiteral("Sorry, we were unable to save your Wi-Fi configuration to the Rozir.")},
      {"lookingForNetworks", &UiText::lookingForNetworks, QStringLiteral("Looking for Wi-Fi networks...")},
      {"searchHiddenButton", &UiText::searchHiddenButton, QStringLiteral("S&earch")},
      {"selectNetwork", &UiText::selectNetwork, QStringLiteral("Please select a Wi-Fi network")},
      {"gatewayUnreachable", &UiText::gatewayUnreachable,
       QStringLiteral("The Rozir could not connect to your gateway. Please enter IP static parameters below.")},
      {"resetPasswordButton", &UiText::resetPasswordButton, QStringLiteral("Reset password")},
      {"setStaticIpButton", &UiText::setStaticIpButton, QStringLiteral("Set IP static parameters")},
      {"noDhcpEnterStatic", &UiText::noDhcpEnterStatic,
       QStringLiteral(
           "Your Wi-Fi network did not automatically provide an IP address for your Rozir. Please enter IP static parameters.")},
      {"noDhcpChooseAction", &UiText::noDhcpChooseAction,
       QStringLiteral(
           "Your router did not automatically provide an IP address for your Rozir. Reasons could be that:<ul><li>You entered a wrong password.</li><li>You have to set IP static parameters.</li></ul>Please choose one action below:")},
      {"dnsUnreachable", &UiText::dnsUnreachable,
       QStringLiteral(
           "The Rozir could not connect to the Domain Name Server (DNS). Please enter IP static parameters below.")},
      {"staticIpSettingsTitle", &UiText::staticIpSettingsTitle, QStringLiteral("Static IP settings:")},
      {"defaultGatewayLabel", &UiText::defaultGatewayLabel, QStringLiteral("Default gateway:")},
      {"primaryDnsLabel", &UiText::primaryDnsLabel, QStringLiteral("Primary DNS server:")},
      {"secondaryDnsLabel", &UiText::secondaryDnsLabel, QStringLiteral("Secondary DNS server:")},
      {"staticConfigFailed", &UiText::staticConfigFailed,
       QStringLiteral("The IP configuration has failed. Please check the entered parameters.")},
      {"ipAddressLabel", &UiText::ipAddressLabel, QStringLiteral("IP Address:")},
      {"netmaskLabel", &UiText::netmaskLabel, QStringLiteral("Netmask:")},
      {"relayMacAddressLabel", &UiText::relayMacAddressLabel, QStringLiteral("Rozir MAC address:")},
      {"checkingConnectivity", &UiText::checkingConnectivity, QStringLiteral("Checking connectivity...")},
      {"connecting", &UiText::connecting, QStringLiteral("Connecting...")},
      {"savingConfiguration", &UiText::savingConfiguration, QStringLiteral("Saving configuration...")},
      {"connectedTryDhcp", &UiText::connectedTryDhcp, QStringLiteral("Connected. Try DHCP...")},
      {"requestAccessFromOwner", &UiText::requestAccessFromOwner,
       QStringLiteral(
           "Request an access to the product owner.<br />In his App settings, the owner will just need to go to Manage Guests to give you access to the product. You will then receive an email invitation.")},
      {"addressNotUsable", &UiText::addressNotUsable, QStringLiteral("This address cannot be used on this network.")},
      {"invalidNetmask", &UiText::invalidNetmask, QStringLiteral("A netmask should look like 255.255.255.0.")},
      {"gatewayOutsideSubnet", &UiText::gatewayOutsideSubnet,
       QStringLiteral("The gateway must be another address of the same subnet.")},
  };
}

// The markup of a text: its tags in order, each reduced to its element name
// ("a", "/a", "br", "ul", ...).
QStringList tagsOf(const QString &text) {
  // Captures an optional slash and the element name and skips any attributes. `<a href="x">` gives
  // "a", `</a>` gives "/a" and `<br />` gives "br", because [^>]* swallows " /". The name is
  // lower-cased so `<BR>` and `<br>` compare equal. Being static, the expression is compiled once.
  static const QRegularExpression tag(QStringLiteral("<\\s*(/?)\\s*([A-Za-z]+)[^>]*>"));
  QStringList tags;
  // globalMatch walks non-overlapping matches from left to right, so the list keeps the tags in
  // document order.
  for (auto it = tag.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    // captured(1) is either empty or "/", so the entry is the bare or the closing name.
    tags << m.captured(1) + m.captured(2).toLower();
  }
  return tags;
}

QStringList linksOf(const QString &text) {
  static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
  QStringList links;
  for (auto it = href.globalMatch(text); it.hasNext();) links << it.next().captured(1);
  return links;
}

// The run of whitespace at the start, e.g. " " for " or use the Tavenor app…". An empty text gives
// an empty string, and an all-space text gives the whole text.
QString leadingSpace(const QString &text) {
  qsizetype n = 0;
  while (n < text.size() && text.at(n).isSpace()) ++n;
  return text.left(n);
}

// Counts whitespace backwards from the last character, e.g. "Please click " gives " ". An
// all-space text stops when n reaches size(), and right(n) then returns the whole text.
QString trailingSpace(const QString &text) {
  qsizetype n = 0;
  while (n < text.size() && text.at(text.size() - 1 - n).isSpace()) ++n;
  return text.right(n);
}

}  // namespace

// Test slots run in declaration order after initTestCase, all reading and writing the shared
// UiText variables and the host setting.
class UiTextsTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before every other slot, so link markers expand with this host whenever a language is
  // applied later.
  void initTestCase() { TestWizardSettings::setHost(host); }

  // After English is applied, each UiText variable must equal its expected text exactly, links
  // included.
  void englishIsTheBuiltInText() {
    const auto expected = englishTexts();
    // Pins the expectation list to the same 115 that everyIdHasOneRow requires of the table, so an
    // id added to one side only makes a test fail.
    QCOMPARE(expected.size(), std::size_t(115));
    applyLanguage(UiLanguageEnglish);
    // On a mismatch the message shows the id name, the applied text and the wanted text on
    // separate lines.
    for (const Expected &e : expected)
      QVERIFY2(QString::fromUtf8(*e.id) == e.text,
               qPrintable(QStringLiteral("%1:\n  got  %2\n  want %3")
                              .arg(QLatin1String(e.name), QString::fromUtf8(*e.id), e.text)));
  }

  // Both sizes are 115 and each expected id must own exactly one row; as long as the expected ids
  // are distinct, no table row is left without an expectation and no id is listed twice.
  void everyIdHasOneRow() {
    QCOMPARE(uiTextTableSize, std::size_t(115));
    for (const Expected &e : englishTexts()) {
      int rows = 0;
      // The comparison is a bool, so each row whose id pointer equals the expected one adds 1.
      for (std::size_t i = 0; i < uiTextTableSize; ++i) rows += uiTextTable[i].id == e.id;
      QVERIFY2(rows == 1, e.name);
    }
  }

  // One data row per column index from 0 to UiLanguageCount - 1, named after uiLanguageNames so
  // that a failure names the language.
  void everyLanguageIsShapedLikeEnglish_data() {
    QTest::addColumn<int>("language");
    for (int language = 0; language < UiLanguageCount; ++language) QTest::newRow(uiLanguageNames[language]) << language;
  }

  void everyLanguageIsShapedLikeEnglish() {
    QFETCH(int, language);
    const auto expected = englishTexts();
    // Fills every UiText variable for this language; each table row is then compared with its
    // English expectation.
    applyLanguage(language);
    for (std::size_t i = 0; i < uiTextTableSize; ++i) {
      const UiTextRow &row = uiTextTable[i];
      const char *name = "?";
      QString english;
      // A linear search by id pointer. If a row's id has no expectation, name stays "?" and
      // english stays empty, so the shape checks compare against an empty text.
      for (const Expected &e : expected) {
        if (e.id == row.id) {
          name = e.name;
          english = e.text;
        }
      }
      // The applied text, read back from the variable the row points to.
      const QString text = QString::fromUtf8(*row.id);
      // Failure message: language name, id name and the applied text, kept alive in a QByteArray
      // for constData().
      const QByteArray where = QByteArray(uiLanguageNames[language]) + ' ' + name + ": " + text.toUtf8();
      // Checked in the table, since applyLanguage would hide an empty entry.
      QVERIFY2(row.text[language] && *row.text[language], where.constData());
      // The translation must keep the same tag sequence, e.g. the `<ul><li>…</li></ul>` structure
      // and `<a>…</a>` around the support link.
      QVERIFY2(tagsOf(text) == tagsOf(english), where.constData());
      // Links must point to the same URLs in the same order, so a translated text cannot drop or
      // reorder its links.
      QVERIFY2(linksOf(text) == linksOf(english), where.constData());
      // Texts joined at run time need the same spaces at their ends, e.g. pleaseClickPrefix
      // "Please click " followed by a link; a dropped space would glue words together.
      QVERIFY2(leadingSpace(text) == leadingSpace(english), where.constData());
      QVERIFY2(trailingSpace(text) == trailingSpace(english), where.constData());
      // Every '&' counts, so accelerator markers such as "&Cancel" must stay one per text; an HTML
      // entity would count as well.
      QVERIFY2(text.count(QLatin1Char('&')) == english.count(QLatin1Char('&')), where.constData());
      // Leftover double brackets mean a marker that did not expand, as with "[[none]]" and
      // "[[unclosed" in linkMarkersExpandAndStayValid.
      QVERIFY2(!text.contains(QLatin1String("[[")) && !text.contains(QLatin1String("]]")), where.constData());
    }
  }

  // Locale names mapped to column indexes, covering bare upper-case codes, full locale names,
  // mixed case and names with no column.
  void languageIndexFromLocaleName_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("language");
    // A bare two-letter code and a language_COUNTRY name give the same index.
    QTest::newRow("FR") << QByteArray("FR") << int(UiLanguageFrench);
    QTest::newRow("fr_FR") << QByteArray("fr_FR") << int(UiLanguageFrench);
    // The row name records that start-up passes only "DE" for de_AT; the next row checks the full
    // name too.
    QTest::newRow("de_AT as start-up passes it") << QByteArray("DE") << int(UiLanguageGerman);
    QTest::newRow("de_AT") << QByteArray("de_AT") << int(UiLanguageGerman);
    QTest::newRow("TR") << QByteArray("TR") << int(UiLanguageTurkish);
    QTest::newRow("IT") << QByteArray("IT") << int(UiLanguageItalian);
    // Matching ignores case: "nL" selects Dutch.
    QTest::newRow("mixed case") << QByteArray("nL") << int(UiLanguageDutch);
    QTest::newRow("sk_SK") << QByteArray("sk_SK") << int(UiLanguageSlovak);
    QTest::newRow("en_GB") << QByteArray("en_GB") << int(UiLanguageEnglish);
    // A language without a column of its own, like PT, maps to English, as does an unknown code.
    QTest::newRow("PT") << QByteArray("PT") << int(UiLanguageEnglish);
    QTest::newRow("xx") << QByteArray("xx") << int(UiLanguageEnglish);
    // "C", a single letter and an empty name all give English, so "d" is not taken as a prefix of
    // "de".
    QTest::newRow("C") << QByteArray("C") << int(UiLanguageEnglish);
    QTest::newRow("one letter of a name") << QByteArray("d") << int(UiLanguageEnglish);
    QTest::newRow("empty") << QByteArray("") << int(UiLanguageEnglish);
  }

  // languageIndex takes a C string; each data row's expected index is compared with its result.
  void languageIndexFromLocaleName() {
    QFETCH(QByteArray, name);
    QFETCH(int, language);
    QCOMPARE(languageIndex(name.constData()), language);
  }

  // A null name gives English rather than failing.
  void languageIndexWithoutName() { QCOMPARE(languageIndex(nullptr), int(UiLanguageEnglish)); }

  // Uses a local two-row table through applyLanguageTable, leaving the real UiText variables
  // untouched.
  void emptyEntryFallsBackToEnglishForThatIdOnly() {
    // Static, so the text pointers written into these variables outlive the call that writes them.
    static const char *greeting = nullptr;
    static const char *farewell = nullptr;
    // Zero-initialised, so every language column not set below is null.
    UiTextRow rows[2] = {};
    rows[0].id = &greeting;
    rows[0].text[UiLanguageEnglish] = "Hello";
    // An empty German entry must fall back to "Hello" for this row only, while the next row keeps
    // its German text.
    rows[0].text[UiLanguageGerman] = "";
    rows[1].id = &farewell;
    rows[1].text[UiLanguageEnglish] = "Bye";
    rows[1].text[UiLanguageGerman] = "Tschüss";

    applyLanguageTable(rows, 2, UiLanguageGerman);
    // QCOMPARE on const char* compares the strings' contents, not their addresses.
    QCOMPARE(greeting, "Hello");
    QCOMPARE(farewell, "Tschüss");

    // A column no row fills, and a language outside the columns, are English.
    applyLanguageTable(rows, 2, UiLanguageTurkish);
    // Turkish is null in both rows, so the farewell falls back to "Bye".
    QCOMPARE(farewell, "Bye");
    // UiLanguageCount is one past the last column and -1 lies below the first; both are expected
    // to give English.
    applyLanguageTable(rows, 2, UiLanguageCount);
    QCOMPARE(farewell, "Bye");
    applyLanguageTable(rows, 2, -1);
    QCOMPARE(farewell, "Bye");
  }

  // Marker expansion in applyLanguageTable, and whether earlier results survive a second
  // application with other links.
  void linkMarkersExpandAndStayValid() {
    static const char *text = nullptr;
    // Zeroed row; only the English column is filled.
    UiTextRow row = {};
    row.id = &text;
    // Known markers support, webapp and signup, with the text after '|' as the label; "[[none]]"
    // names no known link and "[[unclosed" has no closing brackets, so both must stay literal.
    row.text[UiLanguageEnglish] = "[[support]], [[webapp]], [[signup|sign up]], [[none]] and [[unclosed";

    applyLanguageTable(&row, 1, UiLanguageEnglish);
    // Keeps the pointer from the first application to check it after the texts are rebuilt.
    const char *first = text;
    // [[signup|sign up]] keeps the signup URL but shows "sign up" instead of "create one".
    QCOMPARE(QString::fromUtf8(first),
             QStringLiteral("<a href=\"https://127.0.0.1:4711\">Tavenor Support</a>, "
                            "<a href=\"https://127.0.0.1:4711/app/therm\">127.0.0.1:4711</a>, "
                            "<a href=\"https://127.0.0.1:4711/access/signup\">sign up</a>, "
                            "[[none]] and [[unclosed"));

    // Texts handed out earlier stay readable when the links change.
    TestWizardSettings::setHost(QStringLiteral("127.0.0.2:80"));
    applyLanguageTable(&row, 1, UiLanguageEnglish);
    // Restores the shared host so that expectations built from `host` hold again.
    TestWizardSettings::setHost(host);
    QVERIFY(QByteArray(text).contains("https://127.0.0.2:80/app/therm"));
    // The first buffer must still be readable and unchanged after the second application.
    QVERIFY(QByteArray(first).startsWith("<a href=\"https://127.0.0.1:4711\">"));
  }
};

// Runs all slots without a GUI application object; the .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(UiTextsTest)
#include "ui_texts_test.moc"
