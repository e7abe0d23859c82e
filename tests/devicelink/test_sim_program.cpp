// The simulated Rozir as a program of its own, driven through pipes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BuildPath.h"
#include "netcom_session.h"

namespace {

// Starts the simulator program found beside the test binary as a child process, with its stdin and
// stdout on two pipes. The parent keeps the write end of `in` as toDevice and the read end of
// `out` as fromDevice, so the session talks to the child the way it would talk to a serial link.
struct SimProcess {
  pid_t pid = -1;
  int toDevice = -1, fromDevice = -1;
  explicit SimProcess(std::vector<const char *> args) {
    int in[2], out[2];
    EXPECT_EQ(0, pipe(in));
    EXPECT_EQ(0, pipe(out));
    const std::string program = besideProgram(ROZIR_SIM_PROGRAM);
    // `program` must outlive execv because argv[0] points into it. The nullptr pushed next ends
    // argv as execv requires.
    args.insert(args.begin(), program.c_str());
    args.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      // The child closes all four original ends after dup2, so stdin and stdout are its only links
      // to the test. _exit(127) ends a failed exec without running the test's atexit handlers in
      // the copy.
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execv(program.c_str(), const_cast<char *const *>(args.data()));
      _exit(127);
    }
    // The parent closes the child's ends; otherwise it would hold its own pipe open and never see
    // the simulator's end of output.
    close(in[0]);
    close(out[1]);
    toDevice = in[1];
    fromDevice = out[0];
  }
  // Both pipe ends are closed before waitpid, which blocks until the simulator has ended.
  ~SimProcess() {
    close(toDevice);
    close(fromDevice);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

// Builds one record in s->rec: a 4-byte header, then the payload from offset 4. It returns -1 on a
// short write, else the length read back. A PING with no payload writes 4 bytes and expects a
// 4-byte answer.
long transact(netcom_session_t *s, uint16_t type, std::vector<uint8_t> payload = {}) {
  netcom_rec_put_header(s->rec, type, (uint16_t)payload.size());
  if (!payload.empty()) memcpy(s->rec + 4, payload.data(), payload.size());
  if (netcom_session_write(s, 4 + payload.size()) != (long)(4 + payload.size())) return -1;
  return netcom_session_read(s, NETCOM_REC_BUFFER_SIZE);
}

}  // namespace

TEST(SimProgram, AnswersOverPipes) {
  signal(SIGPIPE, SIG_IGN);
  for (bool wholeDevice : {false, true}) {
    SCOPED_TRACE(wholeDevice ? "--device" : "link only");
    std::vector<const char *> args = {"--mac", "70:ee:50:12:34:56", "--fw", "41"};
    if (wholeDevice) args.push_back("--device");
    SimProcess p(args);
    netcom_session_t *s = netcom_session_create();
    ASSERT_EQ(0, netcom_session_attach_fds(s, p.fromDevice, p.toDevice));
    ASSERT_EQ(0, netcom_session_identify(s, 2000));
    ASSERT_EQ(0, netcom_session_open_data(s, 5000));
    EXPECT_EQ(4, transact(s, NETCOM_REC_PING));
    // The record type is the first two bytes, little-endian.
    EXPECT_EQ(NETCOM_REC_PONG, s->rec[0] | s->rec[1] << 8);
    // The answer payload is 26 bytes: the 17-character MAC text passed on the command line, then
    // the firmware number 41 at payload offset 17.
    EXPECT_EQ(4 + 26, transact(s, NETCOM_REC_HELLO, std::vector<uint8_t>(20, 0)));
    EXPECT_EQ(0, memcmp(s->rec + 4, "70:ee:50:12:34:56", 17));
    EXPECT_EQ(41, s->rec[4 + 17]);
    if (wholeDevice) {
      // Only with --device does an item read return more than a bare header.
      EXPECT_GT(transact(s, NETCOM_REC_ITEM_READ, {0, 1}), 4) << "the device's items are there";
    }
    netcom_session_destroy(s);
  }
}
