/*
 * Translates the archive's main and member headers between structs and their little-endian bytes,
 * each guarded by a CRC, and indexes a whole archive held in memory. The index reader checks the
 * main header and comment, then walks the members in file order, testing header, name and
 * stored-byte digest before moving on. The envelope and signature blocks are also located
 * backwards from the end of the file, and a last pass compares them with the members of those
 * names. Decoders return kExtNotSpecified for success, and callers rely on that value being zero.
 */
#include "archive/message_container.h"

#include <algorithm>
#include <cstring>

namespace quenby {
namespace {

// Each entry is the effect of shifting one byte through the reflected CRC-32 polynomial. For i =
// 128, seven shifts leave 1 and the eighth gives 0xEDB88320.
constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// Shifts fix the order as low byte first whatever the host's own order: 0x1234 is stored as 34 12.
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would overflow
// into the sign bit.
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Bytes 4..23 of a DIR header and 4..63 of a FILE header share their start.
void put_member_common(uint8_t* p, const ContainerMemberHeader& h) {
  p[4] = h.type;
  // A directory gets 0 here whatever the caller's struct holds.
  p[5] = h.is_dir() ? 0 : h.compressed;
  put16(p + 6, h.name_length);
  put32(p + 8, h.name_crc);
  put32(p + 12, h.mode);
  put32(p + 16, h.modified);
  put32(p + 20, h.accessed);
}

}  // namespace

// Continues from the kept register, so feeding data in several pieces gives the same CRC as
// feeding it at once.
void ContainerCrc::update(std::span<const uint8_t> data) {
  uint32_t r = reg_;
  for (uint8_t b : data) r = kCrcTable[(r ^ b) & 0xFF] ^ (r >> 8);
  reg_ = r;
}

uint32_t container_crc(std::span<const uint8_t> data) {
  ContainerCrc crc;
  crc.update(data);
  return crc.value();
}

std::array<uint8_t, kMainHeaderSize> encode_main_header(const ContainerMainHeader& h) {
  std::array<uint8_t, kMainHeaderSize> b{};
  std::memcpy(b.data(), kContainerMagic, 4);
  put16(&b[8], h.main_header_size);
  put16(&b[10], h.dir_header_size);
  put16(&b[12], h.file_header_size);
  b[14] = h.version;
  b[15] = h.flags;
  put32(&b[16], h.dir_count);
  put32(&b[20], h.file_count);
  put32(&b[24], h.created);
  put32(&b[28], h.comment_length);
  // Without a comment the CRC field is written as 0, whatever the struct holds.
  put32(&b[32], h.comment_length ? h.comment_crc : 0);
  put32(&b[36], h.envelope_length);
  put32(&b[40], h.signature_length);
  b[44] = h.priority;
  // Must stay the last write: the CRC covers everything from byte 8 on, including the bytes left
  // at zero. The magic and the CRC field itself are outside it.
  put32(&b[4], container_crc(std::span(b).subspan(8)));
  return b;
}

std::array<uint8_t, kDirHeaderSize> encode_dir_header(const ContainerMemberHeader& h) {
  std::array<uint8_t, kDirHeaderSize> b{};
  ContainerMemberHeader d = h;
  // The type is forced on a copy before the shared fields are written, because they depend on it.
  d.type = kMemberDir;
  put_member_common(b.data(), d);
  put32(&b[0], container_crc(std::span(b).subspan(4)));
  return b;
}

std::array<uint8_t, kFileHeaderSize> encode_file_header(const ContainerMemberHeader& h) {
  std::array<uint8_t, kFileHeaderSize> b{};
  put_member_common(b.data(), h);
  // Bytes 28..31 and 36..39 are not set; they stay zero but still count in the header CRC.
  put32(&b[24], h.stored_length);
  put32(&b[32], h.uncompressed_length);
  std::memcpy(&b[40], h.digest.data(), h.digest.size());
  put32(&b[0], container_crc(std::span(b).subspan(4)));
  return b;
}

// Accepts a span longer than the header, so the whole file can be passed. Fields are gathered in a
// local struct, and `out` is left untouched unless magic and CRC both match.
ExtErrorCode decode_main_header(std::span<const uint8_t> bytes, ContainerMainHeader& out) {
  if (bytes.size() < kMainHeaderSize || std::memcmp(bytes.data(), kContainerMagic, 4) != 0) return kExtRdMagic;
  const uint8_t* p = bytes.data();
  ContainerMainHeader h;
  h.header_crc = get32(p + 4);
  if (h.header_crc != container_crc(bytes.subspan(8, kMainHeaderSize - 8))) return kExtRdMainCrc;
  h.main_header_size = get16(p + 8);
  h.dir_header_size = get16(p + 10);
  h.file_header_size = get16(p + 12);
  h.version = p[14];
  h.flags = p[15];
  h.dir_count = get32(p + 16);
  h.file_count = get32(p + 20);
  h.created = get32(p + 24);
  h.comment_length = get32(p + 28);
  h.comment_crc = get32(p + 32);
  h.envelope_length = get32(p + 36);
  h.signature_length = get32(p + 40);
  h.priority = p[44];
  out = h;
  return kExtNotSpecified;
}

// Values outside 1..5 read as 3, so 0 and 9 both become 3.
int container_priority(uint8_t stored) { return stored >= 1 && stored <= 5 ? stored : 3; }

bool member_header_is_dir(std::span<const uint8_t> first24) {
  return first24.size() > 4 && first24[4] == kMemberDir;
}

ExtErrorCode decode_member_header(std::span<const uint8_t> bytes, ContainerMemberHeader& out) {
  if (bytes.size() < kDirHeaderSize) return kExtRdOutOfRange;
  // The type byte picks the header size before any CRC has confirmed it; the CRC over that size
  // then covers the type byte as well. At least 24 bytes are needed to get this far.
  const bool dir = member_header_is_dir(bytes);
  const size_t size = dir ? kDirHeaderSize : kFileHeaderSize;
  if (bytes.size() < size) return kExtRdOutOfRange;
  const uint8_t* p = bytes.data();
  ContainerMemberHeader h;
  h.header_crc = get32(p);
  if (h.header_crc != container_crc(bytes.subspan(4, size - 4))) return dir ? kExtRdDirHeaderCrc : kExtRdFileHeaderCrc;
  h.type = p[4];
  // Assumes kMemberSignature is the highest type value; a type numbered above it would be refused.
  if (h.type > kMemberSignature) return kExtRdBadType;
  h.name_length = get16(p + 6);
  if (h.name_length == 0 || h.name_length > kMaxMemberName) return dir ? kExtRdDirNameSize : kExtRdFileNameSize;
  h.name_crc = get32(p + 8);
  h.mode = get32(p + 12);
  h.modified = get32(p + 16);
  h.accessed = get32(p + 20);
  if (!dir) {
    h.compressed = p[5];
    h.stored_length = get32(p + 24);
    h.uncompressed_length = get32(p + 32);
    std::memcpy(h.digest.data(), p + 40, h.digest.size());
  }
  out = h;
  return kExtNotSpecified;
}

// The header CRC does not cover the name itself, only its length and CRC, so the name needs this
// separate check.
ExtErrorCode check_member_name(const ContainerMemberHeader& h, std::span<const uint8_t> name) {
  if (name.size() != h.name_length || container_crc(name) != h.name_crc)
    return h.is_dir() ? kExtRdDirNameCrc : kExtRdFileNameCrc;
  return kExtNotSpecified;
}

// Works backwards: the signature member comes last, the envelope member just before it. With a
// file of 1000 bytes, an envelope of 100 and a signature of 50, the signature block starts at 950,
// its member at 950 minus the overhead, and the envelope block 100 bytes before that.
std::optional<CmsBlockLayout> locate_cms_blocks(uint64_t file_size, uint32_t envelope_length,
                                                uint32_t signature_length) {
  // Every length here is at most 2^32, so 64-bit sums cannot overflow.
  const uint64_t env = envelope_length ? envelope_length + kCmsMemberOverhead : 0;
  const uint64_t sig = signature_length ? signature_length + kCmsMemberOverhead : 0;
  // The size test must come first, since the unsigned subtraction would wrap for a file shorter
  // than the main header.
  if (file_size < kMainHeaderSize || env + sig > file_size - kMainHeaderSize) return std::nullopt;
  CmsBlockLayout l;
  uint64_t end = file_size;
  if (signature_length) {
    l.signature_block = end - signature_length;
    l.signature_member = l.signature_block - kCmsMemberOverhead;
    end = l.signature_member;
  }
  if (envelope_length) {
    l.envelope_block = end - envelope_length;
    l.envelope_member = l.envelope_block - kCmsMemberOverhead;
  }
  return l;
}

bool member_leaves_room(uint64_t member_end, uint64_t file_size, uint32_t envelope_length,
                        uint32_t signature_length) {
  // A member may end exactly where the envelope or signature member begins, so equality passes.
  uint64_t need = member_end;
  if (envelope_length) need += kCmsMemberOverhead + envelope_length;
  if (signature_length) need += kCmsMemberOverhead + signature_length;
  return need <= file_size;
}

std::string reference_text(const MemberDigestValue& digest) {
  // Leaves out I, L, O and Q but keeps U, so a decoder for Crockford's base32 would not fit.
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPRSTUVWXYZ";
  std::string out;
  out.reserve(32);
  // 160 bits, first byte first and most significant bit first, in 5-bit groups.
  for (int group = 0; group < 32; ++group) {
    // Groups may straddle bytes: a digest starting A9 99 gives 10101 = 21, 'N', then 00110 = 6,
    // '6'. The 160 bits fill 32 groups exactly, so no padding is needed.
    unsigned value = 0;
    for (int k = 0; k < 5; ++k) {
      const int bit = group * 5 + k;
      value = value << 1 | ((digest[bit / 8] >> (7 - bit % 8)) & 1);
    }
    out.push_back(kAlphabet[value]);
  }
  return out;
}

// `out` is cleared first and filled along the way, so after an error it holds only what was read
// up to that point.
ExtErrorCode read_container_index(std::span<const uint8_t> file, ContainerIndex& out) {
  out = ContainerIndex{};
  if (ExtErrorCode e = decode_main_header(file, out.main)) return e;
  const ContainerMainHeader& m = out.main;
  const uint64_t size = file.size();
  uint64_t pos = kMainHeaderSize;
  // `pos` never exceeds `size`, so comparing a length with the remainder cannot wrap, whereas
  // adding it to `pos` is avoided throughout.
  if (m.comment_length > size - pos) return kExtRdOutOfRange;
  auto comment = file.subspan(pos, m.comment_length);
  if (m.comment_length && container_crc(comment) != m.comment_crc) return kExtRdCommentCrc;
  out.comment.assign(comment.begin(), comment.end());
  pos += m.comment_length;

  if (m.envelope_length || m.signature_length) {
    out.blocks = locate_cms_blocks(size, m.envelope_length, m.signature_length);
    if (!out.blocks) return kExtRdOutOfRange;
  }

  MessageReferenceBuilder reference;
  MemberDigest digest;
  while (pos < size) {
    ContainerMember member;
    member.header_offset = pos;
    ContainerMemberHeader& h = member.header;
    if (ExtErrorCode e = decode_member_header(file.subspan(pos), h)) return e;
    pos += h.header_size();
    if (h.name_length > size - pos) return kExtRdOutOfRange;
    auto name = file.subspan(pos, h.name_length);
    if (ExtErrorCode e = check_member_name(h, name)) return e;
    member.name.assign(name.begin(), name.end());
    pos += h.name_length;
    member.data_offset = pos;
    if (!h.is_dir()) {
      if (h.stored_length > size - pos) return kExtRdOutOfRange;
      // Only ordinary files must stay clear of the tail; the envelope and signature members are
      // what occupies it.
      if (h.type == kMemberFile &&
          !member_leaves_room(pos + h.stored_length, size, m.envelope_length, m.signature_length))
        return kExtRdOutOfRange;
      // An empty member's digest is not compared and adds nothing to the reference. The shared
      // `digest` object relies on finish() leaving it ready for the next member.
      if (h.stored_length) {
        digest.update(file.subspan(pos, h.stored_length));
        if (digest.finish() != h.digest) return kExtRdFileDigest;
        if (h.type == kMemberFile) reference.add_member(h.digest);
      }
      pos += h.stored_length;
    }
    out.members.push_back(std::move(member));
  }

  // The blocks found from the end must be the ones the CMS members carry.
  for (const ContainerMember& member : out.members) {
    const ContainerMemberHeader& h = member.header;
    if (h.is_dir() || !h.stored_length) continue;
    uint64_t offset = 0, length = 0;
    ExtErrorCode code = kExtNotSpecified;
    // Members are matched by name here, not by type. A nonzero length guarantees that `blocks` was
    // set above, so the dereference holds.
    if (m.envelope_length && member.name == kEnvelopeMemberName) {
      offset = out.blocks->envelope_block;
      length = m.envelope_length;
      code = kExtRdBadEnvpBlock;
    } else if (m.signature_length && member.name == kSignatureMemberName) {
      offset = out.blocks->signature_block;
      length = m.signature_length;
      code = kExtRdBadSignBlock;
    } else {
      continue;
    }
    // The walk already matched this header digest to the member's own bytes, so a match here shows
    // that both ways of finding the block lead to the same content.
    digest.update(file.subspan(offset, length));
    if (digest.finish() != h.digest) return code;
  }
  out.reference = reference.text();
  return kExtNotSpecified;
}

}  // namespace quenby
