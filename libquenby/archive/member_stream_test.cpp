// Member streams: bzip2 through the compressing and decompressing hooks
// into and out of a real archive file of the local store, with the
// software provider for encrypted and signed members.
#include "archive/member_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/message_container.h"
#include "platform/pump.h"
#include "platform/testing/test_support.h"
#include "provider/csp_loader.h"
#include "provider/tscsp.h"
#include "store/local_store.h"

namespace quenby {
namespace {

namespace fs = std::filesystem;

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string text_bytes(size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + " of a document that compresses well\n";
  s.resize(n);
  return s;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

struct Written {
  int close_result = 0;
  bool writes_ok = true;
  std::string stored;  // the archive file: nothing but this member's stored bytes
  MemberDigestValue digest{};
  uint32_t stored_length = 0;
  uint64_t position = 0;
};

class MemberStream : public ::testing::Test {
 protected:
  // Compresses `data` into archive file `name`, fed in pieces of the given
  // sizes (cycled).
  Written write_member(const std::string& data, const std::vector<size_t>& pieces, uint8_t flags = 0,
                       TSCSP* session = nullptr, const std::string& name = "m.bin") {
    Written w;
    fs::remove(dir_ / name);
    TFTarnels store;
    EXPECT_EQ(store.OpenDir(dir_.path().string()), 0);
    uint32_t size = 0;
    EXPECT_EQ(store.OpenFile(name, size, kOpenCreateNew), 0);
    MemberOutput out;
    out.archive = &store;
    out.session = session;
    out.flags = flags;
    out.digest.initialise();
    out.digest.clear();
    Compress_TBZipIOHook hook(out);
    BzHookStream* s = bz_hook_open(".", "wb", &hook);
    EXPECT_NE(s, nullptr);
    for (size_t at = 0, i = 0; at < data.size(); ++i) {
      const size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
      if (bz_hook_write(s, data.data() + at, static_cast<int>(n)) != static_cast<int>(n)) w.writes_ok = false;
      at += n;
    }
    w.close_result = bz_hook_close(s);
    EXPECT_EQ(store.CloseFile(), 0);
    w.stored = testing_support::read_file(dir_ / name);
    w.digest = out.digest.finish();
    w.stored_length = out.stored_length;
    w.position = out.position;
    return w;
  }

  // Expands a member whose stored bytes start the file; gives 0 or
  // bzip2's status of the failure.
  int read_member(uint32_t stored_length, std::string& data, const std::vector<int>& reads = {kBzStreamBuffer},
                  uint8_t flags = 0, TSCSP* session = nullptr, const std::string& name = "m.bin",
                  std::string* error_text = nullptr) {
    data.clear();
    TFTarnels store;
    EXPECT_EQ(store.OpenDir(dir_.path().string()), 0);
    uint32_t size = 0;
    EXPECT_EQ(store.OpenFile(name, size, kOpenRead), 0);
    MemberInput in{&store, session, flags, stored_length};
    DeCompress_TBZipIOHook hook(in);
    BzHookStream* s = bz_hook_open(".", "rb", &hook);
    EXPECT_NE(s, nullptr);
    std::vector<char> buf(kBzStreamBuffer);
    int code = 0;
    for (size_t i = 0; i < 100000; ++i) {
      const int n = bz_hook_read(s, buf.data(), reads[i % reads.size()]);
      if (n < 0) {
        const char* text = bz_hook_error(s, &code);
        if (error_text) *error_text = text;
        break;
      }
      if (n == 0) break;
      data.append(buf.data(), n);
    }
    EXPECT_EQ(bz_hook_close(s), 0);
    return code;
  }

  testing_support::TempDir dir_;
};

TEST_F(MemberStream, RoundTripsAtRandomPieceSizes) {
  std::mt19937 rng(7);
  auto sizes = [&](size_t count) {
    std::vector<size_t> v(count);
    for (size_t& n : v) n = 1 + rng() % kBzStreamBuffer;
    return v;
  };
  const std::string inputs[] = {text_bytes(300000), random_bytes(70000, 1), std::string(1, 'x'),
                                random_bytes(kBzStreamBuffer, 2), std::string(50000, '\0')};
  for (const std::string& data : inputs) {
    SCOPED_TRACE(data.size());
    const Written w = write_member(data, sizes(17));
    ASSERT_TRUE(w.writes_ok);
    ASSERT_EQ(w.close_result, 0);
    EXPECT_NE(w.stored.substr(0, 3), "BZh");
    EXPECT_EQ(w.stored_length, w.stored.size());
    EXPECT_EQ(w.position, w.stored.size());
    EXPECT_EQ(w.digest, MemberDigest::of({bytes(w.stored), w.stored.size()}));

    // The header put back, libbz2 expands it in one piece.
    const std::string stream = std::string(kBzip2StreamHeader) + w.stored;
    uint8_t* plain = nullptr;
    uint32_t plain_len = 0;
    ASSERT_EQ(bz_buffer_decompress(stream.data(), stream.size(), &plain, &plain_len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plain_len), data);
    bz_buffer_free(&plain);
    EXPECT_EQ(plain, nullptr);

    std::vector<int> reads;
    for (size_t n : sizes(5)) reads.push_back(static_cast<int>(n));
    std::string back;
    EXPECT_EQ(read_member(w.stored_length, back, reads), 0);
    EXPECT_EQ(back, data);
  }
}

TEST_F(MemberStream, CompressHookDropsOnlyTheStreamHeader) {
  TFTarnels store;
  ASSERT_EQ(store.OpenDir(dir_.path().string()), 0);
  uint32_t size = 0;
  ASSERT_EQ(store.OpenFile("h.bin", size, kOpenCreateNew), 0);
  MemberOutput out;
  out.archive = &store;
  Compress_TBZipIOHook hook(out);
  void* h = hook.open(".", "wb");
  ASSERT_NE(h, nullptr);
  // A first write shorter than the header: the rest of it comes next.
  char a[] = "BZh9";
  char b[] = "1AY&SYdata";
  EXPECT_EQ(hook.write(a, 1, 4, h), 4u);
  EXPECT_EQ(hook.write(b, 1, 10, h), 10u);
  char c[] = "more";
  EXPECT_EQ(hook.write(c, 2, 2, h), 4u);
  EXPECT_EQ(out.stored_length, 8u);
  EXPECT_EQ(hook.read(c, 1, 4, h), 0u);
  // A stream that does not start with the header could not be restored.
  hook.open(".", "wb");
  char other[] = "BZh11AY&SYdata";
  EXPECT_EQ(hook.write(other, 1, 14, h), 0u);
  ASSERT_EQ(store.CloseFile(), 0);
  EXPECT_EQ(testing_support::read_file(dir_ / "h.bin"), "datamore");
}

TEST_F(MemberStream, DecompressHookStaysWithinItsRoom) {
  const Written w = write_member(random_bytes(3000, 3), {kBzStreamBuffer});
  TFTarnels store;
  ASSERT_EQ(store.OpenDir(dir_.path().string()), 0);
  uint32_t size = 0;
  ASSERT_EQ(store.OpenFile("m.bin", size, kOpenRead), 0);
  MemberInput in{&store, nullptr, 0, w.stored_length - 5};  // stops short of the file's end
  DeCompress_TBZipIOHook hook(in);
  EXPECT_EQ(hook.read(nullptr, 1, 10, nullptr), 0u);
  void* h = hook.open(".", "rb");
  std::string got;
  char buf[16];
  for (;;) {
    std::memset(buf, '#', sizeof buf);
    const size_t n = hook.read(buf, 1, 3, h);
    ASSERT_LE(n, 3u);
    EXPECT_EQ(buf[3], '#');  // never past the room
    if (n == 0) break;
    got.append(buf, n);
  }
  EXPECT_TRUE(hook.at_end(h));
  EXPECT_EQ(got, std::string(kBzip2StreamHeader) + w.stored.substr(0, w.stored.size() - 5));

  // A small member comes in one delivery: the header and every stored byte.
  in.stored_length = w.stored_length;
  ASSERT_EQ(store.Seek(0), 0);
  h = hook.open(".", "rb");
  std::vector<char> big(kBzStreamBuffer);
  EXPECT_EQ(hook.read(big.data(), 1, big.size(), h), 10u + w.stored_length);
}

TEST_F(MemberStream, DamagedAndShortStreamsFailWithBzip2Status) {
  const std::string data = text_bytes(200000);
  const Written w = write_member(data, {kBzStreamBuffer});
  std::string back, text;
  // Cut short: bzip2's unexpected end, not a wait or a read past the member.
  EXPECT_EQ(read_member(w.stored_length - 40, back, {kBzStreamBuffer}, 0, nullptr, "m.bin", &text), kBzUnexpectedEof);
  EXPECT_EQ(text, "UNEXPECTED_EOF");
  EXPECT_EQ(read_member(w.stored_length / 2, back), kBzUnexpectedEof);
  // A length that claims more than the file holds ends at the failed read.
  EXPECT_NE(read_member(w.stored_length + 1000, back), 0);
  // A damaged byte in the middle.
  std::string damaged = w.stored;
  damaged[damaged.size() / 2] ^= 0x55;
  testing_support::write_file(dir_ / "d.bin", damaged);
  EXPECT_EQ(read_member(w.stored_length, back, {kBzStreamBuffer}, 0, nullptr, "d.bin", &text), kBzDataError);
  EXPECT_EQ(text, "DATA_ERROR");
  // A read of more than the buffer is refused with a hook.
  TFTarnels store;
  ASSERT_EQ(store.OpenDir(dir_.path().string()), 0);
  MemberInput in{&store, nullptr, 0, 0};
  DeCompress_TBZipIOHook hook(in);
  BzHookStream* s = bz_hook_open(".", "rb", &hook);
  std::vector<char> buf(2 * kBzStreamBuffer);
  EXPECT_EQ(bz_hook_read(s, buf.data(), kBzStreamBuffer + 1), -1);
  int code = 0;
  EXPECT_STREQ(bz_hook_error(s, &code), "PARAM_ERROR");
  EXPECT_EQ(code, -2);
  EXPECT_EQ(bz_hook_write(s, buf.data(), 1), -1);  // not a write stream
  bz_hook_close(s);
}

TEST_F(MemberStream, RefusedBytesFailTheWrite) {
  // An archive store without an open file refuses every byte.
  TFTarnels store;
  ASSERT_EQ(store.OpenDir(dir_.path().string()), 0);
  MemberOutput out;
  out.archive = &store;
  Compress_TBZipIOHook hook(out);
  BzHookStream* s = bz_hook_open(".", "wb", &hook);
  const std::string data = random_bytes(3 * kBzStreamBuffer, 4);
  int result = 0;
  for (size_t at = 0; at < data.size() && result >= 0; at += kBzStreamBuffer)
    result = bz_hook_write(s, data.data() + at, kBzStreamBuffer);
  int code = 0;
  if (result >= 0) {
    EXPECT_EQ(bz_hook_close(s), kBzIoError);  // the output came only at the end
  } else {
    bz_hook_error(s, &code);
    EXPECT_EQ(code, kBzIoError);
    EXPECT_EQ(bz_hook_close(s), kBzIoError);
  }
  EXPECT_EQ(out.stored_length, 0u);

  // An enveloped member without a provider session stores nothing.
  const Written w = write_member(data, {kBzStreamBuffer}, kFlagEnveloped, nullptr, "e.bin");
  EXPECT_TRUE(!w.writes_ok || w.close_result != 0);
  EXPECT_TRUE(w.stored.empty());
}

int g_pumps = 0;
void count_pump() { ++g_pumps; }

TEST_F(MemberStream, PumpsOncePerDigestBlock) {
  platform::set_message_pump(count_pump);
  g_pumps = 0;
  const std::string mib = random_bytes(1048576, 5);
  MemberDigest d;
  d.initialise();
  d.clear();
  d.update(bytes(mib), mib.size());
  d.finish();
  EXPECT_GE(g_pumps, 16384);

  // A member's digest runs the pump for every 64 stored bytes.
  g_pumps = 0;
  const Written w = write_member(random_bytes(200000, 6), {kBzStreamBuffer});
  EXPECT_GE(g_pumps, static_cast<int>(w.stored_length / 64));
  platform::set_message_pump(nullptr);
}

TEST(MemberDigestSteps, InitialiseClearFinish) {
  const std::string abc = "abc";
  MemberDigest d;
  d.initialise();  // standard start values alone give standard SHA-1
  d.update(bytes(abc), 3);
  MemberDigestValue standard = d.finish();
  EXPECT_FALSE(d.active());
  EXPECT_EQ(d.last(), standard);
  EXPECT_EQ(standard[0], 0xA9);
  EXPECT_EQ(standard[19], 0x9D);
  d.initialise();
  d.clear();
  EXPECT_TRUE(d.active());
  EXPECT_EQ(d.last(), MemberDigestValue{});
  d.update(bytes(abc), 3);
  EXPECT_EQ(d.finish(), MemberDigest::of({bytes(abc), 3}));
  // set_state loads the chaining words: the standard ones again.
  const uint8_t start[20] = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0x98, 0xBA,
                             0xDC, 0xFE, 0x10, 0x32, 0x54, 0x76, 0xC3, 0xD2, 0xE1, 0xF0};
  d.clear();
  d.set_state(start);
  d.update(bytes(abc), 3);
  EXPECT_EQ(d.finish(), standard);
}

TEST_F(MemberStream, PlainFileStreamsAndBuffers) {
  // Without a hook the path is a file (8-bit name, UTF-8 on disk).
  const std::string data = text_bytes(100000);
  const std::string path = (dir_.path() / "\xF4\xE0\xE9\xEB.bz2").string();  // "файл"
  BzHookStream* w = bz_hook_open(path.c_str(), "w9", nullptr);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(bz_hook_write(w, data.data(), data.size()), static_cast<int>(data.size()));
  ASSERT_EQ(bz_hook_close(w), 0);
  EXPECT_TRUE(fs::exists(dir_.path() / reinterpret_cast<const char*>(u8"файл.bz2")));
  BzHookStream* r = bz_hook_open(path.c_str(), "rb", nullptr);
  ASSERT_NE(r, nullptr);
  std::string back;
  std::vector<char> buf(40000);
  for (int n; (n = bz_hook_read(r, buf.data(), buf.size())) > 0;) back.append(buf.data(), n);
  EXPECT_EQ(bz_hook_read(r, buf.data(), buf.size()), 0);
  bz_hook_close(r);
  EXPECT_EQ(back, data);
  EXPECT_EQ(bz_hook_open((dir_.path() / "none.bz2").string().c_str(), "rb", nullptr), nullptr);

  uint8_t* packed = nullptr;
  uint32_t packed_len = 0;
  ASSERT_EQ(bz_buffer_compress(data.data(), data.size(), 9, &packed, &packed_len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(packed), 10), kBzip2StreamHeader);
  uint8_t* plain = nullptr;
  uint32_t plain_len = 0;
  ASSERT_EQ(bz_buffer_decompress(packed, packed_len, &plain, &plain_len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plain_len), data);
  bz_buffer_free(&plain);
  EXPECT_EQ(bz_buffer_decompress(packed, packed_len - 1, &plain, &plain_len), kBzUnexpectedEof);
  EXPECT_EQ(plain, nullptr);
  packed[20] ^= 0x40;
  EXPECT_LT(bz_buffer_decompress(packed, packed_len, &plain, &plain_len), 0);
  bz_buffer_free(&packed);
  // Random bytes of a few KiB need more than the buffer's room.
  const std::string noise = random_bytes(2000, 8);
  EXPECT_EQ(bz_buffer_compress(noise.data(), noise.size(), 9, &packed, &packed_len), -8);
  EXPECT_EQ(packed, nullptr);
}

// Enveloped and signed members with the build's software provider.
class CryptMemberStream : public MemberStream {
 protected:
  void SetUp() override { csp_unload_module(); }
  void TearDown() override { csp_unload_module(); }
  testing_support::ScopedEnv machine_{"PELMORA_MACHINE_REGISTRY_ROOT",
                                      (testing_support::app_dir() / "registry" / "machine").string()};
  testing_support::ScopedEnv user_{"PELMORA_REGISTRY_ROOT", (dir_ / "user").string()};
};

TEST_F(CryptMemberStream, EncryptedAndSignedMembersRoundTrip) {
  TSCSP session;
  ASSERT_EQ(session.Open(nullptr, nullptr, nullptr, nullptr, nullptr, true, true), 0);
  const std::string one = text_bytes(120000), two = random_bytes(40000, 9);
  const Written plain = write_member(one, {5000, 16384, 77}, 0, nullptr, "plain.bin");

  const uint8_t flags = kFlagEnveloped | kFlagSigned;
  const Written w1 = write_member(one, {5000, 16384, 77}, flags, &session, "one.bin");
  uint8_t scratch = 0;
  ASSERT_EQ(session.Encrypt(&scratch, 1, true), 0);  // ends the member's cipher message
  const Written w2 = write_member(two, {16384}, flags, &session, "two.bin");
  ASSERT_EQ(session.Encrypt(&scratch, 1, true), 0);
  ASSERT_TRUE(w1.writes_ok && w2.writes_ok);
  ASSERT_EQ(w1.close_result, 0);
  EXPECT_EQ(w1.stored.size(), plain.stored.size());
  EXPECT_NE(w1.stored, plain.stored);  // ciphertext is stored
  EXPECT_EQ(w1.digest, MemberDigest::of({bytes(w1.stored), w1.stored.size()}));

  // The archive digest covers the stored (encrypted) bytes of both members.
  uint8_t archive_digest[32], check[32];
  uint32_t len = sizeof archive_digest;
  ASSERT_EQ(session.GetHashValue(false, archive_digest, &len), 0);
  ASSERT_EQ(session.StartHash(true), 0);
  ASSERT_EQ(session.HashData(true, bytes(w1.stored), w1.stored.size()), 0);
  ASSERT_EQ(session.HashData(true, bytes(w2.stored), w2.stored.size()), 0);
  len = sizeof check;
  ASSERT_EQ(session.GetHashValue(true, check, &len), 0);
  EXPECT_EQ(0, std::memcmp(archive_digest, check, 32));

  std::string back;
  ASSERT_EQ(read_member(w1.stored_length, back, {kBzStreamBuffer, 999}, kFlagEnveloped, &session, "one.bin"), 0);
  EXPECT_EQ(back, one);
  ASSERT_EQ(session.Decrypt(&scratch, 1, true), 0);
  ASSERT_EQ(read_member(w2.stored_length, back, {kBzStreamBuffer}, kFlagEnveloped, &session, "two.bin"), 0);
  EXPECT_EQ(back, two);
  ASSERT_EQ(session.Decrypt(&scratch, 1, true), 0);

  // Without the key the stored bytes are no bzip2 stream.
  EXPECT_NE(read_member(w1.stored_length, back, {kBzStreamBuffer}, 0, nullptr, "one.bin"), 0);
}

}  // namespace
}  // namespace quenby
