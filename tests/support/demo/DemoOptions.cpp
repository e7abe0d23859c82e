/*
 * Turns the demo's command line into settings, then into the simulated device's script and the
 * test cloud's replies. answerHelp and refuseWithoutDisplay look at the raw arguments before any
 * GUI application exists. read() parses with the same option set and refuses bad values with exit
 * 1. It also fills in implied settings, such as answering boxes and offering firmware for a drive.
 * apply() runs after read() and turns those settings into cloud replies and device script edits.
 * The network table feeds both the help text and the check of --drive-network.
 */
#include "DemoOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "DemoDriver.h"
#include "TestCloud.h"
#include "sim_device.h"

namespace {

// The device's network check fails with these statuses; the wizard answers each
// class its own way (the static panel with a reason, or a box).
const std::vector<std::pair<const char *, int>> &checkFailures() {
  // Each name pairs with a status the simulated device reports. read() matches names exactly and
  // treats a checkFailure still 0 as no match, so an entry whose status were 0 could never be
  // chosen.
  static const std::vector<std::pair<const char *, int>> table = {{"no-address", NETCOM_WIFI_CHECK_NO_ADDRESS},
                                                                  {"gateway", NETCOM_WIFI_CHECK_NO_GATEWAY},
                                                                  {"dns", NETCOM_WIFI_CHECK_NO_DNS},
                                                                  {"cloud", NETCOM_WIFI_CHECK_NO_CLOUD},
                                                                  {"unknown", -7}};
  return table;
}

// The same joined list goes into the option's help and into read()'s refusal, so both always name
// the same classes.
QString checkFailureNames() {
  QStringList names;
  for (const auto &f : checkFailures()) names << QString::fromLatin1(f.first);
  return names.join(QStringLiteral(", "));
}

QString description() {
  QString text = QStringLiteral(
      "The set-up wizard against a simulated Rozir and a local test cloud, without hardware;\n"
      "nothing leaves this machine.\n\nNetworks around the device (a wrong key is refused, as the device does):\n");
  for (const DemoNetwork &n : DemoOptions::networks()) {
    // A negative field width left-aligns. The SSID is padded to 15 and the kind to 6 only when a
    // key follows, so "Cafe Corner" (11 characters) gets four spaces, then "open" with no trailing
    // padding.
    text +=
        QStringLiteral("  %1%2").arg(QString::fromUtf8(n.ssid), -15).arg(QString::fromLatin1(n.kind), n.key ? -6 : 0);
    if (n.key) text += QStringLiteral("key: ") + QString::fromUtf8(n.key);
    text += QLatin1Char('\n');
  }
  text += QStringLiteral(
      "\nThe e-mail and password of the association's login may be anything.\n\n"
      "The language is the locale's: the first of LC_ALL, LC_MESSAGES and LANG that is\n"
      "set and not empty. Exactly C or POSIX (C.UTF-8 is not), or none set, gives English;\n"
      "any other lets the first entry of LANGUAGE, when not empty, decide instead. Only\n"
      "the language part counts: de, en, es, fr, hr, it, nl, ru, sk or tr, and English\n"
      "for any other. Qt's own button texts follow the locale and come in ja, sv, zh_CN\n"
      "and zh_TW as well. In French:\n"
      "  LANGUAGE= LC_ALL=fr_FR.UTF-8 tools/run.sh demo");
  return text;
}

// The options are members so that answerHelp() and read() each build identical option sets.
// Building one also builds the description and asks the driver for its control names.
struct Parser {
  QCommandLineParser p;
  QCommandLineOption screenshot{"screenshot",
                                "Save a picture of the window once the welcome page is ready; with --drive-to, "
                                "of the page where the drive stops, just before the window is closed there (or "
                                "Finish pressed).",
                                "file"};
  QCommandLineOption quitAfterWelcome{"quit-after-welcome",
                                      "Quit through the wizard's own quit sequence once the welcome page is ready."};
  // The default "60" is only the value when the option is absent. read() still checks whatever
  // text is given.
  QCommandLineOption welcomeTimeout{"welcome-timeout",
                                    "With --quit-after-welcome: fail (exit 1) when the welcome page is not ready "
                                    "after this many seconds (default 60).",
                                    "seconds", "60"};
  QCommandLineOption lockPath{"lock-path",
                              "The single-instance lock file (default: one of this program's own in the temporary "
                              "folder).",
                              "file"};
  QCommandLineOption answerBoxes{"answer-boxes",
                                 "Answer every message box with its default button and print its text, for runs "
                                 "nobody watches."};
  QCommandLineOption verbose{"verbose", "Print every cloud request."};
  QCommandLineOption mfg{"mfg",
                         "The manufacturing-test mode, as when the program's path holds the build's marker "
                         "(ROZIR_MFG_MARKER, here \"" ROZIR_MFG_MARKER
                         "\"): no version check, then the test dialog "
                         "once the device is connected."};
  QCommandLineOption driveTo{
      "drive-to",
      "Go through the installation by itself as a user would (boxes answered as with --answer-boxes, the network "
      "joined with its key, the login filled in) and close the window at <stage>: welcome, connecting (the "
      "connection page as it shows), connection (the device identified and being checked), erasing (the "
      "device making room for new firmware, before it answers the transfer's start), firmware (during the "
      "transfer), rebooting (after it), wifi, joining, end (the final screen); finish presses Finish; "
      "manufacturing, in the manufacturing mode, the test dialog open. The firmware stages offer firmware as "
      "--offer-firmware does.",
      "stage"};
  QCommandLineOption driveNetwork{"drive-network",
                                  "With --drive-to: the network to join (default Tavenor-Home, with its key).", "ssid"};
  QCommandLineOption driveKey{"drive-key",
                              "With --drive-to: the key to type instead of the network's own. A join that comes back "
                              "(the key refused, no address) ends the drive there: the window closes and the reason "
                              "goes to the standard error.",
                              "key"};
  QCommandLineOption closeDelay{"close-delay",
                                "With --drive-to: close the window (or press Finish) <ms> after reaching the stage "
                                "instead of at once.",
                                "ms"};
  // The help lists the controls from the driver's own table, so it cannot disagree with the names
  // read() accepts.
  QCommandLineOption clickAfterClose{"click-after-close",
                                     "With --drive-to: a second after the close, click <control> as a user would: " +
                                         DemoDriver::controlNames().join(QStringLiteral(", ")) + ".",
                                     "control"};
  QCommandLineOption offerFirmware{"offer-firmware",
                                   "The cloud offers newer firmware; the device takes it and reboots into it."};
  QCommandLineOption firmwareRefused{"firmware-refused", "The cloud offers newer firmware and the device refuses it."};
  QCommandLineOption firmwareStalls{"firmware-stalls",
                                    "The cloud offers newer firmware and the device stops answering during the "
                                    "transfer: each try is cut after 15 s and the installation restarts; after "
                                    "three tries it goes on with the old firmware."};
  QCommandLineOption firmwareEraseHangs{"firmware-erase-hangs",
                                        "The cloud offers newer firmware and the device never answers the "
                                        "transfer's start, as if making room for the image never ended."};
  QCommandLineOption grantRefused{"grant-refused", "The cloud refuses the device's credentials."};
  QCommandLineOption duplicateMac{"duplicate-mac",
                                  "The cloud finds the device's MAC address taken: the device gets a new one."};
  QCommandLineOption storedNetwork{"stored-network",
                                   "The device already works on a stored network (Old-Home), which may be kept."};
  QCommandLineOption dhcpFails{"dhcp-fails", "The device gets no address by DHCP: the static settings follow."};
  QCommandLineOption checkFails{"check-fails",
                                "The device joins, but its network check fails: " + checkFailureNames() + ".", "class"};
  QCommandLineOption login{"login",
                           "The cloud does not know the computer's address: the association asks for a login."};
  QCommandLineOption uploadDelay{"upload-delay", "The cloud answers the statistics upload only after <ms>.", "ms"};
  // The text is built from the DemoOptions timing constants, shown in whole seconds by integer
  // division.
  QCommandLineOption unplugOnWifi{
      "unplug-on-wifi",
      QStringLiteral("The cable comes out %1 s after the Wi-Fi page first shows and goes back in %2 s later.")
          .arg(DemoOptions::unplugAfterMs / 1000)
          .arg(DemoOptions::unpluggedForMs / 1000)};

