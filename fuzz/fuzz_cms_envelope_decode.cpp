// Envelopes from outside: decode, then read every field of the record.
#include <cstdint>
#include <cstring>

#include "engines/cms_codec.h"

namespace {
volatile std::uint8_t sink;
// Only the first and last bytes are read, enough for a memory checker to notice a length that runs
// past its buffer. The volatile sink keeps the compiler from dropping the reads.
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
  CmsEnvelopInfo* info = nullptr;
  const int r = codec.DecodeEnveloped(data, static_cast<int>(size), &info);
  // The record is read whatever r is, so a failed decode must also leave pointers, lengths and a
  // recipient count that agree with each other.
  const CmsEnvelopInfo& e = *codec.EnvelopInfo();
  touch_text(e.content_type);
  touch_text(e.encryption_algorithm);
  touch_text(e.sender_name);
  touch_text(e.originator_issuer);
  touch(e.originator_serial, e.originator_serial_length);
  for (int i = 0; i < e.recipient_count; ++i) {
    touch_text(e.recipients[i].subject_name);
    touch_text(e.recipients[i].issuer_name);
    touch(e.recipients[i].serial, e.recipients[i].serial_length);
    touch(e.recipients[i].encrypted_key, e.recipients[i].encrypted_key_length);
  }
  if (r == 0) {
    const int n = codec.EncodedSize();
    // Encode takes no buffer size, so the block is exactly n bytes and one byte too many lands
    // outside it.
    if (n > 0 && n < (1 << 22)) {
      std::uint8_t* out = new std::uint8_t[static_cast<size_t>(n)];
      codec.Encode(out);
      delete[] out;
    }
  }
  return 0;
}
