// Session, pump, link, report cutting and reassembly and the simulated device
// together, over a socket pair that stands in for the hidraw node.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "netcom_cmd.h"
#include "netcom_hid.h"
#include "netcom_session.h"
#include "sim_hid.h"

namespace {

using rozir_sim::Bytes;

class HidStack : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    settle_ = netcom_hid_timing.settle_ms;
    netcom_hid_timing.settle_ms = 0;
    sim_.on(NETCOM_REC_FW_UPDATE_START, [](rozir_sim::SimRozir &d, const rozir_sim::Record &) { ok(d); });
    sim_.on(NETCOM_REC_FW_CHUNK, [](rozir_sim::SimRozir &d, const rozir_sim::Record &) { ok(d); });
    int node = bus_.startOnSocketPair(sim_, GetParam());
    ASSERT_GE(node, 0);
    const Bytes &desc = rozir_sim::SimHidBus::reportDescriptor();
    ASSERT_EQ(netcom_hid_open_node(&hid_, node, desc.data(), desc.size()), 0);
    s_ = netcom_session_create();
    ASSERT_EQ(netcom_session_attach_hid(s_, &hid_), 0);
    ASSERT_EQ(netcom_session_identify(s_, 2000), NETCOM_SESSION_OK);
    ASSERT_EQ(netcom_session_open_data(s_, 5000), NETCOM_SESSION_OK);
  }
  void TearDown() override {
    if (s_) netcom_session_destroy(s_);
    // The device side reads the report format with code of its own.
    EXPECT_EQ(bus_.malformedReports.load(), 0u);
    netcom_hid_close(&hid_);
    bus_.stop();
    netcom_hid_timing.settle_ms = settle_;
  }
  static void ok(rozir_sim::SimRozir &d) {
    uint8_t rec[8];
    int n = netcom_rec_build_fw_status(rec, sizeof rec, 0);
    d.sendRecord(rec, n);
  }

  rozir_sim::SimRozir sim_;
  rozir_sim::SimHidBus bus_;
  netcom_hid_t hid_{};
  netcom_session_t *s_ = nullptr;
  int settle_ = 0;
};

TEST_P(HidStack, FirmwareChunksArriveWhole) {
  // Chunk sizes around the report and link boundaries.
  const uint16_t sizes[] = {1, 62, 63, 64, 500, 1007, 1008};
  ASSERT_EQ(netcom_cmd_fw_update_start(s_, 4096), NETCOM_OK);
  std::vector<Bytes> sent;
  for (uint16_t n : sizes) {
    Bytes chunk(n);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = (uint8_t)(i * 13 + n);
    ASSERT_EQ(netcom_cmd_fw_send_chunk(s_, chunk.data(), n), NETCOM_OK) << "chunk of " << n;
    sent.push_back(chunk);
  }
  std::vector<rozir_sim::Record> got;
  for (const auto &r : sim_.requests())
    if (r.type == NETCOM_REC_FW_CHUNK) got.push_back(r);
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i].payload, sent[i]) << "chunk " << i;
}

// On the paced bus a 1008-byte chunk takes 17 reports down (the host's
// acknowledgement of the previous answer may share them), one a millisecond: the
// 340 reports of 20 chunks cannot span less than 339 ms from the first to the last.
TEST_P(HidStack, PacedBusKeepsToOneReportPerMillisecond) {
  ASSERT_EQ(netcom_cmd_fw_update_start(s_, 20 * 1008), NETCOM_OK);
  Bytes chunk(1008, 0x5C);
  uint64_t reportsBefore = bus_.reportsFromHost.load();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(netcom_cmd_fw_send_chunk(s_, chunk.data(), 1008), NETCOM_OK);
  auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(bus_.reportsFromHost.load() - reportsBefore, 20u * 17);
  if (GetParam()) {
    EXPECT_GE(elapsed, std::chrono::milliseconds(20 * 17 - 1));
  }
}

// What the device sends at once leaves as one message: its acknowledgement of a
// request and the reply share one input report.
TEST_P(HidStack, AcknowledgementAndReplyShareAReport) {
  ASSERT_EQ(netcom_cmd_fw_update_start(s_, 10 * 64), NETCOM_OK);
  Bytes chunk(64, 0x3A);
  uint64_t reportsBefore = bus_.reportsToHost.load();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(netcom_cmd_fw_send_chunk(s_, chunk.data(), 64), NETCOM_OK);
  EXPECT_EQ(bus_.reportsToHost.load() - reportsBefore, 10u);
}

INSTANTIATE_TEST_SUITE_P(Bus, HidStack, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Paced" : "Unpaced"; });

}  // namespace
