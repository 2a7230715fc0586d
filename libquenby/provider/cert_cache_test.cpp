/*
 * Runs the certificate cache against a fake clock, so that entries age by exact seconds without
 * waiting. Each test gets its own cache with a lifetime of 3600 seconds, fills it with Put and
 * reads the result codes of the look-ups. An expired entry is dropped by the look-up that meets
 * it, so the order of look-ups and count() matters. The last test also changes the process-wide
 * cache and puts its lifetime back.
 */
#include "provider/cert_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace quenby {
namespace {

// Milliseconds, while advance() takes seconds. The value carries over from one test to the next,
// so tests rely on differences only.
std::atomic<int64_t> g_now_ms{1700000000000};
int64_t fake_now() { return g_now_ms.load(); }

class CertCache : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock_for_tests(fake_now); }
  void TearDown() override { platform::set_clock_for_tests(nullptr); }
  static void advance(int64_t s) { g_now_ms += s * 1000; }
  TCertCache cache_{3600};
};

TEST_F(CertCache, LifetimeBoundary) {
  CertCacheEntry e;
  EXPECT_EQ(cache_.FindByKey("k", e), 1);
  ASSERT_EQ(cache_.Put("k", "C=RU;O=Org;CN=a", "crt", "first", "der", 1, true), 0);
  // An entry exactly 3600 seconds old is still found; at 3601 it is gone.
  advance(3600);
  ASSERT_EQ(cache_.FindByKey("k", e), 0);
  EXPECT_EQ(e.second, "der");
  EXPECT_TRUE(e.verified);
  advance(1);
  EXPECT_EQ(cache_.FindByKey("k", e), 2);  // everything expired: empty now
  EXPECT_EQ(cache_.count(), 0u);
  EXPECT_EQ(cache_.FindByKey("k", e), 1);
}

TEST_F(CertCache, KeyZeroLivesADay) {
  CertCacheEntry e;
  // Built with an explicit length, since a literal "\0" would turn into an empty string.
  ASSERT_EQ(cache_.Put(std::string(1, '\0'), nullptr, nullptr, "", "crl", 0, false), 0);
  advance(3000);
  ASSERT_EQ(cache_.Put("old", nullptr, nullptr, "", "x", 0, false), 0);
  // The clock now stands 7200 seconds after the first Put, and "old" is 4200 seconds old.
  advance(2 * 3600 - 3000);
  ASSERT_EQ(cache_.FindByKey(std::string(1, '\0'), e), 0);
  EXPECT_EQ(e.second, "crl");
  EXPECT_FALSE(e.verified);
  EXPECT_EQ(cache_.count(), 2u);  // the one-day look-up dropped nothing
  // An ordinary look-up drops both: each is older than an hour.
  EXPECT_EQ(cache_.FindByKey("old", e), 2);
  EXPECT_EQ(cache_.count(), 0u);
}

TEST_F(CertCache, PutReplacesKeysWithTheSamePrefix) {
  CertCacheEntry e;
  ASSERT_EQ(cache_.Put("\x01\x02\x03\x04", nullptr, nullptr, "", "four", 0, false), 0);
  EXPECT_EQ(cache_.FindByKey("\x01\x02\x03", e), 3);  // lengths differ: not found
  ASSERT_EQ(cache_.Put("\x01\x02\x03", nullptr, nullptr, "", "three", 0, false), 0);
  EXPECT_EQ(cache_.count(), 1u);  // the 4-byte entry went
  ASSERT_EQ(cache_.FindByKey("\x01\x02\x03", e), 0);
  EXPECT_EQ(e.second, "three");
  EXPECT_EQ(cache_.Remove(e), 0);
  EXPECT_EQ(cache_.Remove(e), 1);
  EXPECT_EQ(cache_.Put(std::string(129, 'k'), nullptr, nullptr, "", "", 0, false), 1);
  EXPECT_EQ(cache_.Put("k", nullptr, nullptr, "", std::string(4097, 'x'), 0, false), 1);
}

TEST_F(CertCache, FindNewestByNameAndTag) {
  CertCacheEntry e;
  ASSERT_EQ(cache_.Put("a", "C=RU;O=Org;CN=Name", "crt", "", "nine", 9, true), 0);
  ASSERT_EQ(cache_.Put("b", "C=RU;O=Org;CN=Name", "crt", "", "five", 5, true), 0);
  ASSERT_EQ(cache_.Put("c", "C=RU;O=Org;CN=Name", "other", "", "tag", 20, true), 0);
  // Case, spaces and a closing semicolon in the name do not matter.
  ASSERT_EQ(cache_.FindNewest(" c=RU ; o=Org;cn=Name;", "crt", e), 0);
  EXPECT_EQ(e.second, "nine");
  ASSERT_EQ(cache_.Put("d", "C=RU;O=Org;CN=Name", "crt", "", "also nine", 9, true), 0);
  ASSERT_EQ(cache_.FindNewest("C=RU;O=Org;CN=Name", "crt", e), 0);
  EXPECT_EQ(e.second, "nine");  // equal sequences: the older one
  EXPECT_EQ(cache_.FindNewest("C=RU;O=Org;CN=Name", "CRT", e), 3);  // tags match exactly
  EXPECT_EQ(cache_.FindNewest("C=RU;O=Other;CN=Name", "crt", e), 3);
}

TEST_F(CertCache, SharedBetweenThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      CertCacheEntry e;
      // Counting up matters: "0:1" goes in before "0:10", and a shorter key put later would
      // replace the longer one.
      for (int i = 0; i < 200; ++i) {
        std::string key = std::to_string(t) + ":" + std::to_string(i);
        EXPECT_EQ(cache_.Put(key, "C=RU;O=Org;CN=x", "crt", "", key, i, true), 0);
        EXPECT_EQ(cache_.FindByKey(key, e), 0);
        cache_.FindNewest("C=RU;O=Org;CN=x", "crt", e);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(cache_.count(), 800u);
  cert_cache_set_lifetime(10);
  EXPECT_EQ(process_cert_cache().lifetime(), 10u);
  cert_cache_set_lifetime(3600);
}

}  // namespace
}  // namespace quenby
