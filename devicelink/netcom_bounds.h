// How long the host waits for the device, every wait in one place, each with where
// its figure comes from. A bound is a claim about the real device: it is taken from
// what the device must do before it answers (read its memory, write or erase its
// flash, start a radio, scan the air, hold a lease), never from how fast a simulator
// answers, and an honest device that answers just inside it must still be served.
// Past a bound, the command fails as it would on a lost link. The wait for one
// reply is named NETCOM_WAIT_..._MS; the bound of a command of many replies as a
// whole, NETCOM_..._BUDGET_MS.
//
// Layers above the link take their waits from here too (the device control, the
// firmware page, the manufacturing dialog), so that a wait of theirs that covers a
// command is derived from the command's own bound and never ends first.
#pragma once

// ---- Replies to one request (the command layer's table of requests) ----

// Answered from the device's memory: a ping, an item read, the IP settings. The
// device does it in a few milliseconds and the link carries the largest reply in
// some twenty HID reports of a millisecond each; 5 s leaves a device whose radio
// stack holds its processor room many times over, and still tells a dead device
// from a slow one within seconds.
constexpr int NETCOM_WAIT_LOOKUP_MS = 5000;
// A flash write (a sector of the configuration store erased and written again,
// some hundreds of milliseconds at worst), a radio-module operation (an exchange
// over the module's own radio, with its retries) or a radio test step: ten times
// the slowest of them.
constexpr int NETCOM_WAIT_STORE_MS = 10000;
// A radio chip started, stopped or reconfigured: its firmware loaded and its
// calibration run, a few seconds; three times that.
constexpr int NETCOM_WAIT_RADIO_MS = 15000;
// A flash area erased before the answer: the factory reset (the device's settings
// and module tables), a firmware chunk that begins a block the device erases as the
// chunks reach it, or the address it is to fetch its image from. 30 s holds a dozen
// 64 KiB blocks of serial flash at their datasheets' worst of 2 s each (more than
// a settings area and the block a chunk begins) and the margin of a reply from
// memory.
constexpr int NETCOM_WAIT_ERASE_MS = 30000;
// The join (association and the key exchange, each try bounded by the radio
// standard's time-outs of a few seconds, with the device's own retries) and the
// network check (a name lookup, then connections to the Internet and to the
// server, each with the device's own time-out of some ten seconds).
constexpr int NETCOM_WAIT_NETWORK_MS = 60000;
// A request the layer does not know: the longest of the ordinary answers, a flash
// write.
constexpr int NETCOM_WAIT_OTHER_MS = NETCOM_WAIT_STORE_MS;

// ---- The scan's stream ----

// What one sweep of the air costs the radio. With no country known the device may
// listen on every channel of both bands: 2.4 GHz channels 1 to 14, and the 25
// channels of 5 GHz (36 to 64, 100 to 144, 149 to 165). On channels where it may
// not send (radar channels, and every channel while its country is unknown) it
// listens passively: some four beacon intervals of 102.4 ms, and the retuning, half
// a second per channel.
constexpr int NETCOM_SCAN_CHANNELS = 14 + 25;
constexpr int NETCOM_SCAN_DWELL_MS = 500;
constexpr int NETCOM_SCAN_SWEEP_MS = NETCOM_SCAN_CHANNELS * NETCOM_SCAN_DWELL_MS;
// Between two records of the stream. A device may report what it heard only at
// the end of a sweep, and one that hears nothing sends its closing status only
// then: a whole sweep, and the margin of a reply from memory.
constexpr int NETCOM_WAIT_SCAN_MS = NETCOM_SCAN_SWEEP_MS + NETCOM_WAIT_LOOKUP_MS;
// The stream as a whole: a device may sweep twice (to catch an access point whose
// beacon it missed the first time), then send what it heard.
constexpr int NETCOM_SCAN_BUDGET_MS = 2 * NETCOM_SCAN_SWEEP_MS + NETCOM_WAIT_LOOKUP_MS;
static_assert(NETCOM_SCAN_BUDGET_MS >= NETCOM_WAIT_SCAN_MS, "a stream lasts at least one record's wait");

// ---- Commands of many replies, as a whole ----
// Each reply keeps its own bound; a device that answers every one just inside it
// would otherwise hold the command for the sum of them all.

