// Our Base64 against coreutils' "base64 -w0" on random data.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/base64.h"
#include "platform/testing/test_support.h"

namespace quenby {
namespace {

TEST(Base64Peer, AgreesWithCoreutils) {
  if (!testing_support::have_program("base64")) QUENBY_PEER_MISSING() << "base64 is not installed";
  std::mt19937 rng(2024);
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 57u, 1000u, 4097u, 65536u}) {
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    std::string theirs;
    ASSERT_EQ(testing_support::run_program({"base64", "-w0"}, &theirs, 60, std::string(data.begin(), data.end())), 0);
    EXPECT_EQ(base64_encode(data), theirs) << n;
    // And their wrapped output decodes to the same bytes.
    std::string wrapped;
    ASSERT_EQ(testing_support::run_program({"base64"}, &wrapped, 60, std::string(data.begin(), data.end())), 0);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(base64_decode(wrapped, back));
    EXPECT_EQ(back, data) << n;
  }
}

}  // namespace
}  // namespace quenby
