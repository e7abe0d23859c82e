// Arbitrary bytes from the device, cut into reads of arbitrary sizes and paused
// at arbitrary points, through the frame receiver, checked against a plain model
// of what it must take.
//
// Input: steps, each a control byte c and then the bytes of one read,
// 1 + (c & 0x7F) * 8 of them (fewer at the end of the input). With bit 7 of c
// set, the read comes after a pause long enough to give up a frame in reception.
//
// Checked: the frames accepted, in order, are those of the model: a frame is
// taken by its length, and when it is none (its checksum fails or its payload
// is shorter than 2 bytes) it is dropped up to and including its checksum, and
// when its rest stopped coming before a pause, all of it that came is dropped;
// the bytes of a frame, accepted or dropped, are never parsed again.
#include <cstring>
#include <vector>

#include "Bytes.h"
#include "netcom_link.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

// The receiver as plainly as it can be written: every frame judged from its
// sync byte over all bytes so far.
struct Model {
  // Every byte so far, without the control bytes. Plain arrays and pointers: the
  // fuzz build is unoptimised, and this runs over every byte.
  static constexpr size_t kMax = 1 << 20;
  uint8_t bytes[kMax];
  size_t count = 0;
  size_t pos = 0;
  std::vector<Bytes> frames;

  void add(const uint8_t *p, size_t n) {
    memcpy(bytes + count, p, n);
    count += n;
  }
  void parse(bool paused) {
    const uint8_t *b = bytes;
    const size_t size = count;
    for (;;) {
      while (pos < size && b[pos] != NETCOM_LINK_SYNC) pos++;
      if (pos >= size) return;
      const size_t have = size - pos;
      size_t head = 0, length = 0;
      if (have >= 2 && b[pos + 1] != 0) {
        head = 2;
        length = b[pos + 1];
      } else if (have >= 4 && b[pos + 1] == 0) {
        head = 4;
        length = (size_t)b[pos + 2] << 8 | b[pos + 3];
      }
      const size_t end = pos + head + length + 1;
      if (head == 0 || end > size) {
        if (paused) pos = size;  // given up; else it waits for the rest
        return;
      }
      uint8_t sum = 0;
      for (const uint8_t *k = b + pos + 1; k < b + end; ++k) sum = (uint8_t)(sum + *k);
      if (sum == 0 && length >= 2) frames.emplace_back(b + pos + head, b + pos + head + length);
      pos = end;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The bytes are put where a read would put them; the receiver never reads
  // itself here (its descriptor is none), since it is asked only while it has
  // something to judge.
  static netcom_link_t *link = netcom_link_create(NETCOM_ROLE_HOST, -1, -1);
  link->rx_state = 0;
  link->raw_count = link->raw_pos = 0;
  netcom_link_set_timeout(link, 0);

  if (size > Model::kMax) return 0;
  static Model model;
  model.count = model.pos = 0;
  model.frames.clear();
  std::vector<Bytes> got;
  auto drain = [&] {
    while (netcom_link_rx_pending(link) || netcom_link_rx_stale(link)) {
      const int r = netcom_link_receive_frame(link);
      require(r >= 0);
      if (r == 1) {
        require(link->payload_length >= 2 && link->payload_length <= NETCOM_LINK_MAX_PAYLOAD);
        got.emplace_back(link->payload, link->payload + link->payload_length);
      }
      require(link->raw_pos >= 0 && link->raw_pos <= link->raw_count && link->raw_count <= NETCOM_LINK_RX_SIZE);
    }
  };
  // The frame in reception has had no byte for as long as it may.
  auto pause = [&] {
    link->rx_last_byte_ms = netcom_time_ms(nullptr) - NETCOM_LINK_STALE_FRAME_MS;
    drain();
    model.parse(true);
  };
  size_t off = 0;
  while (off < size) {
    const uint8_t c = data[off++];
    size_t n = 1 + (size_t)(c & 0x7F) * 8;
    if (n > size - off) n = size - off;
    if (n == 0) break;
    if (c & 0x80) pause();
    model.add(data + off, n);
    while (n > 0) {
      const int room = netcom_link_rx_room(link);
      require(room > 0);
      const size_t take = n < (size_t)room ? n : (size_t)room;
      memcpy(link->raw + link->raw_count, data + off, take);
      netcom_link_rx_add(link, (int)take);
      // However slowly the run goes, no frame goes stale but at a pause.
      link->rx_last_byte_ms += 3600 * 1000;
      off += take;
      n -= take;
      drain();
    }
    model.parse(false);
  }
  // What is left in reception waits for bytes that will not come.
  pause();
  require(got == model.frames);
  return 0;
}
