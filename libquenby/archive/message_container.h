// The crypto-archive container (one message) as bytes: the main header, the
// DIR and FILE member headers, the container CRC, the message reference, and
// where the two CMS blocks lie counted from the end of the file.
//
// Layout: main header (48) | comment | members (DIR: 24-byte header + name;
// FILE: 64-byte header + name + stored data) | envelope member | signature
// member. All integers are little-endian.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/member_digest.h"
#include "core/ext_error_code.h"

namespace quenby {

inline constexpr size_t kMainHeaderSize = 48;
inline constexpr size_t kDirHeaderSize = 24;
inline constexpr size_t kFileHeaderSize = 64;
inline constexpr uint8_t kContainerVersion = 2;
inline constexpr char kContainerMagic[4] = {'T', 'b', 'z', '+'};

// Main header flags.
inline constexpr uint8_t kFlagEnveloped = 0x01;
inline constexpr uint8_t kFlagSigned = 0x02;

// Member types (byte 4 of a member header).
inline constexpr uint8_t kMemberDir = 0;
inline constexpr uint8_t kMemberFile = 1;
inline constexpr uint8_t kMemberEnvelope = 2;
inline constexpr uint8_t kMemberSignature = 3;

inline constexpr uint32_t kModeDir = 0x4000;
inline constexpr uint32_t kModeFile = 0x8000;
inline constexpr uint32_t kModeCmsMember = 0x8180;
inline constexpr size_t kMaxMemberName = 255;

// The reserved names of the two CMS members (15 bytes each).
inline constexpr std::string_view kEnvelopeMemberName = "$$CMSEnvp$$.cms";
inline constexpr std::string_view kSignatureMemberName = "$$CMSSign$$.cms";
inline constexpr uint64_t kCmsMemberOverhead = kFileHeaderSize + 15;  // 79

// The bzip2 stream header that stored data of a file member leaves out.
inline constexpr std::string_view kBzip2StreamHeader = "BZh91AY&SY";

// Container CRC: the table of the reflected polynomial 0xEDB88320 with the
// register starting at 0 and the result complemented (not the common CRC-32).
class ContainerCrc {
 public:
  void update(std::span<const uint8_t> data);
  void update(const void* data, size_t size) { update({static_cast<const uint8_t*>(data), size}); }
  uint32_t value() const { return ~reg_; }

 private:
  uint32_t reg_ = 0;
};
uint32_t container_crc(std::span<const uint8_t> data);
inline uint32_t container_crc(std::string_view s) {
  return container_crc({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

struct ContainerMainHeader {
  uint32_t header_crc = 0;  // as read; computed when encoded
  uint16_t main_header_size = kMainHeaderSize;
  uint16_t dir_header_size = kDirHeaderSize;
  uint16_t file_header_size = kFileHeaderSize;
  uint8_t version = kContainerVersion;
  uint8_t flags = 0;
  uint32_t dir_count = 0;
  uint32_t file_count = 0;  // the CMS members included
  uint32_t created = 0;
  uint32_t comment_length = 0;
  uint32_t comment_crc = 0;  // 0 for an empty comment
  uint32_t envelope_length = 0;
  uint32_t signature_length = 0;
  uint8_t priority = 0;  // 1..5; 0 = not set
};

// A DIR or FILE member header; the FILE-only fields are 0 for a DIR.
struct ContainerMemberHeader {
  uint32_t header_crc = 0;  // as read; computed when encoded
  uint8_t type = kMemberFile;
  uint8_t compressed = 0;  // 1: a compressed stream follows the name
  uint16_t name_length = 0;
  uint32_t name_crc = 0;
  uint32_t mode = 0;
  uint32_t modified = 0;
  uint32_t accessed = 0;
  uint32_t stored_length = 0;
  uint32_t uncompressed_length = 0;
  MemberDigestValue digest{};  // all zero when nothing is stored

  bool is_dir() const { return type == kMemberDir; }
  size_t header_size() const { return is_dir() ? kDirHeaderSize : kFileHeaderSize; }
};

// Encoding fills in the header CRC.
std::array<uint8_t, kMainHeaderSize> encode_main_header(const ContainerMainHeader& h);
std::array<uint8_t, kDirHeaderSize> encode_dir_header(const ContainerMemberHeader& h);
std::array<uint8_t, kFileHeaderSize> encode_file_header(const ContainerMemberHeader& h);

// Reads a main header: kExtRdMagic for a short buffer or a wrong magic,
// kExtRdMainCrc for a bad CRC. The version and size fields are not checked.
ExtErrorCode decode_main_header(std::span<const uint8_t> bytes, ContainerMainHeader& out);

// The priority of a main header byte: 1..5 as written, anything else 3.
int container_priority(uint8_t stored);

// A member header: `bytes` holds the first 24 bytes, and for a FILE member
// the full 64 (a reader reads 24, looks at member_header_is_dir, then the
// rest). Codes: kExtRdDirHeaderCrc / kExtRdFileHeaderCrc, kExtRdDirNameSize /
// kExtRdFileNameSize (name length not 1..255), kExtRdBadType (type above 3),
// kExtRdOutOfRange (too few bytes).
bool member_header_is_dir(std::span<const uint8_t> first24);
ExtErrorCode decode_member_header(std::span<const uint8_t> bytes, ContainerMemberHeader& out);
// The name CRC of a member: kExtRdDirNameCrc / kExtRdFileNameCrc on mismatch.
ExtErrorCode check_member_name(const ContainerMemberHeader& h, std::span<const uint8_t> name);

// Where the CMS blocks lie, counted back from the end of a file of `file_size`
// bytes; offsets of absent blocks and members are 0. Nothing when the blocks
// and their member headers cannot fit after the main header.
struct CmsBlockLayout {
  uint64_t envelope_member = 0;   // FILE header of "$$CMSEnvp$$.cms"
  uint64_t envelope_block = 0;
  uint64_t signature_member = 0;  // FILE header of "$$CMSSign$$.cms"
  uint64_t signature_block = 0;
};
std::optional<CmsBlockLayout> locate_cms_blocks(uint64_t file_size, uint32_t envelope_length,
                                                uint32_t signature_length);

// A file member ending at `member_end` must still leave room for the CMS
// members that the main header announces.
bool member_leaves_room(uint64_t member_end, uint64_t file_size, uint32_t envelope_length,
                        uint32_t signature_length);

// The message reference: 32 characters of the container's base32 (alphabet
// without I, L, O and Q) of a member digest.
std::string reference_text(const MemberDigestValue& digest);
// Collects the member digests of the file members with data, in order.
class MessageReferenceBuilder {
 public:
  void add_member(const MemberDigestValue& member_digest) { digest_.update(member_digest); }
  // The reference of the members added so far; starts the collection again.
  std::string text() { return reference_text(digest_.finish()); }

 private:
  MemberDigest digest_;
};

// A whole container in memory, checked as a reader checks it: main header,
// comment CRC, every member header and name, the data bounds, every member
// digest and the two CMS blocks found from the end of the file.
struct ContainerMember {
  ContainerMemberHeader header;
  std::string name;
  uint64_t header_offset = 0;
  uint64_t data_offset = 0;  // first stored byte (FILE members)
};
struct ContainerIndex {
  ContainerMainHeader main;
  std::string comment;
  std::vector<ContainerMember> members;
  std::optional<CmsBlockLayout> blocks;
  std::string reference;
};
ExtErrorCode read_container_index(std::span<const uint8_t> file, ContainerIndex& out);

}  // namespace quenby
