/*
 * Checks, without a server, the small decisions of a send run: when a monthly limit counts as
 * reached, which codes call for a new connection and how a board's upload directory is named.
 */
#include "exchange/send_run.h"

#include <gtest/gtest.h>

namespace {

TEST(SendRun, LimitIsReachedAtTheLimitItself) {
  struct Case {
    double used, size, limit_mb;
    bool reached;
  };
  // Limits are megabytes of 1048576 bytes and may have fractions: the last case adds 1 to 2.5 and
  // meets 3.5 exactly.
  const Case cases[] = {
      {1048576 - 100, 100, 1, true},      // exactly at the limit
      {1048576 - 101, 100, 1, false},     // one byte below
      {0, 0, 0, true},                    // a month without an allowance
      {5 * 1048576.0, 1, 5, true},        // already used up
      {2.5 * 1048576, 1048576, 3.5, true},
  };
  for (const Case& c : cases) EXPECT_EQ(SendLimitReached(c.used, c.size, c.limit_mb), c.reached) << c.used;
}

TEST(SendRun, OnlyLostConnectionCodesAreRetried) {
  for (uint32_t code : {2026u, 126u, 133u, 134u, 123u}) EXPECT_TRUE(SendReconnectCode(code)) << code;
  for (uint32_t code : {0u, 101u, 124u, 132u, 135u, 2004u}) EXPECT_FALSE(SendReconnectCode(code)) << code;
}

TEST(SendRun, BoardUploadDirectory) {
  EXPECT_EQ(BoardUploadDir("b"), "$DESKTOP$#b#upl");
  EXPECT_EQ(BoardUploadDir("Объявления"), "$DESKTOP$#Объявления#upl");
}

}  // namespace
