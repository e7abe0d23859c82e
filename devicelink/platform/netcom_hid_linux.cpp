// The USB HID transport on Linux, over the kernel's hidraw nodes. Devices are
// found through sysfs, the report layout comes from the report descriptor that
// sysfs exposes, and a reader and a writer thread move reports between the node
// and the two pipes that the link uses.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netcom_hid.h"
#include "netcom_usb_ids.h"

netcom_hid_timing_t netcom_hid_timing = {1000};

namespace {

constexpr const char *kHidrawClass = "/sys/class/hidraw";

enum { kReaderStarted = 1, kWriterStarted = 2 };

#if defined(__SANITIZE_THREAD__)
#define ROZIR_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ROZIR_TSAN_BUILD 1
#endif
#endif
#ifndef ROZIR_TSAN_BUILD
#define ROZIR_TSAN_BUILD 0
#endif

// How long a close waits for the writer to end. A report write to a hidraw
// node is a USB transfer the kernel waits out, for seconds when the device takes
// nothing, and no wake-up reaches it; past this the writer is left to end by
// itself once its write returns.
constexpr long kWriterStopMs = 300;

// What the writer thread works on: its own descriptors and report list, so that
// a writer left behind by a close touches nothing the close frees. The writer
// frees it when it ends.
struct writer_ctx_t {
  netcom_hid_reports_t reports;
  int node;      // duplicate of the node (keeps the node's lock until the writer ends)
  int from_lib;  // duplicate of the library-to-device read end
  int wake;      // duplicate of the wake-up
};

bool read_file(const std::string &path, std::vector<uint8_t> *out) {
  FILE *f = fopen(path.c_str(), "rbe");
  if (!f) return false;
  out->clear();
  uint8_t chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// The HID device behind a hidraw node names its bus, vendor and product in its
// uevent as HID_ID=BBBB:VVVVVVVV:PPPPPPPP.
bool hid_ids(const std::string &node, uint16_t *vendor, uint16_t *product) {
  std::vector<uint8_t> uevent;
  if (!read_file(std::string(kHidrawClass) + "/" + node + "/device/uevent", &uevent)) return false;
  std::string text(uevent.begin(), uevent.end());
  size_t at = text.find("HID_ID=");
  if (at == std::string::npos) return false;
  unsigned bus = 0, v = 0, p = 0;
  if (sscanf(text.c_str() + at, "HID_ID=%x:%x:%x", &bus, &v, &p) != 3) return false;
  if (v > 0xFFFF || p > 0xFFFF) return false;
  *vendor = (uint16_t)v;
  *product = (uint16_t)p;
  return true;
}

// hidraw nodes whose device is listed in the current id tables, in node order.
std::vector<std::string> matching_nodes() {
  std::vector<std::string> nodes;
  DIR *dir = opendir(kHidrawClass);
  if (!dir) return nodes;
  while (struct dirent *e = readdir(dir)) {
    if (strncmp(e->d_name, "hidraw", 6) != 0) continue;
    uint16_t vendor, product;
    if (hid_ids(e->d_name, &vendor, &product) && netcom_usb_ids_match(vendor, product)) nodes.push_back(e->d_name);
  }
  closedir(dir);
  std::sort(nodes.begin(), nodes.end(), [](const std::string &a, const std::string &b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return nodes;
}

void close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

void wake_threads(netcom_hid_t *hid) {
  uint64_t one = 1;
  while (write(hid->wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void close_writer_ctx(writer_ctx_t *w) {
  close_fd(&w->node);
  close_fd(&w->from_lib);
  close_fd(&w->wake);
  free(w);
}

// Joins the writer within kWriterStopMs; one still stuck in a node write is
// detached and cleans up after itself.
void stop_writer(netcom_hid_t *hid) {
  // The thread sanitizer of this toolchain does not know pthread_clockjoin_np:
  // a writer joined through it would stay unjoined there, reported as leaked, and
  // its id, free again for the next thread, read as one still in use. Its build
  // joins on the wall clock instead, which it does see.
#if ROZIR_TSAN_BUILD
  const clockid_t clock = CLOCK_REALTIME;
#else
  const clockid_t clock = CLOCK_MONOTONIC;
#endif
  struct timespec until;
  clock_gettime(clock, &until);
  until.tv_nsec += (kWriterStopMs % 1000) * 1000000L;
  until.tv_sec += kWriterStopMs / 1000 + until.tv_nsec / 1000000000L;
  until.tv_nsec %= 1000000000L;
  int r;
#if ROZIR_TSAN_BUILD
  while ((r = pthread_timedjoin_np(hid->writer_thread, nullptr, &until)) == EINTR) {
  }
#else
  while ((r = pthread_clockjoin_np(hid->writer_thread, nullptr, clock, &until)) == EINTR) {
  }
#endif
  if (r != 0) pthread_detach(hid->writer_thread);
}

void release(netcom_hid_t *hid) {
  // The opener may be a thread that its owner kills as a last resort; the
  // release runs to its end so that no thread is joined twice and no descriptor
  // closed twice when the session releases what is left.
  int cancelState;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
  if (hid->threads_started) {
    wake_threads(hid);
    if (hid->threads_started & kWriterStarted) stop_writer(hid);
    hid->threads_started &= ~kWriterStarted;
    if (hid->threads_started & kReaderStarted) pthread_join(hid->reader_thread, nullptr);
    hid->threads_started = 0;
  }
  close_fd(&hid->lib_to_dev_rd);
  close_fd(&hid->lib_to_dev_wr);
  close_fd(&hid->dev_to_lib_rd);
  close_fd(&hid->dev_to_lib_wr);
  close_fd(&hid->wake_fd);
  // Closing the node also drops its lock.
  close_fd(&hid->dev_fd);
  free(hid->input_buffer);
  hid->input_buffer = nullptr;
  __atomic_store_n(&hid->attached, 0, __ATOMIC_RELEASE);
  hid->open = 0;
  pthread_setcancelstate(cancelState, nullptr);
}

void reset(netcom_hid_t *hid) {
  memset(hid, 0, sizeof *hid);
  hid->dev_fd = hid->lib_to_dev_rd = hid->lib_to_dev_wr = -1;
  hid->dev_to_lib_rd = hid->dev_to_lib_wr = hid->wake_fd = -1;
}

int fail(netcom_hid_t *hid) {
  release(hid);
  return -1;
}

// Without report ids the node delivers reports without the id byte; the message
// layer always sees one, 0 for such a device.
size_t read_report(netcom_hid_t *hid, ssize_t *result) {
  size_t skip = hid->reports.numbered ? 0 : 1;
  hid->input_buffer[0] = 0;
  // One report per read on a real node; asking for no more than the largest
  // report keeps reports apart on a stream-like node as well.
  size_t want = hid->reports.max_input_size;
  *result = read(hid->dev_fd, hid->input_buffer + skip, want);
  return skip;
}

void *netcom_hid_reader_thread(void *arg) {
  netcom_hid_t *hid = (netcom_hid_t *)arg;
  // Named, so that a debugger and the tests can tell the transport's threads apart.
  pthread_setname_np(pthread_self(), "netcom-hid-rd");
  struct pollfd p[2] = {{hid->wake_fd, POLLIN, 0}, {hid->dev_fd, POLLIN, 0}};
  int watched = 2;
  for (;;) {
    int r = poll(p, watched, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents) break;
    if (watched < 2 || !p[1].revents) continue;
    bool gone = false;
    if (p[1].revents & POLLIN) {
      ssize_t n;
      size_t skip = read_report(hid, &n);
      if (n > 0)
        netcom_hid_reassemble(&hid->reassembly, hid->input_buffer, (size_t)n + skip, hid->dev_to_lib_wr, hid->wake_fd);
      else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        gone = true;
    } else {
      gone = true;  // hang-up or error without data
    }
    if (gone) {
      // The device is gone: the link sees end of file on its read descriptor.
      __atomic_store_n(&hid->attached, 0, __ATOMIC_RELEASE);
      close_fd(&hid->dev_to_lib_wr);
      watched = 1;  // only the stop request is left to wait for
    }
  }
  return nullptr;
}

void *netcom_hid_writer_thread(void *arg) {
  writer_ctx_t *w = (writer_ctx_t *)arg;
  pthread_setname_np(pthread_self(), "netcom-hid-wr");
  uint8_t *message = (uint8_t *)malloc(NETCOM_HID_MSG_MAX);
  if (!message) {
    close_writer_ctx(w);
    return nullptr;
  }
  struct pollfd p[2] = {{w->wake, POLLIN, 0}, {w->from_lib, POLLIN, 0}};
  for (;;) {
    int r = poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents) break;
    if (!p[1].revents) continue;
    ssize_t n = read(w->from_lib, message, NETCOM_HID_MSG_MAX);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of file: the link's write end is gone and nothing more can come.
    if (n <= 0) break;
    // A report the device does not take ends the writer; the link notices the
    // missing acknowledgements. A report cut short by a stream-like node is
    // finished, and a full node waited on, by netcom_hid_write_all.
    if (netcom_hid_send_message(w->node, &w->reports, message, (size_t)n, w->wake) != 0) break;
  }
  free(message);
  close_writer_ctx(w);
  return nullptr;
}

int start_writer(netcom_hid_t *hid) {
  writer_ctx_t *w = (writer_ctx_t *)calloc(1, sizeof *w);
  if (!w) return -1;
  w->reports = hid->reports;
  w->node = fcntl(hid->dev_fd, F_DUPFD_CLOEXEC, 0);
  w->from_lib = fcntl(hid->lib_to_dev_rd, F_DUPFD_CLOEXEC, 0);
  w->wake = fcntl(hid->wake_fd, F_DUPFD_CLOEXEC, 0);
  if (w->node < 0 || w->from_lib < 0 || w->wake < 0 ||
      pthread_create(&hid->writer_thread, nullptr, netcom_hid_writer_thread, w) != 0) {
    close_writer_ctx(w);
    return -1;
  }
  return 0;
}

// Parses the descriptor and starts the threads on the node recorded in `hid`.
int start_on_node(netcom_hid_t *hid, const uint8_t *descriptor, size_t length);

}  // namespace

int netcom_hid_open(netcom_hid_t *hid) {
  reset(hid);
  std::vector<std::string> nodes = matching_nodes();
  // None, or two Rozirs plugged in at once: either way there is no one device to take.
  if (nodes.size() != 1) return -1;
  const std::string &node = nodes.front();

  std::vector<uint8_t> desc;
  if (!read_file(std::string(kHidrawClass) + "/" + node + "/device/report_descriptor", &desc)) return -1;
  int fd = open(("/dev/" + node).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  // Recorded at once, so that a close after an opener that was killed from here
  // on still finds the node.
  hid->open = 1;
  hid->dev_fd = fd;
  // hidraw has no exclusive open: an advisory lock keeps a second process off.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(hid);
  return start_on_node(hid, desc.data(), desc.size());
}

int netcom_hid_open_node(netcom_hid_t *hid, int nodeFd, const uint8_t *descriptor, size_t length) {
  reset(hid);
  hid->open = 1;
  hid->dev_fd = nodeFd;
  return start_on_node(hid, descriptor, length);
}

namespace {

int start_on_node(netcom_hid_t *hid, const uint8_t *descriptor, size_t length) {
  if (netcom_hid_parse_report_descriptor(descriptor, length, &hid->reports) != 0) return fail(hid);
  // Without an output report nothing could be sent; without input reports
  // nothing could be received.
  if (hid->reports.output_count == 0 || hid->reports.max_input_size < 2) return fail(hid);
  int flags = fcntl(hid->dev_fd, F_GETFL);
  if (flags < 0 || fcntl(hid->dev_fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(hid);

  // One byte more than the largest report: read_report puts a 0 id in front of
  // the reports of a device without report ids.
  hid->input_buffer = (uint8_t *)calloc(1, (size_t)hid->reports.max_input_size + 1);
  if (!hid->input_buffer) return fail(hid);

  int toDev[2], toLib[2];
  if (pipe2(toDev, O_CLOEXEC) != 0) return fail(hid);
  hid->lib_to_dev_rd = toDev[0];
  hid->lib_to_dev_wr = toDev[1];
  // The device's messages stay apart up to the link: a pipe in packet mode
  // hands one message to each read.
  if (pipe2(toLib, O_CLOEXEC | O_DIRECT) != 0) return fail(hid);
  hid->dev_to_lib_rd = toLib[0];
  hid->dev_to_lib_wr = toLib[1];
  // Both thread-side ends are non-blocking so that a stop request always reaches
  // a thread that would otherwise sit in read or write. So is the link's write
  // end: a writer that is stuck or has ended leaves the pipe full, and the link
  // waits for room only where its stop and its budgets reach it.
  if (fcntl(hid->lib_to_dev_rd, F_SETFL, O_NONBLOCK) != 0 ||
      fcntl(hid->dev_to_lib_wr, F_SETFL, O_NONBLOCK | O_DIRECT) != 0 ||
      fcntl(hid->lib_to_dev_wr, F_SETFL, O_NONBLOCK) != 0)
    return fail(hid);
  hid->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (hid->wake_fd < 0) return fail(hid);

  __atomic_store_n(&hid->attached, 1, __ATOMIC_RELEASE);
  if (pthread_create(&hid->reader_thread, nullptr, netcom_hid_reader_thread, hid) != 0) return fail(hid);
  hid->threads_started |= kReaderStarted;
  if (start_writer(hid) != 0) return fail(hid);
  hid->threads_started |= kWriterStarted;

  // A device that vanishes right after it was opened shows as a hang-up of the
  // read end; data that arrive meanwhile stay for the link.
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    long left = netcom_hid_timing.settle_ms - elapsed;
    if (left <= 0) break;
    struct pollfd p = {hid->dev_to_lib_rd, 0, 0};
    int r = poll(&p, 1, (int)left);
    if (r < 0 && errno == EINTR) continue;
    if (r != 0) return fail(hid);
  }
  return 0;
}

}  // namespace

void netcom_hid_close(netcom_hid_t *hid) {
  if (!hid || !hid->open) return;
  release(hid);
}

int netcom_hid_is_attached(netcom_hid_t *hid) {
  return hid && hid->open && __atomic_load_n(&hid->attached, __ATOMIC_ACQUIRE) ? 1 : 0;
}
