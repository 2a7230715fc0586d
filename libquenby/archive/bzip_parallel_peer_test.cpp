// Streams made on one, two and many threads are standard bzip2 files for
// the bzip2 program, and what bzip2 -9 writes reads back on every path.
#include <gtest/gtest.h>

#include "archive/testing/parallel_streams.h"

namespace quenby {
namespace {

using namespace testing_streams;

TEST(ParallelBzipPeer, Bzip2ReadsWhatEveryThreadCountWrites) {
  ASSERT_TRUE(testing_support::have_program("bzip2"));
  testing_support::TempDir dir;
  const std::string data = mixed_bytes(3 * kBzChunk + 777, 21);
  for (int threads : {1, 2, 8}) {
    ASSERT_EQ(pack_file(dir / "s.bz2", data, threads), 0);
    std::string plain;
    ASSERT_EQ(testing_support::run_program({"bzip2", "-dc", (dir / "s.bz2").string()}, &plain), 0) << threads;
    EXPECT_TRUE(plain == data) << threads;
  }
  testing_support::write_file(dir / "p", data);
  ASSERT_EQ(testing_support::run_program({"bzip2", "-9", "-k", (dir / "p").string()}), 0);
  for (int threads : {1, 2, 8}) {
    std::string back;
    EXPECT_EQ(unpack_file(dir / "p.bz2", threads, back), 0) << threads;
    EXPECT_TRUE(back == data) << threads;
  }
}

}  // namespace
}  // namespace quenby
