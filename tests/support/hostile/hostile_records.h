// Records for the hostile device to send, and what it was asked, shared by the
// tests that script it. The device's own framing stays in hostile_device.cpp;
// these build the records of the link's structs with the host's record codec
// (devicelink/netcom_records.h), so that a layout is written down once: these
// tests judge the link and the device control, not the layouts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "hostile_device.h"

namespace hostile {

// The record type of a request or reply (its first two bytes, little-endian);
// 0 for a record too short to have one.
uint16_t typeOf(const Bytes &rec);
// How many requests of `type` the device has taken so far.
size_t requestsOf(const Device &dev, uint16_t type);

// The `n` bytes a netcom_rec_build_* call wrote into `rec`; none when it failed.
Bytes recordOf(const uint8_t *rec, int n);
// A Wi-Fi status record: the answer of most Wi-Fi commands, and a scan's close.
Bytes wifiStatusRecord(int32_t status);
// One access point of a scan: `ssid`, security byte 3 (one the wizard lists as
// unsupported; the device control passes it on as it is), nothing else set.
Bytes accessPointRecord(const char *ssid);
// The answer of a ping.
Bytes pongRecord();
// An item's entry holding `data` (none: the empty entry that ends a list).
Bytes itemDataRecord(const std::string &data);

// The identity of the tests' device: its MAC text, and the answer to a hello
// (firmware 70, product 241, the full form) or to the read of an item of the
// identity read (the MAC, the device secret "secret", the server address
// "127.0.0.1:1"; the empty entry for any other item, so no modules); none for any
// other request.
constexpr const char *kIdentityMac = "00:04:a3:0b:00:01";
Bytes identityReply(const Bytes &request);

// The pace of a device that keeps to a schedule of its own: each wait() returns
// `every` after the one before (the first, `every` after it was called), however
// long the caller took in between, so that the device's replies keep to their
// total time whatever the link's own time for each exchange. For one thread.
class Schedule {
 public:
  explicit Schedule(std::chrono::microseconds every) : every_(every) {}
  void wait();

 private:
  std::chrono::microseconds every_;
  std::chrono::steady_clock::time_point next_{};
};

}  // namespace hostile
