// The wizard as a user meets it, on the offscreen platform:
//   wizard_start_ms          process start (exec) to the first paint of the
//                            welcome page (median), through the program's own
//                            start-up (language, catalogues, lock, window); the
//                            hosts are the closed loopback placeholder, since no
//                            answer is needed to show the page
//   wizard_start_ratio       that over a bare Qt Widgets window started the same
//                            way (the median of back-to-back pairs' ratios)
//   wizard_gui_stall_max_ms  longest gap of a 1 ms timer on the GUI thread during
//                            a whole installation (welcome page shown to Finish)
//                            against the simulated Rozir and the local test cloud
//   wizard_rss_ratio         peak resident memory of that installation's process
//                            over the bare window's; the simulated Rozir and
//                            the test cloud serve it from a process of their own
// The figures come from child processes: this program itself with --start,
// --bare or --flow.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Installation.h"
#include "StartUp.h"
#include "WizardRig.h"
#include "bench_util.h"

namespace {

const int kStartRuns = 15;

long peakRssKb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// ---- Children ----

// Tells the first paint on standard output, then ends the program after `stayMs`.
class PaintMarker : public QObject {
 public:
  explicit PaintMarker(
      int stay, std::function<void()> end = [] { qApp->quit(); })
      : stayMs(stay), quit(std::move(end)) {}
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Paint && !done) {
      done = true;
      std::printf("SHOWN\n");
      std::fflush(stdout);
      QTimer::singleShot(stayMs, qApp, quit);
    }
    return false;
  }
  int stayMs;
  std::function<void()> quit;
  bool done = false;
};

// A plain window of about the wizard's size, with a label and a button: the
// least a Qt Widgets program shows.
int bareWindow(int argc, char **argv, int stayMs) {
  QApplication app(argc, argv);
  QWidget w;
  auto *layout = new QVBoxLayout(&w);
  auto *label = new QLabel(QStringLiteral("Welcome!"));
  layout->addWidget(label);
  layout->addWidget(new QLabel(QStringLiteral("A bare window to compare the wizard with.")));
  w.resize(612, 625);
  PaintMarker marker(stayMs);
  label->installEventFilter(&marker);
  w.show();
  const int rc = app.exec();
  std::printf("RSS %ld\n", peakRssKb());
  return rc;
}

// The wizard's own start, up to the welcome page, then its quit sequence.
int wizardStart(int argc, char **argv) {
  QApplication app(argc, argv);
  PaintMarker *marker = nullptr;
  const int rc = runWizard(app, [&](InstallerWizard *w) {
    marker = new PaintMarker(0, [w] { w->quitRequest(); });
    w->welcome()->installEventFilter(marker);
  });
  delete marker;
  return rc;
}

// ---- The simulated Rozir and the test cloud, in a process of their own ----
// Neither is the wizard's memory: in the wizard's process, the cloud's TLS
// server alone, with its thread pool, was a quarter of what the installation
// took over the bare window. The wizard's transport asks the
// harness for the device's link on a socket; the answer is a status byte, with
// the link's descriptor when it is new.

constexpr char kLinkAway = 'A', kLinkSame = 'S', kLinkNew = 'N';

bool sendLink(int sock, char status, int fd) {
  struct iovec iov = {&status, 1};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  return sendmsg(sock, &msg, MSG_NOSIGNAL) == 1;
}

// The status byte, or 0 when the harness is gone; `fd` gets a new link's descriptor.
char receiveLink(int sock, int *fd) {
  char status = 0;
  struct iovec iov = {&status, 1};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  *fd = -1;
  if (recvmsg(sock, &msg, MSG_CMSG_CLOEXEC) != 1) return 0;
  for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(fd, CMSG_DATA(c), sizeof *fd);
  return status;
}

