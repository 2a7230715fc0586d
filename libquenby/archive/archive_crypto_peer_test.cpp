// Member encryption and the archive digest with real key containers of the
// test PKI: what alice's writer encrypts and digests, bob's reader decrypts
// with the session key wrapped for him and digests to the same value.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "archive/archive_crypto.h"
#include "archive/arrival_digest.h"
#include "archive/testing/archive_fixtures.h"
#include "platform/testing/test_support.h"
#include "provider/csp_loader.h"
#include "provider/testing/test_pki.h"

namespace quenby {
namespace {

using namespace archive_testing;
using Bytes = std::vector<uint8_t>;

using pki_testing::shared_pki;

// The equals signs in these names send them through dn_short_form in arch_init_crypt. The bytes
// after CN= lie outside ASCII and are passed on as they stand.
const char* const kAliceDn = "C=RU;O=Test Network;CN=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0";
const char* const kBobDn = "C=RU;O=Test Network;CN=\xC1\xEE\xF0\xE8\xF1 \xCF\xE5\xF2\xF0\xEE\xE2";

class ArchiveCryptoPeer : public ::testing::Test {
 protected:
  // The containers must exist before a test opens a session. Unloading here and in TearDown keeps
  // a loaded provider module from being carried from one test into the next.
  void SetUp() override {
    ASSERT_FALSE(shared_pki(dir_.path() / "containers").empty());
    csp_unload_module();
  }
  void TearDown() override { csp_unload_module(); }

  // Passes null for the signature key, so only the exchange key's public blob comes back, cut to
  // its real length. EXPECT is used because the ASSERT macros need a function that returns void.
  Bytes exchange_public(const char* container) {
    TSCSP t;
    Bytes blob(kCspBlobBufferSize);
    uint32_t len = uint32_t(blob.size());
    EXPECT_EQ(t.Open(container, blob.data(), &len, nullptr, nullptr, false, false), 0);
    blob.resize(len);
    return blob;
  }

  // Adds files from memory, in order.
  static void add_files(TArchWriter& w, const std::vector<MemMember>& files) {
    for (const MemMember& m : files) EXPECT_EQ(w.AddMemFile(mem_entry(m), bytes_of(m.data)), 0) << m.name;
  }

  // The order matters: env_ is built from the path of dir_, so dir_ must be declared first.
  // Members are destroyed in reverse, so the directory also outlives the environment.
  testing_support::TempDir dir_;
  pki_testing::ProviderEnv env_{dir_.path()};
};

TEST_F(ArchiveCryptoPeer, EncryptedMembersAndDigestRoundTrip) {
  const Bytes bob_public = exchange_public("bob");
  const Bytes alice_public = exchange_public("alice");
  ASSERT_FALSE(bob_public.empty());

  CArchContext alice;
  alice.flags = kFlagEnveloped | kFlagSigned;
  alice.session = std::make_unique<TSCSP>();
  ASSERT_EQ(arch_init_crypt(alice, "alice", kAliceDn), 0) << alice.detail;
  EXPECT_FALSE(alice.own_dn.empty());

  const fs::path file = dir_.path() / "a.cms";
  TArchWriter w(alice.flags);
  w.SetSession(alice.session.get());
  ASSERT_EQ(w.Create(prog(file), nullptr, 0), 0);
  const std::string one = text_bytes(40000), two = random_bytes(20000, 7);
  CArchFileEntry e1{1, "one.txt", uint32_t(one.size()), uint32_t(one.size()), 0x81A4, 0, 0, 0};
  CArchFileEntry e2{1, "two.bin", uint32_t(two.size()), uint32_t(two.size()), 0x81A4, 0, 0, 0};
  ASSERT_EQ(w.AddMemFile(e1, bytes_of(one)), 0);
  ASSERT_EQ(w.AddMemFile(e2, bytes_of(two)), 0);
  uint8_t digest[32];
  uint32_t digest_len = sizeof digest;
  // The digest is taken after both members and before blocks 2 and 3 are set. Bob's reader must
  // get the same value from the finished file, so the blocks may not count towards it.
  ASSERT_EQ(alice.session->GetHashValue(false, digest, &digest_len), 0);

  Bytes wrapped(kCspBlobBufferSize);
  uint32_t wrapped_len = uint32_t(wrapped.size());
  const uint8_t* blobs[] = {bob_public.data()};
  const uint32_t blob_lens[] = {uint32_t(bob_public.size())};
  uint8_t* outs[] = {wrapped.data()};
  ASSERT_EQ(alice.session->WrapSessionKey(blobs, blob_lens, 1, outs, &wrapped_len), 0);
  // Random bytes stand in both blocks because nothing here decodes them. The wrapped key goes to
  // bob directly through the local buffer instead of through an envelope.
  const std::string envelope = random_bytes(200, 1), signature = random_bytes(300, 2);
  ASSERT_EQ(w.SetBlock(2, bytes_of(envelope), 200), 0);
  ASSERT_EQ(w.SetBlock(3, bytes_of(signature), 300), 0);
  ASSERT_EQ(w.Finish(), 0);
  // No plaintext reaches the file.
  EXPECT_EQ(testing_support::read_file(file).find(one.substr(0, 64)), std::string::npos);

  CArchContext bob;
  bob.flags = alice.flags;
  bob.session = std::make_unique<TSCSP>();
  ASSERT_EQ(arch_init_crypt(bob, "bob", kBobDn), 0) << bob.detail;
  TArchReader r;
  r.SetSession(bob.session.get());
  ASSERT_EQ(r.Open(prog(file), nullptr), 0);
  ASSERT_EQ(r.CheckBlocks(), 0);
  uint8_t again[32];
  uint32_t again_len = sizeof again;
  // Alice's session key is not imported yet at this point, so the digest must be obtainable
  // without decrypting the members. Only the extractions below need the key.
  ASSERT_EQ(r.HashMembers(again, &again_len), 0);
  EXPECT_EQ(Bytes(again, again + again_len), Bytes(digest, digest + digest_len));

  ASSERT_EQ(bob.session->ImportSessionKey(wrapped.data(), wrapped_len, alice_public.data(),
                                          uint32_t(alice_public.size())),
            0);
  // The second member first: every member starts from the key's start.
  std::vector<uint8_t> out(two.size());
  ASSERT_EQ(r.ExtractToMemory("two.bin", out), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), two);
  out.assign(one.size(), 0);
  ASSERT_EQ(r.ExtractToMemory("one.txt", out), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), one);
}

