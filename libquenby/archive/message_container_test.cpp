// The container format: checksums, reference, headers, CMS blocks from the
// end of the file, and the checks a reader makes.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/member_digest.h"
#include "archive/message_container.h"
#include "platform/pump.h"

namespace {

using namespace quenby;
using Bytes = std::vector<uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The buffer takes two hex digits and the terminating zero that snprintf adds, so 0x0a comes out
// as "0a" and a 20-byte digest as 40 characters.
std::string hex(std::span<const uint8_t> d) {
  std::string out;
  char buf[3];
  for (uint8_t b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

TEST(ContainerCrc, Vectors) {
  EXPECT_EQ(container_crc("abc"), 0x359A672Fu);
  // With no input the register is still 0, and its complement is 0xFFFFFFFF.
  EXPECT_EQ(container_crc(""), 0xFFFFFFFFu);
  ContainerCrc crc;
  // Splitting "abc" into "a" and "bc" must give the one-call value, because the register carries
  // over between updates.
  crc.update("a", 1);
  crc.update("bc", 2);
  EXPECT_EQ(crc.value(), 0x359A672Fu);
}

// Standard SHA-1 compression with the chaining words forced to zero, from
// OpenSSL, as an independent reference.
MemberDigestValue reference_digest(const Bytes& data) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  // This has to come after SHA1_Init, which loads the standard chaining words, and before the
  // first update, which already mixes them into the result.
  ctx.h0 = ctx.h1 = ctx.h2 = ctx.h3 = ctx.h4 = 0;
  SHA1_Update(&ctx, data.data(), data.size());
  MemberDigestValue out;
  SHA1_Final(out.data(), &ctx);
#pragma GCC diagnostic pop
  return out;
}

TEST(MemberDigest, ZeroStartSha1) {
  EXPECT_EQ(hex(MemberDigest::of(bytes("abc"))), "3e8781f493c1c6d6888f8a670b50beec99b2c36b");
  // Lengths around the padding and block boundaries, fed in uneven pieces.
  for (size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 16384 + 7}) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i * 31 + 7);
    MemberDigest d;
    // Pieces of 13 bytes do not divide 64, so block boundaries fall inside a piece. For n = 55
    // there are four full pieces and one of 3 bytes; for n = 0 nothing is fed and finish() works
    // on an empty message.
    for (size_t i = 0; i < n; i += 13) d.update(data.data() + i, std::min<size_t>(13, n - i));
    EXPECT_EQ(d.finish(), reference_digest(data)) << n;
    EXPECT_EQ(MemberDigest::of(data), reference_digest(data)) << n;  // and again after finish
  }
}

// The pump callback takes no arguments, so the count has to live outside the test.
int g_pumps = 0;
void count_pump() { ++g_pumps; }

TEST(MemberDigest, PumpsOncePerBlock) {
  platform::set_message_pump(count_pump);
  Bytes data(1 << 20);
  g_pumps = 0;
  MemberDigest::of(data);
  // 1 MiB is 16384 blocks of 64 bytes. Padding adds another block after the data, so the check is
  // a lower bound and not an exact count.
  EXPECT_GE(g_pumps, 16384);
  g_pumps = 0;
  MemberDigest quiet;
  quiet.set_no_pump(true);
  quiet.update(data);
  quiet.finish();
  EXPECT_EQ(g_pumps, 0);
  // The hook is global to the process; left in place it would go on counting in later tests.
  platform::set_message_pump(nullptr);
}

// A 20-byte digest is 160 bits, which makes exactly 32 groups of 5 bits and needs no padding
// characters. The first value is the digest of empty input, which is not the all-zero digest.
TEST(MessageReference, Base32OfTheMemberDigests) {
  EXPECT_EQ(reference_text(MemberDigest::of({})), "1ZYSUGXMWCY7SMU63F8GY9X58S851P8D");
  MessageReferenceBuilder none;
  EXPECT_EQ(none.text(), "1ZYSUGXMWCY7SMU63F8GY9X58S851P8D");
  MemberDigestValue ones;
  ones.fill(0xFF);
  // Every 5-bit group is 31, the last letter of the alphabet.
  EXPECT_EQ(reference_text(ones), std::string(32, 'Z'));
  MemberDigestValue pattern{};
  pattern[0] = 0x08;  // 00001 000...: the first group is 1, the rest 0
  EXPECT_EQ(reference_text(pattern), "1" + std::string(31, '0'));

  const auto a = MemberDigest::of(bytes("one")), b = MemberDigest::of(bytes("two"));
  MessageReferenceBuilder builder;
  builder.add_member(a);
  builder.add_member(b);
  // The two digests side by side, in a buffer of their joint size (an
  // insert that grows a vector built from the first one makes GCC 12 at -O2
  // see a copy past that array).
  Bytes joined(a.size() + b.size());
  std::copy(b.begin(), b.end(), std::copy(a.begin(), a.end(), joined.begin()));
  // The builder digests the 40 bytes of both digests in the order they were added, so a reference
  // depends on member order and not only on content.
  EXPECT_EQ(builder.text(), reference_text(MemberDigest::of(joined)));
}

