// The hidraw back-end against fake devices: sysfs entries and /dev nodes come
// from a umockdev test bed, and each node is the far end of a pseudo-terminal
// that the test drives as the device.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "netcom_cmd.h"
#include "netcom_hid.h"
#include "netcom_session.h"
#include "netcom_usb_ids.h"
#include "sim_hid.h"

namespace {

// The Rozir's descriptor without its output report.
const Bytes kInputOnlyDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08,
                                    0x85, 0x01, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0xC0};

// Reads what arrives on `fd` until `want` bytes are there or `ms` pass.
Bytes read_for(int fd, size_t want, int ms) {
  Bytes got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < want) {
    int left =
        (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    uint8_t buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

Bytes input_report(uint8_t flags, uint8_t fill) {
  Bytes r(65, fill);
  r[0] = 1;
  r[1] = flags;
  return r;
}

class HidBackend : public ::testing::Test {
 protected:
  struct Device {
    std::string hidPath, rawPath;
    int master = -1;
    int slave = -1;  // keeps the terminal settings: a pty reopened after its last close is cooked again
  };

  void SetUp() override {
    const char *preload = getenv("LD_PRELOAD");
    ASSERT_TRUE(preload && strstr(preload, "libumockdev-preload")) << "run under umockdev-wrapper";
    signal(SIGPIPE, SIG_IGN);
    bed_ = umockdev_testbed_new();
    vendors_ = netcom_usb_vendor_ids;
    products_ = netcom_usb_product_ids;
    settle_ = netcom_hid_timing.settle_ms;
    netcom_hid_timing.settle_ms = 20;
    memset(&hid_, 0, sizeof hid_);
  }

  void TearDown() override {
    netcom_hid_close(&hid_);
    for (Device &d : devices_) closeDevice(d);
    if (bed_) g_object_unref(bed_);
    netcom_usb_set_id_tables(vendors_, products_);
    netcom_hid_timing.settle_ms = settle_;
  }

  // Adds a HID device with its hidraw node; returns its index.
  int plug(uint16_t vendor, uint16_t product, const Bytes &descriptor) {
    int n = (int)devices_.size();
    char hidName[64], text[1024];
    snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", vendor, product, n + 1);
    Device d;
    d.hidPath = std::string("/sys/devices/usb1/1-") + std::to_string(n + 1) + "/" + hidName;
    d.rawPath = d.hidPath + "/hidraw/hidraw" + std::to_string(n);
    snprintf(text, sizeof text,
             "P: %s\nE: SUBSYSTEM=hid\nE: HID_ID=0003:%08X:%08X\n\n"
             "P: %s\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw%d\n",
             d.hidPath.c_str() + 4, vendor, product, d.rawPath.c_str() + 4, n);
    GError *error = nullptr;
    EXPECT_TRUE(umockdev_testbed_add_from_string(bed_, text, &error)) << (error ? error->message : "");
    if (!descriptor.empty())
      umockdev_testbed_set_attribute_binary(bed_, d.hidPath.c_str(), "report_descriptor",
                                            const_cast<uint8_t *>(descriptor.data()), descriptor.size());
    umockdev_testbed_set_attribute_link(bed_, d.rawPath.c_str(), "device",
                                        (std::string("../../../") + hidName).c_str());

    // The node is a raw pseudo-terminal whose controlling side plays the device.
    d.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(d.master, 0);
    EXPECT_EQ(grantpt(d.master), 0);
    EXPECT_EQ(unlockpt(d.master), 0);
    std::string pts = ptsname(d.master);
    d.slave = open(pts.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(d.slave, 0);
    struct termios t;
    tcgetattr(d.slave, &t);
    cfmakeraw(&t);
    tcsetattr(d.slave, TCSANOW, &t);
    gchar *root = umockdev_testbed_get_root_dir(bed_);
    std::string dev = std::string(root) + "/dev";
    g_free(root);
    mkdir(dev.c_str(), 0755);
    unlink((dev + "/hidraw" + std::to_string(n)).c_str());
    EXPECT_EQ(symlink(pts.c_str(), (dev + "/hidraw" + std::to_string(n)).c_str()), 0);
    devices_.push_back(d);
    return n;
  }

  void unplug(int index) {
    Device &d = devices_[index];
    umockdev_testbed_remove_device(bed_, d.rawPath.c_str());
    umockdev_testbed_remove_device(bed_, d.hidPath.c_str());
    close(d.master);
    d.master = -1;
  }
  void closeDevice(Device &d) {
    if (d.master >= 0) close(d.master);
    if (d.slave >= 0) close(d.slave);
    d.master = d.slave = -1;
  }

  int master(int index) { return devices_[index].master; }
  // A new, empty test bed for each case of a table.
  void freshBed() {
    for (Device &d : devices_) closeDevice(d);
    devices_.clear();
    g_object_unref(bed_);
    bed_ = umockdev_testbed_new();
  }
  void restoreTables() { netcom_usb_set_id_tables(vendors_, products_); }

  UMockdevTestbed *bed_ = nullptr;
  std::vector<Device> devices_;
  netcom_hid_t hid_;

 private:
  const uint16_t *vendors_ = nullptr;
  const uint16_t *products_ = nullptr;
  int settle_ = 0;
};

TEST_F(HidBackend, OpensOnlyWhenExactlyOneListedDeviceIsThere) {
  struct Case {
    const char *name;
    std::vector<std::pair<uint16_t, uint16_t>> devices;
    bool installerOnly;
    int result;
  };
  const Case cases[] = {
      {"nothing plugged in", {}, false, -1},
      {"another maker's device", {{0x1234, 0x0002}}, false, -1},
      {"the Rozir", {{0x7E51, 0x0002}}, true, 0},
      {"any product of the default tables", {{0x6C3B, 0x0059}}, false, 0},
      {"a product the installer does not take", {{0x7E51, 0x0001}}, true, -1},
      {"the Rozir beside another device", {{0x1234, 0x0002}, {0x7E51, 0x0002}}, true, 0},
      {"two Rozirs", {{0x7E51, 0x0002}, {0x7E51, 0x0002}}, true, -1},
      {"two products of the default tables", {{0x7E51, 0x0002}, {0x7E51, 0x0011}}, false, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    freshBed();
    for (auto &ids : c.devices) plug(ids.first, ids.second, rozir_sim::SimHidBus::reportDescriptor());
    if (c.installerOnly)
      netcom_usb_select_installer_ids();
    else
      restoreTables();
    EXPECT_EQ(netcom_hid_open(&hid_), c.result);
    EXPECT_EQ(netcom_hid_is_attached(&hid_), c.result == 0 ? 1 : 0);
    netcom_hid_close(&hid_);
    EXPECT_EQ(netcom_hid_is_attached(&hid_), 0);
  }
}

TEST_F(HidBackend, RefusesDevicesItCannotUse) {
  struct Case {
    const char *name;
    Bytes descriptor;
  };
  const Case cases[] = {
      {"no output report", kInputOnlyDescriptor},
      {"no report descriptor", {}},
      {"broken report descriptor", {0x06, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    freshBed();
    plug(0x7E51, 0x0002, c.descriptor);
    EXPECT_EQ(netcom_hid_open(&hid_), -1);
    EXPECT_EQ(netcom_hid_is_attached(&hid_), 0);
  }
}

TEST_F(HidBackend, ExchangesMessagesAsReports) {
  int dev = plug(0x7E51, 0x0002, rozir_sim::SimHidBus::reportDescriptor());
  ASSERT_EQ(netcom_hid_open(&hid_), 0);

  // Out: a 150-byte frame becomes three output reports.
  Bytes frame(150);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = (uint8_t)(i + 1);
  ASSERT_EQ(write(hid_.lib_to_dev_wr, frame.data(), frame.size()), 150);
  Bytes out = read_for(master(dev), 3 * 65, 2000);
  ASSERT_EQ(out.size(), 3u * 65);
  const uint8_t flags[] = {0x02, 0x03, 0x01};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i * 65], 2) << "report " << i;
    EXPECT_EQ(out[i * 65 + 1], flags[i]) << "report " << i;
  }
  EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 65), Bytes(frame.begin(), frame.begin() + 63));
  EXPECT_EQ(Bytes(out.begin() + 67, out.begin() + 130), Bytes(frame.begin() + 63, frame.begin() + 126));
  EXPECT_EQ(Bytes(out.begin() + 132, out.begin() + 156), Bytes(frame.begin() + 126, frame.end()));
  EXPECT_EQ(Bytes(out.begin() + 156, out.end()), Bytes(39, 0));

  // In: three input reports become one message, and a single report one more.
  Bytes in;
  for (auto r :
       {input_report(0x02, 0xA1), input_report(0x03, 0xA2), input_report(0x01, 0xA3), input_report(0x00, 0xB1)})
    in.insert(in.end(), r.begin(), r.end());
  ASSERT_EQ(write(master(dev), in.data(), in.size()), (ssize_t)in.size());
  Bytes msg = read_for(hid_.dev_to_lib_rd, 4 * 63, 2000);
  ASSERT_EQ(msg.size(), 4u * 63);
  EXPECT_EQ(Bytes(msg.begin(), msg.begin() + 63), Bytes(63, 0xA1));
  EXPECT_EQ(Bytes(msg.begin() + 126, msg.begin() + 189), Bytes(63, 0xA3));
  EXPECT_EQ(Bytes(msg.begin() + 189, msg.end()), Bytes(63, 0xB1));
  EXPECT_EQ(netcom_hid_is_attached(&hid_), 1);
}

TEST_F(HidBackend, LeavesADeviceThatAnotherProcessHolds) {
  plug(0x7E51, 0x0002, rozir_sim::SimHidBus::reportDescriptor());
  int fd = open("/dev/hidraw0", O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls here: the child holds the lock until told to let go.
    close(release[1]);
    char c = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  close(fd);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  EXPECT_EQ(netcom_hid_open(&hid_), -1);

  close(release[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(netcom_hid_open(&hid_), 0);
  // While this process holds it, nobody else gets it.
  int other = open("/dev/hidraw0", O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  for (int f : {ready[0], ready[1], release[0]}) close(f);
}

TEST_F(HidBackend, RemovalEndsAWaitingRead) {
  int dev = plug(0x7E51, 0x0002, rozir_sim::SimHidBus::reportDescriptor());
  ASSERT_EQ(netcom_hid_open(&hid_), 0);
  ssize_t got = -2;
  std::thread waiter([&] {
    uint8_t b[64];
    got = read(hid_.dev_to_lib_rd, b, sizeof b);  // blocks like a command waiting for its reply
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  unplug(dev);
  waiter.join();
  EXPECT_EQ(got, 0);
  EXPECT_EQ(netcom_hid_is_attached(&hid_), 0);
  netcom_hid_close(&hid_);
  EXPECT_EQ(hid_.dev_to_lib_wr, -1);
}

TEST_F(HidBackend, OpenFailsWhenTheDeviceVanishesWhileSettling) {
  int dev = plug(0x7E51, 0x0002, rozir_sim::SimHidBus::reportDescriptor());
  netcom_hid_timing.settle_ms = 5000;
  auto start = std::chrono::steady_clock::now();
  std::thread remover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    unplug(dev);
  });
  EXPECT_EQ(netcom_hid_open(&hid_), -1);
  remover.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(netcom_hid_is_attached(&hid_), 0);
}

// Threads of the transport now in this process, found by the names it gives them.
int transport_threads() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char name[32] = {};
      std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
      if (FILE *f = fopen(path.c_str(), "re")) {
        if (fgets(name, sizeof name, f) && strncmp(name, "netcom-hid-", 11) == 0) ++n;
        fclose(f);
      }
    }
    closedir(d);
  }
  return n;
}

bool wait_for_transport_threads(int n) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (transport_threads() != n)
    if (std::chrono::steady_clock::now() > end)
      return false;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return true;
}

void *open_transport(void *session) {
  netcom_session_open_transport((netcom_session_t *)session);
  return nullptr;
}

// The device control's last resort kills its thread while that thread waits in
// the open's settle time, before the session has marked the transport open.
// The transport's threads already run; destroy must end them and let go of the
// device before it frees the session they work on.
TEST_F(HidBackend, DestroyEndsTheThreadsOfAnOpenThatWasKilled) {
  plug(0x7E51, 0x0002, rozir_sim::SimHidBus::reportDescriptor());
  netcom_hid_timing.settle_ms = 60000;
  netcom_session_t *s = netcom_session_create();
  ASSERT_NE(s, nullptr);
  pthread_t opener;
  ASSERT_EQ(pthread_create(&opener, nullptr, open_transport, s), 0);
  // Killed once the reader and the writer run.
  ASSERT_TRUE(wait_for_transport_threads(2));
  pthread_cancel(opener);
  pthread_join(opener, nullptr);
  ASSERT_EQ(s->transport_open, 0);

  // Left running, the threads would go on with the freed session once the
  // device end closes at the end of the test (the sanitizer build sees that).
  netcom_session_destroy(s);
  EXPECT_TRUE(wait_for_transport_threads(0)) << transport_threads() << " still running";
  int fd = open("/dev/hidraw0", O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the device is still held";
  close(fd);
}

// A device that floods the host while nobody reads, and takes nothing the host
// writes: both threads end up waiting, and the close must still end them.
TEST_F(HidBackend, CloseStopsThreadsStuckOnFullChannels) {
  int dev = plug(0x7E51, 0x0002, rozir_sim::SimHidBus::reportDescriptor());
  ASSERT_EQ(netcom_hid_open(&hid_), 0);
  fcntl(master(dev), F_SETFL, O_NONBLOCK);
  Bytes r = input_report(0x00, 0x5A);
  for (int i = 0; i < 4000; ++i)
    if (write(master(dev), r.data(), r.size()) < 0) break;
  fcntl(hid_.lib_to_dev_wr, F_SETFL, O_NONBLOCK);
  Bytes frame(1000, 0x33);
  for (int i = 0; i < 400; ++i)
    if (write(hid_.lib_to_dev_wr, frame.data(), frame.size()) < 0) break;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  netcom_hid_close(&hid_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(hid_.lib_to_dev_wr, -1);
  EXPECT_EQ(hid_.dev_to_lib_rd, -1);
}

// The whole stack on a plugged-in Rozir: the session finds it through the id
// tables, and commands reach the simulated device through reports.
TEST_F(HidBackend, SessionRunsCommandsAndSeesRemovalWhileOneWaits) {
  int dev = plug(0x7E51, 0x0002, rozir_sim::SimHidBus::reportDescriptor());
  netcom_usb_select_installer_ids();
  rozir_sim::SimRozir sim;
  rozir_sim::SimHidBus bus;
  bus.start(sim, dup(master(dev)), false);

  netcom_session_t *s = netcom_session_create();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(netcom_session_open_transport(s), 0);
  ASSERT_EQ(netcom_session_identify(s, 2000), NETCOM_SESSION_OK);
  EXPECT_EQ(s->link->msg_full, netcom_hid_full_message(&s->hid.reports)) << "the link takes the messages apart";
  EXPECT_GT(s->link->msg_full, 0);
  ASSERT_EQ(netcom_session_open_data(s, 5000), NETCOM_SESSION_OK);
  EXPECT_EQ(netcom_cmd_ping(s), NETCOM_OK);
  EXPECT_GT(bus.reportsFromHost.load(), 0u);
  EXPECT_GT(bus.reportsToHost.load(), 0u);
  EXPECT_EQ(bus.malformedReports.load(), 0u);

  // The next ping stays unanswered; pulling the device ends the wait.
  sim.on(NETCOM_REC_PING, [](rozir_sim::SimRozir &, const rozir_sim::Record &) {});
  size_t before = sim.requests().size();
  int result = 99;
  std::thread command([&] { result = netcom_cmd_ping(s); });
  ASSERT_TRUE(sim.waitRequests(before + 1, 3000));
  bus.unplug();
  unplug(dev);
  command.join();
  EXPECT_NE(result, NETCOM_OK);
  EXPECT_EQ(netcom_session_is_attached(s), 0);
  netcom_session_destroy(s);
}

}  // namespace
