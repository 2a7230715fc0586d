/*
 * Checks the two queues and the log buffer, first on one thread with exact counts, sizes and
 * contents, then with producers and consumers running together. The buffer tests work out the
 * expected capacities from the growth rule, so a change to that rule has to be carried over here.
 * The threaded tests join their threads before comparing totals.
 */
#include "net/locked_queues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace quenby {
namespace {

TEST(TStringQueue, FifoCountsAndEmptyPop) {
  TStringQueue q;
  std::string out = "untouched";
  EXPECT_EQ(q.pop(out), 1);
  EXPECT_EQ(out, "untouched");
  q.push("alpha");
  q.push("be");
  q.push("gamma-longest");
  EXPECT_EQ(q.count(), 3);
  EXPECT_EQ(q.total(), 5 + 2 + 13);
  for (const char* want : {"alpha", "be", "gamma-longest"}) {
    ASSERT_EQ(q.pop(out), 0);
    EXPECT_EQ(out, want);
  }
  EXPECT_EQ(q.count(), 0);
  EXPECT_EQ(q.total(), 0);
  // The longest length survives the draining of the queue, while count and total return to zero.
  EXPECT_EQ(q.longest(), 13);
  EXPECT_EQ(q.pop(out), 1);
}

TEST(TStringQueue, ContainsIsCaseSensitiveAndLockable) {
  TStringQueue q;
  q.push("store.example");
  EXPECT_TRUE(q.contains("store.example"));
  EXPECT_FALSE(q.contains("STORE.EXAMPLE"));
  EXPECT_FALSE(q.contains("store"));
  // Between these two calls only the unlocked variant may be used; contains() would lock the same
  // mutex again on this thread.
  TStringQueue::lock();
  EXPECT_TRUE(q.contains_unlocked("store.example"));
  TStringQueue::unlock();
  q.clear();
  EXPECT_FALSE(q.contains("store.example"));
  EXPECT_EQ(q.longest(), 13);
}

TEST(TStringQueue, PushFormat) {
  TStringQueue q;
  q.push_format("%s:%d", "host", 42);
  std::string long_format(1030, 'x');
  long_format += "%d%s";
  // The format here is just "%s", so it takes the formatting path. The 1034-character argument
  // fits the 4098-byte buffer, and its own "%d%s" is not expanded.
  q.push_format("%s", long_format.c_str());  // placeholders of a formatted text stay
  std::string out;
  ASSERT_EQ(q.pop(out), 0);
  EXPECT_EQ(out, "host:42");
  ASSERT_EQ(q.pop(out), 0);
  EXPECT_EQ(out, long_format);
}

TEST(TBinaryQueue, KeepsBytesAndCounts) {
  TBinaryQueue q;
  std::vector<uint8_t> out;
  EXPECT_EQ(q.pop(out), 1);
  // Zeros at both ends show that blocks are stored by size and not cut like texts.
  const uint8_t a[] = {0, 1, 2, 0};
  q.push(a, sizeof a);
  q.push("xy", 2);
  EXPECT_EQ(q.count(), 2);
  EXPECT_EQ(q.total(), 6);
  EXPECT_EQ(q.longest(), 4);
  ASSERT_EQ(q.pop(out), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(a, a + 4));
  ASSERT_EQ(q.pop(out), 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{'x', 'y'}));
  EXPECT_EQ(q.total(), 0);
}

TEST(TLogBuffer, GrowthFollowsTheBufferRule) {
  TLogBuffer b;
  b.append_text("0123456789");
  EXPECT_EQ(b.length(), 10);
  // 4096 - 10.
  EXPECT_EQ(b.free_room(), 4086);
  EXPECT_EQ(b.capacity(), 4097u);
  std::string big(5000, 'b');
  b.append_text(big);
  // 5000 does not fit in the 4086 bytes left, so the buffer grows to the new item plus twice the
  // 10 used bytes plus 4097.
  EXPECT_EQ(b.capacity(), 5000u + 20 + 4097);
  EXPECT_EQ(b.length(), 5010);
  EXPECT_EQ(b.contents(), "0123456789" + big);
  // append_text would stop at the leading zero and add nothing; append_bytes takes both bytes.
  b.append_bytes("\0z", 2);
  b.append_format("[%d]", 7);
  EXPECT_EQ(b.contents(), "0123456789" + big + std::string("\0z[7]", 5));
  // The room it counts never exceeds the room really left.
  EXPECT_LE(static_cast<size_t>(b.length() + b.free_room() + 1), b.capacity());
  b.clear();
  EXPECT_EQ(b.length(), 0);
  EXPECT_EQ(b.capacity(), 0u);
}