// A container assembled member by member, as the writer lays it out.
struct Member {
  // When this is set, build() writes the 24-byte header and the name and ignores the data.
  bool dir;
  std::string name;
  Bytes data;
};

struct Built {
  Bytes file;
  // Absolute file offsets in the order written, with the CMS members after the ordinary ones. For
  // the four entries of kMembers, index 4 is the envelope and index 5 the signature when both are
  // present.
  std::vector<size_t> header_offsets;
};

// Assembles the members into a separate body first, because the main header at the front holds
// counts that are known only once the last member is added. An empty env or sig means that the
// block, its member and its flag are all left out.
Built build(const std::string& comment, const std::vector<Member>& members, const Bytes& env, const Bytes& sig,
            uint8_t priority = 0) {
  Built out;
  ContainerMainHeader m;
  m.flags = (env.empty() ? 0 : kFlagEnveloped) | (sig.empty() ? 0 : kFlagSigned);
  m.created = 1700000000;
  m.comment_length = static_cast<uint32_t>(comment.size());
  // For an empty comment this yields 0xFFFFFFFF, yet the header must carry 0; the layout test
  // checks that the encoded field is zero.
  m.comment_crc = container_crc(comment);
  m.envelope_length = static_cast<uint32_t>(env.size());
  m.signature_length = static_cast<uint32_t>(sig.size());
  m.priority = priority;
  Bytes body;
  auto add_file = [&](uint8_t type, const std::string& name, const Bytes& data) {
    ContainerMemberHeader h;
    h.type = type;
    // Only an ordinary file with data is marked compressed. The bytes are stored just as given,
    // which is enough here because the reader checks digests over stored bytes and does not unpack
    // them.
    h.compressed = type == kMemberFile && !data.empty();
    h.name_length = static_cast<uint16_t>(name.size());
    h.name_crc = container_crc(name);
    h.mode = type == kMemberFile ? kModeFile | 0644 : kModeCmsMember;
    h.stored_length = h.uncompressed_length = static_cast<uint32_t>(data.size());
    // An empty member keeps the all-zero digest. Digesting its empty data would give a non-zero
    // value instead.
    if (!data.empty()) h.digest = MemberDigest::of(data);
    // Taken before the header is appended, while the body's size is still the place where this
    // member begins.
    out.header_offsets.push_back(kMainHeaderSize + comment.size() + body.size());
    auto hb = encode_file_header(h);
    body.insert(body.end(), hb.begin(), hb.end());
    body.insert(body.end(), name.begin(), name.end());
    body.insert(body.end(), data.begin(), data.end());
    ++m.file_count;
  };
  for (const Member& mem : members) {
    if (mem.dir) {
      ContainerMemberHeader h;
      h.type = kMemberDir;
      h.name_length = static_cast<uint16_t>(mem.name.size());
      h.name_crc = container_crc(mem.name);
      h.mode = kModeDir | 0755;
      out.header_offsets.push_back(kMainHeaderSize + comment.size() + body.size());
      auto hb = encode_dir_header(h);
      body.insert(body.end(), hb.begin(), hb.end());
      body.insert(body.end(), mem.name.begin(), mem.name.end());
      ++m.dir_count;
    } else {
      add_file(kMemberFile, mem.name, mem.data);
    }
  }
  // The envelope goes before the signature because the blocks are located backwards from the end,
  // with the signature last.
  if (!env.empty()) add_file(kMemberEnvelope, std::string(kEnvelopeMemberName), env);
  if (!sig.empty()) add_file(kMemberSignature, std::string(kSignatureMemberName), sig);
  auto mh = encode_main_header(m);
  out.file.assign(mh.begin(), mh.end());
  out.file.insert(out.file.end(), comment.begin(), comment.end());
  out.file.insert(out.file.end(), body.begin(), body.end());
  return out;
}

