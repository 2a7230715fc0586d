// bzip2 streams on several threads: one standard stream whatever the thread
// count, read back by either path, a block magic inside the data, damage,
// failing workers, and the writer's and reader's progress over many blocks.
#include "archive/bzip_parallel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "archive/message_container.h"
#include "archive/testing/parallel_streams.h"
#include "core/ext_error_code.h"
#include "platform/paths.h"

namespace quenby {
namespace {

namespace fs = std::filesystem;
using namespace testing_streams;

TEST(ParallelBzip, EveryThreadCountWritesAStreamEveryPathReads) {
  testing_support::TempDir dir;
  const std::string many = mixed_bytes(3 * kBzChunk + kBzChunk / 2, 7);
  const struct {
    const char* what;
    std::string data;
  } cases[] = {
      {"one byte", "x"},
      {"exactly one block", mixed_bytes(kBzChunk, 3)},
      {"one block and a byte", mixed_bytes(kBzChunk + 1, 4)},
      {"many blocks", many},
      {"many blocks of one byte value", std::string(2 * kBzChunk + 5, 'a')},
  };
  for (const auto& c : cases) {
    for (int writer : {1, 2, 8}) {
      const fs::path file = dir / ("s" + std::to_string(writer) + ".bz2");
      ASSERT_EQ(pack_file(file, c.data, writer), 0) << c.what << ", " << writer;
      for (int reader : {1, 2, 8}) {
        std::string back;
        EXPECT_EQ(unpack_file(file, reader, back), 0) << c.what << ", " << writer << " -> " << reader;
        EXPECT_TRUE(back == c.data) << c.what << ", " << writer << " -> " << reader;
      }
    }
  }
  // Several threads give the same bytes whatever their number.
  ASSERT_EQ(pack_file(dir / "a.bz2", many, 2), 0);
  ASSERT_EQ(pack_file(dir / "b.bz2", many, 8), 0);
  EXPECT_TRUE(testing_support::read_file(dir / "a.bz2") == testing_support::read_file(dir / "b.bz2"));
  EXPECT_EQ(block_magic_bits(testing_support::read_file(dir / "a.bz2")).size(), 4u);
}

// Joining blocks copies bit ranges at any offset behind a partial byte;
// every combination is checked against a copy made one bit at a time.
TEST(ParallelBzip, BitRangesAppendAtEveryOffset) {
  std::vector<uint8_t> src(64);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 97 + 13);
  for (int pending = 0; pending < 8; ++pending) {
    for (uint64_t from = 0; from < 16; ++from) {
      for (uint64_t nbits : {0, 1, 7, 8, 9, 15, 16, 63, 64, 65, 200, 300}) {
        BitString fast, slow;
        fast.put(0x5, pending);  // leaves `pending` bits in the partial byte
        slow.put(0x5, pending);
        fast.append(src.data(), from, nbits);
        for (uint64_t b = 0; b < nbits; ++b) slow.put(read_bits(src.data(), from + b, 1), 1);
        ASSERT_EQ(fast.bit_size(), slow.bit_size()) << pending << " " << from << " " << nbits;
        fast.pad_to_byte();
        slow.pad_to_byte();
        ASSERT_EQ(fast.bytes(), slow.bytes()) << pending << " " << from << " " << nbits;
      }
    }
  }
}

TEST(ParallelBzip, EmptyStreamFromEitherPath) {
  testing_support::TempDir dir;
  for (int writer : {1, 4}) {
    ASSERT_EQ(pack_file(dir / "e.bz2", "", writer), 0);
    EXPECT_EQ(testing_support::read_file(dir / "e.bz2").size(), 14u);
    for (int reader : {1, 4}) {
      std::string back = "x";
      EXPECT_EQ(unpack_file(dir / "e.bz2", reader, back), 0);
      EXPECT_TRUE(back.empty());
    }
  }
}

// bzip2's CRC of a block's bytes, carried on from a running value.
uint32_t block_crc_update(uint32_t crc, const std::string& data) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
    return t;
  }();
  for (unsigned char b : data) crc = (crc << 8) ^ table[(crc >> 24) ^ b];
  return crc;
}

