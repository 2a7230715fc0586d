// SignedData from outside, DER or its Base64 text, decoded into the
// records the client reads; every record field is touched and freed.
#include <cstdint>
#include <cstring>

#include "quenby.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 20) return 0;
  void* h = nullptr;
  CmsSignInfo* info = nullptr;
  if (CMSSignedInfo(&h, data, static_cast<int32_t>(size), &info) != 0) return 0;
  size_t sink = 0;
  for (int i = 0; i < info->signer_count; ++i) {
    const CmsSignerEntry* e = info->signers[i];
    if (e->signer_name) sink += std::strlen(e->signer_name);
    if (e->issuer_name) sink += std::strlen(e->issuer_name);
    if (e->serial_length > 0) sink += e->serial[e->serial_length - 1];
    if (e->message_digest_length > 0) sink += e->message_digest[e->message_digest_length - 1];
    if (e->signed_attributes_length > 0) sink += e->signed_attributes[e->signed_attributes_length - 1];
  }
  volatile size_t kept = sink;
  (void)kept;
  FreeCMSSignedInfo(h);
  return 0;
}
