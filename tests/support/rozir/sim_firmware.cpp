// The simulated Rozir's firmware transfer: start, chunks, the closing empty chunk,
// and the firmware URL. The received image is kept for byte-by-byte comparison.
#include "sim_device.h"

namespace rozir_sim {

namespace {

// Status 1 refuses a start, a chunk or a URL; any other status comes from the script.
enum { FW_REFUSED = 1 };

}  // namespace

void sendFwStatus(SimRozir &sim, uint8_t status) {
  uint8_t rec[16];
  sim.sendRecord(rec, netcom_rec_build_fw_status(rec, sizeof rec, status));
}

void RozirDevice::installFirmware(SimRozir &sim) {
  sim.on(NETCOM_REC_FW_UPDATE_START, [this](SimRozir &d, const Record &r) {
    netcom_rec_fw_start_t start;
    // A start record that does not parse is refused, and the observed transfer is left as it was.
    uint8_t status = FW_REFUSED;
    bool answers = true;
    if (netcom_rec_parse_fw_start(&start, r.raw.data()) == 0) {
      std::lock_guard<std::mutex> lock(mu_);
      status = script_.fwStartStatus;
      answers = script_.fwStartAnswers;
      observed_.fwAnnouncedSize = start.image_size;
      observed_.fwAnnouncedMaxChunk = start.max_chunk;
      observed_.fwImage.clear();
      observed_.fwChunks = 0;
      observed_.fwComplete = false;
      // A refused start leaves the device without a transfer: chunks are refused.
      if (status == FW_REFUSED) observed_.fwAnnouncedSize = 0;
    }
    if (answers) sendFwStatus(d, status);
  });

  sim.on(NETCOM_REC_FW_CHUNK, [this](SimRozir &d, const Record &r) {
    uint8_t status = FW_REFUSED;
    bool reboot = false, vanish = false, stall = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (r.payload.empty()) {
        // The closing chunk is not answered.
        observed_.fwComplete = observed_.fwImage.size() == observed_.fwAnnouncedSize;
        reboot = observed_.fwComplete && script_.rebootAfterImage;
      } else if (observed_.fwChunks == script_.fwVanishAtChunk) {
        vanish = true;
      } else if (observed_.fwChunks == script_.fwStallAtChunk) {
        stall = true;
      }
    }
    // Called outside the lock, since startReboot joins a previous reboot thread that needs the
    // lock.
    if (reboot || vanish) {
      startReboot();
      return;
    }
    if (r.payload.empty() || stall) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // With 100 bytes announced and 90 taken, a 20-byte chunk is refused; a refused chunk still
      // counts in fwChunks, so later chunk indices stay aligned.
      const bool refused = observed_.fwAnnouncedSize == 0 || observed_.fwChunks == script_.fwRefuseChunk ||
                           observed_.fwImage.size() + r.payload.size() > observed_.fwAnnouncedSize;
      status = refused ? static_cast<uint8_t>(FW_REFUSED) : script_.fwChunkStatus;
      if (status != FW_REFUSED) observed_.fwImage.insert(observed_.fwImage.end(), r.payload.begin(), r.payload.end());
      observed_.fwChunks++;
    }
    sendFwStatus(d, status);
  });

  sim.on(NETCOM_REC_FW_URL, [this](SimRozir &d, const Record &r) {
    netcom_rec_data_t url;
    uint8_t status = FW_REFUSED;
    if (netcom_rec_parse_fw_url(&url, r.raw.data()) == 0) {
      std::lock_guard<std::mutex> lock(mu_);
      // The URL is recorded even when the scripted status refuses it.
      observed_.fwUrl.assign(reinterpret_cast<const char *>(url.data), url.length);
      status = script_.fwUrlStatus;
    }
    sendFwStatus(d, status);
  });
}

}  // namespace rozir_sim