TEST_F(ArchiveCryptoPeer, InitCryptRefusals) {
  CArchContext c;
  c.flags = kFlagSigned;
  c.session = std::make_unique<TSCSP>();
  // The container does not exist, so OpenForOwner fails and arch_init_crypt gives 13 with the
  // provider's code in detail. The name itself is valid; a bad one would give 2 and leave detail
  // at 0.
  EXPECT_EQ(arch_init_crypt(c, "nobody-here", kAliceDn), 13);
  EXPECT_NE(c.detail, 0u);
  EXPECT_FALSE(c.crypt_ready);
}

// The archive digest computed while the bytes arrive, in pieces of any size,
// equals the reader's digest of the file; the reader takes an offered digest
// only for the very file it was computed over.
TEST_F(ArchiveCryptoPeer, DigestOnArrival) {
  CArchContext alice;
  alice.flags = kFlagSigned;
  alice.session = std::make_unique<TSCSP>();
  ASSERT_EQ(arch_init_crypt(alice, "alice", kAliceDn), 0) << alice.detail;
  const fs::path file = dir_.path() / "m.cms";
  TArchWriter w(alice.flags);
  w.SetSession(alice.session.get());
  ASSERT_EQ(w.Create(prog(file), reinterpret_cast<const uint8_t*>("note"), 4), 0);
  const std::string one = text_bytes(70000), two = random_bytes(30000, 3);
  add_files(w, {{"one.txt", one}, {"empty", ""}, {"two.bin", two}});
  const std::string signature = random_bytes(300, 2);
  ASSERT_EQ(w.SetBlock(3, bytes_of(signature), 300), 0);
  ASSERT_EQ(w.Finish(), 0);
  const std::string bytes = testing_support::read_file(file);

  TSCSP session;
  // Opened without a container or a name: hashing the members of an archive that is only signed
  // needs no key of a person.
  ASSERT_EQ(session.Open(nullptr, nullptr, nullptr, nullptr, nullptr, false, false), 0);
  TArchReader r;
  r.SetSession(&session);
  ASSERT_EQ(r.Open(prog(file), nullptr), 0);
  uint8_t digest[32];
  uint32_t digest_len = sizeof digest;
  ASSERT_EQ(r.HashMembers(digest, &digest_len), 0);
  const Bytes want(digest, digest + digest_len);

  // Whole, cut short, or with the size announced wrong.
  auto arrive = [&](size_t piece, size_t upto, uint64_t total) {
    // The last piece may be shorter. With a piece of 4096 and upto 10000, the adds are 4096, 4096
    // and 1808 bytes. The total given to finish is separate, so a test can announce a size that
    // does not match.
    TArrivalDigest a;
    for (size_t at = 0; at < upto; at += piece)
      a.add(reinterpret_cast<const uint8_t*>(bytes.data()) + at, uint32_t(std::min(piece, upto - at)));
    return a.finish(total);
  };
  for (size_t piece : {size_t(1), size_t(7), size_t(4096), size_t(262144)}) {
    auto got = arrive(piece, bytes.size(), bytes.size());
    ASSERT_TRUE(got) << piece;
    EXPECT_EQ(Bytes(got->value.begin(), got->value.begin() + got->length), want) << piece;
    // Three members were added, one of them empty, and two ranges are expected whatever the piece
    // size.
    EXPECT_EQ(got->ranges.size(), 2u);
  }
  // Here 100 bytes are missing although the full size is announced. The last of the three cases is
  // the reverse: all the bytes arrive, but the announced size is one too large.
  EXPECT_FALSE(arrive(4096, bytes.size() - 100, bytes.size()));
  EXPECT_FALSE(arrive(4096, bytes.size() - 100, bytes.size() - 100));  // ends inside a member
  EXPECT_FALSE(arrive(4096, bytes.size(), bytes.size() + 1));
  {
    TArrivalDigest a;
    const std::string junk = random_bytes(5000, 9);
    a.add(reinterpret_cast<const uint8_t*>(junk.data()), uint32_t(junk.size()));
    EXPECT_FALSE(a.finish(junk.size()));
  }
  {
    TArrivalDigest dropped;  // a transfer that failed: never finished
    dropped.add(reinterpret_cast<const uint8_t*>(bytes.data()), 4096);
  }

  // An offered digest stands in for reading the file only while the file
  // is the one it was computed over.
  auto offered = arrive(65536, bytes.size(), bytes.size());
  ASSERT_TRUE(offered);
  offered->value[0] ^= 0xFF;  // tells the offered value from a computed one
  // The offer carries the identity of the file on disk, which the reader compares before using it.
  // Without this step even the right file would not be recognised.
  const auto identity = file_identity(file.string());
  ASSERT_TRUE(identity);
  offered->file = *identity;
  // Each call opens a fresh reader, so a digest worked out in one case cannot serve the next. The
  // offer is taken by value, which leaves the original for the other cases.
  auto digest_now = [&](ArrivedDigest d) {
    TArchReader reader;
    reader.SetSession(&session);
    EXPECT_EQ(reader.Open(prog(file), nullptr), 0);
    reader.OfferDigest(std::move(d));
    uint8_t v[32];
    uint32_t n = sizeof v;
    EXPECT_EQ(reader.HashMembers(v, &n), 0);
    return Bytes(v, v + n);
  };
  Bytes used = want;
  used[0] ^= 0xFF;
  // Both values had their first byte flipped, so a match proves that the offered digest was
  // returned and the file was not hashed. The altered offers below must give want, the digest
  // computed from the file.
  EXPECT_EQ(digest_now(*offered), used);
  ArrivedDigest moved = *offered;
  moved.ranges[0].offset += 1;
  EXPECT_EQ(digest_now(moved), want);
  ArrivedDigest other = *offered;
  other.file.modified_ns += 1;
  EXPECT_EQ(digest_now(other), want);
}

