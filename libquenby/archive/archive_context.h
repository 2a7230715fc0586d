// The context behind a CArch handle: the writer or the reader of one
// archive, the provider session of an enveloped or signed archive, and the
// state of its envelope and signature steps.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "engines/envelope.h"
#include "engines/signer.h"
#include "provider/tscsp.h"
#include "quenby.h"

namespace quenby {

// Rooms of the crypto state: texts and values longer than these, from a
// caller, a received archive or the directory, are refused.
inline constexpr size_t kOwnDnMax = 4096;
inline constexpr size_t kEngineDnMax = 260;
inline constexpr size_t kSerialMax = 128;
inline constexpr size_t kKeyDataMax = 8192;
inline constexpr size_t kSenderKeyMax = 2048;

struct ArchRecipient {
  std::string dn;                 // short DN text
  std::vector<uint8_t> serial;    // from an opened archive's envelope
  std::vector<uint8_t> key_data;  // the recipient's public key blob
  std::vector<uint8_t> wrapped;   // the session key wrapped for it
};

struct CArchContext {
  uint32_t magic = 0;
  int mode = 0;  // 1 create, 2 open
  uint8_t flags = 0;
  uint32_t detail = 0;

  std::unique_ptr<TArchWriter> writer;
  std::unique_ptr<TArchReader> reader;
  std::unique_ptr<TSCSP> session;
  std::unique_ptr<TEnvelope> envelope;  // enveloped archives
  std::unique_ptr<TSigner> signer;      // signed archives

  // Crypto state.
  std::string own_dn;
  bool crypt_ready = false;
  std::vector<ArchRecipient> recipients;
  bool recipients_from_envelope = false;
  bool envelope_written = false;
  bool envelope_decoded = false;
  CmsEnvelopInfo* decoded = nullptr;  // owned by the envelope engine
  std::string sender_dn;
  std::vector<const char*> recipient_names;  // null-terminated array
  std::vector<uint8_t> imported_wrapped;     // empty until the session key was imported
  std::vector<CArchSignerInfo> signers;      // one more than the count, the last zero
  uint32_t lookup_option = 0;

  // Directory settings handed to the engines.
  std::string store_url;
  std::string store_proxy;
  uint32_t store_lifetime = 0;
  uint32_t store_timeout = 0;
  uint32_t codec_flags = 0;
  const void* remote_store = nullptr;  // a live store connection handle

  bool enveloped() const { return flags & 0x01; }
  bool is_signed() const { return flags & 0x02; }
};

}  // namespace quenby
