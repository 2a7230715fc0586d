// Signed data from outside: decode, read every signer's record, and look
// for a signer certificate among the message's own certificates.
#include <cstdint>
#include <cstring>

#include "engines/cms_codec.h"
#include "ldap/cert_store.h"

namespace {
volatile std::uint8_t sink;
void touch(const std::uint8_t* v, int len) {
  if (v && len > 0) sink = static_cast<std::uint8_t>(v[0] ^ v[len - 1]);
}
void touch_text(const char* t) {
  if (t) sink = static_cast<std::uint8_t>(std::strlen(t));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  quenby::TCmsCodec codec;
  CmsSignInfo* info = nullptr;
  const int r = codec.DecodeSigned(data, static_cast<int>(size), &info);
  const CmsSignInfo& s = *codec.SignInfo();
  touch_text(s.content_type);
  touch(s.content, s.content_length);
  for (int i = 0; i < s.signer_count; ++i) {
    const CmsSignerEntry& e = *s.signers[i];
    touch_text(e.signer_name);
    touch_text(e.issuer_name);
    touch(e.serial, e.serial_length);
    touch_text(e.digest_algorithm);
    touch(e.message_digest, e.message_digest_length);
    touch_text(e.signature_algorithm);
    touch(e.signature, e.signature_length);
    touch_text(e.signing_time_text);
    touch(e.signed_attributes, e.signed_attributes_length);
  }
  if (r == 0 && s.signer_count > 0) {
    // Plain mode: the store only parses, it never reaches a directory.
    quenby::TCertStore store;
    const CmsSignerEntry& e = *s.signers[0];
    codec.FindSignerCertificate(quenby::kStoreModePlain, e.signer_name, e.serial, e.serial_length, &store);
    codec.FindSignerCertificate(quenby::kStoreModePlain, nullptr, nullptr, 0, &store);
  }
  return 0;
}