// One chunk whose block header holds the block magic 22 bits into its CRC:
// the CRC ends in the magic's first 10 bits, the randomised bit is 0, the
// original pointer (706,866: the count of bytes below the one 'M' that
// starts the block) and the map of used byte groups carry the rest.
std::string chunk_with_false_magic() {
  const std::vector<uint8_t> low = {0x01, 0x05, 0x0A, 0x31, 0x36, 0x3C, 0x41, 0x44, 0x4B};
  const std::vector<uint8_t> high = {0x4E, 0x61, 0x67, 0x6C, 0x82, 0x88, 0x93, 0x9E, 0xC4, 0xCA};
  std::mt19937 rng(11);
  std::string s(1, 'M');
  auto add_from = [&](const std::vector<uint8_t>& set) {
    char c;
    do c = static_cast<char>(set[rng() % set.size()]);
    while (c == s.back());
    s.push_back(c);
  };
  for (int i = 0; i < 706866; ++i) add_from(low);
  while (s.size() < kBzChunk - 4) add_from(high);
  const uint32_t prefix = block_crc_update(0xFFFFFFFFu, s);
  for (uint8_t a : high)
    for (uint8_t b : high)
      for (uint8_t c : high)
        for (uint8_t d : high) {
          if (char(a) == s.back() || a == b || b == c || c == d) continue;
          const std::string tail{char(a), char(b), char(c), char(d)};
          if ((~block_crc_update(prefix, tail) & 0x3FF) == 0x0C5) return s + tail;
        }
  return {};
}

TEST(ParallelBzip, BlockMagicInsideTheDataStillReads) {
  testing_support::TempDir dir;
  const std::string crafted = chunk_with_false_magic();
  ASSERT_EQ(crafted.size(), kBzChunk);
  const std::string data = mixed_bytes(kBzChunk, 1) + crafted + mixed_bytes(kBzChunk + 1000, 2);
  ASSERT_EQ(pack_file(dir / "m.bz2", data, 4), 0);
  // Four blocks, five places that look like one.
  ASSERT_EQ(block_magic_bits(testing_support::read_file(dir / "m.bz2")).size(), 5u);
  for (int reader : {1, 4}) {
    std::string back;
    EXPECT_EQ(unpack_file(dir / "m.bz2", reader, back), 0);
    EXPECT_TRUE(back == data);
  }
}

TEST(ParallelBzip, DamageGivesBzip2sOwnStatus) {
  testing_support::TempDir dir;
  const std::string data = mixed_bytes(3 * kBzChunk, 5);
  ASSERT_EQ(pack_file(dir / "s.bz2", data, 4), 0);
  const std::string good = testing_support::read_file(dir / "s.bz2");
  const std::vector<uint64_t> blocks = block_magic_bits(good);
  ASSERT_EQ(blocks.size(), 3u);

  std::string damaged = good;
  damaged[blocks[1] / 8 + 5000] ^= 0x10;  // inside the second block
  std::string truncated = good.substr(0, good.size() - 20000);
  std::string wrong_crc = good;
  wrong_crc[good.size() - 2] ^= 0x01;  // the stream CRC
  const struct {
    const char* what;
    const std::string& bytes;
    std::vector<int> statuses;  // what bzip2 may say of it
  } cases[] = {
      {"flipped bit", damaged, {kBzDataError}},
      {"cut short", truncated, {kBzUnexpectedEof}},
      {"wrong stream CRC", wrong_crc, {kBzDataError}},
  };
  for (const auto& c : cases) {
    testing_support::write_file(dir / "d.bz2", c.bytes);
    int single = 0;
    for (int reader : {1, 4}) {
      std::string back;
      const int rc = unpack_file(dir / "d.bz2", reader, back);
      EXPECT_EQ(rc, c.statuses.front()) << c.what << ", " << reader;
      if (reader == 1) single = rc;
      else EXPECT_EQ(rc, single) << c.what;
    }
  }
}

// The writer and the reader of archives on many threads.
class ParallelArchive : public ::testing::Test {
 protected:
  struct Calls {
    std::vector<uint32_t> done;
  };
  static void record(void* user, const char*, uint32_t, uint32_t done) {
    static_cast<Calls*>(user)->done.push_back(done);
  }