// The index of an entry travels as one byte: a list has at most 255 entries.
constexpr int NETCOM_LIST_ENTRIES_MAX = 255;
// One entry of a list read from the device's store and carried back: the read
// takes about a millisecond and the largest reply some twenty HID reports; ten times
// that, for a device whose radios keep its processor busy meanwhile.
constexpr int NETCOM_ENTRY_WORK_MS = 250;
// What the link adds to each request and its reply, on top of what the device does:
// the request's data transfer and its acknowledgement, the reply's and its own,
// each a report or two of a millisecond on the bus, and the hand-over between the
// command's, the pump's and the transport's threads; ten times that. A budget of
// many replies counts it for every one of them: 511 exchanges of a millisecond too
// many each are half a second past a budget built from the device's work alone.
constexpr int NETCOM_LINK_EXCHANGE_MS = 50;
// A list read: the count (one read per entry and the empty one after them), then
// every entry again, for the longest list. Inside a command that has a budget of
// its own (the identity read) that budget holds instead: it is built with this one
// in it, and its margin for its other replies then serves the list too.
constexpr int netcom_item_list_budget_ms(int entryWorkMs, int exchangeMs) {
  return (2 * NETCOM_LIST_ENTRIES_MAX + 1) * (entryWorkMs + exchangeMs);
}
constexpr int NETCOM_ITEM_LIST_BUDGET_MS = netcom_item_list_budget_ms(NETCOM_ENTRY_WORK_MS, NETCOM_LINK_EXCHANGE_MS);
// The identity read: the hello and two items before the module list, and the server
// address after it, each within its own bound.
constexpr int netcom_identity_budget_ms(int entryWorkMs, int exchangeMs) {
  return netcom_item_list_budget_ms(entryWorkMs, exchangeMs) + 4 * NETCOM_WAIT_LOOKUP_MS;
}
constexpr int NETCOM_IDENTITY_BUDGET_MS = netcom_identity_budget_ms(NETCOM_ENTRY_WORK_MS, NETCOM_LINK_EXCHANGE_MS);
// The deletion of one module: its list walked up to the longest (every entry and
// the one after them), then the delete.
constexpr int netcom_module_delete_budget_ms(int entryWorkMs, int exchangeMs) {
  return (NETCOM_LIST_ENTRIES_MAX + 1) * (entryWorkMs + exchangeMs) + NETCOM_WAIT_STORE_MS;
}
constexpr int NETCOM_MODULE_DELETE_BUDGET_MS =
    netcom_module_delete_budget_ms(NETCOM_ENTRY_WORK_MS, NETCOM_LINK_EXCHANGE_MS);

// ---- DHCP ----

// The time the device control asks the device to get an address within. A DHCP
// client that hears no offer sends its discovery again after 4, 8 and 16 s (the
// protocol's back-off): 30 s holds four tries, so a server that misses three of
// them still answers in time, and the request and acknowledgement after the offer.
constexpr int NETCOM_DHCP_LEASE_MS = 30000;
// The reply to the DHCP request: the lease the device was asked for, then its
// interface set up with the address (or given up), a radio reconfiguration.
constexpr int NETCOM_WAIT_DHCP_MS = NETCOM_DHCP_LEASE_MS + NETCOM_WAIT_RADIO_MS;

// ---- The link ----

// The pump's poll period: how late it notices a transfer to resend, a request to
// send or the end of its session.
constexpr int NETCOM_LINK_POLL_MS = 100;
// An unacknowledged data transfer is sent again after this. The device's link layer
// acknowledges a transfer as it takes it, within a few milliseconds and a report
// or two each way on the bus: half a second is many round trips.
constexpr int NETCOM_LINK_RESEND_MS = 500;
// Resends before the pump takes the device for gone: 8 s of silence after the
// first send, longer than any pause of an honest device's link layer.
constexpr int NETCOM_LINK_MAX_RESENDS = 15;
// The longest a full-speed interrupt endpoint may go between two of its polls (its
// polling interval is 1 to 255 ms): the longest a device's next HID report may wait
// for the bus.
constexpr int NETCOM_HID_LONGEST_POLL_MS = 255;
// A frame whose rest has stopped coming for this long, with nothing more waiting,
// is no frame and is dropped whole: an honest device's longest pause inside a frame
// (a block's erase and a poll of its endpoint, 2.3 s) and room for a late reader.
// Behind HID reports a lying length costs its message; over a byte stream only this
// and the checksum end a false frame, so a lie there may cost the command (and a
// short lie ending right before a whole frame hidden in its data leaves that frame
// to be taken). The reasoning: docs/link-frames.md.
constexpr int NETCOM_LINK_STALE_FRAME_MS = 3000;