  QCommandLineOption waitFullLink{"wait-full-link",
                                  "With --drive-to: stay on the welcome page until the device's link is full (nothing "
                                  "reads it there; some twenty seconds), print LINK FULL, then go on."};
  QCommandLineOption floodLink{"flood-link",
                               "The device fills its link with pause notifications at once, until it is full."};

  QCommandLineOption serverName{
      "server-name",
      "The device names its server <name> instead of 127.0.0.1; the computer's own check of it, after a failed "
      "network check, looks the name up.",
      "name"};
  QCommandLineOption cloudName{
      "cloud-name",
      "The wizard reaches the local test cloud, for the cloud and web hosts alike, by <name> instead of "
      "127.0.0.1, each request looking the name up as a real host's. The cloud's certificate also holds "
      "localhost; any other name is asked of the system's name servers and leaves this machine, so it is "
      "meant for a network of one's own whose name servers never answer, as a test makes.",
      "name"};
  QCommandLineOption closeAfter{"close-after",
                                "Close the window <ms> after it shows, wherever the run stands then (on the "
                                "welcome page, during its checks); prints CLOSE after.",
                                "ms"};
  QCommandLineOption closeInDiagnosis{
      "close-in-diagnosis",
      "Close the window as soon as the computer's own check of the device's server has started, after a failed "
      "network check (--check-fails); prints CLOSE diagnosis."};

