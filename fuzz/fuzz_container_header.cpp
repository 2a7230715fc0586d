// Crypto-archive container parsing: the main header, the member headers and
// names, the data bounds and the CMS blocks found from the end. Each input is
// parsed as given and once more with its checksums repaired, so that the
// walk past the CRCs and digests gets exercised too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "archive/member_digest.h"
#include "archive/message_container.h"

namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

void repair(std::vector<uint8_t>& f) {
  using namespace quenby;
  if (f.size() < kMainHeaderSize) return;
  std::memcpy(f.data(), kContainerMagic, 4);
  uint64_t pos = kMainHeaderSize;
  const uint32_t comment = get32(&f[28]);
  if (comment <= f.size() - pos) {
    put32(&f[32], container_crc(std::span<const uint8_t>(f).subspan(pos, comment)));
    pos += comment;
  } else {
    pos = f.size();
  }
  put32(&f[4], container_crc(std::span<const uint8_t>(f).subspan(8, 40)));
  for (int n = 0; n < 64 && pos + kDirHeaderSize <= f.size(); ++n) {
    uint8_t* h = &f[pos];
    const bool dir = h[4] == kMemberDir;
    const size_t hs = dir ? kDirHeaderSize : kFileHeaderSize;
    if (pos + hs > f.size()) return;
    const uint16_t name_len = uint16_t(h[6] | h[7] << 8);
    if (name_len > f.size() - pos - hs) return;
    put32(h + 8, container_crc(std::span<const uint8_t>(f).subspan(pos + hs, name_len)));
    uint64_t next = pos + hs + name_len;
    if (!dir) {
      const uint32_t stored = get32(h + 24);
      if (stored > f.size() - next) return;
      auto d = MemberDigest::of(std::span<const uint8_t>(f).subspan(next, stored));
      std::memcpy(h + 40, d.data(), d.size());
      next += stored;
    }
    put32(h, container_crc(std::span<const uint8_t>(f).subspan(pos + 4, hs - 4)));
    pos = next;
  }
}

void parse(std::span<const uint8_t> in) {
  quenby::ContainerIndex index;
  (void)quenby::read_container_index(in, index);

  quenby::ContainerMemberHeader member;
  if (quenby::decode_member_header(in, member) == quenby::kExtNotSpecified && in.size() >= member.header_size())
    (void)quenby::check_member_name(member, in.subspan(member.header_size()));

  quenby::ContainerMainHeader main;
  if (quenby::decode_main_header(in, main) == quenby::kExtNotSpecified) {
    if (auto l = quenby::locate_cms_blocks(in.size(), main.envelope_length, main.signature_length)) {
      if (l->signature_block + main.signature_length > in.size() ||
          l->envelope_block + main.envelope_length > in.size())
        __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  parse({data, size});
  std::vector<uint8_t> copy(data, data + size);
  repair(copy);
  parse(copy);
  return 0;
}