// ---- The connection ----

// The device announces itself over and over once its link is up: several
// announcements fall within one identification wait.
constexpr int NETCOM_WAIT_IDENTIFY_MS = 2000;
// The open of the data session, acknowledged from memory like a lookup.
constexpr int NETCOM_WAIT_OPEN_DATA_MS = NETCOM_WAIT_LOOKUP_MS;
// The close of the data session at the end of a connection, acknowledged from
// memory; shorter than a lookup, since a device already gone never answers it and
// the wizard waits for it when it closes.
constexpr int NETCOM_WAIT_SESSION_CLOSE_MS = 2000;
// Between tries to open the USB transport while no Rozir is plugged in, and before
// each identification: the time a freshly enumerated device needs to bring its link
// up.
constexpr int NETCOM_TRANSPORT_RETRY_MS = 900;
// After each failed identification from the third on: a device that keeps failing
// is still starting up, which takes seconds.
constexpr int NETCOM_CONNECT_RETRY_PAUSE_MS = 5000;
// The longest a device may stay attached without identifying or opening its data
// session: a start-up with the device's own image check. Its boot code reads the
// image back from serial flash to check it (the largest, 16 MiB, at 1 MB/s or
// more: at most some 16 s), then its firmware starts its radios (a radio start,
// NETCOM_WAIT_RADIO_MS) and brings its link up, with the host's tries to open the
// transport and identify it around that: 40 s.
constexpr int NETCOM_CONNECT_BUDGET_MS = 40000;
// Between the reboot request and the new session: the device's USB interface goes
// down within it.
constexpr int NETCOM_REBOOT_PAUSE_MS = 5000;

// What a late device is given on the next connection (netcom_debt_t). A device
// that misses a bound once (its radio stack holding its processor, a retry of its
// own) is taken to be late by at most three times it: the settling waits that long
// from the owed request's sending, and at least the whole bound again.
constexpr int NETCOM_LATE_FACTOR = 3;
// Connections in a row that end with the device still owing and having answered
// nothing but pings: each is one restart behind the user's OK. A device late once
// is served by the first; one still behind after three never catches up, and the
// next connection fails for good.
constexpr int NETCOM_LATE_RUN_MAX = 3;
// After the settling's pong, the host listens this long for one more record: a
// device that answered the ping ahead of what it still owed sends that right
// behind the pong (a late reply finished just then), and the settling starts
// again. Some records' way over the link, many times over.
constexpr int NETCOM_SETTLE_QUIET_MS = 300;

// ---- Waits of the device control ----

// The keep-alive period while a device is connected: an idle page notices a lost
// device within this and one ping's reply bound.
constexpr int NETCOM_PING_INTERVAL_MS = 3000;
// Between the end of a firmware transfer (its last chunk, which the device does not
// answer) and its report: the device starts checking the image.
constexpr int NETCOM_FW_DONE_PAUSE_MS = 500;
// The RF coupling. After the device's event that it ends the coupling later: the
// time it takes to store the module it coupled (a flash write, some hundreds of
// milliseconds) before the stop and the list read that follow.
constexpr int NETCOM_COUPLING_END_PAUSE_MS = 1000;
// One wait for the device's next event, after which the user's stop is looked at:
// a stop takes effect within half a second.
constexpr int NETCOM_COUPLING_POLL_MS = 500;
// Each look at the user's answer to an offered module, accept and decline in turn:
// the answer is taken within a fifth of a second, sooner than a user notices.
constexpr int NETCOM_COUPLING_ANSWER_MS = 100;
// What the GUI thread may block for: a command slot's wait for the manager's lock,
// and for a command that is still running.
constexpr int NETCOM_QUEUE_LOCK_MS = 500;
constexpr int NETCOM_QUEUE_WAIT_MS = 500;
// A disconnection as a whole: the running command's end and the close of the data
// session. The GUI thread blocks for it (the window's close, a page's restart), so
// it is short: a command answered from memory ends well inside 1.8 s, even on a
// busy bus and host, and one that waits longer for the device is unblocked, not
// waited for.
constexpr int NETCOM_DISCONNECT_BUDGET_MS = 1800;
// Of it: what a command gets to end by itself before it is unblocked (a reply on
// its way, a pause near its end: a few reports and a wake-up of the command's
// thread, many times over), the least an unblocked command gets to end (its read
// returns at once and it only reports), and what is kept for the close (its
// request out and the device's acknowledgement back, a few reports; a device that
// does not acknowledge within it is not waited for).
constexpr int NETCOM_UNBLOCK_GRACE_MS = 300;
constexpr int NETCOM_UNBLOCKED_END_MS = 100;
constexpr int NETCOM_CLOSE_RESERVE_MS = 200;
static_assert(NETCOM_UNBLOCK_GRACE_MS + NETCOM_UNBLOCKED_END_MS + NETCOM_CLOSE_RESERVE_MS <=
                  NETCOM_DISCONNECT_BUDGET_MS,
              "the parts of a disconnection fit in it");