// Covers a directory, a file with data, a file without data and one of 70000 bytes, larger than a
// 16-bit length could describe.
const std::vector<Member> kMembers = {
    {true, "docs", {}}, {false, "docs/a.txt", bytes("compressed bytes of a")}, {false, "empty", {}},
    {false, "b.bin", Bytes(70000, 0x5A)}};

TEST(MessageContainer, HeadersRoundTripAndLayout) {
  Built b = build("memo", kMembers, {}, {}, 4);
  ContainerIndex idx;
  // kExtNotSpecified is what the reader returns when it finds no error.
  ASSERT_EQ(read_container_index(b.file, idx), kExtNotSpecified);
  EXPECT_EQ(std::string(b.file.begin(), b.file.begin() + 4), "Tbz+");
  // The header sizes are 16-bit little-endian fields at offsets 8, 10 and 12. Each is below 256,
  // so its low byte holds the whole value.
  EXPECT_EQ(b.file[8], 48);
  EXPECT_EQ(b.file[10], 24);
  EXPECT_EQ(b.file[12], 64);
  EXPECT_EQ(b.file[14], 2);
  EXPECT_EQ(idx.main.dir_count, 1u);
  EXPECT_EQ(idx.main.file_count, 3u);
  EXPECT_EQ(idx.main.created, 1700000000u);
  EXPECT_EQ(idx.comment, "memo");
  EXPECT_EQ(container_priority(idx.main.priority), 4);
  ASSERT_EQ(idx.members.size(), 4u);
  EXPECT_TRUE(idx.members[0].header.is_dir());
  EXPECT_EQ(idx.members[0].header.mode, kModeDir | 0755);
  EXPECT_EQ(idx.members[1].name, "docs/a.txt");
  EXPECT_EQ(idx.members[1].header.compressed, 1);
  // The empty file: no stream, zero digest, no data, no part in the reference.
  const auto& empty = idx.members[2].header;
  EXPECT_EQ(empty.compressed, 0);
  EXPECT_EQ(empty.stored_length, 0u);
  EXPECT_EQ(empty.digest, MemberDigestValue{});
  // The data starts after the 64-byte header and the five characters of "b.bin".
  EXPECT_EQ(idx.members[3].data_offset, idx.members[3].header_offset + 64 + 5);
  MessageReferenceBuilder ref;
  ref.add_member(MemberDigest::of(bytes("compressed bytes of a")));
  ref.add_member(MemberDigest::of(Bytes(70000, 0x5A)));
  EXPECT_EQ(idx.reference, ref.text());
  // Main header 48, directory 24 + 1 and empty file 64 + 1 make 138 bytes, so there is no
  // alignment padding between members.
  EXPECT_EQ(build("", {{true, "d", {}}, {false, "e", {}}}, {}, {}).file.size(), 48u + 24 + 1 + 64 + 1);

  // An empty comment is recorded with CRC 0; priorities outside 1..5 read as 3.
  Built plain = build("", {}, {}, {});
  EXPECT_EQ(std::vector<uint8_t>(plain.file.begin() + 32, plain.file.begin() + 36), Bytes(4, 0));
  ASSERT_EQ(read_container_index(plain.file, idx), kExtNotSpecified);
  // Without any member data the reference is that of an empty digest run, not an empty string.
  EXPECT_EQ(idx.reference, "1ZYSUGXMWCY7SMU63F8GY9X58S851P8D");
  for (uint8_t p : {0, 6, 255}) EXPECT_EQ(container_priority(p), 3) << int(p);
  for (uint8_t p : {1, 5}) EXPECT_EQ(container_priority(p), p);
}