  int pack(const std::string& data, Calls* calls = nullptr) {
    testing_support::ScopedEnv env("PELMORA_ARCHIVE_THREADS", "4");
    TArchWriter w(0);
    if (int rc = w.Create(platform::program_name(dir_ / "a.cms"), nullptr, 0)) return rc;
    if (calls) w.RegisterCallback(calls, record);
    CArchFileEntry e{};
    e.is_file = 1;
    e.name = "data.bin";
    e.size = e.stored_size = static_cast<uint32_t>(data.size());
    e.mode = 0x81A4;
    const int added = w.AddMemFile(e, reinterpret_cast<const uint8_t*>(data.data()));
    const int finished = w.Finish();
    return added ? added : finished;
  }

  testing_support::TempDir dir_;
};

TEST_F(ParallelArchive, ProgressOverManyBlocksIsUnchanged) {
  const std::string data = mixed_bytes(2 * kBzChunk + 12345, 9);
  Calls packed;
  ASSERT_EQ(pack(data, &packed), 0);
  std::vector<uint32_t> want = {0};
  for (uint32_t at = 16384; at < data.size(); at += 16384) want.push_back(at);
  want.push_back(static_cast<uint32_t>(data.size()));
  EXPECT_EQ(packed.done, want);

  testing_support::ScopedEnv env("PELMORA_ARCHIVE_THREADS", "4");
  TArchReader r;
  ASSERT_EQ(r.Open(platform::program_name(dir_ / "a.cms"), nullptr), 0);
  Calls unpacked;
  r.RegisterCallback(&unpacked, record);
  std::string back(data.size(), '\0');
  ASSERT_EQ(r.ExtractToMemory("data.bin", {reinterpret_cast<uint8_t*>(back.data()), back.size()}), 0);
  EXPECT_TRUE(back == data);
  EXPECT_EQ(unpacked.done, want);
}

TEST_F(ParallelArchive, FailingWorkerLeavesNoArchive) {
  const std::string data = mixed_bytes(4 * kBzChunk, 10);
  testing_hooks::fail_compressed_chunk(2);
  const int rc = pack(data);
  testing_hooks::fail_compressed_chunk(-1);
  EXPECT_EQ(rc, kExtWrBzWrite);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(ParallelArchive, DamagedBlockUnderAGoodDigestLeavesNoFile) {
  const std::string data = mixed_bytes(3 * kBzChunk, 12);
  ASSERT_EQ(pack(data), 0);
  // Damage the second block and make the member's digest and header agree
  // with it, so that only the decoder can notice.
  std::string file = testing_support::read_file(dir_ / "a.cms");
  const size_t header = kMainHeaderSize, name = std::strlen("data.bin"), start = header + kFileHeaderSize + name;
  const uint32_t stored = uint32_t(uint8_t(file[header + 24])) | uint32_t(uint8_t(file[header + 25])) << 8 |
                          uint32_t(uint8_t(file[header + 26])) << 16 | uint32_t(uint8_t(file[header + 27])) << 24;
  file[start + stored / 2] ^= 0x04;
  const auto digest = MemberDigest::of({reinterpret_cast<const uint8_t*>(file.data()) + start, stored});
  std::memcpy(&file[header + 40], digest.data(), digest.size());
  const uint32_t crc = container_crc({reinterpret_cast<const uint8_t*>(file.data()) + header + 4, kFileHeaderSize - 4});
  for (int i = 0; i < 4; ++i) file[header + i] = static_cast<char>(crc >> (8 * i));
  testing_support::write_file(dir_ / "a.cms", file);

  for (const char* threads : {"1", "4"}) {
    testing_support::ScopedEnv env("PELMORA_ARCHIVE_THREADS", threads);
    TArchReader r;
    ASSERT_EQ(r.Open(platform::program_name(dir_ / "a.cms"), nullptr), 0);
    EXPECT_EQ(r.ExtractToDirectory("data.bin", platform::program_name(dir_ / "out"), 0), kExtRdBzRead) << threads;
    EXPECT_EQ(r.GetBzipStatus(), kBzDataError) << threads;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "data.bin")) << threads;
  }
}

}  // namespace
}  // namespace quenby