  // The help lists the options in the order of these two lists.
  Parser() {
    p.setApplicationDescription(description());
    p.addHelpOption();
    p.addOptions(
        {screenshot,   quitAfterWelcome, welcomeTimeout, lockPath,      answerBoxes,     verbose,        mfg,
         driveTo,      driveNetwork,     driveKey,       offerFirmware, firmwareRefused, firmwareStalls, grantRefused,
         duplicateMac, storedNetwork,    dhcpFails,      checkFails,    login,           unplugOnWifi,   waitFullLink,
         floodLink,    uploadDelay,      clickAfterClose});
    p.addOptions({serverName, closeInDiagnosis, closeDelay, firmwareEraseHangs, cloudName, closeAfter});
  }
};

// Never returns: the process ends with exit 1, so read() never goes on with a value it has
// refused.
[[noreturn]] void refuse(const QString &message) {
  std::fprintf(stderr, "rozir-wizard-demo: %s\n", qPrintable(message));
  std::exit(1);
}

}  // namespace

// A null key marks the open network. description() then prints no key, and read() gives such a
// network an empty drive key.
const std::vector<DemoNetwork> &DemoOptions::networks() {
  static const std::vector<DemoNetwork> list = {
      {"Tavenor-Home", 0x84, 72, "WPA2", "correct horse battery", "correct horse battery"},
      {"Neighbours", 0x20, 41, "WEP", "Rozir", "526f7a6972"},
      {"Cafe Corner", 0x00, 30, "open", nullptr, nullptr},
  };
  return list;
}

// Returns -1 when no help flag appears anywhere, and the caller goes on. Otherwise process()
// prints the help and ends the program before the return.
int DemoOptions::answerHelp(int argc, char **argv) {
  bool asked = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    asked = asked || a == "-h" || a == "--help" || a == "-?" || a == "--help-all";
  }
  if (!asked) return -1;
  // A core application only: it needs no display. process() prints the help and
  // ends the program.
  QCoreApplication core(argc, argv);
  Parser parser;
  parser.p.process(core);
  return 0;
}

// Returns -1 (go on) when a display variable is set and non-empty, or when a platform argument is
// given. Otherwise it prints a command to run the same arguments under a virtual X server and
// returns 2.
int DemoOptions::refuseWithoutDisplay(int argc, char **argv) {
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char *value = std::getenv(name); value && *value) return -1;
  std::string again = "xvfb-run -a";
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    // Every argument is checked, argv[0] included, so a platform argument anywhere counts.
    if (a == "-platform" || a == "--platform") return -1;
    // Quoted for the shell where it holds more than plain characters.
    const bool plain = !a.empty() && a.find_first_not_of(
                                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789-_./=:,+@%") == std::string::npos;
    std::string quoted = "'";
    for (const char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    again += ' ' + (plain ? a : quoted + "'");
  }
  std::fprintf(stderr,
               "rozir-wizard-demo: no display (DISPLAY and WAYLAND_DISPLAY are not set): run it under a virtual X "
               "server,\n  %s\nor choose a Qt platform yourself (QT_QPA_PLATFORM=offscreen shows nothing).\n",
               again.c_str());
  return 2;
}