// ---- Firmware ----

// The largest image the wizard takes for the Rozir. Its firmware lives in the serial
// flash beside its Wi-Fi microcontroller, which holds a few MiB; 16 MiB, the largest
// serial flash such parts carry, leaves room for any image the device can take and
// is small enough to hold in memory. The download refuses a larger one.
constexpr int NETCOM_FW_IMAGE_MAX_BYTES = 16 << 20;
// The device erases room for the image when the start announces its size, before it
// answers. What it erases is its own affair: the image's blocks, or its whole image
// area whatever the image's size, and that area may be as large as the largest image.
// So every start waits for the erase of the largest image: serial NOR flash erases in
// 64 KiB blocks, each within 2 s at the datasheets' worst (150 to 500 ms is usual),
// and 8 s more for what the device does around it (checking the erased area, its own
// bookkeeping) and for the reply's way over the link with a few resends. 520 s.
// Nothing crosses the link meanwhile (the start was sent and acknowledged, and the
// keep-alive does not ping while a command runs), so no resend cuts the wait: a
// device that stays attached and never answers is waited for that long, and an
// unplugged one ends it at once by the transport's end of file. A close of the
// wizard does not wait for it: nothing of the image is written before the answer,
// and the quit withdraws the transfer.
constexpr int NETCOM_FLASH_BLOCK_BYTES = 64 * 1024;
constexpr int NETCOM_FLASH_BLOCK_ERASE_MS = 2000;
constexpr int NETCOM_WAIT_FW_START_MS =
    (NETCOM_FW_IMAGE_MAX_BYTES / NETCOM_FLASH_BLOCK_BYTES) * NETCOM_FLASH_BLOCK_ERASE_MS + 8000;
// A chunk carries one record's largest payload. On a full-speed bus it takes about
// 35 ms (the chunk in 64-byte reports, one a millisecond; four 256-byte flash pages
// of at most 3 ms each; the acknowledgements and the status); a slow but honest
// device takes seven times that.
constexpr int NETCOM_FW_CHUNK_BYTES = 1008;
constexpr int NETCOM_FW_SLOW_CHUNK_MS = 250;
// The whole transfer of an image of `size` bytes: the start's reply, then every chunk
// at the slow rate, half as much again for a device that erases block by block as
// the chunks reach it and for resends on a busy bus. For 1 MiB: the start's 520 s and
// 6.5 minutes of chunks. (A test may scale the start's wait and the slow rate down,
// keeping the rule.)
constexpr int netcom_fw_transfer_budget_ms(unsigned size, int startMs = NETCOM_WAIT_FW_START_MS,
                                           int slowChunkMs = NETCOM_FW_SLOW_CHUNK_MS) {
  return startMs + int((size + NETCOM_FW_CHUNK_BYTES - 1) / NETCOM_FW_CHUNK_BYTES) * slowChunkMs * 3 / 2;
}
static_assert(netcom_fw_transfer_budget_ms(NETCOM_FW_IMAGE_MAX_BYTES) > 0, "the largest image's budget fits");

// ---- Waits of the pages and dialogs on a device command ----