TEST(TLogBuffer, FirstItemLargerThanAPage) {
  TLogBuffer b;
  b.append_bytes(std::string(5000, 'q').data(), 5000);
  // A first item over 4095 bytes gets its own size plus 4097.
  EXPECT_EQ(b.capacity(), 5000u + 4097);
  EXPECT_EQ(b.free_room(), 4096);
}

// An item much larger than the room left drives the counted room below zero;
// the next items must still grow the buffer instead of running past it.
TEST(TLogBuffer, LargeItemAfterSmallOneKeepsLaterItemsInside) {
  TLogBuffer b;
  b.append_text("0123456789");
  std::string big(10000, 'b'), bigger(20000, 'c');
  b.append_text(big);
  EXPECT_EQ(b.capacity(), 10000u + 20 + 4097);
  // The counted room is -1808 before this append and -7702 after it, so both this item and the
  // short "end" go through the growing branch.
  b.append_text(bigger);
  b.append_text("end");
  EXPECT_EQ(b.length(), 10 + 10000 + 20000 + 3);
  EXPECT_EQ(b.contents(), "0123456789" + big + bigger + "end");
  EXPECT_LE(static_cast<size_t>(b.length() + std::max(b.free_room(), 0) + 1), b.capacity());
}

// Several threads push and pop the same queue: every entry comes out once.
TEST(TStringQueue, ConcurrentPushPopLosesAndDuplicatesNothing) {
  TStringQueue q;
  TStringQueue other;  // a second instance shares the class lock
  constexpr int kThreads = 4, kEach = 2000;
  std::atomic<int> producers_left{kThreads};
  // Each consumer writes to its own list, so the lists need no lock until the threads are joined.
  std::vector<std::vector<std::string>> popped(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it; the objects captured by
    // reference outlive the threads through the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        q.push("h" + std::to_string(t) + "-" + std::to_string(i));
        other.push_format("%d", i);
        if (i % 3 == 0) (void)q.contains("h0-0");
      }
      --producers_left;
    });
    threads.emplace_back([&, t] {
      std::string out;
      for (;;) {
        // A pop can fail just before the last push lands, with the producer count then read as
        // zero, so a consumer may leave while entries remain.
        if (q.pop(out) == 0)
          popped[t].push_back(out);
        else if (producers_left == 0)
          break;  // the rest is drained after the join
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string out;
  while (q.pop(out) == 0) popped[0].push_back(out);
  std::set<std::string> seen;
  size_t n = 0;
  for (const auto& list : popped) {
    n += list.size();
    seen.insert(list.begin(), list.end());
  }
  // 4 × 2000 = 8000 entries rules out loss; an equally large set of distinct texts rules out
  // duplicates.
  EXPECT_EQ(n, static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(seen.size(), n);
  EXPECT_EQ(q.count(), 0);
  EXPECT_EQ(other.count(), kThreads * kEach);
}

TEST(TBinaryQueue, ConcurrentPushPop) {
  TBinaryQueue q;
  std::atomic<int> got{0};
  std::atomic<bool> done{false};
  std::thread producer([&] {
    // push copies the bytes of `i` before it returns, so the loop may change it at once.
    for (int i = 0; i < 5000; ++i) q.push(&i, sizeof i);
    done = true;
  });
  std::thread consumer([&] {
    std::vector<uint8_t> out;
    // `done` is set after the last push and read before the count, so once it is seen no further
    // entry can arrive; being the sole consumer, this thread empties the queue.
    while (!done || q.count() > 0)
      if (q.pop(out) == 0) ++got;
  });
  producer.join();
  consumer.join();
  EXPECT_EQ(got, 5000);
}

}  // namespace
}  // namespace quenby