void DemoOptions::read(const QCoreApplication &app) {
  Parser parser;
  QCommandLineParser &p = parser.p;
  // Qt's own message names the option but not where to look.
  if (!p.parse(app.arguments())) refuse(p.errorText() + QStringLiteral(" --help lists every option."));
  p.process(app);
  screenshot = p.value(parser.screenshot);
  lockPath = p.value(parser.lockPath);
  quitAfterWelcome = p.isSet(parser.quitAfterWelcome);
  bool ok = false;
  // toInt fails on text that is no number, and 0 or a negative count is refused too, so the wait
  // always has at least one second.
  welcomeTimeoutS = p.value(parser.welcomeTimeout).toInt(&ok);
  if (!ok || welcomeTimeoutS <= 0) refuse(QStringLiteral("--welcome-timeout wants a number of seconds"));
  answerBoxes = p.isSet(parser.answerBoxes);
  verbose = p.isSet(parser.verbose);
  mfg = p.isSet(parser.mfg);

  offerFirmware = p.isSet(parser.offerFirmware);
  firmwareRefused = p.isSet(parser.firmwareRefused);
  firmwareStalls = p.isSet(parser.firmwareStalls);
  firmwareEraseHangs = p.isSet(parser.firmwareEraseHangs);
  grantRefused = p.isSet(parser.grantRefused);
  duplicateMac = p.isSet(parser.duplicateMac);
  storedNetwork = p.isSet(parser.storedNetwork);
  dhcpFails = p.isSet(parser.dhcpFails);
  login = p.isSet(parser.login);
  unplugOnWifi = p.isSet(parser.unplugOnWifi);
  waitFullLink = p.isSet(parser.waitFullLink);
  floodLink = p.isSet(parser.floodLink);
  // The limit counts UTF-8 bytes, not characters: 17 two-byte characters make 34 bytes and are
  // refused.
  serverName = p.value(parser.serverName).toUtf8();
  // The device's item holds 32 bytes.
  if (serverName.size() > 32) refuse(QStringLiteral("--server-name wants at most 32 bytes"));
  closeInDiagnosis = p.isSet(parser.closeInDiagnosis);
  cloudName = p.value(parser.cloudName);
  // A colon or slash would carry a port or a path into the host, so only a bare, non-empty name
  // passes.
  if (p.isSet(parser.cloudName) &&
      (cloudName.isEmpty() || cloudName.contains(QLatin1Char(':')) || cloudName.contains(QLatin1Char('/'))))
    refuse(QStringLiteral("--cloud-name wants a host name"));
  // The same ok flag is reused; each toInt call sets it again.
  if (p.isSet(parser.closeAfter)) {
    closeAfterMs = p.value(parser.closeAfter).toInt(&ok);
    if (!ok || closeAfterMs < 0) refuse(QStringLiteral("--close-after wants a number of milliseconds"));
  }
  if (p.isSet(parser.uploadDelay)) {
    uploadDelayMs = p.value(parser.uploadDelay).toInt(&ok);
    if (!ok || uploadDelayMs < 0) refuse(QStringLiteral("--upload-delay wants a number of milliseconds"));
  }
  if (p.isSet(parser.checkFails)) {
    const QString wanted = p.value(parser.checkFails);
    for (const auto &f : checkFailures())
      if (wanted == QLatin1String(f.first)) checkFailure = f.second;
    // The loop leaves checkFailure unchanged when no name matches, and 0 is taken as that case.
    if (checkFailure == 0) refuse(QStringLiteral("--check-fails wants one of: ") + checkFailureNames());
  }

  // --drive-to is read before --close-delay and --click-after-close, because their checks test
  // driveTo.
  if (p.isSet(parser.driveTo)) {
    driveTo = DemoDriver::stageFromName(p.value(parser.driveTo));
    if (driveTo < 0)
      refuse(QStringLiteral("--drive-to wants one of: ") + DemoDriver::stageNames().join(QStringLiteral(", ")));
    // The driver acts only while no message box is open, so a drive always answers boxes itself.
    answerBoxes = true;
    const bool firmwareStage =
        driveTo == DemoDriver::Erasing || driveTo == DemoDriver::Firmware || driveTo == DemoDriver::Rebooting;
    // A firmware stage needs firmware on offer. The three failure options make apply() offer it
    // already, so this sets offerFirmware only when none of them is given; --drive-to firmware
    // --firmware-stalls keeps the stall.
    if (firmwareStage && !firmwareRefused && !firmwareStalls && !firmwareEraseHangs) offerFirmware = true;
    // The name must match a table entry exactly. That entry's SSID and key become the drive's,
    // with an empty key for the open network.
    const QString ssid = p.isSet(parser.driveNetwork) ? p.value(parser.driveNetwork) : QStringLiteral("Tavenor-Home");
    bool known = false;
    for (const DemoNetwork &n : networks())
      if (ssid == QString::fromUtf8(n.ssid)) {
        known = true;
        driveSsid = n.ssid;
        driveKey = n.key ? QByteArray(n.key) : QByteArray();
      }
    if (!known) refuse(QStringLiteral("--drive-network: no network named ") + ssid);
    // Applied after the lookup, so a given key always wins, even on the open network.
    if (p.isSet(parser.driveKey)) driveKey = p.value(parser.driveKey).toUtf8();
  }
  if (p.isSet(parser.closeDelay)) {
    closeDelayMs = p.value(parser.closeDelay).toInt(&ok);
    // Refused without --drive-to even when the number itself is fine.
    if (driveTo < 0 || !ok || closeDelayMs < 0)
      refuse(QStringLiteral("--close-delay goes with --drive-to and wants a number of milliseconds"));
  }
  if (p.isSet(parser.clickAfterClose)) {
    clickAfterClose = p.value(parser.clickAfterClose);
    if (driveTo < 0 || !DemoDriver::controlNames().contains(clickAfterClose))
      refuse(QStringLiteral("--click-after-close goes with --drive-to and wants one of: ") +
             DemoDriver::controlNames().join(QStringLiteral(", ")));
  }
}

