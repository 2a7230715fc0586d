#include "archive/member_digest.h"

#include <algorithm>
#include <cstring>

#include "core/message_pump.h"

namespace quenby {
namespace {

inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void MemberDigest::reset() {
  std::memset(h_, 0, sizeof h_);
  std::memset(block_, 0, sizeof block_);
  bits_ = 0;
  used_ = 0;
  active_ = true;
}

void MemberDigest::initialise() {
  static const uint32_t kStart[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::memcpy(h_, kStart, sizeof h_);
  bits_ = 0;
  used_ = 0;
  active_ = true;
}

void MemberDigest::clear() {
  reset();
  last_.fill(0);
  active_ = true;
  no_pump_ = false;
}

void MemberDigest::set_state(const uint8_t state[20]) {
  for (int i = 0; i < 5; ++i)
    h_[i] = uint32_t(state[4 * i]) << 24 | uint32_t(state[4 * i + 1]) << 16 | uint32_t(state[4 * i + 2]) << 8 |
            state[4 * i + 3];
}

void MemberDigest::transform(const uint8_t* p) {
  if (!no_pump_) pump_messages();
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
}

void MemberDigest::update(std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  bits_ += uint64_t(n) * 8;
  if (used_) {
    size_t take = std::min(n, sizeof block_ - used_);
    std::memcpy(block_ + used_, p, take);
    used_ += take;
    p += take;
    n -= take;
    if (used_ < sizeof block_) return;
    transform(block_);
    used_ = 0;
  }
  for (; n >= 64; p += 64, n -= 64) transform(p);
  if (n) {
    std::memcpy(block_, p, n);
    used_ = n;
  }
}

MemberDigestValue MemberDigest::finish() {
  const uint64_t bits = bits_;
  static const uint8_t kPad[64] = {0x80};
  const size_t pad = used_ < 56 ? 56 - used_ : 120 - used_;
  update(kPad, pad);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
  update(len, sizeof len);
  MemberDigestValue out;
  for (int i = 0; i < 5; ++i) {
    out[4 * i] = uint8_t(h_[i] >> 24);
    out[4 * i + 1] = uint8_t(h_[i] >> 16);
    out[4 * i + 2] = uint8_t(h_[i] >> 8);
    out[4 * i + 3] = uint8_t(h_[i]);
  }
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