// The harness process: tells the cloud's host and CA file on `toWizard`, then
// answers each link request on `links` as the in-process cable does, until the
// wizard's process hangs up.
[[noreturn]] void serveHarness(int links, int toWizard) {
  {
    testcloud::TestCloud cloud;
    if (!cloud.start()) _exit(1);
    cloud.setReply("/api/associateifipmatch", testcloud::Reply::error(33));
    rozir_sim::RozirDevice dev;
    std::vector<int> fds = {dev.start()};
    dev.setItem(NETCOM_ITEM_NETW_CONFIG, {});  // out of its box
    dev.edit([](rozir_sim::Script &s) {
      s.aps = {e2e::accessPoint("Tavenor-Home", e2e::kWpa2, 70), e2e::accessPoint("Neighbours", e2e::kWpa2, 40)};
    });
    bool handedOut = false;
    const std::string said = cloud.host() + "\n" + cloud.certificates().caCert + "\n";
    if (write(toWizard, said.data(), said.size()) != ssize_t(said.size())) _exit(1);
    close(toWizard);
    for (char request; read(links, &request, 1) == 1;) {
      // After a reboot the device comes back on a new link; until then it is away.
      const int back = dev.waitBack(0);
      if (back >= 0) {
        fds.push_back(back);
        handedOut = false;
      } else if (dev.isAway()) {
        if (!sendLink(links, kLinkAway, -1)) break;
        continue;
      }
      if (!sendLink(links, handedOut ? kLinkSame : kLinkNew, handedOut ? -1 : fds.back())) break;
      handedOut = true;
    }
    dev.unplug();
    for (int fd : fds) close(fd);
  }
  _exit(0);
}

// Starts the harness before anything else of this process exists, points the
// rig at its cloud and returns the wizard's transport to its device; empty
// when the harness did not start.
DeviceManager::TransportOpener startHarness() {
  int toWizard[2], links[2];
  if (pipe(toWizard) != 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, links) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    close(toWizard[0]);
    close(links[0]);
    serveHarness(links[1], toWizard[1]);
  }
  close(toWizard[1]);
  close(links[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = read(toWizard[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  close(toWizard[0]);
  const size_t nl = said.find('\n');
  if (nl == std::string::npos || said.size() < nl + 2) return {};
  e2e::WizardRig::useCloudElsewhere(QString::fromStdString(said.substr(0, nl)),
                                    QString::fromStdString(said.substr(nl + 1, said.size() - nl - 2)));
  // The manager opens on its command thread, one open at a time; the links it
  // was given stay open until this process ends, as a session may still use one.
  struct Link {
    std::mutex mu;
    int sock;
    int current = -1;
  };
  auto link = std::make_shared<Link>();
  link->sock = links[0];
  return [link](netcom_session_t *s) {
    std::lock_guard<std::mutex> lock(link->mu);
    int fd = -1;
    const char status = write(link->sock, "?", 1) == 1 ? receiveLink(link->sock, &fd) : 0;
    if (status == kLinkNew) link->current = fd;
    if ((status != kLinkNew && status != kLinkSame) || link->current < 0) return -1;
    return netcom_session_attach_fds(s, link->current, link->current);
  };
}

// The whole installation in this process, with a 1 ms watchdog on the loop.
int flow(int argc, char **argv) {
  DeviceManager::TransportOpener transport = startHarness();
  if (!transport) {
    std::fprintf(stderr, "bench_wizard: the simulated Rozir and the test cloud did not start\n");
    return 1;
  }
  QApplication app(argc, argv);
  double worst = 0;
  QString worstAt;
  bool ok = false;
  {
    e2e::WizardRig::Options o;
    o.flow = QStringLiteral("bench");
    o.pictures = false;  // pictures are the harness's work, not the wizard's
    o.transport = std::move(transport);
    e2e::WizardRig rig(o);
    rig.answer(e2e::ui(UiText::relayDetected), QMessageBox::Ok);

    QElapsedTimer gap;
    QTimer watchdog;
    watchdog.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      const double ms = gap.nsecsElapsed() / 1e6;
      if (ms > worst) {
        worst = ms;
        worstAt = rig.currentPageName();
        if (rig.currentPage() == rig.wizard().end())
          worstAt += QStringLiteral("/step%1%2")
                         .arg(int(rig.wizard().end()->step()))
                         .arg(rig.wizard().end()->dialog()->isVisible() ? QStringLiteral("/dialog") : QString());
      }
      gap.restart();
    });

    // Quieter steps than the tests: no pictures, only what a user does.
    e2e::Installation in(rig);
    rig.start();
    ok = in.waitOn([&] { return rig.wizard().welcome()->isVisible(); }, "welcome shown");
    gap.start();
    watchdog.start(1);
    ok = ok && in.waitOn([&] { return e2e::Installation::nextEnabled(rig.wizard().welcome()); }, "welcome ready") &&
         rig.clickNext() && in.join(QStringLiteral("Tavenor-Home"), QStringLiteral("correct horse battery")) &&
         in.associateInDialog(QStringLiteral("owner@example.invalid"), QStringLiteral("pa55word")) &&
         in.waitOn([&] { return rig.wizard().end()->step() == MyEndPage::Final; }, "final screen");
    watchdog.stop();
    if (!ok) std::fprintf(stderr, "bench_wizard: %s\n", qPrintable(in.failure));
  }
  std::printf("STALL %.3f\nSTALL_AT %s\nRSS %ld\n", worst, qPrintable(worstAt), peakRssKb());
  return ok ? 0 : 1;
}

// ---- The driver ----

struct Child {
  std::string out;
  double shownMs = -1;
  int status = -1;
};

// Runs `args` with the offscreen platform; notes when "SHOWN" appears on its
// standard output, counted from just before exec.
Child run(const std::vector<std::string> &args) {
  Child c;
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return c;
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFd[1], 1);
    close(pipeFd[0]);
    close(pipeFd[1]);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFd[1]);
  char buf[4096];
  for (;;) {
    struct pollfd p = {pipeFd[0], POLLIN, 0};
    if (poll(&p, 1, 120000) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = read(pipeFd[0], buf, sizeof buf);
    if (n <= 0) break;
    c.out.append(buf, size_t(n));
    if (c.shownMs < 0 && c.out.find("SHOWN") != std::string::npos) c.shownMs = seconds(t0, Clock::now()) * 1000;
  }
  close(pipeFd[0]);
  waitpid(pid, &c.status, 0);
  return c;
}

