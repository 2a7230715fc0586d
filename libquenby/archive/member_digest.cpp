// OpenSSL keeps the chaining words of its SHA-1 in the open SHA_CTX, the
// one way to start it from values of our own; those calls are deprecated in
// OpenSSL 3 but stay.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "archive/member_digest.h"

#include <cstring>

#include "core/message_pump.h"

namespace quenby {

void MemberDigest::reset() {
  SHA1_Init(&ctx_);
  ctx_.h0 = ctx_.h1 = ctx_.h2 = ctx_.h3 = ctx_.h4 = 0;
  active_ = true;
}

void MemberDigest::initialise() {
  SHA1_Init(&ctx_);  // the standard start values
  active_ = true;
}

void MemberDigest::clear() {
  reset();
  last_.fill(0);
  active_ = true;
  no_pump_ = false;
}

void MemberDigest::set_state(const uint8_t state[20]) {
  uint32_t w[5];
  for (int i = 0; i < 5; ++i)
    w[i] = uint32_t(state[4 * i]) << 24 | uint32_t(state[4 * i + 1]) << 16 | uint32_t(state[4 * i + 2]) << 8 |
           state[4 * i + 3];
  ctx_.h0 = w[0];
  ctx_.h1 = w[1];
  ctx_.h2 = w[2];
  ctx_.h3 = w[3];
  ctx_.h4 = w[4];
}

void MemberDigest::update(std::span<const uint8_t> data) {
  // One pump for every 64-byte block this update completes, as before each
  // block of the transform.
  if (!no_pump_)
    for (size_t blocks = (ctx_.num + data.size()) / 64; blocks > 0; --blocks) pump_messages();
  SHA1_Update(&ctx_, data.data(), data.size());
}

MemberDigestValue MemberDigest::finish() {
  if (!no_pump_) {
    // Padding makes one block, or two when fewer than 9 bytes are left.
    pump_messages();
    if (ctx_.num >= 56) pump_messages();
  }
  MemberDigestValue out;
  SHA1_Final(out.data(), &ctx_);
  last_ = out;
  reset();
  active_ = false;
  return out;
}

MemberDigestValue MemberDigest::of(std::span<const uint8_t> data) {
  MemberDigest d;
  d.update(data);
  return d.finish();
}

}  // namespace quenby