TEST(MessageContainer, CmsBlocksFromTheEnd) {
  const Bytes env = bytes("ENVELOPE-BLOCK-DER"), sig = bytes("SIGNATURE-DER");
  const std::vector<Member> two = {{false, "a", bytes("aaaa")}, {false, "b", bytes("bbbbbb")}};
  struct Case {
    const char* what;
    Bytes env, sig;
  } cases[] = {{"envelope only", env, {}}, {"signature only", {}, sig}, {"both", env, sig}};
  // With both blocks the file has 377 bytes: 48, then 69 and 71 for the two files, 79 + 18 for the
  // envelope and 79 + 13 for the signature. Counting back puts the signature block at 364 and its
  // member at 285, the envelope block at 267 and its member at 188.
  for (const auto& c : cases) {
    Built b = build("", two, c.env, c.sig);
    const uint64_t size = b.file.size();
    auto l = locate_cms_blocks(size, uint32_t(c.env.size()), uint32_t(c.sig.size()));
    ASSERT_TRUE(l) << c.what;
    if (!c.sig.empty()) {
      EXPECT_EQ(l->signature_block, size - sig.size()) << c.what;
      EXPECT_EQ(l->signature_member, size - sig.size() - 79) << c.what;
      EXPECT_EQ(l->signature_member, b.header_offsets.back());
      EXPECT_TRUE(std::equal(sig.begin(), sig.end(), b.file.begin() + l->signature_block));
    }
    if (!c.env.empty()) {
      // A signature pushes the envelope back by its own length and by the 79 bytes of its member
      // header and name.
      const uint64_t expect = c.sig.empty() ? size - env.size() : size - sig.size() - 79 - env.size();
      EXPECT_EQ(l->envelope_block, expect) << c.what;
      EXPECT_EQ(l->envelope_member, expect - 79) << c.what;
      // Index 2, because two ordinary files come first.
      EXPECT_EQ(l->envelope_member, b.header_offsets[2]) << c.what;
      EXPECT_TRUE(std::equal(env.begin(), env.end(), b.file.begin() + l->envelope_block));
    }
    ContainerIndex idx;
    ASSERT_EQ(read_container_index(b.file, idx), kExtNotSpecified) << c.what;
    EXPECT_EQ(idx.main.file_count, 2u + !c.env.empty() + !c.sig.empty());
    EXPECT_EQ(idx.main.flags, (c.env.empty() ? 0 : 1) | (c.sig.empty() ? 0 : 2));
    EXPECT_EQ(idx.members.back().header.type, c.sig.empty() ? kMemberEnvelope : kMemberSignature);
    EXPECT_EQ(idx.members.back().header.mode, kModeCmsMember);
  }
  // Blocks that cannot fit after the main header are not located.
  EXPECT_FALSE(locate_cms_blocks(48 + 79 + 9, 10, 0));
  // 137 bytes is the exact fit: the member header lands at offset 48, right behind the main
  // header. One byte less and it would overlap.
  EXPECT_TRUE(locate_cms_blocks(48 + 79 + 10, 10, 0));
  EXPECT_FALSE(locate_cms_blocks(100, 0xFFFFFFFF, 0xFFFFFFFF));
  // A file shorter than the main header is refused even when no blocks are announced.
  EXPECT_FALSE(locate_cms_blocks(10, 0, 0));
}

// Writes the low byte first, so 0x10000 is stored as 00 00 01 00. The vector must already reach
// four bytes past the offset.
void put32(Bytes& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
}
// Recomputes the main header's CRC after a deliberate change of its fields.
void reseal_main(Bytes& f) { put32(f, 4, container_crc(std::span<const uint8_t>(f).subspan(8, 40))); }
// Recomputes a member header's CRC after a deliberate change of its fields.
void reseal(Bytes& f, size_t at, size_t size) {
  // The CRC field is the first four bytes of the header and is not covered by itself, which leaves
  // 20 bytes for a DIR and 60 for a FILE.
  put32(f, at, container_crc(std::span<const uint8_t>(f).subspan(at + 4, size - 4)));
}