double valueAfter(const std::string &out, const char *key) {
  const size_t at = out.find(std::string(key) + " ");
  return at == std::string::npos ? -1 : std::atof(out.c_str() + at + std::strlen(key) + 1);
}

[[noreturn]] void fail(const char *what, const Child &c) {
  std::fprintf(stderr, "bench_wizard: %s (status %d)\n%s", what, c.status, c.out.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return bareWindow(argc, argv, argc > 2 ? std::atoi(argv[2]) : 0);
  if (argc > 1 && std::strcmp(argv[1], "--flow") == 0) return flow(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--start") == 0) return wizardStart(argc, argv);

  const std::string self = argv[0];

  // Start-up: the two programs in pairs, one right after the other and each
  // first in every other pair, so that both of a pair see the same machine
  // load; the ratio is the median of the pairs' ratios, which a load that
  // comes and goes between pairs moves far less than the ratio of medians.
  std::vector<double> wizard, bare, ratios;
  for (int i = 0; i < kStartRuns; ++i) {
    Child d, b;
    const auto runWizard = [&] { d = run({self, "--start"}); };
    const auto runBare = [&] { b = run({self, "--bare", "0"}); };
    if (i % 2 == 0) {
      runWizard();
      runBare();
    } else {
      runBare();
      runWizard();
    }
    if (d.shownMs < 0 || d.status != 0) fail("the wizard did not show its welcome page", d);
    if (b.shownMs < 0 || b.status != 0) fail("the bare window did not show", b);
    wizard.push_back(d.shownMs);
    bare.push_back(b.shownMs);
    ratios.push_back(d.shownMs / b.shownMs);
  }
  std::printf("BENCH wizard_start_ms %.1f ms\n", median(wizard));
  std::printf("BENCH wizard_start_bare_ms %.1f ms\n", median(bare));
  std::printf("BENCH wizard_start_ratio %.2f x\n", median(ratios));

  // The installation, and the bare window kept up for a moment as its baseline.
  const Child f = run({self, "--flow"});
  if (f.status != 0) fail("the installation did not reach the final screen", f);
  const Child b = run({self, "--bare", "1000"});
  if (b.status != 0) fail("the bare window failed", b);
  const double flowRss = valueAfter(f.out, "RSS"), bareRss = valueAfter(b.out, "RSS");
  std::printf("BENCH wizard_gui_stall_max_ms %.1f ms\n", valueAfter(f.out, "STALL"));
  const size_t at = f.out.find("STALL_AT ");
  if (at != std::string::npos)
    std::printf("# longest stall on %s\n", f.out.substr(at + 9, f.out.find('\n', at) - at - 9).c_str());
  std::printf("BENCH wizard_rss_kb %.0f kB\n", flowRss);
  std::printf("BENCH wizard_rss_bare_kb %.0f kB\n", bareRss);
  std::printf("BENCH wizard_rss_ratio %.2f x\n", flowRss / bareRss);
  return 0;
}