// Every firmware option offers the same image. The options differ only in what the device script
// does with it.
void DemoOptions::apply(testcloud::TestCloud &cloud, rozir_sim::RozirDevice &device) const {
  using testcloud::Reply;
  if (offerFirmware || firmwareRefused || firmwareStalls || firmwareEraseHangs) {
    // 96 KiB, each byte derived from its index, so the image is the same on every run.
    std::string image(96 * 1024, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 131 + 7);
    cloud.offerFirmware("/fw/rozir-41.bin", image);
    device.edit([this](rozir_sim::Script &s) {
      s.fwVersionAfterUpdate = 41;
      s.rebootAfterImage = true;
      // Long enough to read "Rebooting Rozir", as with a real one.
      s.rebootAwayMs = 1500;
      // A nonzero start status is the device refusing the transfer.
      if (firmwareRefused) s.fwStartStatus = 1;
      // A few chunks in: the transfer has shown progress when it stops.
      if (firmwareStalls) s.fwStallAtChunk = 3;
      if (firmwareEraseHangs) s.fwStartAnswers = false;
    });
  }
  // The token endpoint answers with HTTP 400 and an invalid_client error body.
  if (grantRefused) cloud.setReply("/oauth2device/token", Reply::json(R"({"error":"invalid_client"})", 400));
  if (duplicateMac)
    cloud.queueReply("/api/devicecheckdoublemac",
                     Reply::ok(R"({"change_mac":true,"new_device_id":"70:ee:50:00:0a:bc"})"));
  if (login) cloud.setReply("/api/associateifipmatch", Reply::error(33));
  if (uploadDelayMs > 0) {
    Reply slow = Reply::ok();
    slow.delayMs = uploadDelayMs;
    cloud.setReply("/api/storestats", slow);
  }
  // Used only for the connection stage. The 1.5 s delay keeps the device's grant check running
  // when the driver closes the window.
  if (driveTo == DemoDriver::Connection) {
    // The cloud is slow to answer the device's grant check, so that the close
    // lands while the check is under way.
    Reply slow = Reply::json(R"({"access_token":"device-token-slow","expires_in":3600,"scope":""})");
    slow.delayMs = 1500;
    cloud.queueReply("/oauth2device/token", slow);
  }
  // This runs even with no options set, and then leaves the script as it was. It is a separate
  // edit from the firmware one above.
  device.edit([this](rozir_sim::Script &s) {
    if (dhcpFails) s.dhcpStatus = -1;
    if (checkFailure != 0) {
      s.checkStatus = checkFailure;
      // What the device got by DHCP, on the computer's subnet.
      s.dhcpConfig = {{192, 168, 77, 50}, {255, 255, 255, 0}, {192, 168, 77, 1}, {192, 168, 77, 1}, {0, 0, 0, 0}};
    }
  });
}