// Each case makes one change to a good file and expects the code of the check that meets it first.
// Where a header field itself is to be judged, the CRC is recomputed; otherwise the header CRC
// would fail before the field is looked at.
TEST(MessageContainer, ReaderChecks) {
  const Bytes env = bytes("ENV"), sig = bytes("SIG");
  // This file has 70477 bytes, and b.bin ends at 70313. An envelope length of 0x10000 still fits
  // behind the main header, but then the CMS members would have to start at 4780, so b.bin leaves
  // no room for them.
  const Built good = build("memo", kMembers, env, sig);
  const size_t dir = good.header_offsets[0], file = good.header_offsets[1];
  const size_t envelope = good.header_offsets[4];
  struct Case {
    const char* what;
    // Offsets are counted from a member header or from the end of the file. Cutting off both CMS
    // members, 3 + 79 bytes each, and keeping 10 more leaves a member header too short to read.
    std::function<void(Bytes&)> damage;
    ExtErrorCode expect;
  } cases[] = {
      {"magic", [](Bytes& f) { f[3] = '-'; }, kExtRdMagic},
      {"short file", [](Bytes& f) { f.resize(47); }, kExtRdMagic},
      {"main header", [](Bytes& f) { f[16] ^= 1; }, kExtRdMainCrc},
      {"comment", [](Bytes& f) { f[48] ^= 1; }, kExtRdCommentCrc},
      {"dir header", [&](Bytes& f) { f[dir + 12] ^= 1; }, kExtRdDirHeaderCrc},
      {"dir name size 0", [&](Bytes& f) { f[dir + 6] = 0; reseal(f, dir, 24); }, kExtRdDirNameSize},
      {"dir name", [&](Bytes& f) { f[dir + 24] ^= 1; }, kExtRdDirNameCrc},
      {"file header", [&](Bytes& f) { f[file + 20] ^= 1; }, kExtRdFileHeaderCrc},
      {"file name size 256", [&](Bytes& f) { f[file + 6] = 0; f[file + 7] = 1; reseal(f, file, 64); },
       kExtRdFileNameSize},
      {"file name", [&](Bytes& f) { f[file + 64] ^= 1; }, kExtRdFileNameCrc},
      {"file data", [&](Bytes& f) { f[file + 64 + 10] ^= 1; }, kExtRdFileDigest},
      {"member type 4", [&](Bytes& f) { f[file + 4] = 4; reseal(f, file, 64); }, kExtRdBadType},
      {"stored length past the end", [&](Bytes& f) { put32(f, file + 24, 0x7FFFFFFF); reseal(f, file, 64); },
       kExtRdOutOfRange},
      {"no room left for the blocks", [&](Bytes& f) { put32(f, 36, 0x10000); reseal_main(f); },
       kExtRdOutOfRange},
      {"truncated member header", [](Bytes& f) { f.resize(f.size() - 3 - 79 - 3 - 79 + 10); }, kExtRdOutOfRange},
      {"comment past the end", [](Bytes& f) { put32(f, 28, 0xFFFFFFF0); reseal_main(f); }, kExtRdOutOfRange},
      {"envelope block", [](Bytes& f) { f[f.size() - 3 - 79 - 1] ^= 1; }, kExtRdFileDigest},
      {"envelope member digest", [&](Bytes& f) { f[envelope + 40] ^= 1; reseal(f, envelope, 64); },
       kExtRdFileDigest},
      {"signature block", [](Bytes& f) { f.back() ^= 1; }, kExtRdFileDigest},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh copy, since some of them shorten the file.
    Bytes f = good.file;
    c.damage(f);
    ContainerIndex idx;
    EXPECT_EQ(read_container_index(f, idx), c.expect) << c.what;
  }
}

TEST(MessageContainer, BlockFromTheEndMustMatchItsMember) {
  // Lengths in the main header that disagree with the CMS members point at
  // other bytes at the end of the file; the members' digests tell. (With a
  // file member before them the room check already refuses such lengths.)
  const Bytes env = bytes("ENVELOPE"), sig = bytes("SIG");
  ContainerIndex idx;
  // The 20-byte memo gives the false length room: the file has 150 bytes, so a signature length of
  // 8 puts the member at 63, still behind the main header. Without the memo it would be at 43, and
  // the blocks could not be located at all.
  Bytes f = build("a memo to leave room", {}, {}, sig).file;
  ASSERT_EQ(read_container_index(f, idx), kExtNotSpecified);
  put32(f, 40, 8);
  reseal_main(f);
  EXPECT_EQ(read_container_index(f, idx), kExtRdBadSignBlock);
  f = build("a memo to leave room", {}, env, {}).file;
  ASSERT_EQ(read_container_index(f, idx), kExtNotSpecified);
  // The file ends with the eight bytes "ENVELOPE". A length of 5 selects only "ELOPE", whose
  // digest differs from the one in the member header.
  put32(f, 36, 5);
  reseal_main(f);
  EXPECT_EQ(read_container_index(f, idx), kExtRdBadEnvpBlock);
  f = build("", {{false, "a", bytes("x")}}, env, sig).file;
  // The file has 283 bytes and the ordinary member ends at 114. With a signature length of 8 the
  // envelope member would have to start at 109, so that file no longer leaves room.
  put32(f, 40, 8);
  reseal_main(f);
  EXPECT_EQ(read_container_index(f, idx), kExtRdOutOfRange);
}

}  // namespace
