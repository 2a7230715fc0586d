// Member streams against the bzip2 program: a stored member with its header
// put back is a bzip2 file, and a bzip2 file without its header is a member.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "archive/member_stream.h"
#include "archive/message_container.h"
#include "platform/testing/test_support.h"
#include "store/local_store.h"

namespace quenby {
namespace {

// The same `n` and `seed` give the same text within a run. About one line in three ends in the
// bytes 01 and FF, so the data is not pure ASCII; the last line is cut to reach exactly `n` bytes.
std::string sample(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += "record " + std::to_string(rng() % 1000) + (rng() % 3 ? " text\n" : " \x01\xFF\n");
  s.resize(n);
  return s;
}

TEST(MemberStreamPeer, StoredMemberIsABzip2FileWithoutItsHeader) {
  ASSERT_TRUE(testing_support::have_program("bzip2"));
  testing_support::TempDir dir;
  // The 1100000-byte case exceeds bzip2's largest block of 900000 bytes, so that stream carries a
  // second block.
  for (size_t n : {size_t(1), size_t(16384), size_t(250000), size_t(1100000)}) {
    SCOPED_TRACE(n);
    const std::string data = sample(n, static_cast<uint32_t>(n));
    TFTarnels store;
    ASSERT_EQ(store.OpenDir(dir.path().string()), 0);
    // All sizes share one directory, so the previous round's file must go before the create. The
    // result is ignored because the first round has nothing to delete.
    store.Delete("m.bin");
    uint32_t size = 0;
    ASSERT_EQ(store.OpenFile("m.bin", size, kOpenCreateNew), 0);
    MemberOutput out;
    out.archive = &store;
    Compress_TBZipIOHook hook(out);
    BzHookStream* s = bz_hook_open(".", "wb", &hook);
    ASSERT_NE(s, nullptr);
    for (size_t at = 0; at < data.size(); at += kBzStreamBuffer) {
      const int piece = static_cast<int>(std::min<size_t>(kBzStreamBuffer, data.size() - at));
      ASSERT_EQ(bz_hook_write(s, data.data() + at, piece), piece);
    }
    // Closing the stream flushes what bzip2 still holds, for tiny input the entire output, so it
    // must come before the archive file is closed.
    ASSERT_EQ(bz_hook_close(s), 0);
    ASSERT_EQ(store.CloseFile(), 0);

    const std::string stored = testing_support::read_file(dir / "m.bin");
    ASSERT_NE(stored.substr(0, 3), "BZh");
    testing_support::write_file(dir / "m.bz2", std::string(kBzip2StreamHeader) + stored);
    std::string plain;
    ASSERT_EQ(testing_support::run_program({"bzip2", "-dc", (dir / "m.bz2").string()}, &plain), 0);
    EXPECT_TRUE(plain == data);
  }
}

TEST(MemberStreamPeer, Bzip2FileWithoutItsHeaderExpandsAsAMember) {
  ASSERT_TRUE(testing_support::have_program("bzip2"));
  testing_support::TempDir dir;
  const std::string data = sample(300000, 1);
  testing_support::write_file(dir / "plain.txt", data);
  // Level 9 puts the '9' into the header; another level would not match the fixed 10 bytes that
  // the hook gives back.
  ASSERT_EQ(testing_support::run_program({"bzip2", "-9", "-k", (dir / "plain.txt").string()}), 0);
  const std::string file = testing_support::read_file(dir / "plain.txt.bz2");
  ASSERT_EQ(file.substr(0, 10), kBzip2StreamHeader);
  testing_support::write_file(dir / "member.bin", file.substr(10));

  TFTarnels store;
  ASSERT_EQ(store.OpenDir(dir.path().string()), 0);
  uint32_t size = 0;
  ASSERT_EQ(store.OpenFile("member.bin", size, kOpenRead), 0);
  MemberInput in{&store, nullptr, 0, size};
  DeCompress_TBZipIOHook hook(in);
  BzHookStream* s = bz_hook_open(".", "rb", &hook);
  ASSERT_NE(s, nullptr);
  std::string back;
  std::string buf(kBzStreamBuffer, '\0');
  // The loop ends on 0 and on a negative result alike, so the status below tells a clean end from
  // a failure. `code` starts at 1 so that an untouched value cannot pass.
  for (int n; (n = bz_hook_read(s, buf.data(), kBzStreamBuffer)) > 0;) back.append(buf.data(), n);
  int code = 1;
  bz_hook_error(s, &code);
  EXPECT_EQ(code, 0);
  bz_hook_close(s);
  EXPECT_TRUE(back == data);
}

}  // namespace
}  // namespace quenby
