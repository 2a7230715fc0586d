// Puts a fuzzed crypto-archive container's checksums right (main header,
// comment, member headers, names and member digests), so that the code
// behind them is reached too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "archive/member_digest.h"
#include "archive/message_container.h"

namespace fuzz_support {

inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// The top byte is widened to unsigned before the shift, because 0x80 or more shifted by 24 would
// not fit a signed int.
inline uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

inline void repair(std::vector<uint8_t>& f) {
  using namespace quenby;
  if (f.size() < kMainHeaderSize) return;
  std::memcpy(f.data(), kContainerMagic, 4);
  uint64_t pos = kMainHeaderSize;
  const uint32_t comment = get32(&f[28]);
  // Comparing with the bytes left, rather than adding to pos, accepts a comment that ends exactly
  // at the end of the file. A longer one moves pos to the end, so no member is visited.
  if (comment <= f.size() - pos) {
    put32(&f[32], container_crc(std::span<const uint8_t>(f).subspan(pos, comment)));
    pos += comment;
  } else {
    pos = f.size();
  }
  // Covers bytes 8 to 47, which include the comment checksum at 32, so it must be computed after
  // that one is stored.
  put32(&f[4], container_crc(std::span<const uint8_t>(f).subspan(8, 40)));
  // At most 64 members are repaired, which bounds the work on long inputs.
  for (int n = 0; n < 64 && pos + kDirHeaderSize <= f.size(); ++n) {
    uint8_t* h = &f[pos];
    const bool dir = h[4] == kMemberDir;
    const size_t hs = dir ? kDirHeaderSize : kFileHeaderSize;
    if (pos + hs > f.size()) return;
    const uint16_t name_len = uint16_t(h[6] | h[7] << 8);
    if (name_len > f.size() - pos - hs) return;
    put32(h + 8, container_crc(std::span<const uint8_t>(f).subspan(pos + hs, name_len)));
    uint64_t next = pos + hs + name_len;
    // Only files carry data: the digest goes to offset 40 of the header, and next moves past the
    // stored bytes.
    if (!dir) {
      const uint32_t stored = get32(h + 24);
      if (stored > f.size() - next) return;
      auto d = MemberDigest::of(std::span<const uint8_t>(f).subspan(next, stored));
      std::memcpy(h + 40, d.data(), d.size());
      next += stored;
    }
    // Comes last because it covers the header from byte 4 on, including the name checksum and
    // digest just written.
    put32(h, container_crc(std::span<const uint8_t>(f).subspan(pos + 4, hs - 4)));
    pos = next;
  }
}

}  // namespace fuzz_support
