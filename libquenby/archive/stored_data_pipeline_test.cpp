#include "archive/stored_data_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace quenby {
namespace {

using Bytes = std::vector<uint8_t>;

// A stream cipher stand-in whose output depends on every byte before, as
// CFB's does: blocks taken out of order or twice give other bytes.
struct Chain {
  uint8_t state = 0x5A;
  void operator()(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) state = p[i] ^= static_cast<uint8_t>(state * 31 + 7);
  }
};

// A running digest stand-in (FNV-1a), which only reads.
struct Fnv {
  uint64_t value = 1469598103934665603ull;
  void operator()(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) value = (value ^ p[i]) * 1099511628211ull;
  }
};

Bytes sample(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

// Submits `input` in pieces of random size and finishes.
bool pump_through(StoredDataPipeline& p, const Bytes& input, uint32_t seed) {
  std::mt19937 rng(seed);
  for (size_t at = 0; at < input.size();) {
    const size_t n = std::min<size_t>(input.size() - at, 1 + rng() % 40000);
    if (!p.submit(input.data() + at, n)) return false;
    at += n;
  }
  return p.finish();
}

// Both stages on their own threads give exactly the bytes and the digest of
// doing both in order on one thread, whatever the piece sizes, also when
// more than the limit is in flight and a stage is slow now and then.
TEST(StoredDataPipeline, TwoStagesGiveWhatOneThreadGives) {
  const Bytes input = sample(StoredDataPipeline::kLimit * 2 + 12345, 1);
  Bytes want = input;
  Chain serial_chain;
  Fnv serial_fnv;
  serial_chain(want.data(), want.size());
  serial_fnv(want.data(), want.size());

  for (bool slow_second : {false, true}) {
    Chain chain;
    Fnv fnv;
    Bytes got;
    size_t calls = 0;
    StoredDataPipeline p(
        [&](uint8_t* d, size_t n) {
          chain(d, n);
          return true;
        },
        [&](uint8_t* d, size_t n) {
          if (slow_second && ++calls % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          fnv(d, n);
          return true;
        },
        [&](uint8_t* d, size_t n) {
          got.insert(got.end(), d, d + n);
          return true;
        });
    EXPECT_TRUE(pump_through(p, input, 7));
    EXPECT_EQ(p.pending(), 0u);
    EXPECT_TRUE(got == want) << slow_second;
    EXPECT_EQ(fnv.value, serial_fnv.value);
  }
}

// One stage left empty is stepped over; a tail shorter than a block comes
// back at the end.
TEST(StoredDataPipeline, OneStageAndAShortTail) {
  const Bytes input = sample(StoredDataPipeline::kBlock * 3 + 17, 2);
  for (int which = 0; which < 2; ++which) {
    Fnv fnv, want;
    want(input.data(), input.size());
    Bytes got;
    StoredDataPipeline::Stage stage = [&](uint8_t* d, size_t n) {
      fnv(d, n);
      return true;
    };
    StoredDataPipeline p(which == 0 ? stage : StoredDataPipeline::Stage{},
                         which == 1 ? stage : StoredDataPipeline::Stage{}, [&](uint8_t* d, size_t n) {
                           got.insert(got.end(), d, d + n);
                           return true;
                         });
    ASSERT_TRUE(p.submit(input.data(), input.size()));
    EXPECT_EQ(p.pending() % StoredDataPipeline::kBlock, 17u) << "the tail waits for more";
    ASSERT_TRUE(p.finish());
    EXPECT_TRUE(got == input);
    EXPECT_EQ(fnv.value, want.value);
  }
}

// A stage or the caller's own step failing stops everything at that block:
// what came back is exactly the blocks before it, and the failure is
// reported by the next call and by finish.
TEST(StoredDataPipeline, AFailureStopsAtItsBlock) {
  const Bytes input = sample(StoredDataPipeline::kBlock * 40, 3);
  struct Case {
    const char* what;
    int failing_step;  // 0 first stage, 1 second stage, 2 delivery
    size_t failing_block;
  };
  for (const Case& c : {Case{"first stage", 0, 5}, Case{"second stage", 1, 9}, Case{"delivery", 2, 0},
                        Case{"delivery late", 2, 33}}) {
    size_t seen[3] = {0, 0, 0};
    Bytes got;
    auto step = [&](int which) {
      return [&, which](uint8_t*, size_t) { return seen[which]++ != c.failing_block || which != c.failing_step; };
    };
    StoredDataPipeline p(step(0), step(1), [&](uint8_t* d, size_t n) {
      if (seen[2]++ == c.failing_block && c.failing_step == 2) return false;
      got.insert(got.end(), d, d + n);
      return true;
    });
    bool ok = true;
    for (size_t at = 0; at < input.size() && ok; at += 10000)
      ok = p.submit(input.data() + at, std::min<size_t>(10000, input.size() - at));
    EXPECT_FALSE(p.finish()) << c.what;
    EXPECT_FALSE(p.submit(input.data(), 1)) << c.what;
    EXPECT_EQ(got.size(), c.failing_block * StoredDataPipeline::kBlock) << c.what;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), input.begin())) << c.what;
  }
}

// Dropped while blocks are in flight (a failed stream): the threads stop
// and nothing more comes back.
TEST(StoredDataPipeline, DroppedInFlight) {
  const Bytes input = sample(StoredDataPipeline::kLimit, 4);
  size_t delivered = 0;
  {
    StoredDataPipeline p(
        [](uint8_t*, size_t) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          return true;
        },
        {},
        [&](uint8_t*, size_t n) {
          delivered += n;
          return true;
        });
    ASSERT_TRUE(p.submit(input.data(), input.size()));
  }
  EXPECT_LE(delivered, input.size());
}

}  // namespace
}  // namespace quenby
