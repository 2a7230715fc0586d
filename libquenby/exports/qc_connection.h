// QcConnection: the record behind a QcHandle, and the helpers that the
// store exports share (handle checks, confirmation signing and checking,
// the backup step and purge).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/cms_codec.h"
#include "exports/handle_list.h"
#include "quenby.h"
#include "store/copy_engine.h"
#include "store/tarnels.h"

namespace quenby {

class TCspSession;
class TSTarnels;

struct QcConnection {
  uint32_t magic = kQcHandleMagic;
  int remote = 0;
  uint32_t detail = 0;
  std::vector<QcListEntry> listing;
  std::unique_ptr<TTarnels> store;
  std::atomic<bool> aborted{false};
  int selector = 0;  // 0 "dwn", 1 "upl", 2 "$DESKTOP$"
  std::string user_dn;
  std::string banner;
  std::string container;
  std::string local_dir;
  QcProgressCallback callback = nullptr;
  void* callback_data = nullptr;
  std::vector<uint8_t> copy_buffer = std::vector<uint8_t>(kCopyPiece);
  std::vector<uint8_t> signature_block, envelope_block;
  std::vector<uint8_t> confirmation;  // at most QC_CONFIRM_MAX bytes
  TCmsCodec codec;
  std::string peer_addr, peer_host;
  int64_t bytes_sent = 0, bytes_received = 0;
  std::string dir_host;
  int dir_port = 0;
  uint32_t dir_lifetime = 0, dir_timeout = 0, codec_flags = 0;
  std::string proxy_url;
  std::string backup_dir;
  uint32_t retention = 0;

  TSTarnels* remote_store() const;
};

// The live connection behind a handle, or null.
QcConnection* qc_live(QcHandle h);

// Signs a confirmation text with the session's signature key; the block
// goes into `out` (at most QC_CONFIRM_MAX bytes).
int qc_sign_text(TCspSession& session, const std::string& signer, const std::string& text,
                 std::vector<uint8_t>& out);
// Checks a signed confirmation against the expected signer; `info` receives
// the decoded record (owned by the session).
int qc_verify_text(TCspSession& session, const std::string& signer, const uint8_t* block, uint32_t length,
                   CmsSignInfo** info);

// The backup step after a good receive: true when the message is a repeat.
// `failed` is set when neither a link nor a copy could be made.
bool qc_backup_received(const std::string& local_dir, const std::string& backup_dir, const std::string& name,
                        uint32_t retention, bool& failed);
// Deletes the backup folder's entries older than the retention.
void qc_purge_backup(const std::string& backup_dir, uint32_t retention);

// True for a text that may name a file of a local store: one path component.
bool qc_single_component(const char* name);

}  // namespace quenby
