// Arbitrary bytes from the device, cut into reads of arbitrary sizes and paused
// at arbitrary points, through the frame receiver, checked against plain models
// of what it must take: once over a byte stream, and once with each read a
// message of the HID transport.
//
// Input: steps, each a control byte c and then the bytes of one read,
// 1 + (c & 0x7F) * 8 of them (fewer at the end of the input). With bit 7 of c
// set, the read comes after a pause long enough to give up a frame in reception.
// As messages, bit 6 of c makes the message full: zeros follow its bytes up to
// the length of a full message.
//
// Checked over the stream: the frames accepted, in order, are those of the
// model: a frame is taken by its length, and when it is none (its checksum fails
// or its payload is shorter than 2 bytes) it is dropped up to and including its
// checksum, and when its rest stopped coming before a pause, all of it that came
// is dropped; the bytes of a frame, accepted or dropped, are never parsed again.
// As messages, the rule of docs/link-frames.md.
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

// The receiver over messages as plainly as it can be written: each message
// judged from its start, a frame carried over only into full messages.
struct MessageModel {
  static constexpr size_t kFull = 4034;        // the fewest bytes of a full message
  static constexpr size_t kFullLength = 4095;  // what the harness sends as one
  Bytes frame;                                 // a frame in reception from its sync byte
  bool skip = false;
  std::vector<Bytes> frames;

  // The frame's whole length from its header, or 0 while the header has not all come.
  static size_t total(const uint8_t *f, size_t have) {
    if (have >= 2 && f[1] != 0) return 2 + f[1] + 1u;
    if (have >= 4 && f[1] == 0) return 4 + ((size_t)f[2] << 8 | f[3]) + 1u;
    return 0;
  }
  // Whether the whole frame f of `n` bytes is accepted.
  static bool good(const uint8_t *f, size_t n) {
    const size_t head = f[1] != 0 ? 2 : 4;
    uint8_t sum = 0;
    for (size_t k = 1; k < n; ++k) sum = (uint8_t)(sum + f[k]);
    return sum == 0 && n - head - 1 >= 2;
  }
  void pause() {
    if (!frame.empty()) skip = true;  // it was carried over a full message
    frame.clear();
  }
  void message(const uint8_t *m, size_t n) {
    const bool full = n >= kFull;
    if (skip) {
      skip = full;
      return;
    }
    size_t pos = 0;
    if (!frame.empty()) {
      const size_t before = frame.size();
      frame.insert(frame.end(), m, m + n);
      const size_t t = total(frame.data(), frame.size());
      if (t == 0 || t > frame.size()) {
        if (full && (t == 0 || t >= kFull)) return;
        frame.clear();
        skip = full;
        return;
      }
      const bool ok = t >= kFull && good(frame.data(), t);
      if (ok) frames.emplace_back(frame.begin() + (frame[1] != 0 ? 2 : 4), frame.begin() + (long)t - 1);
      frame.clear();
      if (!ok) {
        skip = full;
        return;
      }
      pos = t - before;
    }
    for (;;) {
      while (pos < n && m[pos] == 0) pos++;
      if (pos == n) return;
      if (m[pos] != NETCOM_LINK_SYNC) {
        skip = full;
        return;
      }
      const size_t t = total(m + pos, n - pos);
      if (t == 0 || pos + t > n) {
        if (full && (t == 0 || t >= kFull)) {
          frame.assign(m + pos, m + n);
        } else {
          skip = full;
        }
        return;
      }
      if (!good(m + pos, t)) {
        skip = full;
        return;
      }
      frames.emplace_back(m + pos + (m[pos + 1] != 0 ? 2 : 4), m + pos + t - 1);
      pos += t;
    }
  }
};

}  // namespace

namespace {

// Takes every frame the receiver has to give; `got` gets the accepted ones.
void drain(netcom_link_t *link, std::vector<Bytes> *got) {
  while (netcom_link_rx_pending(link) || netcom_link_rx_stale(link)) {
    const int r = netcom_link_receive_frame(link);
    require(r >= 0);
    if (r == 1) {
      require(link->payload_length >= 2 && link->payload_length <= NETCOM_LINK_MAX_PAYLOAD);
      got->emplace_back(link->payload, link->payload + link->payload_length);
    }
    require(link->raw_pos >= 0 && link->raw_pos <= link->raw_count && link->raw_count <= NETCOM_LINK_RX_SIZE);
  }
}

// The frame in reception has had no byte for as long as it may.
void go_stale(netcom_link_t *link, std::vector<Bytes> *got) {
  link->rx_last_byte_ms = netcom_time_ms(nullptr) - NETCOM_LINK_STALE_FRAME_MS;
  drain(link, got);
}

// Puts n bytes where a read would put them, in reads as large as the room.
void add(netcom_link_t *link, const uint8_t *p, size_t n, std::vector<Bytes> *got) {
  while (n > 0) {
    const int room = netcom_link_rx_room(link);
    require(room > 0);
    const size_t take = n < (size_t)room ? n : (size_t)room;
    require(link->msg_full == 0 || take == n);  // a message is read whole
    memcpy(link->raw + link->raw_count, p, take);
    netcom_link_rx_add(link, (int)take);
    // However slowly the run goes, no frame goes stale but at a pause.
    link->rx_last_byte_ms += 3600 * 1000;
    p += take;
    n -= take;
    drain(link, got);
  }
}

netcom_link_t *fresh_link(int messageFull) {
  // The bytes are put where a read would put them; the receiver never reads
  // itself here (its descriptor is none), since it is asked only while it has
  // something to judge.
  static netcom_link_t *links[2] = {netcom_link_create(NETCOM_ROLE_HOST, -1, -1),
                                    netcom_link_create(NETCOM_ROLE_HOST, -1, -1)};
  netcom_link_t *link = links[messageFull > 0];
  link->rx_state = 0;
  link->raw_count = link->raw_pos = 0;
  netcom_link_set_messages(link, messageFull);
  netcom_link_set_timeout(link, 0);
  return link;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > Model::kMax) return 0;
  static Model model;
  model.count = model.pos = 0;
  model.frames.clear();
  static MessageModel messages;
  messages = MessageModel();
  netcom_link_t *stream = fresh_link(0);
  netcom_link_t *hid = fresh_link((int)MessageModel::kFull);
  std::vector<Bytes> got, gotMessages;
  Bytes message;
  size_t off = 0;
  while (off < size) {
    const uint8_t c = data[off++];
    size_t n = 1 + (size_t)(c & 0x7F) * 8;
    if (n > size - off) n = size - off;
    if (n == 0) break;
    if (c & 0x80) {
      go_stale(stream, &got);
      model.parse(true);
      go_stale(hid, &gotMessages);
      messages.pause();
    }
    model.add(data + off, n);
    add(stream, data + off, n, &got);
    model.parse(false);
    message.assign(data + off, data + off + n);
    if (c & 0x40) message.resize(MessageModel::kFullLength, 0);
    add(hid, message.data(), message.size(), &gotMessages);
    messages.message(message.data(), message.size());
    off += n;
  }
  // What is left in reception waits for bytes that will not come.
  go_stale(stream, &got);
  model.parse(true);
  require(got == model.frames);
  go_stale(hid, &gotMessages);
  messages.pause();
  require(gotMessages == messages.frames);
  return 0;
}
