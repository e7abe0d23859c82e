#include "CloseOnSignals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <QSocketNotifier>

#include "TavenorWizard.h"

namespace {

const int signalsTaken[3] = {SIGTERM, SIGHUP, SIGINT};

// Where the handler writes: set before the handlers are installed, cleared
// after they are gone. Lock-free, so the handler may read it on any thread.
std::atomic<int> signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction previous[3];
bool installed[3] = {};

void onSignal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  // A full pipe holds a close request already.
  const int fd = signalPipe.load();
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

CloseOnSignals::CloseOnSignals(TavenorWizard *wizard_) : QObject(wizard_), wizard(wizard_) {
  if (signalPipe >= 0 || ::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  signalPipe = pipeFds[1];
  notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &CloseOnSignals::readSignals);

  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    const int sig = signalsTaken[i];
    if (::sigaction(sig, nullptr, &previous[i]) != 0) continue;
    if (sig != SIGTERM && previous[i].sa_handler == SIG_IGN) continue;
    installed[i] = ::sigaction(sig, &action, nullptr) == 0;
  }
}

CloseOnSignals::~CloseOnSignals() {
  if (pipeFds[0] < 0) return;
  for (int i = 0; i < 3; ++i) {
    if (installed[i]) ::sigaction(signalsTaken[i], &previous[i], nullptr);
    installed[i] = false;
  }
  signalPipe = -1;
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

void CloseOnSignals::readSignals() {
  unsigned char bytes[64];
  bool any = false;
  while (::read(pipeFds[0], bytes, sizeof bytes) > 0) any = true;
  // One close, however many signals came; none once the quit is under way.
  if (any && !wizard->isQuitUnderWay()) wizard->quitRequest();
}