// Packing and extracting with the provider's work on threads of its own
// gives what one thread gives: the writer's archive digest is the one the
// file reads back, and either archive extracts on either path. Extracting
// every member in order feeds the archive digest from that same read; out
// of order, the digest is read from the file again.
TEST_F(ArchiveCryptoPeer, ThreadedCryptoMatchesOneThread) {
  const Bytes bob_public = exchange_public("bob");
  const Bytes alice_public = exchange_public("alice");
  std::string big;
  // Gives text with a repeating pattern but different numbers: i of 0, 1 and 13 give 0, 7919 and
  // 2944, as 13 * 7919 is 102947. The product stays well within int for the number of lines
  // needed.
  for (int i = 0; big.size() < 1700000; ++i) big += "entry " + std::to_string(i * 7919 % 100003) + " settled\n";
  const std::string small = random_bytes(30000, 5);
  struct Packed {
    fs::path file;
    Bytes digest, wrapped;
  };
  // The thread setting goes in before the session and the writer are made. Each call makes its own
  // session key, so the two archives are checked against their own digests and not against each
  // other.
  auto pack = [&](const char* threads) {
    ::setenv("PELMORA_ARCHIVE_THREADS", threads, 1);
    Packed p;
    CArchContext alice;
    alice.flags = kFlagEnveloped | kFlagSigned;
    alice.session = std::make_unique<TSCSP>();
    EXPECT_EQ(arch_init_crypt(alice, "alice", kAliceDn), 0) << alice.detail;
    p.file = dir_.path() / ("t" + std::string(threads) + ".cms");
    // The writer holds a plain pointer to alice's session. Declared after alice, it is destroyed
    // before her.
    TArchWriter w(alice.flags);
    w.SetSession(alice.session.get());
    EXPECT_EQ(w.Create(prog(p.file), nullptr, 0), 0);
    add_files(w, {{"big.txt", big}, {"empty", ""}, {"small.bin", small}});
    p.digest.resize(32);
    uint32_t n = 32;
    EXPECT_EQ(alice.session->GetHashValue(false, p.digest.data(), &n), 0);
    p.wrapped.resize(kCspBlobBufferSize);
    uint32_t wrapped_len = uint32_t(p.wrapped.size());
    const uint8_t* blobs[] = {bob_public.data()};
    const uint32_t blob_lens[] = {uint32_t(bob_public.size())};
    uint8_t* outs[] = {p.wrapped.data()};
    EXPECT_EQ(alice.session->WrapSessionKey(blobs, blob_lens, 1, outs, &wrapped_len), 0);
    p.wrapped.resize(wrapped_len);
    const std::string signature = random_bytes(300, 2);
    EXPECT_EQ(w.SetBlock(3, bytes_of(signature), 300), 0);
    EXPECT_EQ(w.Finish(), 0);
    return p;
  };
  const Packed packs[] = {pack("1"), pack("64")};

  // The reader uses the session owned by c, so c comes first and is destroyed last.
  struct Bob {
    CArchContext c;
    TArchReader r;
  };
  auto open_as_bob = [&](const Packed& p) {
    auto b = std::make_unique<Bob>();
    b->c.flags = kFlagEnveloped | kFlagSigned;
    b->c.session = std::make_unique<TSCSP>();
    EXPECT_EQ(arch_init_crypt(b->c, "bob", kBobDn), 0) << b->c.detail;
    EXPECT_EQ(b->c.session->ImportSessionKey(p.wrapped.data(), uint32_t(p.wrapped.size()), alice_public.data(),
                                             uint32_t(alice_public.size())),
              0);
    b->r.SetSession(b->c.session.get());
    EXPECT_EQ(b->r.Open(prog(p.file), nullptr), 0);
    return b;
  };
  auto digest_of = [](TArchReader& r) {
    Bytes v(32);
    uint32_t n = 32;
    EXPECT_EQ(r.HashMembers(v.data(), &n), 0);
    v.resize(n);
    return v;
  };
  auto extract = [](TArchReader& r, const char* name, size_t size) {
    std::vector<uint8_t> out(size);
    EXPECT_EQ(r.ExtractToMemory(name, out), 0) << name;
    return std::string(out.begin(), out.end());
  };
  // Changes one stored byte of the big member in place, under the open reader.
  auto change_file = [](const fs::path& file) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(200);
    char c = 0;
    f.read(&c, 1);
    f.seekp(200);
    c ^= 0x01;
    f.write(&c, 1);
  };

  for (const Packed& p : packs) {
    // Two archives and two settings give four runs, so an archive packed with either setting is
    // also read with the other. A new reader is opened after each change of the setting.
    for (const char* threads : {"1", "64"}) {
      ::setenv("PELMORA_ARCHIVE_THREADS", threads, 1);
      auto b = open_as_bob(p);
      EXPECT_EQ(digest_of(b->r), p.digest) << p.file << " " << threads;
      EXPECT_EQ(extract(b->r, "big.txt", big.size()), big) << threads;
      EXPECT_EQ(extract(b->r, "small.bin", small.size()), small) << threads;
    }
  }

  ::setenv("PELMORA_ARCHIVE_THREADS", "64", 1);
  const Packed& p = packs[1];
  {
    const std::string original = testing_support::read_file(p.file);
    // The empty member lies between these two and is not extracted, yet the order still counts as
    // complete. The second reader takes the same members in reverse, which is the only difference
    // between the two.
    auto in_order = open_as_bob(p);
    EXPECT_EQ(extract(in_order->r, "big.txt", big.size()), big);
    EXPECT_EQ(extract(in_order->r, "small.bin", small.size()), small);
    auto out_of_order = open_as_bob(p);
    EXPECT_EQ(extract(out_of_order->r, "small.bin", small.size()), small);
    EXPECT_EQ(extract(out_of_order->r, "big.txt", big.size()), big);
    change_file(p.file);
    // The file has changed since the extractions, so the old digest can only come from what the
    // reader gathered then. The reader used out of order has no such digest and must see the
    // changed byte.
    EXPECT_EQ(digest_of(in_order->r), p.digest) << "taken from the extractions' read";
    EXPECT_EQ(digest_of(in_order->r), p.digest) << "and kept for this file";
    EXPECT_NE(digest_of(out_of_order->r), p.digest) << "read from the changed file";
    testing_support::write_file(p.file, original);
  }
  ::unsetenv("PELMORA_ARCHIVE_THREADS");
}

}  // namespace
}  // namespace quenby