// A page's wait for a command is the command's own bounds, its wait for its turn
// and the way of its answer (DeviceManager::answerWaitMs). That way: from the
// command's end to the page, its signal through the GUI thread's event queue,
// behind whatever that thread does meanwhile (a repaint, a page switch, a message
// box laid out), some hundreds of milliseconds on a loaded machine; one second.
constexpr int NETCOM_ANSWER_DELIVERY_MS = 1000;

// The firmware page: the longest a transfer may go without progress once the
// device has taken the start; it cuts a device that stops answering long before
// the chunk's own bound or the transfer's budget. Each chunk is a flash write of a
// few milliseconds; the slowest honest one begins a block that the device erases
// as the chunks reach it (a block's erase at its worst), comes at the slow rate,
// and has its transfer resent until the link itself gives up: some 10 s; 15 s.
// Before the start's answer, the page waits as long as the command may for the
// start (DeviceManager::answerWaitMs).
constexpr int NETCOM_FW_STALL_MS = 15000;
// The manufacturing dialog's band change reboots the device, and gives its
// reconnection this budget: the device's start-up (the connection's budget, with
// its image check and radio start) and its radios calibrated again for the new
// band (a radio start): 55 s; 60 s. (The dialog's wait for the whole chain is
// the device control's for its commands, DeviceManager::commandWaitMs.)
constexpr int NETCOM_MFG_REBOOT_BUDGET_MS = 60000;

// ---- Orderings the code relies on ----

// A reply's wait never cuts a device at the figure a budget of many such replies is
// built from: an entry's read is a lookup.
static_assert(NETCOM_WAIT_LOOKUP_MS >= NETCOM_ENTRY_WORK_MS + NETCOM_LINK_EXCHANGE_MS, "an entry's read is a lookup");
// A list read inside the identity read keeps to the identity read's budget
// (netcom_cmd_read_item_list): that budget holds the list's.
static_assert(NETCOM_IDENTITY_BUDGET_MS >= NETCOM_ITEM_LIST_BUDGET_MS, "the identity read holds its list");
// The DHCP reply waits for the lease the device was asked to get within.
static_assert(NETCOM_WAIT_DHCP_MS > NETCOM_DHCP_LEASE_MS, "the DHCP reply outlasts its lease");
// The reply table gives a chunk longer than the firmware page's stall limit, which
// cuts the transfer in its own way first.
static_assert(NETCOM_WAIT_ERASE_MS > NETCOM_FW_STALL_MS, "the page's stall limit cuts a chunk first");
// The stall limit never cuts an honest chunk: a block's erase at the slow rate,
// resent until the link gives up.
static_assert(NETCOM_FW_STALL_MS > NETCOM_FLASH_BLOCK_ERASE_MS + NETCOM_FW_SLOW_CHUNK_MS +
                                       NETCOM_LINK_RESEND_MS * (NETCOM_LINK_MAX_RESENDS + 1),
              "the stall limit holds the slowest honest chunk");
// The transfer's budget holds its start, whose wait is the erase of the largest image.
static_assert(netcom_fw_transfer_budget_ms(0) >= NETCOM_WAIT_FW_START_MS, "the transfer's budget holds its start");
// An honest device's pause inside a frame, a block's erase and a poll of its
// endpoint, is no stale frame (NETCOM_LINK_STALE_FRAME_MS).
static_assert(NETCOM_LINK_STALE_FRAME_MS > NETCOM_FLASH_BLOCK_ERASE_MS + NETCOM_HID_LONGEST_POLL_MS,
              "a frame paused by a block erase is kept");
// The pump notices a transfer to resend at its poll period: a resend period is
// longer than one.
static_assert(NETCOM_LINK_RESEND_MS > NETCOM_LINK_POLL_MS, "resends are noticed before they are due");
// The close of the data session is shorter than a lookup: the wizard's close waits
// for it.
static_assert(NETCOM_WAIT_SESSION_CLOSE_MS <= NETCOM_WAIT_LOOKUP_MS, "the close is quicker than a lookup");
// The reconnection after the band change's reboot holds the device's start-up and
// its radios' new calibration.
static_assert(NETCOM_MFG_REBOOT_BUDGET_MS >= NETCOM_CONNECT_BUDGET_MS + NETCOM_WAIT_RADIO_MS,
              "the band change's reconnection holds a start-up");
